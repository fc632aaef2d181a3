// The device operations and device commands of the platform client.
#include "PTTInfra/Services/PttApiService.h"

namespace ptt {

// Sends a request without a body. A refused envelope is thrown by readMyDevices, so an empty list
// means an accepted reply that held no readable device.
QCoro::Task<QList<PttDevice>> PttApiService::getMyDevices() {
    Request request;
    request.path = QStringLiteral("/device/mydevlist");
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    co_return apiwire::readMyDevices(reply);
}

// An ordinary function, not a coroutine: it hands state_ to getDeviceOn, whose frame holds its own
// shared_ptr to the state while the task is suspended.
QCoro::Task<std::optional<PttDevice>> PttApiService::getDevice(QString callsign, int64_t ssid) {
    return getDeviceOn(state_, std::move(callsign), ssid);
}

QCoro::Task<std::optional<PttDevice>> PttApiService::getDeviceOn(std::shared_ptr<State> state, QString callsign,
                                                                 int64_t ssid) {
    Request request;
    request.path = QStringLiteral("/device/query");
    request.body = jsonBody(
        QJsonObject{{QStringLiteral("callsign"), callsign}, {QStringLiteral("ssid"), static_cast<qint64>(ssid)}});
    // The raw exchange is used here instead of sendOn so that the status can be judged below,
    // where a refusal becomes an empty result.
    const HttpReply reply = co_await exchangeOn(state, std::move(request));
    // A refused query is an unknown device, not an error.
    if (reply.status != 200) co_return std::nullopt;
    QJsonObject object;
    try {
        object = readObject(reply.body);
    } catch (const PttApiError&) {
        // A top-level array: no device either. The reader's own errors pass.
        co_return std::nullopt;
    }
    // readDevice also answers a refused envelope with nothing, so callers can't tell a refusal
    // from a missing device.
    co_return apiwire::readDevice(object);
}

QCoro::Task<bool> PttApiService::updateDevice(PttDevice device, std::optional<QString> name,
                                              std::optional<int64_t> groupId, std::optional<int64_t> status,
                                              std::optional<int64_t> devModel, std::optional<int64_t> rfType,
                                              std::optional<int64_t> priority, std::optional<QString> dmrid) {
    // Positional initialisation: the order must match the fields of DeviceChanges. The five
    // integer optionals in the middle share one type, so a swap would still compile.
    apiwire::DeviceChanges changes{std::move(name), groupId, status, devModel, rfType, priority, std::move(dmrid)};
    return updateDeviceOn(state_, std::move(device), std::move(changes));
}

// Sends the device's identity and current values with the changes laid over them, so an unset
// change writes back what the given device holds. A refused envelope gives false instead of an
// exception.
QCoro::Task<bool> PttApiService::updateDeviceOn(std::shared_ptr<State> state, PttDevice device,
                                                apiwire::DeviceChanges changes) {
    Request request;
    request.path = QStringLiteral("/device/update");
    request.body = jsonBody(apiwire::deviceUpdateBody(device, changes));
    const QJsonObject reply = co_await sendOn(state, std::move(request), StatusCheck::exact200);
    co_return apiwire::readAccepted(reply);
}

// Reads the device, lets the callback work out the changes from that fresh record, and writes it
// back. The query has to come first because the update body carries the other fields too, and the
// callers know only callsign and ssid.
QCoro::Task<bool> PttApiService::rewriteDevice(std::shared_ptr<State> state, QString callsign, int64_t ssid,
                                               std::function<apiwire::DeviceChanges(const PttDevice&)> change) {
    // The query's own first step refuses a missing token before any traffic.
    const std::optional<PttDevice> device = co_await getDeviceOn(state, callsign, ssid);
    // Each empty result of the query, whether a status other than 200, a refused envelope or an
    // unreadable device, ends here as the same server error.
    if (!device) throw PttApiError::serverError(QString::fromUtf8(apiwire::kDeviceQueryFailed));
    co_return co_await updateDeviceOn(state, *device, change(*device));
}

// The group comes first here but last in changeDeviceGroup. Both it and the ssid are int64_t, so
// the compiler won't notice swapped arguments.
QCoro::Task<bool> PttApiService::joinGroup(int64_t groupId, QString callsign, int64_t ssid) {
    return changeDeviceGroup(std::move(callsign), ssid, groupId);
}

QCoro::Task<bool> PttApiService::changeDeviceGroup(QString callsign, int64_t ssid, int64_t newGroupId) {
    // The group is captured by value because the callback runs after the query, when this function
    // has already returned.
    return rewriteDevice(state_, std::move(callsign), ssid, [newGroupId](const PttDevice&) {
        apiwire::DeviceChanges changes;
        changes.groupId = newGroupId;
        return changes;
    });
}

QCoro::Task<bool> PttApiService::setDeviceMuteReceive(QString callsign, int64_t ssid, bool mute) {
    // The new status needs the current one to keep the transmit bit: status 2 with mute set
    // becomes 3.
    return rewriteDevice(state_, std::move(callsign), ssid, [mute](const PttDevice& device) {
        apiwire::DeviceChanges changes;
        changes.status = apiwire::muteReceiveStatus(device.status, mute);
        return changes;
    });
}

QCoro::Task<bool> PttApiService::setDeviceMuteTransmit(QString callsign, int64_t ssid, bool mute) {
    // The mirror case keeps the receive bit: status 3 with mute cleared becomes 1.
    return rewriteDevice(state_, std::move(callsign), ssid, [mute](const PttDevice& device) {
        apiwire::DeviceChanges changes;
        changes.status = apiwire::muteTransmitStatus(device.status, mute);
        return changes;
    });
}

QCoro::Task<QString> PttApiService::sendATCommand(QString callsign, int64_t ssid, QString command) {
    Request request;
    request.path = QStringLiteral("/device/at");
    request.body = jsonBody(QJsonObject{{QStringLiteral("callsign"), callsign},
                                        {QStringLiteral("ssid"), static_cast<qint64>(ssid)},
                                        {QStringLiteral("command"), command}});
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    // Throws on a refused envelope. Otherwise it gives the device's response, else the envelope's
    // message, else "OK".
    co_return apiwire::readATResponse(reply);
}

QCoro::Task<bool> PttApiService::deleteDevice(PttDevice device) {
    Request request;
    request.path = QStringLiteral("/device/delete");
    // The body is built from the caller's record without a fresh query, so id, callsign and ssid
    // must be those of the device to remove.
    request.body = jsonBody(apiwire::deviceDeleteBody(device));
    const QJsonObject reply = co_await send(std::move(request), StatusCheck::exact200);
    co_return apiwire::readAccepted(reply);
}

}  // namespace ptt
