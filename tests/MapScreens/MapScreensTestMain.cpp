// The map tab's tests need a GUI application (QML, offscreen windows). Any
// QML warning fails the test that caused it.
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickWindow>

#include "Veltrano/Screens/ScreenEngine.h"
#include "support/qt/QmlWarnings.h"

int main(int argc, char** argv) {
    if (qgetenv("QT_QPA_PLATFORM").isEmpty()) qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    QGuiApplication app(argc, argv);
    ptt::screens::installScreenFonts();
    ptt::test::failOnQmlWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
