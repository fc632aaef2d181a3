#include "PTTInfra/Services/SpeakerSession.h"

#include <algorithm>
#include <cmath>

#include "PTTInfra/Runtime/StringFormat.h"

namespace ptt {

namespace {

// A speaker's stream: the room's delay target at the bottom, at most 300 ms
// of delay and 500 ms held, 20 ms Opus frames.
JitterBuffer::Config sessionJitterConfig(int jitterTargetMs) { return {jitterTargetMs, 300, 500, 20, 10, 3, 30}; }

}  // namespace

std::string SpeakerSession::keyOf(const std::string& callsign, int ssid) {
    return callsign + "-" + std::to_string(ssid);
}

SpeakerSession::SpeakerSession(std::string callsign, int ssid, int jitterTargetMs, const Clock& clock)
    : callsign_(std::move(callsign)),
      ssid_(ssid),
      key_(keyOf(callsign_, ssid_)),
      clock_(clock),
      lastActivity_(clock.now()),
      decoder_(true),
      jitterBuffer_(sessionJitterConfig(jitterTargetMs), clock) {
    // The buffer is a member: its releases reach this session for as long
    // as the buffer exists, and no longer.
    jitterBuffer_.setOnPacketReady([this](const JitterBuffer::Packet& packet) { handlePacketReady(packet); });
    // A session comes and goes with each phrase of its speaker: its lines
    // are routine, for a debug log.
    if (Logger::debugEnabled()) {
        log_.log(LogLevel::debug, "[SpeakerSession] created", strf("[SpeakerSession] created: %s", key_.c_str()));
    }
}

SpeakerSession::~SpeakerSession() {
    jitterBuffer_.setOnPacketReady(nullptr);
    if (!Logger::debugEnabled()) return;
    const OpusReceiveTally tally = received();
    log_.log(LogLevel::debug, "[SpeakerSession] destroyed",
             strf("[SpeakerSession] destroyed: %s (frames %llu, silent %llu, undecodable %llu)", key_.c_str(),
                  static_cast<unsigned long long>(tally.total()), static_cast<unsigned long long>(tally.silence),
                  static_cast<unsigned long long>(tally.undecodable)));
}

OpusReceiveTally SpeakerSession::received() const {
    std::lock_guard guard(stateLock_);
    return received_;
}

void SpeakerSession::push(const KZV21Protocol::Packet& packet) {
    if (packet.type != KZV21PacketType::opus) {
        log_.log(LogLevel::error, "[SpeakerSession] drop non-opus packet",
                 strf("[SpeakerSession] %s drop non-opus packet (type=%d)", key_.c_str(), static_cast<int>(packet.type)));
        return;
    }
    {
        std::lock_guard guard(stateLock_);
        lastActivity_ = clock_.now();
    }
    jitterBuffer_.push(packet.seq, packet.payload, AudioCodec::opus);
}

void SpeakerSession::flush() { jitterBuffer_.flush(); }

bool SpeakerSession::holdsAudio() const { return jitterBuffer_.stats().currentBufferMs > 0; }

void SpeakerSession::teardown() {
    jitterBuffer_.clear();
    onPCMReady_.clear();
    onSilence_.clear();
    if (Logger::debugEnabled()) {
        log_.log(LogLevel::debug, "[SpeakerSession] teardown", strf("[SpeakerSession] teardown: %s", key_.c_str()));
    }
}

TimePoint SpeakerSession::lastActivity() const {
    std::lock_guard guard(stateLock_);
    return lastActivity_;
}

double SpeakerSession::inactiveSeconds() const {
    return std::chrono::duration<double>(clock_.now() - lastActivity()).count();
}

void SpeakerSession::setOnPCMReady(PCMHandler handler) { onPCMReady_.set(std::move(handler)); }
void SpeakerSession::setOnSilence(SilenceHandler handler) { onSilence_.set(std::move(handler)); }

float SpeakerSession::computeAudioLevel(std::span<const int16_t> samples) {
    if (samples.empty()) return 0.0f;
    double sum = 0;
    for (const int16_t s : samples) {
        const double v = static_cast<double>(s) / 32768.0;
        sum += v * v;
    }
    return static_cast<float>(std::min(1.0, std::sqrt(sum / static_cast<double>(samples.size()))));
}

void SpeakerSession::handlePacketReady(const JitterBuffer::Packet& packet) {
    std::vector<int16_t> samples;
    // A pause in the speaker's stream comes as 1-byte DTX packets, fifty a
    // second: they play as the decoder's concealment, as do empty and
    // damaged packets, and are counted rather than logged one by one.
    const auto outcome = decoder_.decodeReceived(packet.payload, samples);
    {
        std::lock_guard guard(stateLock_);
        received_.count(outcome);
    }
    framesDecoded_.fetch_add(1, std::memory_order_relaxed);
    const float level = computeAudioLevel(samples);
    audioLevel_.store(level);

    if (!muted()) onPCMReady_(std::span<const int16_t>(samples));
    if (level < silenceLevel) onSilence_();
}

}  // namespace ptt
