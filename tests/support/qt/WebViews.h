#pragma once

// Test programs that show web views (the legal pages): the web engine will not
// start its sandbox as root, which is how containers run the tests, so there
// the sandbox is turned off for the test's own process; and the shared context
// that the app sets up after its QGuiApplication (prepareWebViews). The app
// itself never turns the sandbox off.

#include <QtGlobal>

#include <unistd.h>

#include "Veltrano/Screens/SceneGraphBackend.h"

namespace ptt::test {

// Before the QGuiApplication.
inline void allowWebViewsAsRoot() {
    if (::geteuid() == 0 && qEnvironmentVariableIsEmpty("QTWEBENGINE_DISABLE_SANDBOX"))
        qputenv("QTWEBENGINE_DISABLE_SANDBOX", "1");
}

// After it.
inline void prepareWebViews() { ptt::screens::prepareWebViews(); }

}  // namespace ptt::test
