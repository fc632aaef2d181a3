#include "Veltrano/Screens/LoginController.h"

#include <exception>
#include <string>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/Servers/ServersModel.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/ScreenActions.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace ptt::screens {

namespace {
QCoro::Task<void> guarded(QCoro::Task<void> task, const char* what) {
    try {
        co_await std::move(task);
    } catch (const std::exception& e) {
        static const Logger& logger = *new Logger{"com.morvane.veltrano", "Screens"};
        logger.error(std::string(what) + " failed: " + e.what());
    }
}
}  // namespace

LoginController::LoginController(ScreenActions& actions, AppSettings& settings, ServersModel& servers,
                                 QObject* parent)
    : QObject(parent),
      actions_(actions),
      settings_(settings),
      servers_(servers),
      agreedToTerms_(settings.agreedToTerms()) {
    connect(this, &LoginController::agreedToTermsChanged, this, &LoginController::outputsChanged);
    for (const auto signal : {&ServersModel::isLoadingPlatformServersChanged, &ServersModel::platformServerErrorChanged,
                              &ServersModel::platformServersChanged, &ServersModel::selectedPlatformServerChanged}) {
        connect(&servers_, signal, this, &LoginController::outputsChanged);
    }
}

void LoginController::setLoggingIn(bool loggingIn) {
    if (loggingIn == isLoggingIn_) return;
    isLoggingIn_ = loggingIn;
    emit outputsChanged();
}

void LoginController::start(QCoro::Task<void>&& task) {
    auto detached = std::move(task);
}

void LoginController::setShowServerPicker(bool shown) {
    if (shown == showServerPicker_) return;
    showServerPicker_ = shown;
    emit showServerPickerChanged();
}

bool LoginController::loginEnabled() const { return loginButtonEnabled(isLoggingIn_, agreedToTerms_); }

QColor LoginController::serverStatusColor() const {
    return screens::serverStatusColor(serverStatus(servers_.isLoadingPlatformServers(),
                                                   !servers_.platformServerErrorText().isEmpty(),
                                                   !servers_.platformServers().isEmpty()));
}

bool LoginController::hasSelectedServer() const { return servers_.selectedPlatformServer().has_value(); }

QString LoginController::serverRowTitle() const {
    if (const auto& server = servers_.selectedPlatformServer()) return shownPeerName(server->name);
    return serverRowPlaceholder(servers_.isLoadingPlatformServers());
}

QString LoginController::serverRowDetail() const {
    return hasSelectedServer() ? screens::onlineInfo(servers_.selectedPlatformServerValue().toMap()) : QString();
}

QString LoginController::passwordEyeSymbol() const {
    return obscurePassword_ ? QStringLiteral("eye.slash") : QStringLiteral("eye");
}

void LoginController::appeared() {
    obscurePassword_ = true;
    emit obscurePasswordChanged();
    setShowServerPicker(false);
    showEULA_ = showPrivacyPolicy_ = false;
    emit sheetsChanged();
    agreedToTerms_ = settings_.agreedToTerms();
    emit agreedToTermsChanged();
    start(guarded(actions_.fetchPlatformServers(), "fetchPlatformServers"));
}

void LoginController::toggleAgreement() {
    agreedToTerms_ = !agreedToTerms_;
    settings_.setAgreedToTerms(agreedToTerms_);
    emit agreedToTermsChanged();
}

void LoginController::toggleObscurePassword() {
    obscurePassword_ = !obscurePassword_;
    emit obscurePasswordChanged();
}

void LoginController::toggleRememberMe(bool current) { actions_.setRememberMe(!current); }

void LoginController::login() {
    // A disabled button never reaches here from the screen; a second call
    // (a key press) is refused by the same rule.
    if (!loginEnabled()) return;
    start(guarded(actions_.login(), "login"));
}

void LoginController::closeError() { actions_.setLoginError(QString()); }

void LoginController::pickerSelect(const QVariant& server) {
    actions_.selectPlatformServer(server);
    setShowServerPicker(false);
}

void LoginController::pickerRefresh() { start(guarded(actions_.fetchPlatformServers(), "fetchPlatformServers")); }

bool LoginController::pickerAdd(const QString& name, const QString& host, const QString& port) {
    return actions_.addCustomServer(name, host, port);
}

void LoginController::pickerDelete(const QVariant& server) { actions_.deleteCustomServer(server); }

QString LoginController::onlineInfo(const QVariant& server) const { return screens::onlineInfo(server.toMap()); }

// ---- server picker

ServerPickerModel::ServerPickerModel(QObject* parent) : QObject(parent) {
    connect(this, &ServerPickerModel::customServersChanged, this, &ServerPickerModel::isLoadingChanged);
}

void ServerPickerModel::setServers(const QVariantList& servers) {
    servers_ = servers;
    emit serversChanged();
    emit isLoadingChanged();
    if (shown_) {
        sortedServers_ = screens::sortedServers(servers_);
        emit sortedServersChanged();
    }
}

void ServerPickerModel::appeared() {
    shown_ = true;
    if (servers_.isEmpty()) {
        emit refreshRequested();
    } else if (sortedServers_.isEmpty()) {
        sortedServers_ = screens::sortedServers(servers_);
        emit sortedServersChanged();
    }
}

bool ServerPickerModel::isSelected(const QVariant& server) const {
    return isSelectedServer(selectedServer_, server.toMap());
}

bool ServerPickerModel::hasOnline(const QVariant& server) const {
    return server.toMap().value(QStringLiteral("online")).toLongLong() >= 1;
}

QString ServerPickerModel::shownName(const QVariant& server) const {
    return shownPeerName(server.toMap().value(QStringLiteral("name")).toString());
}

QString ServerPickerModel::shownAddress(const QVariant& server) const {
    const QVariantMap map = server.toMap();
    return shownPeerName(map.value(QStringLiteral("host")).toString()) + QLatin1Char(':') +
           shownPeerName(map.value(QStringLiteral("port")).toString());
}

// ---- add form

QString AddCustomServerForm::validationError() const {
    return customServerValidationError(host_, port_).value_or(QString());
}

void AddCustomServerForm::setErrorMessage(const QString& text) {
    errorMessage_ = text;
    emit errorMessageChanged();
}

void AddCustomServerForm::submit() {
    if (const QString error = validationError(); !error.isEmpty()) {
        setErrorMessage(error);
        return;
    }
    if (login_ && login_->pickerAdd(name_, host_, port_)) {
        emit dismissed();
    } else {
        setErrorMessage(QStringLiteral("添加失败，服务器可能已存在"));
    }
}

}  // namespace ptt::screens
