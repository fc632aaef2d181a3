#include "Veltrano/Screens/UpdateAlertController.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <QTimer>

namespace ptt::screens {

UpdateAlertController::UpdateAlertController(QObject* parent)
    : QObject(parent), schedule_([this](std::chrono::milliseconds delay, std::function<void()> action) {
          QTimer::singleShot(delay, this, std::move(action));
      }) {}

void UpdateAlertController::setShowUpdateAlert(bool shown) {
    if (shown == showUpdateAlert_) return;
    const bool was = this->shown();
    showUpdateAlert_ = shown;
    showChanged(was);
}

void UpdateAlertController::setHasUpdate(bool has) {
    if (has == hasUpdate_) return;
    const bool was = shown();
    hasUpdate_ = has;
    showChanged(was);
}

void UpdateAlertController::showChanged(bool wasShown) {
    // Every showing starts without the note.
    if (shown() && !wasShown) {
        ++showing_;
        setCopied(false);
    }
    emit inputsChanged();
}

void UpdateAlertController::copyURL(const QString& url) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(url);
    setCopied(true);
    const unsigned showing = showing_;
    QPointer<UpdateAlertController> self(this);
    schedule_(kCopiedNoteTime, [self, showing] {
        if (self && self->showing_ == showing) self->setCopied(false);
    });
}

void UpdateAlertController::setCopied(bool copied) {
    if (copied == copied_) return;
    copied_ = copied;
    emit copiedChanged();
}

}  // namespace ptt::screens
