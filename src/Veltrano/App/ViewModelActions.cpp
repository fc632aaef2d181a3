#include "Veltrano/App/ViewModelActions.h"

#include "Veltrano/DmrLink/DmrLinkModel.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/Servers/ServersModel.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

namespace {

// An http(s) origin with a host, without one final "/"; anything else is
// no origin.
QString originFrom(const QString& text) {
    QString origin = text.trimmed();
    if (origin.endsWith(QLatin1Char('/'))) origin.chop(1);
    const QUrl url(origin, QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        return {};
    }
    return origin;
}

}  // namespace

ViewModelActions::ViewModelActions(PTTViewModel& viewModel, QString platformOrigin)
    : vm_(viewModel),
      groups_(*viewModel.groupsModel()),
      dmrLink_(*viewModel.dmrLink()),
      servers_(*viewModel.servers()),
      platformOrigin_(originFrom(platformOrigin)) {}

// The view model's tasks are handed on as they are: no frame of ours waits
// in between, so nothing here outlives a call.

QCoro::Task<void> ViewModelActions::login() { return vm_.login(); }

QCoro::Task<void> ViewModelActions::logout() { return vm_.logout(); }

void ViewModelActions::setShowTokenExpiredAlert(bool shown) { vm_.setShowTokenExpiredAlert(shown); }

void ViewModelActions::onEnterBackground() { vm_.onEnterBackground(); }
void ViewModelActions::onEnterForeground() { vm_.onEnterForeground(); }

QCoro::Task<void> ViewModelActions::loadGroups() { return groups_.loadGroups(); }

QCoro::Task<void> ViewModelActions::joinGroup(QVariant group) {
    // A coroutine, so that a map naming no group fails through the task like
    // a refused join; nothing of ours is touched after the join.
    const std::optional<PttGroup> chosen = groups_.groupFromValue(group);
    if (!chosen) throw PTTViewModelError(PTTViewModelError::Kind::joinGroupFailed);
    co_await groups_.joinGroup(*chosen);
}

QCoro::Task<void> ViewModelActions::refreshGroupDetail() { return groups_.refreshGroupDetail(); }

void ViewModelActions::joinKZVDMR() { dmrLink_.joinKZVDMR(); }
void ViewModelActions::leaveKZVDMR() { dmrLink_.leaveKZVDMR(); }

QCoro::Task<void> ViewModelActions::fetchPlatformServers() { return servers_.fetchPlatformServers(); }

std::optional<PlatformServer> ViewModelActions::serverFromValue(const QVariant& value) const {
    const QVariantMap map = value.toMap();
    const QString id = map.value(QStringLiteral("id")).toString();
    const bool custom = map.value(QStringLiteral("isCustom")).toBool();
    for (const PlatformServer& s : custom ? servers_.customServers() : servers_.platformServers()) {
        if (s.id() == id) return s;
    }
    PlatformServer server;
    server.name = map.value(QStringLiteral("name")).toString();
    server.host = map.value(QStringLiteral("host")).toString();
    server.port = map.value(QStringLiteral("port")).toString();
    server.online = map.value(QStringLiteral("online")).toLongLong();
    server.total = map.value(QStringLiteral("total")).toLongLong();
    server.isCustom = custom;
    if (server.host.isEmpty()) return std::nullopt;
    return server;
}

void ViewModelActions::selectPlatformServer(QVariant server) {
    const std::optional<PlatformServer> chosen = serverFromValue(server);
    if (!chosen) return;
    vm_.selectPlatformServer(*chosen);
    if (!platformOrigin_.isEmpty() && QUrl(platformOrigin_).host() == chosen->host) vm_.setServerUrl(platformOrigin_);
}

bool ViewModelActions::addCustomServer(QString name, QString host, QString port) {
    return servers_.addCustomServer(name, host, port);
}

void ViewModelActions::deleteCustomServer(QVariant server) {
    if (const std::optional<PlatformServer> chosen = serverFromValue(server)) servers_.deleteCustomServer(*chosen);
}

void ViewModelActions::setLoginError(QString text) {
    if (text.isEmpty()) vm_.clearLoginError();
    // The screens only ever clear it; a text of theirs is never shown as the
    // view model's error.
}

void ViewModelActions::setRememberMe(bool remember) { vm_.setRememberMe(remember); }

}  // namespace ptt
