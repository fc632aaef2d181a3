#pragma once

#include <QString>

#include <cstdint>

namespace ptt {

// One speaker tile of the multi-speaker room.
struct SpeakerInfo {
    QString id;        // call sign upper-cased, "-", SSID
    QString callsign;  // as the platform or the voice service gave it
    int64_t ssid = 0;
    float audioLevel = 0;
    bool muted = false;
    bool isCurrentlyTalking = false;

    friend bool operator==(const SpeakerInfo&, const SpeakerInfo&) = default;
};

// The key tiles and members are compared by.
inline QString stationKey(const QString& callsign, int64_t ssid) {
    return callsign.toUpper() + QLatin1Char('-') + QString::number(ssid);
}

}  // namespace ptt
