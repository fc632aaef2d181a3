#pragma once

// Which scene graph backend draws the app's windows.
//
// Where a GPU is present Qt Quick's default (hardware OpenGL or Vulkan
// through its render hardware interface) is cheapest. Without one, the
// default falls back to OpenGL in software (Mesa's llvmpipe), which redraws
// the whole window for every frame and adds its own threads and about 66 MB;
// Qt Quick's software renderer instead repaints only the region that
// changed, so it is chosen there. "No GPU" means no DRM render node
// (/dev/dri/renderD*), or LIBGL_ALWAYS_SOFTWARE asking for software OpenGL.
// A backend named in QT_QUICK_BACKEND (or QMLSCENE_DEVICE, QSG_RHI_BACKEND)
// is left to Qt: the app then asks for nothing.

#include <QString>

namespace ptt::screens {

enum class SceneGraphChoice { platformDefault, software };

struct GraphicsProbe {
    bool backendRequested = false;     // the environment names a backend
    bool softwareGlRequested = false;  // LIBGL_ALWAYS_SOFTWARE set to a true value
    bool hasRenderNode = false;        // /dev/dri/renderD* exists
};

SceneGraphChoice chooseSceneGraph(const GraphicsProbe& probe);
GraphicsProbe probeGraphics();

// Probes this machine and applies the choice; call before the first window
// is made. Returns what it chose.
SceneGraphChoice selectSceneGraphBackend();

}  // namespace ptt::screens
