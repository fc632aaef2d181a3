#pragma once

// The servers the operator picks from: the platform's public list, the
// user's own servers ("custom_servers.json") and the saved server nodes
// ("server_nodes.json"), with the reachability test of a node's URL. Main
// thread. Which address the session logs in to stays with the session owner,
// which makes a picked server or node its own.

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>
#include <optional>
#include <utility>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PttApiModels.h"
#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/Core/AssignAndNotify.h"
#include "Veltrano/Servers/ServerNode.h"

namespace ptt {

class AppClock;
class PlatformClient;
class UserDefaults;

class ServersModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(QVariantList platformServers READ platformServerList NOTIFY platformServersChanged)
    Q_PROPERTY(QVariantList customServers READ customServerList NOTIFY customServersChanged)
    Q_PROPERTY(QVariant selectedPlatformServer READ selectedPlatformServerValue NOTIFY selectedPlatformServerChanged)
    Q_PROPERTY(bool isLoadingPlatformServers READ isLoadingPlatformServers NOTIFY isLoadingPlatformServersChanged)
    Q_PROPERTY(QString platformServerError READ platformServerErrorText NOTIFY platformServerErrorChanged)

public:
    static constexpr const char* customServersFileName = "custom_servers.json";
    static constexpr const char* serverNodesFileName = "server_nodes.json";

    // `defaults` outlives the model.
    ServersModel(std::shared_ptr<PlatformClient> platform, std::shared_ptr<AppClock> clock, AppPaths paths,
                 UserDefaults& defaults, QObject* parent = nullptr);

    // A server as the screens read it: a map of "id", "name", "host",
    // "port", "online", "total" and "isCustom".
    static QVariantMap serverValue(const PlatformServer& server);

    const QList<PlatformServer>& platformServers() const { return platformServers_; }
    const QList<PlatformServer>& customServers() const { return customServers_; }
    QVariantList platformServerList() const;
    QVariantList customServerList() const;
    const std::optional<PlatformServer>& selectedPlatformServer() const { return selectedPlatformServer_; }
    QVariant selectedPlatformServerValue() const;
    bool isLoadingPlatformServers() const { return isLoadingPlatformServers_; }
    const std::optional<QString>& platformServerError() const { return platformServerError_; }
    QString platformServerErrorText() const { return platformServerError_.value_or(QString()); }
    const QList<ServerNode>& serverNodes() const { return serverNodes_; }
    const std::optional<ServerNode>& currentServerNode() const { return currentServerNode_; }

    // The public list; the server of the stored URL becomes the selected one.
    QCoro::Task<void> fetchPlatformServers();
    // Only marks it; the session owner takes its address.
    void selectPlatformServer(const PlatformServer& server);
    Q_INVOKABLE bool addCustomServer(const QString& name, const QString& host, const QString& port);
    void deleteCustomServer(const PlatformServer& server);
    void loadCustomServers();
    void loadServerNodes();
    void addServerNode(const QString& name, const QString& url);
    void updateServerNode(const ServerNode& node);
    void deleteServerNode(const ServerNode& node);
    void setDefaultServerNode(const ServerNode& node);
    // Only marks it; the session owner takes its URL.
    void setCurrentServerNode(const ServerNode& node);
    // (success, message); only http and https URLs are tried.
    static QCoro::Task<std::pair<bool, QString>> testServerConnection(QString url);

signals:
    void platformServersChanged();
    void customServersChanged();
    void selectedPlatformServerChanged();
    void isLoadingPlatformServersChanged();
    void platformServerErrorChanged();
    void serverNodesChanged();
    void currentServerNodeChanged();

private:
    void saveCustomServers();
    void saveServerNodes();

    template <class T, class Signal>
    void assign(T& field, T value, Signal signal) {
        assignAndNotify(this, field, std::move(value), signal);
    }

    const Logger log_;
    std::shared_ptr<PlatformClient> platform_;
    std::shared_ptr<AppClock> clock_;
    const AppPaths paths_;
    UserDefaults& defaults_;

    QList<PlatformServer> platformServers_;
    QList<PlatformServer> customServers_;
    std::optional<PlatformServer> selectedPlatformServer_;
    bool isLoadingPlatformServers_ = false;
    std::optional<QString> platformServerError_;
    QList<ServerNode> serverNodes_;
    std::optional<ServerNode> currentServerNode_;
    // A custom-servers file that was not a JSON array and could not be moved
    // aside is not written over in this run.
    bool customServersWritable_ = true;
};

}  // namespace ptt
