#include "Veltrano/Screens/UpdateAlertController.h"

#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Screens/ScreenRules.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMetaMethod>
#include <QMetaProperty>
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

void UpdateAlertController::setOffer(QObject* service) {
    if (offer_) disconnect(offer_, nullptr, this, nullptr);
    offer_ = service;
    if (service) {
        const QMetaObject* meta = service->metaObject();
        const QMetaMethod read = metaObject()->method(metaObject()->indexOfSlot("readOffer()"));
        for (const char* name : {"showUpdateAlert", "hasUpdate", "newVersion", "releaseNotes", "downloadURL"}) {
            const QMetaProperty property = meta->property(meta->indexOfProperty(name));
            if (property.hasNotifySignal()) connect(service, property.notifySignal(), this, read);
        }
    }
    readOffer();
}

void UpdateAlertController::readOffer() {
    const auto value = [this](const char* name) { return offer_ ? offer_->property(name).toString() : QString(); };
    // The version and the notes are the maker's site's words (kept without
    // controls and overrides as they came in): cut to the card, with the
    // cut's "…" and the "v" before the version outside their run
    // (isolatedPeerText). The address is the app's own.
    const auto siteText = [](const QString& text, qsizetype maxChars, qsizetype maxLines, bool afterAppWords) {
        const QString cut = cutForLayout(text, maxChars, maxLines);
        if (cut != text) return isolatedPeerText(cut.chopped(1)) + cut.back();
        return afterAppWords ? isolatedPeerText(text) : text;
    };
    const QString version = siteText(value("newVersion"), kMaxVersionChars, 1, true);
    const QString notes = siteText(value("releaseNotes"), kMaxNotesChars, kMaxNotesLines, false);
    const QString address = cutForLayout(value("downloadURL"), kMaxAddressChars, 1);
    if (version != newVersion_ || notes != releaseNotes_ || address != downloadURL_) {
        newVersion_ = version;
        releaseNotes_ = notes;
        downloadURL_ = address;
        emit offerChanged();
    }
    setShowUpdateAlert(offer_ && offer_->property("showUpdateAlert").toBool());
    setHasUpdate(offer_ && offer_->property("hasUpdate").toBool());
}

void UpdateAlertController::dismiss() {
    if (offer_) offer_->setProperty("showUpdateAlert", false);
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
