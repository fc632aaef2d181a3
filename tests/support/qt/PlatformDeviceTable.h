#pragma once

// The device paths of the loopback platform with state: a table of device
// objects keyed by callsign and SSID that answers "/device/query",
// "/device/mydevlist" and "/device/db/list" from what it holds, and applies
// every "/device/update" body to the device it names. Read-modify-write
// commands can then be followed over several steps.
//
//   PlatformDeviceTable devices(peer);
//   devices.put(QJsonObject{{"id", 1}, {"callsign", "BG0AAA"}, {"ssid", 7}, {"status", 2}});
//   runTask(api.setDeviceMuteReceive("BG0AAA", 7, true));
//   devices.get("BG0AAA", 7)["status"]  // 3

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

#include "support/qt/PlatformTestPeer.h"

namespace ptt::test {

class PlatformDeviceTable {
public:
    explicit PlatformDeviceTable(PlatformTestPeer& peer);

    // Adds or replaces a device object; it needs "callsign" and "ssid".
    void put(const QJsonObject& device);
    std::optional<QJsonObject> get(const QString& callsign, int64_t ssid) const;
    const QList<QJsonObject>& all() const { return devices_; }
    // Updates answer this code (20000 by default) and change nothing unless
    // it is 20000.
    void setUpdateCode(int code) { updateCode_ = code; }
    // While set, requests to that device path get only this HTTP status
    // (a failure the client throws for) and change nothing.
    void setHttpFailure(const QString& path, std::optional<int> status);

private:
    PeerReply query(const RecordedRequest& request) const;
    PeerReply update(const RecordedRequest& request);
    PeerReply groupDevices(const RecordedRequest& request) const;

    std::optional<PeerReply> failureFor(const QString& path) const;

    QList<QJsonObject> devices_;
    int updateCode_ = 20000;
    QHash<QString, int> failures_;
};

}  // namespace ptt::test
