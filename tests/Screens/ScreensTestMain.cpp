// The screens' tests need a GUI application (QML, offscreen windows).
#include <gtest/gtest.h>

#include <QGuiApplication>

#include "Veltrano/Screens/ScreenEngine.h"

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? QByteArray("offscreen") : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ptt::screens::installScreenFonts();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
