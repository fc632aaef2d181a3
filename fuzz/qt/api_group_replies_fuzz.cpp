// Replies of the platform's group and device operations: any JSON object
// given to their readers gives a result or a PttApiError, and what they give
// keeps its promises (online devices first, a device survives being written
// back and read again, derived texts exist).
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cstddef>
#include <cstdint>

#include "FuzzCheck.h"
#include "PTTInfra/Services/PttApiGroupWire.h"
#include "PTTInfra/Services/PttApiJson.h"

using namespace ptt;

namespace {

// Applied to every device the readers give, whichever reply it came from.
void checkDevice(const PttDevice& device) {
    FUZZ_CHECK(!device.displayName().isEmpty());
    FUZZ_CHECK(!device.statusText().isEmpty());
    FUZZ_CHECK(!device.devModelName().isEmpty() && !device.devModelIcon().isEmpty());
    FUZZ_CHECK(!device.rfTypeName().isEmpty());
    // The zone is UTC+8, given in seconds. A time that begins with 0001 counts as no time, so it
    // must give no text, just like a missing one.
    const auto shown = device.formattedLastVoiceTime(QTimeZone(8 * 3600));
    FUZZ_CHECK(shown.has_value() ==
               (device.lastVoiceEndTime.has_value() && !device.lastVoiceEndTime->startsWith(QLatin1String("0001"))));

    // Written back as an update and read again, the record keeps what the
    // update carries.
    const QJsonObject body = apiwire::deviceUpdateBody(device, {});
    const auto again = PttDevice::fromJson(body);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(again->id == device.id && again->callsign == device.callsign && again->ssid == device.ssid);
    FUZZ_CHECK(again->status == device.status && again->groupId == device.groupId);
    FUZZ_CHECK(again->priority == device.priority && again->devModel == device.devModel);
    // Channel indexes start at 0, hence the + 1. A missing chan_name reads as an empty array and
    // passes.
    if (device.chanName) {
        FUZZ_CHECK(body.value(QLatin1String("chan_name")).toArray().size() <= apiwire::kMaxChannelIndex + 1);
    }
    // The status comes from the reply and may hold any bits. Muting reception must leave bit 0 set
    // and nothing above bit 1, so the result is 1 or 3; with false, the transmit result must be 0
    // or 1.
    const int64_t receive = apiwire::muteReceiveStatus(device.status, true);
    const int64_t transmit = apiwire::muteTransmitStatus(device.status, false);
    FUZZ_CHECK((receive & ~int64_t{3}) == 0 && (receive & 1) == 1);
    FUZZ_CHECK((transmit & ~int64_t{1}) == 0);
}

void checkGroup(const PttGroup& group) {
    FUZZ_CHECK(!group.typeName().isEmpty() && !group.typeIcon().isEmpty());
    const QJsonObject body = apiwire::groupUpdateBody(group, {});
    // Seven keys are fixed and each owner field adds one only when it is set: a group with an
    // owner ID but no owner callsign gives 8.
    FUZZ_CHECK(body.size() == 7 + (group.owerId ? 1 : 0) + (group.owerCallsign ? 1 : 0));
}

// Only PttApiError counts as a refusal; another exception type escapes and ends the run. A failed
// check inside read aborts instead of throwing, so it cannot be mistaken for a refusal.
template <typename Read>
void readOrRefuse(Read read) {
    try {
        read();
    } catch (const PttApiError& error) {
        FUZZ_CHECK(error.kind() == PttApiError::Kind::serverError);
        // An empty description passes here; only a null string fails.
        FUZZ_CHECK(!error.errorDescription().isNull());
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QJsonParseError error{};
    // fromRawData wraps the fuzzer's buffer without copying it, which works because data stays
    // valid for the whole call.
    const QJsonDocument document =
        QJsonDocument::fromJson(QByteArray::fromRawData(reinterpret_cast<const char*>(data), qsizetype(size)), &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) return 0;
    const QJsonObject reply = document.object();
    const bool accepted = apiwire::readAccepted(reply);
    FUZZ_CHECK(accepted == apijson::isSuccess(reply));

    readOrRefuse([&] {
        for (const PttGroup& group : apiwire::readGroupList(reply)) checkGroup(group);
    });
    readOrRefuse([&] { apiwire::readCreatedGroupId(reply); });
    readOrRefuse([&] {
        const GroupDetail detail = apiwire::readGroupDetail(reply, 42);
        // The ID must be the one the caller asked for, whatever the reply says.
        FUZZ_CHECK(detail.groupId == 42);
        bool offlineSeen = false;
        for (const PttDevice& device : detail.devices) {
            // Once an offline device has been seen, no online one may follow: online, offline,
            // online fails at the third.
            FUZZ_CHECK(!(device.isOnline && offlineSeen));
            offlineSeen = offlineSeen || !device.isOnline;
            checkDevice(device);
        }
    });
    readOrRefuse([&] {
        for (const PttDevice& device : apiwire::readMyDevices(reply)) checkDevice(device);
    });
    // Called outside readOrRefuse, so an exception here would end the run. A device implies an
    // accepted reply, but an accepted reply need not hold a device.
    if (const auto device = apiwire::readDevice(reply)) {
        FUZZ_CHECK(accepted);
        checkDevice(*device);
    }
    // Stays false when readATResponse throws, so the check below demands an answer for every
    // accepted reply and a refusal for every other.
    bool answered = false;
    readOrRefuse([&] {
        apiwire::readATResponse(reply);
        answered = true;
    });
    FUZZ_CHECK(answered == accepted);

    // The reply itself as one record.
    if (const auto group = PttGroup::fromJson(reply)) checkGroup(*group);
    // Done whether or not the reply was accepted, so the record readers also meet objects that
    // were never meant as records.
    if (const auto device = PttDevice::fromJson(reply)) checkDevice(*device);
    return 0;
}
