#pragma once

// The multi-speaker tests run in one GUI application (offscreen, software
// rendering), so the models' tests and the QML's share it.

#include <QGuiApplication>
#include <QQuickWindow>

#include "Veltrano/Screens/ScreenEngine.h"

namespace ptt::test {

inline void ensureRoomGuiApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "multispeaker_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    screens::installScreenFonts();
}

}  // namespace ptt::test
