/*
 * Holds the loading state of a legal page and steers its web view by signals alone. open shows the
 * view, which then calls load; load starts the deadline and requests the address, and the view's
 * report or the deadline ends the loading state. State changes go through setState, which signals
 * the loading flag and the error together. deadline_ and stoppedByLimit_ carry over between these
 * calls, so each new load resets both before it begins.
 */
#include "Veltrano/Info/LegalPage.h"

#include <algorithm>

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/System/MakerSite.h"

#include <unistd.h>

namespace ptt::info {

LegalPage::LegalPage(QObject* parent) : LegalPage(std::make_shared<QtAppClock>(), parent) {}

LegalPage::LegalPage(std::shared_ptr<AppClock> clock, QObject* parent) : QObject(parent), clock_(std::move(clock)) {}

// The clock is shared and may outlive the page, so a pending deadline is cancelled here.
LegalPage::~LegalPage() { cancelDeadline(); }

void LegalPage::setKind(Kind kind) {
    if (kind == kind_) return;
    kind_ = kind;
    emit kindChanged();
}

QString LegalPage::title() const {
    return kind_ == PrivacyPolicy ? QStringLiteral("隐私政策") : QStringLiteral("用户协议");
}

QUrl LegalPage::url() const {
    return QUrl(maker_site::origin() +
                (kind_ == PrivacyPolicy ? QStringLiteral("/privacy.html") : QStringLiteral("/eula.html")));
}

QString LegalPage::webViewRefusal() {
    if (::geteuid() != 0) return {};
    // Any value but an empty one or "0" counts as switched off: "1" lets root show the page, "0"
    // goes on to the flags test.
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!disabled.isEmpty() && disabled != "0") return {};
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) return {};
    return QStringLiteral("以 root 身份运行时无法显示网页");
}

QString LegalPage::failureText(const QString& error) {
    static constexpr qsizetype kMaxCode = 120;
    const QString code = error.trimmed().left(kMaxCode);
    struct Meaning {
        const char* marks[4];
        const char* sentence;
    };
    // The first matching row wins, so order matters: "ERR_CONNECTION_TIMED_OUT" also contains
    // "CONNECTION_", but the timeout row comes earlier and gives the sentence. Unused mark slots
    // are null and are skipped.
    static const Meaning kMeanings[] = {
        {{"INTERNET_DISCONNECTED", "NETWORK_CHANGED", "NETWORK_ACCESS_DENIED", nullptr}, "网络未连接，请检查网络后重试。"},
        {{"NAME_NOT_RESOLVED", "NAME_RESOLUTION_FAILED", "DNS_", nullptr}, "找不到网站的服务器，请检查网络连接。"},
        {{"TIMED_OUT", nullptr}, "连接网站超时，请稍后重试。"},
        {{"CERT_", "SSL_", "TLS", nullptr}, "无法与网站建立安全连接。"},
        {{"CONNECTION_", "ADDRESS_UNREACHABLE", "EMPTY_RESPONSE", "PROXY"}, "无法连接到网站，请稍后重试。"},
    };
    QString sentence = QStringLiteral("页面加载失败，请稍后重试。");
    for (const Meaning& meaning : kMeanings) {
        const bool matches = std::any_of(std::begin(meaning.marks), std::end(meaning.marks), [&](const char* mark) {
            return mark && code.contains(QLatin1String(mark), Qt::CaseInsensitive);
        });
        if (matches) {
            sentence = QString::fromUtf8(meaning.sentence);
            break;
        }
    }
    return code.isEmpty() ? sentence : sentence + QStringLiteral("（") + code + QStringLiteral("）");
}

void LegalPage::open() {
    if (const QString refusal = webViewRefusal(); !refusal.isEmpty()) {
        cancelDeadline();
        setState(false, refusal);
        return;
    }
    setShowsWebView(true);
}

void LegalPage::close() {
    setShowsWebView(false);
    cancelDeadline();
    stoppedByLimit_ = false;
}

void LegalPage::retry() {
    // After a refusal no view exists to obey loadRequested, so the retry goes through open, which
    // tests the refusal again.
    if (!showsWebView_) {
        open();
        return;
    }
    load();
}

void LegalPage::load() {
    cancelDeadline();
    stoppedByLimit_ = false;
    setState(true, QString());
    deadline_ = clock_->singleShot(timeLimit_, this, [this] {
        deadline_.reset();
        if (!isLoading_) return;
        // Set before stopRequested is emitted, since the view may report the stop as a failure at
        // once, and that report must not replace the timeout text.
        stoppedByLimit_ = true;
        setState(false, timedOutText());
        emit stopRequested();
    });
    // Emitted last, so that a view answering immediately finds the deadline and the loading state
    // already in place.
    emit loadRequested(url());
}

void LegalPage::navigationFinished() {
    cancelDeadline();
    stoppedByLimit_ = false;
    setState(false, QString());
}

void LegalPage::navigationFailed(const QString& error, int errorCode, bool httpStatus) {
    if (httpStatus) {
        navigationFinished();
        return;
    }
    // An aborted navigation leaves the deadline running, because the newer load that replaced it
    // still depends on it.
    if (stoppedByLimit_ || errorCode == kAbortedCode) return;
    cancelDeadline();
    // A failure always shows a sentence, or the panel would not appear.
    setState(false, failureText(error));
}

void LegalPage::setState(bool loading, const QString& error) {
    if (loading == isLoading_ && error == loadError_) return;
    isLoading_ = loading;
    loadError_ = error;
    emit stateChanged();
}

void LegalPage::setShowsWebView(bool shows) {
    if (shows == showsWebView_) return;
    showsWebView_ = shows;
    emit showsWebViewChanged();
}

void LegalPage::cancelDeadline() {
    if (deadline_) deadline_->cancel();
    deadline_.reset();
}

}  // namespace ptt::info
