#include <gtest/gtest.h>

#include "Veltrano/Screens/SceneGraphBackend.h"

using ptt::screens::chooseSceneGraph;
using ptt::screens::GraphicsProbe;
using ptt::screens::SceneGraphChoice;

// The software renderer where there is no GPU or software OpenGL is asked
// for; a backend named in the environment is always left to Qt.
TEST(SceneGraphBackend, SoftwareWithoutAGpuUnlessTheEnvironmentNamesOne) {
    struct Case {
        GraphicsProbe probe;
        SceneGraphChoice expected;
    };
    const Case cases[] = {
        {{.backendRequested = false, .softwareGlRequested = false, .hasRenderNode = false}, SceneGraphChoice::software},
        {{.backendRequested = false, .softwareGlRequested = false, .hasRenderNode = true},
         SceneGraphChoice::platformDefault},
        {{.backendRequested = false, .softwareGlRequested = true, .hasRenderNode = true}, SceneGraphChoice::software},
        {{.backendRequested = true, .softwareGlRequested = false, .hasRenderNode = false},
         SceneGraphChoice::platformDefault},
        {{.backendRequested = true, .softwareGlRequested = true, .hasRenderNode = false},
         SceneGraphChoice::platformDefault},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(chooseSceneGraph(c.probe), c.expected)
            << c.probe.backendRequested << c.probe.softwareGlRequested << c.probe.hasRenderNode;
    }
}

// The web views' shared OpenGL context is made at start only where the
// windows draw with OpenGL; where software draws it would load a GL driver
// for nothing.
TEST(SceneGraphBackend, WebViewsShareAGlContextFromStartOnlyWhereTheWindowsDrawWithOpenGl) {
    struct Case {
        SceneGraphChoice choice;
        GraphicsProbe probe;
        bool share;
    };
    const Case cases[] = {
        {SceneGraphChoice::platformDefault, {.hasRenderNode = true}, true},
        {SceneGraphChoice::software, {.hasRenderNode = false}, false},
        {SceneGraphChoice::software, {.softwareGlRequested = true, .hasRenderNode = true}, false},
        {SceneGraphChoice::platformDefault, {.backendRequested = true, .softwareBackendRequested = true}, false},
        {SceneGraphChoice::platformDefault, {.backendRequested = true}, true},  // e.g. QSG_RHI_BACKEND=opengl
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ptt::screens::shareGlContextsAtStart(c.choice, c.probe), c.share)
            << static_cast<int>(c.choice) << c.probe.backendRequested << c.probe.softwareBackendRequested;
    }
}

TEST(SceneGraphBackend, ProbeReadsTheEnvironment) {
    const QByteArray saved = qgetenv("QT_QUICK_BACKEND");
    const QByteArray savedGl = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "0");
    EXPECT_TRUE(ptt::screens::probeGraphics().backendRequested);
    EXPECT_TRUE(ptt::screens::probeGraphics().softwareBackendRequested);
    EXPECT_FALSE(ptt::screens::probeGraphics().softwareGlRequested);
    qputenv("QT_QUICK_BACKEND", "rhi");
    EXPECT_FALSE(ptt::screens::probeGraphics().softwareBackendRequested);
    qunsetenv("QT_QUICK_BACKEND");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "true");
    EXPECT_TRUE(ptt::screens::probeGraphics().softwareGlRequested);
    if (saved.isNull()) qunsetenv("QT_QUICK_BACKEND"); else qputenv("QT_QUICK_BACKEND", saved);
    if (savedGl.isNull()) qunsetenv("LIBGL_ALWAYS_SOFTWARE"); else qputenv("LIBGL_ALWAYS_SOFTWARE", savedGl);
}
