#include "Veltrano/App/UiProbe.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSaveFile>
#include <QSocketNotifier>

#include <cerrno>

namespace ptt {

namespace {

int g_requestPipe = -1;

void onSignal(int) {
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const auto n = ::write(g_requestPipe, &byte, 1);
    errno = saved;
}

// A password never reaches the probe's file, also while its field shows it
// in the clear: a field that hides its text, or is named for a password,
// tells only whether it is filled.
bool isSecretField(const QQuickItem& item) {
    const QVariant echo = item.property("echoMode");
    if (echo.isValid() && echo.toInt() != 0) return true;
    return item.objectName().contains(QStringLiteral("password"), Qt::CaseInsensitive);
}

void collect(QQuickItem* item, const QRectF& windowRect, QJsonArray& items, QJsonArray& texts) {
    if (item == nullptr || !item->isVisible() || item->opacity() <= 0.0) return;
    const QRectF r = item->mapRectToScene(item->boundingRect());
    const QVariant text = item->property("text");
    const bool hasText = text.typeId() == QMetaType::QString && !text.toString().isEmpty();
    const bool secret = isSecretField(*item);
    if (!item->objectName().isEmpty()) {
        QJsonObject named{{QStringLiteral("name"), item->objectName()},
                          {QStringLiteral("x"), r.x()},
                          {QStringLiteral("y"), r.y()},
                          {QStringLiteral("w"), r.width()},
                          {QStringLiteral("h"), r.height()}};
        if (secret) {
            named.insert(QStringLiteral("filled"), hasText);
        } else if (hasText) {
            named.insert(QStringLiteral("text"), text.toString());
        }
        items.append(named);
    }
    if (hasText && !secret && windowRect.intersects(r)) texts.append(text.toString());
    for (QQuickItem* child : item->childItems()) collect(child, windowRect, items, texts);
}

}  // namespace

UiProbe::UiProbe(QQuickWindow* window, QString file, QObject* parent)
    : QObject(parent), window_(window), file_(std::move(file)) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) return;
    g_requestPipe = pipe_[1];
    // Direct: a threaded render loop swaps on its render thread.
    // The counter is shared with the connection, so a swap on the render
    // thread while the probe goes away still counts into live memory.
    connect(window_, &QQuickWindow::frameSwapped, window_,
            [frames = frames_] { frames->fetch_add(1, std::memory_order_relaxed); }, Qt::DirectConnection);
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &UiProbe::onRequest);
    struct sigaction action {};
    action.sa_handler = onSignal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    ::sigaction(SIGUSR1, &action, nullptr);
    // The first answer unasked: until the file exists, SIGUSR1 would still
    // end the process.
    onRequest();
}

UiProbe::~UiProbe() {
    ::signal(SIGUSR1, SIG_IGN);
    g_requestPipe = -1;
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

QByteArray UiProbe::snapshot() {
    QJsonArray items;
    QJsonArray texts;
    const QRectF windowRect(0, 0, window_->width(), window_->height());
    collect(window_->contentItem(), windowRect, items, texts);
    const QJsonObject root{{QStringLiteral("seq"), ++seq_},
                           {QStringLiteral("window"), static_cast<qint64>(window_->winId())},
                           {QStringLiteral("width"), window_->width()},
                           {QStringLiteral("height"), window_->height()},
                           {QStringLiteral("frames"), static_cast<qint64>(frames_->load(std::memory_order_relaxed))},
                           {QStringLiteral("items"), items},
                           {QStringLiteral("texts"), texts}};
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

void UiProbe::onRequest() {
    char drain[64];
    while (::read(pipe_[0], drain, sizeof drain) > 0) {
    }
    QSaveFile out(file_);
    if (!out.open(QIODevice::WriteOnly)) return;
    out.write(snapshot());
    out.commit();
}

}  // namespace ptt
