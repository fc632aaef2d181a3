#include "PTTInfra/Runtime/QueueAssert.h"
#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PTTService.h"

// The service's side of the multi-speaker room and of call-record playback:
// the owner filters the room's datagrams and hands them over; the room and
// the record player do the rest on queues of their own.

namespace ptt {

namespace {

const char* packetTypeName(KZV21PacketType type) {
    switch (type) {
        case KZV21PacketType::voice:
            return "voice";
        case KZV21PacketType::heartbeat:
            return "heartbeat";
        case KZV21PacketType::text:
            return "text";
        case KZV21PacketType::opus:
            return "opus";
        case KZV21PacketType::serverVoice:
            return "serverVoice";
        case KZV21PacketType::unknown:
            break;
    }
    return "unknown";
}

}  // namespace

void PTTService::makeRoomAndRecordPlayer() {
    room_ = std::make_shared<SFURoom>(runtime_, audioEngine_, log_);
    // Read from the player's queue: the published state answers without
    // waiting for the owner. Under the reference's lock the service is
    // intact, and no strong reference is taken that could make the player's
    // queue the one to destroy it.
    auto busy = [ref = selfRef_] {
        std::lock_guard guard(ref->mutex);
        return ref->service != nullptr && ref->service->readPublished([](const Published& p) {
            return p.talking || p.speaker.has_value();
        });
    };
    recordPlayer_ = std::make_shared<RecordPlayer>(runtime_, audioEngine_, *keepAlive_, std::move(busy), log_);
}

// ---------------------------------------------------------------- the room

// Every voice datagram while the room is current: only other speakers' Opus
// streams go in; the single-stream path sees none of them.
void PTTService::handleSFUMultiStream(const KZV21Protocol::Packet& packet) {
    assertOnQueue(*control_);
    if (packet.type != KZV21PacketType::opus) {
        log_.debug(strf("[SFU] drop non-opus packet (type=%s)", packetTypeName(packet.type)));
        return;
    }
    // Our own voice relayed back.
    const auto& config = owned().config;
    if (config && packet.callSign == config->callSign && int64_t{packet.ssid} == config->ssid) return;
    room_->route(packet);
}

std::vector<std::shared_ptr<SpeakerSession>> PTTService::snapshotActiveSpeakers() const { return room_->snapshot(); }

void PTTService::toggleSpeakerMute(const std::string& speakerKey) { room_->toggleMute(speakerKey); }

std::vector<std::string> PTTService::mutedSpeakerKeys() const { return room_->mutedKeys(); }

void PTTService::leaveSFURoom() { room_->leave(); }

// ---------------------------------------------------------------- call records

void PTTService::playRecordAudio(std::span<const uint8_t> audio, AudioCodec codec) {
    recordPlayer_->play(audio, codec);
}

void PTTService::stopRecordPlayback() { recordPlayer_->stop(); }

}  // namespace ptt
