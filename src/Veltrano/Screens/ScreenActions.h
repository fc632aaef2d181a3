#pragma once

// The view model's operations that the screens start. The screens read the
// view model's properties directly (QML binds to them); what they call goes
// through this seam, so the screen rules run against a scripted fake in the
// tests. Every member is called on the main thread; a failing operation
// throws, and the screens decide what a failure does.

#include <QString>
#include <QVariant>

#include <QCoroTask>

namespace ptt::screens {

class ScreenActions {
public:
    virtual ~ScreenActions() = default;

    // ---- session
    virtual QCoro::Task<void> login() = 0;
    virtual QCoro::Task<void> logout() = 0;
    virtual void setShowTokenExpiredAlert(bool shown) = 0;
    virtual void onEnterBackground() = 0;
    virtual void onEnterForeground() = 0;

    // ---- groups and rooms
    virtual QCoro::Task<void> loadGroups() = 0;
    virtual QCoro::Task<void> joinGroup(QVariant group) = 0;
    virtual QCoro::Task<void> refreshGroupDetail() = 0;
    virtual void joinKZVDMR() = 0;
    virtual void leaveKZVDMR() = 0;

    // ---- servers
    virtual QCoro::Task<void> fetchPlatformServers() = 0;
    virtual void selectPlatformServer(QVariant server) = 0;
    virtual bool addCustomServer(QString name, QString host, QString port) = 0;
    virtual void deleteCustomServer(QVariant server) = 0;
    virtual void setLoginError(QString text) = 0;  // empty clears it
    virtual void setRememberMe(bool remember) = 0;
};

}  // namespace ptt::screens
