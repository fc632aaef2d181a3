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
//
// Web views (Qt WebEngine, the legal pages) need a process-wide OpenGL
// context to share with, and Qt makes one at start only if asked before the
// QGuiApplication exists (what QtWebEngineQuick::initialize() asks; linking
// that library alone asks it too). Where the windows draw with OpenGL that is
// asked, as it costs little there. Where software draws, that context would
// load a software OpenGL driver for nothing (about 58 MB resident under X),
// so `prepareWebViews` sets an unmade context in its place, of which the web
// engine, compositing in software, reads only the format. The web engine
// itself loads with its QML module when the first web view is made.

#include <QString>

namespace ptt::screens {

enum class SceneGraphChoice { platformDefault, software };

struct GraphicsProbe {
    bool backendRequested = false;     // the environment names a backend
    bool softwareGlRequested = false;  // LIBGL_ALWAYS_SOFTWARE set to a true value
    bool hasRenderNode = false;        // /dev/dri/renderD* exists
    bool softwareBackendRequested = false;  // the environment names Qt Quick's software renderer
};

SceneGraphChoice chooseSceneGraph(const GraphicsProbe& probe);
GraphicsProbe probeGraphics();

// Whether the windows will draw with OpenGL, so that the shared context is
// asked for at start.
bool shareGlContextsAtStart(SceneGraphChoice choice, const GraphicsProbe& probe);

// Probes this machine and applies the choice, and the shared context's;
// call before the QGuiApplication is made. Returns what it chose.
SceneGraphChoice selectSceneGraphBackend();

// Once the QGuiApplication exists: where no shared context was made, sets
// the unmade one, so that a web view can start. Idempotent.
void prepareWebViews();

}  // namespace ptt::screens
