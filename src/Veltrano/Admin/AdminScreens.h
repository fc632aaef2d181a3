#pragma once

// The three administration screens' models over one set of platform
// operations, and their slots: the QML of each top-level screen with its
// model as the required property. registerAdminQmlTypes() registers
// "Veltrano.Admin 1.0". Each screen emits `exitRequested` when the
// administrator leaves it.

#include <QObject>
#include <QString>
#include <QUrl>

#include <memory>

#include "Veltrano/Admin/RegistrationReview.h"
#include "Veltrano/Admin/ServerNodeAdmin.h"
#include "Veltrano/Admin/UserManagement.h"
#include "Veltrano/Screens/TalkTabScreens.h"

class QQmlEngine;

namespace ptt::adminui {

class AdminOperations;

void registerAdminQmlTypes();

class AdminScreens : public QObject {
    Q_OBJECT

public:
    AdminScreens(std::unique_ptr<AdminOperations> operations, UrlOpener openUrl, QObject* parent = nullptr);
    ~AdminScreens() override;

    // Registers the types and the modules' import path on the engine.
    static void install(QQmlEngine& engine);

    UserListModel* users() const { return users_; }
    RegistrationListModel* registrations() const { return registrations_; }
    ServerNodeListModel* nodes() const { return nodes_; }

    // "用户管理" (UserManagementScreen, property `users`), "注册管理"
    // (RegistrationManagementScreen, `registrations`) and "节点管理"
    // (ServerNodeListScreen, `nodes`).
    screens::ScreenSlot usersSlot() const;
    screens::ScreenSlot registrationsSlot() const;
    screens::ScreenSlot nodesSlot() const;

    static QUrl moduleUrl(const QString& file) { return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Admin/") + file); }

private:
    std::unique_ptr<AdminOperations> operations_;
    UserListModel* users_;
    RegistrationListModel* registrations_;
    ServerNodeListModel* nodes_;
};

}  // namespace ptt::adminui
