#pragma once

// One legal page of the maker's web site ("/privacy.html" or "/eula.html"):
// its title, its address and the load's state. The page is fetched and shown
// as its text; it is loading until the answer has arrived, then loaded, or
// failed with the error's description. An answer with an HTTP error status
// still counts as loaded: the page inspects no response. "重试" loads the
// address again.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <chrono>

class QNetworkAccessManager;
class QNetworkReply;

namespace ptt::info {

class LegalPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString title READ title NOTIFY kindChanged)
    Q_PROPERTY(QUrl url READ url NOTIFY kindChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(QString pageText READ pageText NOTIFY stateChanged)

public:
    enum Kind { PrivacyPolicy, UserAgreement };
    Q_ENUM(Kind)

    static constexpr std::chrono::milliseconds kTimeLimit{60'000};
    // Larger pages are cut off and count as a failed load.
    static constexpr qint64 kMaxPageBytes = 4 << 20;

    explicit LegalPage(QObject* parent = nullptr);
    ~LegalPage() override;

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    QString title() const;
    // The maker's site (its environment override included) and the page's path.
    QUrl url() const;
    bool isLoading() const { return isLoading_; }
    QString loadError() const { return loadError_; }
    bool failed() const { return !loadError_.isEmpty(); }
    QString pageText() const { return pageText_; }

    // Tests shorten the limit of one load.
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

    // The page came on screen: loads the address (again, if it was loaded).
    Q_INVOKABLE void load();
    // "重试": clears the error, shows the loading state and loads again.
    Q_INVOKABLE void retry() { load(); }

    // The text of an HTML page, markup and scripts dropped.
    static QString textOfPage(const QByteArray& html);

signals:
    void kindChanged();
    void stateChanged();

private:
    void finish(QNetworkReply* reply);

    Kind kind_ = PrivacyPolicy;
    bool isLoading_ = true;
    QString loadError_;
    QString pageText_;
    std::chrono::milliseconds timeLimit_ = kTimeLimit;
    QNetworkAccessManager* network_ = nullptr;
    QPointer<QNetworkReply> reply_;
};

}  // namespace ptt::info
