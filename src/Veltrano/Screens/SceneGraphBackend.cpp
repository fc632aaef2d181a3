#include "Veltrano/Screens/SceneGraphBackend.h"

#include <QCoreApplication>
#include <QDir>
#include <QOpenGLContext>
#include <QQuickWindow>
#include <QSGRendererInterface>

// QtGui's own setter of the context that AA_ShareOpenGLContexts makes; it is
// exported but declared only in Qt's private headers.
void qt_gl_set_global_share_context(QOpenGLContext* context);

namespace ptt::screens {

SceneGraphChoice chooseSceneGraph(const GraphicsProbe& probe) {
    if (probe.backendRequested) return SceneGraphChoice::platformDefault;
    if (probe.softwareGlRequested || !probe.hasRenderNode) return SceneGraphChoice::software;
    return SceneGraphChoice::platformDefault;
}

GraphicsProbe probeGraphics() {
    GraphicsProbe probe;
    for (const char* name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE", "QSG_RHI_BACKEND"}) {
        if (!qEnvironmentVariableIsEmpty(name)) probe.backendRequested = true;
    }
    for (const char* name : {"QT_QUICK_BACKEND", "QMLSCENE_DEVICE"}) {
        const QString backend = qEnvironmentVariable(name).trimmed().toLower();
        if (backend == QLatin1String("software") || backend == QLatin1String("softwarecontext"))
            probe.softwareBackendRequested = true;
    }
    const QString software = qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE").trimmed().toLower();
    probe.softwareGlRequested = !software.isEmpty() && software != QLatin1String("0") &&
                                software != QLatin1String("false");
    probe.hasRenderNode =
        !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    return probe;
}

bool shareGlContextsAtStart(SceneGraphChoice choice, const GraphicsProbe& probe) {
    return choice == SceneGraphChoice::platformDefault && !probe.softwareBackendRequested;
}

SceneGraphChoice selectSceneGraphBackend() {
    const GraphicsProbe probe = probeGraphics();
    const SceneGraphChoice choice = chooseSceneGraph(probe);
    if (choice == SceneGraphChoice::software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    if (shareGlContextsAtStart(choice, probe)) QCoreApplication::setAttribute(Qt::AA_ShareOpenGLContexts);
    return choice;
}

void prepareWebViews() {
    if (QOpenGLContext::globalShareContext()) return;
    // Never made (create() is not called): no OpenGL driver is loaded for
    // it. It lives as long as the process, as the web engine's shutdown may
    // still read it.
    static QOpenGLContext* const unmade = new QOpenGLContext;
    qt_gl_set_global_share_context(unmade);
}

}  // namespace ptt::screens
