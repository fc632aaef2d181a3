/*
 * Keeps the public servers, the custom servers and the server nodes, along with the selected
 * server and the current node, and signals their changes. The public list comes from the platform
 * client, while the other two lists live in JSON files that are rewritten whole on a save. Each of
 * these has to be loaded before it is edited, since a save writes just what is in memory. Where a
 * file's content cannot be decoded, the load tries to move the file aside before a later save
 * replaces it.
 */
#include "Veltrano/Servers/ServersModel.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <QCoroNetworkReply>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Storage/PrivateFiles.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Seams/PlatformClient.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/Stores/RecordFiles.h"

namespace ptt {

namespace {

// Digits with one optional leading "+", at most 65535; nothing else.
std::optional<uint16_t> parsePort(const QString& text) {
    QStringView digits(text);
    if (digits.startsWith(QLatin1Char('+'))) digits = digits.mid(1);
    // Catches an empty text as well as a lone "+".
    if (digits.isEmpty()) return std::nullopt;
    uint32_t value = 0;
    for (QChar c : digits) {
        // QChar::isDigit would also accept digits of other scripts, for which the subtraction
        // below gives wrong values.
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + static_cast<uint32_t>(c.unicode() - '0');
        // Checked after each digit, so the next multiplication starts from at most 65535 and
        // cannot overflow. "65536" fails at its last digit, where 6553 * 10 + 6 passes the limit.
        if (value > 65535) return std::nullopt;
    }
    return static_cast<uint16_t>(value);
}

// Writes atomically; the error's text on failure.
std::optional<QString> writeAtomically(const QString& directory, const QString& path, const QByteArray& bytes) {
    // The result is an error, not a value: a returned text means failure and nullopt means the
    // file was written.
    if (!private_files::makeDirectory(directory)) return QStringLiteral("cannot create ") + directory;
    QString error;
    if (!private_files::write(path, bytes, &error)) return error;
    return std::nullopt;
}

}  // namespace

ServersModel::ServersModel(std::shared_ptr<PlatformClient> platform, std::shared_ptr<AppClock> clock, AppPaths paths,
                           UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      log_("com.morvane.veltrano", "ViewModel"),
      platform_(std::move(platform)),
      clock_(std::move(clock)),
      paths_(std::move(paths)),
      defaults_(defaults) {}

QVariantMap ServersModel::serverValue(const PlatformServer& s) {
    return {{QStringLiteral("id"), s.id()},       {QStringLiteral("name"), s.name},
            {QStringLiteral("host"), s.host},     {QStringLiteral("port"), s.port},
            {QStringLiteral("online"), static_cast<qlonglong>(s.online)}, {QStringLiteral("total"), static_cast<qlonglong>(s.total)},
            {QStringLiteral("isCustom"), s.isCustom}};
}

QVariantList ServersModel::platformServerList() const {
    QVariantList list;
    for (const auto& s : platformServers_) list.push_back(serverValue(s));
    return list;
}

QVariantList ServersModel::customServerList() const {
    QVariantList list;
    for (const auto& s : customServers_) list.push_back(serverValue(s));
    return list;
}

QVariant ServersModel::selectedPlatformServerValue() const {
    // No selection becomes an invalid QVariant, not an empty map.
    return selectedPlatformServer_ ? QVariant(serverValue(*selectedPlatformServer_)) : QVariant();
}

// ---- the public list

QCoro::Task<void> ServersModel::fetchPlatformServers() {
    // The model may be destroyed while the fetch is suspended. The QPointer then reads null and is
    // checked before a member is touched again, and the local copy of `platform_` keeps the client
    // alive until the call ends.
    QPointer<ServersModel> self(this);
    auto platform = platform_;
    assign(isLoadingPlatformServers_, true, &ServersModel::isLoadingPlatformServersChanged);
    assign(platformServerError_, std::optional<QString>(), &ServersModel::platformServerErrorChanged);
    QList<PlatformServer> servers;
    try {
        servers = co_await platform->fetchPlatformList();
    } catch (const std::exception&) {
        if (!self) co_return;
        // The earlier list and selection stay as they were; a failure changes the error text and
        // the loading flag.
        assign(platformServerError_, std::optional<QString>(QStringLiteral("获取服务器列表失败")),
               &ServersModel::platformServerErrorChanged);
        assign(isLoadingPlatformServers_, false, &ServersModel::isLoadingPlatformServersChanged);
        co_return;
    }
    if (!self) co_return;
    assign(platformServers_, servers, &ServersModel::platformServersChanged);
    // The selection is worked out again from the stored URL: the first server whose url() equals
    // it wins, and if none does the selection is cleared. Without a stored URL the current
    // selection is left alone.
    const std::optional<QString> stored = defaults_.string(stored::serverUrl);
    if (stored && !stored->isEmpty()) {
        std::optional<PlatformServer> match;
        for (const PlatformServer& s : platformServers_) {
            if (s.url() == *stored) {
                match = s;
                break;
            }
        }
        assign(selectedPlatformServer_, match, &ServersModel::selectedPlatformServerChanged);
    }
    assign(isLoadingPlatformServers_, false, &ServersModel::isLoadingPlatformServersChanged);
}

// Changes the selection in memory and does not write the stored URL, so a later
// fetchPlatformServers can replace the choice made here.
void ServersModel::selectPlatformServer(const PlatformServer& server) {
    assign(selectedPlatformServer_, std::optional<PlatformServer>(server), &ServersModel::selectedPlatformServerChanged);
}

// ---- custom servers

bool ServersModel::addCustomServer(const QString& name, const QString& host, const QString& port) {
    // Blank fields are judged after trimming, so a host of spaces is refused like an empty one.
    // Each refusal returns before the list is touched.
    const QString h = host.trimmed();
    const QString p = port.trimmed();
    const QString n = name.trimmed();
    if (h.isEmpty() || p.isEmpty()) return false;
    const std::optional<uint16_t> value = parsePort(p);
    // parsePort lets 0 through, so it is ruled out here and the accepted range is 1 to 65535.
    if (!value || *value == 0) return false;
    const PlatformServer server = PlatformServer::custom(n.isEmpty() ? h : n, h, p);
    for (const PlatformServer& s : customServers_) {
        if (s.id() == server.id()) return false;
    }
    customServers_.append(server);
    emit customServersChanged();
    saveCustomServers();
    return true;
}

// Matches by id, so the argument may be an older copy of the entry. The file is saved even when
// nothing was removed, and a selection with the same id is cleared.
void ServersModel::deleteCustomServer(const PlatformServer& server) {
    const QString id = server.id();
    if (customServers_.removeIf([&](const PlatformServer& s) { return s.id() == id; }) > 0) {
        emit customServersChanged();
    }
    saveCustomServers();
    if (selectedPlatformServer_ && selectedPlatformServer_->id() == id) {
        assign(selectedPlatformServer_, std::optional<PlatformServer>(), &ServersModel::selectedPlatformServerChanged);
    }
}

void ServersModel::loadCustomServers() {
    const QString path = paths_.dataFile(QString::fromLatin1(customServersFileName));
    QFile file(path);
    // No file yet is not an error; the list stays as it is.
    if (!file.exists()) return;
    if (!file.open(QIODevice::ReadOnly)) {
        log_.error("加载自定义服务器失败: " + file.errorString().toStdString());
        return;
    }
    const QByteArray bytes = file.readAll();
    file.close();
    QJsonParseError error{};
    const QJsonDocument document = peerJsonFromUtf8(bytes, &error);
    // Each element on its own: a bad one is dropped, the rest kept.
    QList<PlatformServer> servers;
    int dropped = 0;
    // array() is empty when the document holds no array, so the loop then does nothing and the
    // error is judged after it.
    const QJsonArray array = document.array();
    for (qsizetype i = 0; i < array.size(); ++i) {
        std::optional<PlatformServer> server;
        if (array[i].isObject()) server = PlatformServer::fromStoredJson(array[i].toObject());
        if (!server) {
            ++dropped;
            continue;
        }
        servers.append(std::move(*server));
    }
    // Three cases count as unreadable: a parse error, a root that is no array, and an array whose
    // elements all fail. Of 3 elements, 1 bad one leaves 2 servers and loading goes on, while 3
    // bad ones end here. An empty array has nothing dropped and is a valid empty list.
    if (error.error != QJsonParseError::NoError || !document.isArray() || (servers.isEmpty() && dropped > 0)) {
        // Nothing of it can be read; moved aside so that no save replaces it.
        const QString reason = error.error != QJsonParseError::NoError ? error.errorString()
                               : !document.isArray()                   ? QStringLiteral("not a JSON array")
                                                                       : QStringLiteral("no element is a stored server");
        log_.error("加载自定义服务器失败: " + reason.toStdString());
        // An empty result is taken as a failed move. Saving is then blocked, because the next
        // saveCustomServers would overwrite the file that is still in place.
        if (moveStoreAside(path, ReferenceDate::toUnixSeconds(clock_->now())).isEmpty()) customServersWritable_ = false;
        return;
    }
    if (dropped > 0) log_.error("加载自定义服务器失败: " + std::to_string(dropped) + " elements are no stored server");
    assign(customServers_, servers, &ServersModel::customServersChanged);
    // Writes the shortened list back, so the next load does not meet the same bad elements. It has
    // to follow the assignment, as the save writes `customServers_`.
    if (dropped > 0) saveCustomServers();
}

// A failed save is logged and not reported to the caller: the list in memory keeps its change, and
// addCustomServer still returns true.
void ServersModel::saveCustomServers() {
    if (!customServersWritable_) {
        log_.error("保存自定义服务器失败: the unreadable file could not be moved aside");
        return;
    }
    const QString name = QString::fromLatin1(customServersFileName);
    if (auto failure = writeAtomically(paths_.dataDirectory, paths_.dataFile(name),
                                       PlatformServer::encodeStoredList(customServers_))) {
        log_.error("保存自定义服务器失败: " + failure->toStdString());
    }
}

// ---- server nodes

void ServersModel::loadServerNodes() {
    const QString path = paths_.dataFile(QString::fromLatin1(serverNodesFileName));
    if (!QFile::exists(path)) {
        // A first start gets the built-in node and a file at once, which fixes the node's id for
        // later processes.
        serverNodes_ = {ServerNode::defaultNode()};
        saveServerNodes();
    } else {
        QFile file(path);
        std::optional<QList<ServerNode>> decoded;
        // A file that cannot be opened leaves `decoded` empty and is handled like bad content.
        if (file.open(QIODevice::ReadOnly)) decoded = ServerNode::decodeList(file.readAll());
        file.close();
        if (!decoded) {
            // Kept aside, as the next change of the nodes would replace it.
            log_.error("加载服务器节点失败: the file cannot be read");
            moveStoreAside(path, ReferenceDate::toUnixSeconds(clock_->now()));
        }
        serverNodes_ = decoded ? *decoded : QList<ServerNode>{ServerNode::defaultNode()};
    }
    emit serverNodesChanged();
    // A stored empty array decodes without error and leaves no node to choose, and first() below
    // needs at least one.
    if (serverNodes_.isEmpty()) return;
    // The first node marked as default wins; with none marked, the first in the list is taken.
    auto it = std::find_if(serverNodes_.begin(), serverNodes_.end(), [](const ServerNode& n) { return n.isDefault; });
    assign(currentServerNode_, std::optional<ServerNode>(it != serverNodes_.end() ? *it : serverNodes_.first()),
           &ServersModel::currentServerNodeChanged);
}

void ServersModel::saveServerNodes() {
    const QString name = QString::fromLatin1(serverNodesFileName);
    if (auto failure = writeAtomically(paths_.dataDirectory, paths_.dataFile(name),
                                       ServerNode::encodeList(serverNodes_))) {
        log_.error("保存服务器节点失败: " + failure->toStdString());
    }
}

// A node added to an empty list becomes both default and current. Nodes are told apart by their
// fresh id, so a second one with the same URL gets its own entry.
void ServersModel::addServerNode(const QString& name, const QString& url) {
    const ServerNode node{QUuid::createUuid(), name, url, serverNodes_.isEmpty()};
    serverNodes_.append(node);
    emit serverNodesChanged();
    saveServerNodes();
    if (serverNodes_.size() == 1) assign(currentServerNode_, std::optional<ServerNode>(node), &ServersModel::currentServerNodeChanged);
}

// Finds the node by id and replaces the whole entry, its default flag included; an unknown id
// changes and saves nothing.
void ServersModel::updateServerNode(const ServerNode& node) {
    auto it = std::find_if(serverNodes_.begin(), serverNodes_.end(), [&](const ServerNode& n) { return n.id == node.id; });
    if (it == serverNodes_.end()) return;
    *it = node;
    emit serverNodesChanged();
    saveServerNodes();
    // `currentServerNode_` is a copy, not a reference into the list, so without this it would keep
    // the old name and URL.
    if (currentServerNode_ && currentServerNode_->id == node.id) {
        assign(currentServerNode_, std::optional<ServerNode>(node), &ServersModel::currentServerNodeChanged);
    }
}

// If the current node is deleted, the first remaining one takes its place. A list left empty gets
// the built-in node, so at least one node exists when this returns.
void ServersModel::deleteServerNode(const ServerNode& node) {
    serverNodes_.removeIf([&](const ServerNode& n) { return n.id == node.id; });
    if (currentServerNode_ && currentServerNode_->id == node.id) {
        assign(currentServerNode_,
               serverNodes_.isEmpty() ? std::optional<ServerNode>() : std::optional<ServerNode>(serverNodes_.first()),
               &ServersModel::currentServerNodeChanged);
    }
    if (serverNodes_.isEmpty()) {
        serverNodes_ = {ServerNode::defaultNode()};
        assign(currentServerNode_, std::optional<ServerNode>(ServerNode::defaultNode()),
               &ServersModel::currentServerNodeChanged);
    }
    emit serverNodesChanged();
    saveServerNodes();
}

// Marks the node with this id and clears the flag on the others. The current node is not switched;
// the flag decides which node the next loadServerNodes makes current.
void ServersModel::setDefaultServerNode(const ServerNode& node) {
    for (ServerNode& n : serverNodes_) n.isDefault = n.id == node.id;
    emit serverNodesChanged();
    saveServerNodes();
}

// The choice is not saved: the next loadServerNodes picks again by the default flag.
void ServersModel::setCurrentServerNode(const ServerNode& node) {
    assign(currentServerNode_, std::optional<ServerNode>(node), &ServersModel::currentServerNodeChanged);
}

// Takes the URL by value, since the coroutine can outlast the caller's string, and uses no member
// of the model while it runs.
QCoro::Task<std::pair<bool, QString>> ServersModel::testServerConnection(QString url) {
    const QUrl target(url + QStringLiteral("/platform/info"), QUrl::StrictMode);
    const QString scheme = target.scheme().toLower();
    // Only the platform's own protocols; no other scheme is fetched.
    if (!target.isValid() || target.host().isEmpty() || (scheme != QLatin1String("http") && scheme != QLatin1String("https"))) {
        co_return std::pair<bool, QString>{false, QStringLiteral("无效的 URL")};
    }
    QNetworkAccessManager manager;
    QNetworkRequest request(target);
    // In milliseconds: a transfer in which no bytes move for this long is aborted, which ends the
    // wait below.
    request.setTransferTimeout(5000);
    // Declared after the manager and so destroyed before it. The manager is the reply's parent
    // and, if it went first, would delete the reply that this pointer then deletes again.
    std::unique_ptr<QNetworkReply> reply(co_await manager.get(request));
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // The status is present once an HTTP answer has arrived. A 404 therefore reports an abnormal
    // response, while a refused connection has no status and falls through to the network error's
    // text.
    if (status.isValid()) {
        if (status.toInt() == 200) co_return std::pair<bool, QString>{true, QStringLiteral("连接成功")};
        co_return std::pair<bool, QString>{false, QStringLiteral("服务器响应异常")};
    }
    co_return std::pair<bool, QString>{false, QStringLiteral("连接失败: ") + reply->errorString()};
}

}  // namespace ptt
