#pragma once

// The screens' actions over the app's view model. Operations the view model
// offers to QML by name (Q_INVOKABLE) are called by name, so the screens
// follow the view model as it grows; one that it does not offer yet is
// logged once and does nothing.

#include <QObject>
#include <QPointer>
#include <QSet>

#include "Veltrano/Screens/ScreenActions.h"

namespace ptt {

class PTTViewModel;

class ViewModelActions : public screens::ScreenActions {
public:
    explicit ViewModelActions(PTTViewModel& viewModel);

    QCoro::Task<void> login() override;
    QCoro::Task<void> logout() override;
    void setShowTokenExpiredAlert(bool shown) override;
    void onEnterBackground() override;
    void onEnterForeground() override;
    QCoro::Task<void> loadGroups() override;
    QCoro::Task<void> joinGroup(QVariant group) override;
    QCoro::Task<void> refreshGroupDetail() override;
    void joinKZVDMR() override;
    void leaveKZVDMR() override;
    QCoro::Task<void> fetchPlatformServers() override;
    void selectPlatformServer(QVariant server) override;
    bool addCustomServer(QString name, QString host, QString port) override;
    void deleteCustomServer(QVariant server) override;
    void setLoginError(QString text) override;
    void setRememberMe(bool remember) override;

private:
    // Calls the named invokable; false when the view model has none.
    bool call(const char* name, QGenericArgument a = QGenericArgument(), QGenericArgument b = QGenericArgument(),
              QGenericArgument c = QGenericArgument(), QGenericReturnArgument result = QGenericReturnArgument());

    PTTViewModel& vm_;
    QSet<QByteArray> reportedMissing_;
};

}  // namespace ptt
