#include "Veltrano/Screens/StartFailureNotice.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QWindow>

#include "Veltrano/Screens/ScreenEngine.h"

namespace ptt::screens {

StartFailureNotice::StartFailureNotice(Texts texts, QObject* parent) : QObject(parent), texts_(std::move(texts)) {}

QString StartFailureNotice::copyNote() const {
    return copied_ ? QStringLiteral("已复制。请在关闭这个窗口之前粘贴。") : QString();
}

void StartFailureNotice::copyCommand() {
    if (texts_.command.isEmpty()) return;
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(texts_.command);
    if (!copied_) {
        copied_ = true;
        emit copiedChanged();
    }
}

QString StartFailureNotice::viewUrl() { return QStringLiteral("qrc:/qt/qml/Veltrano/Screens/StartFailureView.qml"); }

void showStartFailure(const StartFailureNotice::Texts& texts) {
    // The start stopped before the profile was the app's: the compiled-QML
    // cache there is left alone as well.
    qputenv("QML_DISABLE_DISK_CACHE", "1");
    registerScreenTypes();
    StartFailureNotice notice(texts);
    QQmlApplicationEngine engine;
    addModuleImportPath(engine);
    engine.setInitialProperties({{QStringLiteral("notice"), QVariant::fromValue(&notice)}});
    engine.load(QUrl(StartFailureNotice::viewUrl()));
    auto* window = engine.rootObjects().isEmpty() ? nullptr : qobject_cast<QWindow*>(engine.rootObjects().first());
    if (!window) return;
    // Closed by its button or by the window manager: either ends it.
    QObject::connect(window, &QWindow::visibleChanged, window, [](bool visible) {
        if (!visible) QCoreApplication::quit();
    });
    QGuiApplication::exec();
}

}  // namespace ptt::screens
