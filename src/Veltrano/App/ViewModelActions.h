#pragma once

// The screens' actions over the app's view model: each one is the operation
// of the feature it belongs to (the groups', the DMR link's, the servers'
// models, the session's own), awaited as it is. The screens hand groups and
// servers back as the maps the view model gave them; they are turned into
// the view model's records here (the loaded record of the same id when
// there is one).
//
// A platform origin given at start (a local or test platform that speaks
// plain http on a port of its own) is kept for the server of its host: a
// server picked from the list whose host is that origin's logs in there,
// instead of at "https://" + host. Without one, picking a server works as
// it always does.

#include <QString>
#include <QUrl>
#include <QVariant>

#include <optional>

#include "PTTInfra/Services/PttApiModels.h"
#include "Veltrano/Screens/ScreenActions.h"

namespace ptt {

class DmrLinkModel;
class GroupsModel;
class PTTViewModel;
class ServersModel;

class ViewModelActions : public screens::ScreenActions {
public:
    explicit ViewModelActions(PTTViewModel& viewModel, QString platformOrigin = QString());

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

    // The server a screen's map stands for: the listed one of its "id", else
    // one made of the map's fields; nothing without a host.
    std::optional<PlatformServer> serverFromValue(const QVariant& value) const;

private:
    PTTViewModel& vm_;
    GroupsModel& groups_;
    DmrLinkModel& dmrLink_;
    ServersModel& servers_;
    // Empty unless a platform origin was given.
    QString platformOrigin_;
};

}  // namespace ptt
