#include "Veltrano/Info/LegalPage.h"

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/System/MakerSite.h"

#include <unistd.h>

namespace ptt::info {

LegalPage::LegalPage(QObject* parent) : LegalPage(std::make_shared<QtAppClock>(), parent) {}

LegalPage::LegalPage(std::shared_ptr<AppClock> clock, QObject* parent) : QObject(parent), clock_(std::move(clock)) {}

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
    const QByteArray disabled = qgetenv("QTWEBENGINE_DISABLE_SANDBOX");
    if (!disabled.isEmpty() && disabled != "0") return {};
    if (qgetenv("QTWEBENGINE_CHROMIUM_FLAGS").contains("--no-sandbox")) return {};
    return QStringLiteral("以 root 身份运行时无法显示网页");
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
        stoppedByLimit_ = true;
        setState(false, timedOutText());
        emit stopRequested();
    });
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
    if (stoppedByLimit_ || errorCode == kAbortedCode) return;
    cancelDeadline();
    // A failure must always show something, or the panel would not appear.
    setState(false, error.trimmed().isEmpty() ? QStringLiteral("未知错误") : error);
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
