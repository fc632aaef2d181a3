#pragma once

// The update alert laid over the whole window: shown while the update
// service asks for it and holds an offer. The screen reads the offer here
// (setOffer follows the service's properties), never the service itself. Its own state is the "copied"
// note, up for 2 s after each copy of the download address; a later copy
// does not extend an earlier note's time.

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>

namespace ptt::screens {

class UpdateAlertController : public QObject {
    Q_OBJECT
    // ---- inputs, from the update service
    Q_PROPERTY(bool showUpdateAlert READ showUpdateAlert WRITE setShowUpdateAlert NOTIFY inputsChanged)
    Q_PROPERTY(bool hasUpdate READ hasUpdate WRITE setHasUpdate NOTIFY inputsChanged)
    Q_PROPERTY(QString newVersion READ newVersion NOTIFY offerChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY offerChanged)
    Q_PROPERTY(QString downloadURL READ downloadURL NOTIFY offerChanged)
    // ---- outputs
    Q_PROPERTY(bool shown READ shown NOTIFY inputsChanged)
    Q_PROPERTY(bool copied READ copied NOTIFY copiedChanged)

public:
    static constexpr std::chrono::milliseconds kCopiedNoteTime{2000};
    // What the card lays out of the offer, whatever the version document
    // held: a version on one line, notes of a few lines, the address.
    static constexpr qsizetype kMaxVersionChars = 40;
    static constexpr qsizetype kMaxNotesChars = 600;
    static constexpr qsizetype kMaxNotesLines = 12;
    static constexpr qsizetype kMaxAddressChars = 200;
    // Runs the action once after the delay, on the main thread.
    using Scheduler = std::function<void(std::chrono::milliseconds, std::function<void()>)>;

    explicit UpdateAlertController(QObject* parent = nullptr);
    // Tests drive the note's time themselves.
    void setScheduler(Scheduler scheduler) { schedule_ = std::move(scheduler); }

    bool showUpdateAlert() const { return showUpdateAlert_; }
    void setShowUpdateAlert(bool shown);
    bool hasUpdate() const { return hasUpdate_; }
    void setHasUpdate(bool has);
    bool shown() const { return showUpdateAlert_ && hasUpdate_; }
    QString newVersion() const { return newVersion_; }
    QString releaseNotes() const { return releaseNotes_; }
    QString downloadURL() const { return downloadURL_; }

    // The object whose offer this alert shows (the app's AppUpdateService
    // or a stand-in with its properties "showUpdateAlert", "hasUpdate",
    // "newVersion", "releaseNotes" and "downloadURL"); read now and on every
    // change it announces. None shows no alert.
    void setOffer(QObject* service);
    // "知道了": lowers the service's flag.
    Q_INVOKABLE void dismiss();
    bool copied() const { return copied_; }

    // The address onto the clipboard, and the note for 2 s.
    Q_INVOKABLE void copyURL(const QString& url);
    // "v" before whatever the version text is.
    Q_INVOKABLE QString versionText(const QString& version) const { return QStringLiteral("v") + version; }

signals:
    void inputsChanged();
    void offerChanged();
    void copiedChanged();

private slots:
    void readOffer();

private:
    void setCopied(bool copied);
    void showChanged(bool wasShown);

    bool showUpdateAlert_ = false;
    bool hasUpdate_ = false;
    bool copied_ = false;
    QPointer<QObject> offer_;
    QString newVersion_;
    QString releaseNotes_;
    QString downloadURL_;
    // A reset from an earlier showing does nothing to a later one.
    unsigned showing_ = 0;
    Scheduler schedule_;
};

}  // namespace ptt::screens
