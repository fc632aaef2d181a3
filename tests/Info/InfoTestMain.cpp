// The information pages' tests need a GUI application (QML, offscreen
// windows). Any QML warning fails the test that caused it.
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Veltrano/Screens/ScreenEngine.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/WebViews.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    ptt::test::allowWebViewsAsRoot();
    QGuiApplication app(argc, argv);
    ptt::test::prepareWebViews();
    ptt::screens::installScreenFonts();
    ptt::screens::registerScreenTypes();
    ptt::test::failOnQmlWarnings();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
