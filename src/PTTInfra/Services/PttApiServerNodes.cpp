// The platform's register of voice server nodes: list, create, edit, delete.

#include "PTTInfra/Services/PttApiAdminSupport.h"
#include "PTTInfra/Services/PttApiService.h"

namespace ptt {

using apijson::RowPlace;

namespace {

// Treats an empty text like an absent one: in both cases the key is missing from the body.
void insertIfNotEmpty(QJsonObject& body, const QString& key, const std::optional<QString>& value) {
    if (value && !value->isEmpty()) body.insert(key, *value);
}

}  // namespace

QCoro::Task<QList<PttServerNode>> PttApiService::getServerNodes(std::optional<QString> search) {
    QJsonObject body;
    // Without a search text the body is still sent, as an empty object.
    insertIfNotEmpty(body, QStringLiteral("search"), search);
    Request request;
    request.path = QStringLiteral("/server/list");
    request.body = jsonBody(body);
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    co_return admin::recordsOf<PttServerNode>(reply, QStringLiteral("获取节点列表失败"),
                                              {RowPlace::dataArray, RowPlace::itemsArray, RowPlace::itemsObject});
}

// A new node is always sent as running, since no parameter sets its status. Name, type, port and
// status go out in every request; the three optional texts only when they hold something.
QCoro::Task<bool> PttApiService::createServerNode(QString name, int64_t serverType, std::optional<QString> ipAddr,
                                                  std::optional<QString> dnsName, QString udpPort,
                                                  std::optional<QString> note) {
    // The port stays text, empty or not: the platform takes it as typed.
    QJsonObject body{
        {QStringLiteral("name"), name},
        {QStringLiteral("server_type"), static_cast<qint64>(serverType)},
        {QStringLiteral("udp_port"), udpPort},
        {QStringLiteral("status"), static_cast<qint64>(PttServerNode::kRunning)},
    };
    // An address of "" leaves out "ip_addr" altogether, where updateServerNode would send it as an
    // empty text.
    insertIfNotEmpty(body, QStringLiteral("ip_addr"), ipAddr);
    insertIfNotEmpty(body, QStringLiteral("dns_name"), dnsName);
    insertIfNotEmpty(body, QStringLiteral("note"), note);
    Request request;
    request.path = QStringLiteral("/server/create");
    request.body = jsonBody(body);
    co_return co_await admin::answerTrue(send(std::move(request), StatusCheck::exact200),
                                         QStringLiteral("创建节点失败"));
}

// Each changeable field comes from the changes if present there, else from the node, and an
// optional text missing in both goes out empty. A change that holds an empty text therefore clears
// the field: with a node note of "A", an absent change sends "A" and a change of "" sends "". The
// hardware, rate, IP type, netcard and join key values are taken from the node alone, so pass a
// complete, current record; a partly filled one would send its defaults in their place.
QCoro::Task<bool> PttApiService::updateServerNode(PttServerNode node, PttServerNodeUpdate changes) {
    // The platform replaces the whole node, so every field it keeps goes out,
    // absent texts as empty ones.
    QJsonObject body{
        {QStringLiteral("id"), static_cast<qint64>(node.id)},
        {QStringLiteral("name"), changes.name.value_or(node.name)},
        {QStringLiteral("server_type"), static_cast<qint64>(changes.serverType.value_or(node.serverType))},
        {QStringLiteral("udp_port"), changes.udpPort.value_or(node.udpPort)},
        {QStringLiteral("status"), static_cast<qint64>(changes.status.value_or(node.status))},
        {QStringLiteral("cpu_type"), static_cast<qint64>(node.cpuType)},
        {QStringLiteral("mem_size"), static_cast<qint64>(node.memSize)},
        {QStringLiteral("input_rate"), static_cast<qint64>(node.inputRate)},
        {QStringLiteral("output_rate"), static_cast<qint64>(node.outputRate)},
        {QStringLiteral("ip_type"), static_cast<qint64>(node.ipType)},
        {QStringLiteral("ip_addr"), changes.ipAddr.value_or(node.ipAddr.value_or(QString()))},
        {QStringLiteral("dns_name"), changes.dnsName.value_or(node.dnsName.value_or(QString()))},
        {QStringLiteral("note"), changes.note.value_or(node.note.value_or(QString()))},
        {QStringLiteral("netcard"), node.netcard.value_or(QString())},
        {QStringLiteral("join_key"), node.joinKey.value_or(QString())},
    };
    // These two are left out when the node lacks them, with no 0 or empty text sent instead.
    if (node.owerId) body.insert(QStringLiteral("ower_id"), static_cast<qint64>(*node.owerId));
    if (node.owerCallsign) body.insert(QStringLiteral("ower_callsign"), *node.owerCallsign);
    Request request;
    request.path = QStringLiteral("/server/update");
    request.body = jsonBody(body);
    co_return co_await admin::answerTrue(send(std::move(request), StatusCheck::exact200),
                                         QStringLiteral("更新节点失败"));
}

QCoro::Task<bool> PttApiService::deleteServerNode(int64_t id) {
    Request request;
    request.path = QStringLiteral("/server/delete");
    request.body = jsonBody(QJsonObject{{QStringLiteral("id"), static_cast<qint64>(id)}});
    co_return co_await admin::answerTrue(send(std::move(request), StatusCheck::exact200),
                                         QStringLiteral("删除节点失败"));
}

// Works from the status in the record passed in and does not ask the platform for the current one,
// so an outdated record can send the status the node already has.
QCoro::Task<bool> PttApiService::toggleServerNodeStatus(PttServerNode node) {
    // Any status other than running turns into running, so toggling twice from a third value ends
    // at stopped, not where it began. This line must run before the node is moved away below.
    const int64_t flipped = node.status == PttServerNode::kRunning ? PttServerNode::kStopped : PttServerNode::kRunning;
    // Only the status is named, so the other changes stay absent and updateServerNode fills those
    // fields from the node.
    co_return co_await updateServerNode(std::move(node), PttServerNodeUpdate{.status = flipped});
}

}  // namespace ptt
