#pragma once

// The update check: reads the version document of the maker's web site and
// offers a newer build of the app for the update alert. Silent: it shows
// nothing and logs nothing; its only outputs are the three published
// properties below.

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>

namespace ptt {

class AppUpdateService : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasUpdate READ hasUpdate NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString newVersion READ newVersion NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString newBuild READ newBuild NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString releaseNotes READ releaseNotes NOTIFY updateAvailableChanged)
    Q_PROPERTY(QString downloadURL READ downloadURL NOTIFY updateAvailableChanged)
    Q_PROPERTY(bool showUpdateAlert READ showUpdateAlert WRITE setShowUpdateAlert NOTIFY showUpdateAlertChanged)

public:
    // The version document "/version.json".
    struct VersionInfo {
        QString version;                     // "version", shown, never compared
        QString build;                       // "build", compared as a decimal integer
        std::optional<QString> releaseNotes;  // "releaseNotes"
        std::optional<QString> contactQR;     // "contact_qr"

        // Null when the bytes are not one JSON object with string "version"
        // and "build" and, where present and not null, string
        // "releaseNotes" and "contact_qr". Other keys are ignored. The
        // version and the notes are kept as texts from outside are
        // (sanitizePeerText: no controls, no direction overrides).
        static std::optional<VersionInfo> decode(const QByteArray& json);
        // The same keys; absent optionals are left out.
        QByteArray encode() const;
        bool operator==(const VersionInfo&) const = default;
    };

    // The offer shown by the update alert.
    struct UpdateInfo {
        QString newVersion;
        QString newBuild;
        QString releaseNotes;  // empty when the document has none
        QString downloadURL;   // the maker's site with a final "/"
        bool operator==(const UpdateInfo&) const = default;
    };

    struct Options {
        QString siteOrigin;                     // the maker's web site, no final "/"
        std::optional<QString> runningBuild;    // the build number of this app
        std::chrono::milliseconds timeLimit{10'000};  // one request, first byte to last
    };
    static constexpr std::chrono::milliseconds kTimeLimit{10'000};
    // Larger replies are cut off and count as a failed request.
    static constexpr qint64 kMaxDocumentBytes = 1 << 20;

    // The build-time site (or its environment override) and this build.
    static Options defaultOptions();
    explicit AppUpdateService(Options options, QObject* parent = nullptr);
    ~AppUpdateService() override;

    // The one instance of the app, made on first use on the main thread.
    static AppUpdateService& shared();

    // Starts a check and returns at once.
    void checkForUpdate();
    // The same check, to be awaited; it never throws.
    QCoro::Task<void> check();

    // A build number as a decimal 64-bit integer: an optional "+" or "-",
    // then digits only. Empty text, any other character and overflow give 0.
    static qint64 buildNumber(const QString& text);

    // --- published properties
    const std::optional<UpdateInfo>& updateAvailable() const { return updateAvailable_; }
    bool showUpdateAlert() const { return showUpdateAlert_; }
    const std::optional<QString>& contactQRURL() const { return contactQRURL_; }

    // The update alert clears the flag when dismissed; the About page, which
    // reads the same document, sets the offer and raises the flag itself.
    void setShowUpdateAlert(bool show);
    void setUpdateAvailable(std::optional<UpdateInfo> info);

    // The document's address, none when the site gives no usable URL.
    std::optional<QUrl> documentURL() const;
    // The maker's site with a final "/".
    QString downloadAddress() const;

    bool hasUpdate() const { return updateAvailable_.has_value(); }
    QString newVersion() const { return updateAvailable_ ? updateAvailable_->newVersion : QString(); }
    QString newBuild() const { return updateAvailable_ ? updateAvailable_->newBuild : QString(); }
    QString releaseNotes() const { return updateAvailable_ ? updateAvailable_->releaseNotes : QString(); }
    QString downloadURL() const { return updateAvailable_ ? updateAvailable_->downloadURL : QString(); }

signals:
    void updateAvailableChanged();
    void showUpdateAlertChanged();
    void contactQRURLChanged();

private:
    struct Session;
    static QCoro::Task<void> run(std::shared_ptr<Session> session, QPointer<AppUpdateService> self, QUrl url,
                                 std::chrono::milliseconds limit);
    void compareVersion(const VersionInfo& info);

    Options options_;
    std::shared_ptr<Session> session_;
    std::optional<UpdateInfo> updateAvailable_;
    bool showUpdateAlert_ = false;
    std::optional<QString> contactQRURL_;
};

}  // namespace ptt
