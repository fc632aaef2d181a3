#pragma once

// One legal page of the maker's web site ("/privacy.html" or "/eula.html"):
// its title, its address and the state of the web view that shows it.
//
// The page is drawn by a web view (LegalWebView.qml) that exists only while
// the sheet is open (`showsWebView`), so the web engine's processes run only
// then. This object decides; the view obeys and reports: it asks for the
// load when it is made (`load`), loads the address on `loadRequested`, stops
// on `stopRequested`, and tells each navigation's end through
// `navigationFinished` / `navigationFailed`.
//
//   loading (initial) --finished--> loaded
//   loading --failed, or no end within the time limit--> failed (the error)
//   failed --"重试"--> loading (the address is loaded again)
//
// A navigation inside the page (a followed link) reports the same way: its
// end clears a shown error, its failure shows one; its start shows nothing.
// A page delivered with an HTTP error status counts as loaded: the page
// inspects no response. The time limit is a total deadline from the load's
// start, not an idle timer, so a server that trickles bytes cannot hold the
// page in its loading state.

#include <QObject>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>

namespace ptt {
class AppClock;
class AppTimer;
}  // namespace ptt

namespace ptt::info {

class LegalPage : public QObject {
    Q_OBJECT
    Q_PROPERTY(Kind kind READ kind WRITE setKind NOTIFY kindChanged)
    Q_PROPERTY(QString title READ title NOTIFY kindChanged)
    Q_PROPERTY(QUrl url READ url NOTIFY kindChanged)
    Q_PROPERTY(bool isLoading READ isLoading NOTIFY stateChanged)
    Q_PROPERTY(QString loadError READ loadError NOTIFY stateChanged)
    Q_PROPERTY(bool failed READ failed NOTIFY stateChanged)
    Q_PROPERTY(bool showsWebView READ showsWebView NOTIFY showsWebViewChanged)

public:
    enum Kind { PrivacyPolicy, UserAgreement };
    Q_ENUM(Kind)

    static constexpr std::chrono::milliseconds kTimeLimit{60'000};
    // What the page says when the time limit ends a load.
    static QString timedOutText() { return QStringLiteral("请求超时。"); }

    // QML makes pages on the app's own clock; tests hand in theirs.
    explicit LegalPage(QObject* parent = nullptr);
    explicit LegalPage(std::shared_ptr<AppClock> clock, QObject* parent = nullptr);
    ~LegalPage() override;

    Kind kind() const { return kind_; }
    void setKind(Kind kind);
    QString title() const;
    // The maker's site (its environment override included) and the page's path.
    QUrl url() const;
    bool isLoading() const { return isLoading_; }
    QString loadError() const { return loadError_; }
    bool failed() const { return !loadError_.isEmpty(); }

    bool showsWebView() const { return showsWebView_; }

    // Why no web view can run in this process, or empty. The web engine
    // refuses to start its sandbox as root and would end the whole app; the
    // page fails with this text instead.
    static QString webViewRefusal();
    // What the failure panel says for the web view's error: a sentence the
    // user understands, then the web view's own code in brackets (cut to a
    // sane length) for whoever has to look into it.
    static QString failureText(const QString& error);

    // Tests shorten the limit of the next loads.
    void setTimeLimit(std::chrono::milliseconds limit) { timeLimit_ = limit; }

    // The sheet came on screen: the web view is made (it then calls load()),
    // or, where none can run, the page fails at once.
    Q_INVOKABLE void open();
    // The sheet closed: the web view goes, and nothing more is reported.
    Q_INVOKABLE void close();
    // Shows the loading state and has the view load the address (again, if
    // it was loaded). The view calls it once it exists.
    Q_INVOKABLE void load();
    // "重试": clears the error, shows the loading state and loads again.
    Q_INVOKABLE void retry();

    // The view's reports. `httpStatus` marks a failure that only says the
    // server answered with an error status: the answer is shown, so it is a
    // page. A navigation cancelled (`kAbortedCode`: replaced by a newer one,
    // or stopped) is no failure of the page.
    static constexpr int kAbortedCode = -3;
    Q_INVOKABLE void navigationFinished();
    Q_INVOKABLE void navigationFailed(const QString& error, int errorCode, bool httpStatus);

signals:
    void kindChanged();
    void stateChanged();
    // To the view: load this address / stop the running load.
    void loadRequested(const QUrl& url);
    void stopRequested();
    void showsWebViewChanged();

private:
    void setState(bool loading, const QString& error);
    void cancelDeadline();
    void setShowsWebView(bool shows);

    std::shared_ptr<AppClock> clock_;
    Kind kind_ = PrivacyPolicy;
    bool isLoading_ = true;
    QString loadError_;
    std::chrono::milliseconds timeLimit_ = kTimeLimit;
    std::shared_ptr<AppTimer> deadline_;
    // Set when the time limit stopped the view: the failure that the stop
    // itself causes is not the page's.
    bool stoppedByLimit_ = false;
    bool showsWebView_ = false;
};

}  // namespace ptt::info
