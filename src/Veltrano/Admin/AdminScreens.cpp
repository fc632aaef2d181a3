#include "Veltrano/Admin/AdminScreens.h"

#include <QQmlEngine>

#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/Screens/ScreenEngine.h"

namespace ptt::adminui {

void registerAdminQmlTypes() {
    static const bool once = [] {
        screens::registerScreenTypes();
        const QString made = QStringLiteral("made by the app");
        const char* uri = "Veltrano.Admin";
        qmlRegisterAnonymousType<AdminListModel>(uri, 1);
        qmlRegisterAnonymousType<AdminForm>(uri, 1);
        qmlRegisterUncreatableType<UserListModel>(uri, 1, 0, "UserListModel", made);
        qmlRegisterUncreatableType<UserEditForm>(uri, 1, 0, "UserEditForm", made);
        qmlRegisterUncreatableType<RegistrationListModel>(uri, 1, 0, "RegistrationListModel", made);
        qmlRegisterUncreatableType<RegistrationReviewForm>(uri, 1, 0, "RegistrationReviewForm", made);
        qmlRegisterUncreatableType<ServerNodeListModel>(uri, 1, 0, "ServerNodeListModel", made);
        qmlRegisterUncreatableType<ServerNodeEditForm>(uri, 1, 0, "ServerNodeEditForm", made);
        return true;
    }();
    (void)once;
}

AdminScreens::AdminScreens(std::unique_ptr<AdminOperations> operations, UrlOpener openUrl, QObject* parent)
    : QObject(parent),
      operations_(std::move(operations)),
      users_(new UserListModel(*operations_, this)),
      registrations_(new RegistrationListModel(*operations_, std::move(openUrl), this)),
      nodes_(new ServerNodeListModel(*operations_, this)) {}

// The models go first (they are children); requests under way hold only
// guarded pointers to them.
AdminScreens::~AdminScreens() {
    delete users_;
    delete registrations_;
    delete nodes_;
}

void AdminScreens::install(QQmlEngine& engine) {
    registerAdminQmlTypes();
    screens::addModuleImportPath(engine);
}

screens::ScreenSlot AdminScreens::usersSlot() const {
    return {moduleUrl(QStringLiteral("UserManagementScreen.qml")),
            {{QStringLiteral("users"), QVariant::fromValue(users_)}}};
}

screens::ScreenSlot AdminScreens::registrationsSlot() const {
    return {moduleUrl(QStringLiteral("RegistrationManagementScreen.qml")),
            {{QStringLiteral("registrations"), QVariant::fromValue(registrations_)}}};
}

screens::ScreenSlot AdminScreens::nodesSlot() const {
    return {moduleUrl(QStringLiteral("ServerNodeListScreen.qml")),
            {{QStringLiteral("nodes"), QVariant::fromValue(nodes_)}}};
}

}  // namespace ptt::adminui
