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

TEST(SceneGraphBackend, ProbeReadsTheEnvironment) {
    const QByteArray saved = qgetenv("QT_QUICK_BACKEND");
    const QByteArray savedGl = qgetenv("LIBGL_ALWAYS_SOFTWARE");
    qputenv("QT_QUICK_BACKEND", "software");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "0");
    EXPECT_TRUE(ptt::screens::probeGraphics().backendRequested);
    EXPECT_FALSE(ptt::screens::probeGraphics().softwareGlRequested);
    qunsetenv("QT_QUICK_BACKEND");
    qputenv("LIBGL_ALWAYS_SOFTWARE", "true");
    EXPECT_TRUE(ptt::screens::probeGraphics().softwareGlRequested);
    if (saved.isNull()) qunsetenv("QT_QUICK_BACKEND"); else qputenv("QT_QUICK_BACKEND", saved);
    if (savedGl.isNull()) qunsetenv("LIBGL_ALWAYS_SOFTWARE"); else qputenv("LIBGL_ALWAYS_SOFTWARE", savedGl);
}
