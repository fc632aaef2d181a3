#include "Veltrano/Screens/SceneGraphBackend.h"

#include <QDir>
#include <QQuickWindow>
#include <QSGRendererInterface>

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
    const QString software = qEnvironmentVariable("LIBGL_ALWAYS_SOFTWARE").trimmed().toLower();
    probe.softwareGlRequested = !software.isEmpty() && software != QLatin1String("0") &&
                                software != QLatin1String("false");
    probe.hasRenderNode =
        !QDir(QStringLiteral("/dev/dri")).entryList({QStringLiteral("renderD*")}, QDir::System).isEmpty();
    return probe;
}

SceneGraphChoice selectSceneGraphBackend() {
    const SceneGraphChoice choice = chooseSceneGraph(probeGraphics());
    if (choice == SceneGraphChoice::software) QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    return choice;
}

}  // namespace ptt::screens
