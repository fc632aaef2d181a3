/*
 * Plays the device part of the platform from a list of JSON objects. The constructor registers a
 * responder on the peer for each device path; a request first meets the failure check, and only
 * without a scripted failure does it reach the handler that reads or changes the list. Tests and
 * handlers share that list, so a device put by a test is what a query returns, and an update shows
 * in the next get. The responders keep a pointer to the table, which therefore has to outlive the
 * requests the peer serves.
 */
#include "support/qt/PlatformDeviceTable.h"

#include <QJsonArray>

#include <functional>

namespace ptt::test {

namespace {

// An SSID that is absent or no integer counts as -1 on both sides, so a request without one
// matches a device stored without one.
bool names(const QJsonObject& device, const QString& callsign, int64_t ssid) {
    return device.value(QLatin1String("callsign")).toString() == callsign &&
           device.value(QLatin1String("ssid")).toInteger(-1) == ssid;
}

PeerReply unknownDevice() {
    return PeerReply::envelope(40400, QJsonValue::Undefined, QStringLiteral("设备不存在"));
}

}  // namespace

PlatformDeviceTable::PlatformDeviceTable(PlatformTestPeer& peer) {
    const auto answer = [this, &peer](const QString& path, std::function<PeerReply(const RecordedRequest&)> fn) {
        peer.setResponder(path, [this, path, fn = std::move(fn)](const RecordedRequest& r) {
            // Looked up on each request, so a failure can be set or lifted between two steps of a
            // test. The handler is not called, which is why a failed update leaves the table as it
            // was.
            if (std::optional<PeerReply> failure = failureFor(path)) return *failure;
            return fn(r);
        });
    };
    answer(QStringLiteral("/device/query"), [this](const RecordedRequest& r) { return query(r); });
    answer(QStringLiteral("/device/update"), [this](const RecordedRequest& r) { return update(r); });
    answer(QStringLiteral("/device/mydevlist"), [this](const RecordedRequest&) {
        QJsonArray all;
        for (const QJsonObject& device : devices_) all.append(device);
        return PeerReply::success(all);
    });
    answer(QStringLiteral("/device/db/list"), [this](const RecordedRequest& r) { return groupDevices(r); });
}

void PlatformDeviceTable::setHttpFailure(const QString& path, std::optional<int> status) {
    if (status) {
        failures_.insert(path, *status);
    } else {
        failures_.remove(path);
    }
}

std::optional<PeerReply> PlatformDeviceTable::failureFor(const QString& path) const {
    const auto it = failures_.constFind(path);
    if (it == failures_.constEnd()) return std::nullopt;
    return PeerReply::statusOnly(*it);
}

void PlatformDeviceTable::put(const QJsonObject& device) {
    const QString callsign = device.value(QLatin1String("callsign")).toString();
    const int64_t ssid = device.value(QLatin1String("ssid")).toInteger(-1);
    // Replacing in place keeps the device's position in the list and at most one entry per
    // callsign and SSID. The old object is dropped whole, not merged.
    for (QJsonObject& existing : devices_) {
        if (names(existing, callsign, ssid)) {
            existing = device;
            return;
        }
    }
    devices_.append(device);
}

std::optional<QJsonObject> PlatformDeviceTable::get(const QString& callsign, int64_t ssid) const {
    for (const QJsonObject& device : devices_) {
        if (names(device, callsign, ssid)) return device;
    }
    return std::nullopt;
}

PeerReply PlatformDeviceTable::query(const RecordedRequest& request) const {
    const QJsonObject body = request.json().toObject();
    const auto device =
        get(body.value(QLatin1String("callsign")).toString(), body.value(QLatin1String("ssid")).toInteger(-1));
    if (!device) return unknownDevice();
    return PeerReply::success(*device);
}

PeerReply PlatformDeviceTable::update(const RecordedRequest& request) {
    const QJsonObject body = request.json().toObject();
    const QString callsign = body.value(QLatin1String("callsign")).toString();
    const int64_t ssid = body.value(QLatin1String("ssid")).toInteger(-1);
    // This is a copy; the table changes only when put writes it back below. An unknown device is
    // answered as such even when a refusing update code is set.
    auto device = get(callsign, ssid);
    if (!device) return unknownDevice();
    if (updateCode_ != 20000) return PeerReply::envelope(updateCode_, QJsonValue::Undefined, QStringLiteral("拒绝"));
    // Merges the top level only: status 2 with a body of status 3 becomes 3, members the body
    // lacks stay, and a nested object is replaced whole.
    for (auto it = body.begin(); it != body.end(); ++it) device->insert(it.key(), it.value());
    put(*device);
    return PeerReply::success();
}

PeerReply PlatformDeviceTable::groupDevices(const RecordedRequest& request) const {
    const int64_t groupId = request.json().toObject().value(QLatin1String("group_id")).toInteger(-1);
    QJsonObject items;
    for (const QJsonObject& device : devices_) {
        if (device.value(QLatin1String("group_id")).toInteger(-1) == groupId) {
            // The rows are members of an object, keyed like "BG0AAA-7", not elements of an array
            // as in the device list of "/device/mydevlist".
            items.insert(device.value(QLatin1String("callsign")).toString() + QLatin1Char('-') +
                             QString::number(device.value(QLatin1String("ssid")).toInteger()),
                         device);
        }
    }
    return PeerReply::success(QJsonObject{{QStringLiteral("items"), items}});
}

}  // namespace ptt::test
