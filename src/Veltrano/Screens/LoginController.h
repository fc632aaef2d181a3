#pragma once

// The login screen's own state and rules, its server picker's sorted list
// and the add-custom-server form. The login state follows the servers model
// and is told the view model's login in progress; the view model's
// operations go through ScreenActions.

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <QCoroTask>

namespace ptt {
class ServersModel;
}

namespace ptt::screens {

class AppSettings;
class ScreenActions;

class LoginController : public QObject {
    Q_OBJECT
    // ---- the screen's own state
    Q_PROPERTY(bool obscurePassword READ obscurePassword NOTIFY obscurePasswordChanged)
    Q_PROPERTY(bool showServerPicker READ showServerPicker WRITE setShowServerPicker NOTIFY showServerPickerChanged)
    Q_PROPERTY(bool showEULA MEMBER showEULA_ NOTIFY sheetsChanged)
    Q_PROPERTY(bool showPrivacyPolicy MEMBER showPrivacyPolicy_ NOTIFY sheetsChanged)
    Q_PROPERTY(bool agreedToTerms READ agreedToTerms NOTIFY agreedToTermsChanged)
    // ---- outputs
    Q_PROPERTY(bool loginEnabled READ loginEnabled NOTIFY outputsChanged)
    Q_PROPERTY(QColor serverStatusColor READ serverStatusColor NOTIFY outputsChanged)
    Q_PROPERTY(bool hasSelectedServer READ hasSelectedServer NOTIFY outputsChanged)
    Q_PROPERTY(QString serverRowTitle READ serverRowTitle NOTIFY outputsChanged)
    Q_PROPERTY(QString serverRowDetail READ serverRowDetail NOTIFY outputsChanged)
    Q_PROPERTY(QString passwordEyeSymbol READ passwordEyeSymbol NOTIFY obscurePasswordChanged)

public:
    // `servers` outlives the controller.
    LoginController(ScreenActions& actions, AppSettings& settings, ServersModel& servers, QObject* parent = nullptr);

    // The view model's login in progress (the button waits for it).
    void setLoggingIn(bool loggingIn);

    bool obscurePassword() const { return obscurePassword_; }
    bool showServerPicker() const { return showServerPicker_; }
    void setShowServerPicker(bool shown);
    bool agreedToTerms() const { return agreedToTerms_; }
    bool loginEnabled() const;
    QColor serverStatusColor() const;
    bool hasSelectedServer() const;
    QString serverRowTitle() const;
    QString serverRowDetail() const;
    QString passwordEyeSymbol() const;

    // The screen came on screen: its own state starts afresh (the consent
    // flag read again) and the public list is fetched, every time.
    Q_INVOKABLE void appeared();
    Q_INVOKABLE void toggleAgreement();
    Q_INVOKABLE void toggleObscurePassword();
    Q_INVOKABLE void toggleRememberMe(bool current);
    Q_INVOKABLE void login();
    Q_INVOKABLE void closeError();
    Q_INVOKABLE void openServerPicker() { setShowServerPicker(true); }

    // The picker's callbacks.
    Q_INVOKABLE void pickerSelect(const QVariant& server);
    Q_INVOKABLE void pickerRefresh();
    Q_INVOKABLE bool pickerAdd(const QString& name, const QString& host, const QString& port);
    Q_INVOKABLE void pickerDelete(const QVariant& server);

    Q_INVOKABLE QString onlineInfo(const QVariant& server) const;

signals:
    void obscurePasswordChanged();
    void showServerPickerChanged();
    void sheetsChanged();
    void agreedToTermsChanged();
    void outputsChanged();

private:
    void start(QCoro::Task<void>&& task);

    ScreenActions& actions_;
    AppSettings& settings_;
    ServersModel& servers_;
    bool isLoggingIn_ = false;
    bool obscurePassword_ = true;
    bool showServerPicker_ = false;
    bool showEULA_ = false;
    bool showPrivacyPolicy_ = false;
    bool agreedToTerms_ = false;
};

// The picker's displayed public list: sorted when the picker comes on
// screen (or a refresh asked for when the list is empty) and on every change
// of the list while it is shown.
class ServerPickerModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList servers READ servers WRITE setServers NOTIFY serversChanged)
    Q_PROPERTY(QVariantList sortedServers READ sortedServers NOTIFY sortedServersChanged)
    Q_PROPERTY(QVariantList customServers MEMBER customServers_ NOTIFY customServersChanged)
    Q_PROPERTY(QVariant selectedServer MEMBER selectedServer_ NOTIFY selectedServerChanged)
    Q_PROPERTY(bool isLoading MEMBER isLoading_ NOTIFY isLoadingChanged)
    Q_PROPERTY(bool showLoadingSection READ showLoadingSection NOTIFY isLoadingChanged)
    Q_PROPERTY(bool showAddCustomSheet MEMBER showAddCustomSheet_ NOTIFY showAddCustomSheetChanged)

public:
    explicit ServerPickerModel(QObject* parent = nullptr);

    const QVariantList& servers() const { return servers_; }
    void setServers(const QVariantList& servers);
    const QVariantList& sortedServers() const { return sortedServers_; }
    bool showLoadingSection() const { return isLoading_ && servers_.isEmpty() && customServers_.isEmpty(); }

    Q_INVOKABLE void appeared();
    Q_INVOKABLE bool isSelected(const QVariant& server) const;
    // "%lld": plain decimal, no grouping.
    Q_INVOKABLE QString count(qint64 n) const { return QString::number(n); }
    Q_INVOKABLE bool hasOnline(const QVariant& server) const;
    // A row's name and "host:port" as shown (shownPeerName); the row's
    // value itself, which selects and deletes, is the server as listed.
    Q_INVOKABLE QString shownName(const QVariant& server) const;
    Q_INVOKABLE QString shownAddress(const QVariant& server) const;

signals:
    void serversChanged();
    void sortedServersChanged();
    void customServersChanged();
    void selectedServerChanged();
    void isLoadingChanged();
    void showAddCustomSheetChanged();
    void refreshRequested();

private:
    QVariantList servers_;
    QVariantList sortedServers_;
    QVariantList customServers_;
    QVariant selectedServer_;
    bool isLoading_ = false;
    bool shown_ = false;
    bool showAddCustomSheet_ = false;
};

// The add-custom-server sheet's form.
class AddCustomServerForm : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString serverName READ serverName WRITE setServerName NOTIFY fieldsChanged)
    Q_PROPERTY(QString serverHost READ serverHost WRITE setServerHost NOTIFY fieldsChanged)
    Q_PROPERTY(QString serverPort READ serverPort WRITE setServerPort NOTIFY fieldsChanged)
    Q_PROPERTY(QString validationError READ validationError NOTIFY fieldsChanged)
    Q_PROPERTY(bool canAdd READ canAdd NOTIFY fieldsChanged)
    Q_PROPERTY(QString errorMessage READ errorMessage NOTIFY errorMessageChanged)
    Q_PROPERTY(ptt::screens::LoginController* login READ login WRITE setLogin NOTIFY loginChanged)

public:
    using QObject::QObject;

    const QString& serverName() const { return name_; }
    const QString& serverHost() const { return host_; }
    const QString& serverPort() const { return port_; }
    void setServerName(const QString& v) { name_ = v; emit fieldsChanged(); }
    void setServerHost(const QString& v) { host_ = v; emit fieldsChanged(); }
    void setServerPort(const QString& v) { port_ = v; emit fieldsChanged(); }
    QString validationError() const;
    bool canAdd() const { return validationError().isEmpty(); }
    const QString& errorMessage() const { return errorMessage_; }
    LoginController* login() const { return login_; }
    void setLogin(LoginController* login) { login_ = login; emit loginChanged(); }

    // "添加": refuses invalid input with the rule's text, else hands the
    // fields as typed to the login screen; closes on success.
    Q_INVOKABLE void submit();

signals:
    void fieldsChanged();
    void errorMessageChanged();
    void loginChanged();
    void dismissed();

private:
    void setErrorMessage(const QString& text);

    QString name_;
    QString host_;
    QString port_ = QStringLiteral("60050");
    QString errorMessage_;
    QPointer<LoginController> login_;
};

}  // namespace ptt::screens
