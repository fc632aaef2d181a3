#pragma once

// The kit's tests run in one GUI application (offscreen, software
// rendering), so models, items and components share it.

#include <QCoreApplication>
#include <QGuiApplication>
#include <QQuickWindow>

#include "Veltrano/Conference/ConferenceQml.h"
#include "Veltrano/Screens/ScreenEngine.h"

namespace ptt::test {

inline void ensureConferenceApplication() {
    if (!QCoreApplication::instance()) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        static int argc = 1;
        static char name[] = "conference_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
        screens::installScreenFonts();
    }
    screens::registerScreenTypes();
    conference::registerConferenceQmlTypes();
}

}  // namespace ptt::test
