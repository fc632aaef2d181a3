#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "PTTInfra/Runtime/Atomics.h"

// libopus handle types (the library declares them as these incomplete structs).
struct OpusEncoder;
struct OpusDecoder;

namespace ptt {

// What can go wrong in an `OpusCodec`. `what()` is the English diagnostic
// text; the accessors give the numbers it carries.
class OpusError : public std::runtime_error {
public:
    enum class Kind {
        encoderCreateFailed,
        decoderCreateFailed,
        encodeFailed,
        decodeFailed,
        invalidInputSize,
        invalidPacketSize,
        encoderNotInitialized,
        decoderNotInitialized,
    };

    static OpusError encoderCreateFailed(int32_t code);
    static OpusError decoderCreateFailed(int32_t code);
    static OpusError encodeFailed(int32_t code);
    static OpusError decodeFailed(int32_t code);
    static OpusError invalidInputSize(std::size_t expected, std::size_t actual);
    static OpusError invalidPacketSize(std::size_t size);
    static OpusError encoderNotInitialized();
    static OpusError decoderNotInitialized();

    Kind kind() const noexcept { return kind_; }
    // The libopus result of the four "failed" cases.
    int32_t code() const noexcept { return code_; }
    // Byte counts of invalidInputSize.
    std::size_t expected() const noexcept { return expected_; }
    std::size_t actual() const noexcept { return actual_; }
    // Byte count of invalidPacketSize.
    std::size_t size() const noexcept { return actual_; }

private:
    OpusError(Kind kind, const std::string& description, int32_t code, std::size_t expected, std::size_t actual);

    Kind kind_;
    int32_t code_;
    std::size_t expected_;
    std::size_t actual_;
};

// One libopus encoder and one decoder for the system's single Opus voice
// format: 16 kHz mono, 20 ms frames of 320 samples, 32 kbit/s, tuned for
// speech with DTX and in-band FEC.
//
// Any thread may call a codec. The encoder and the decoder have locks of
// their own, so one thread may encode while another decodes; calls on one
// handle are serialised. Failures throw `OpusError`; bad input (short PCM, a
// packet of the wrong size, a corrupt or over-long packet) is such a failure
// and leaves the codec usable.
//
// PCM byte data holds 16-bit samples, low byte first. The sample forms
// (`std::span<const int16_t>`, `decodeSamples`) do the same work without the
// byte conversion.
class OpusCodec {
public:
    static constexpr int32_t sampleRate = 16000;
    static constexpr int channels = 1;
    static constexpr int frameSize = 320;  // samples in one frame
    static constexpr int frameDurationMs = 20;
    static constexpr int32_t defaultBitrate = 32000;

    static constexpr std::size_t frameBytes = frameSize * 2;
    static constexpr std::size_t minPacketSize = 2;
    static constexpr std::size_t maxPacketSize = 4000;

    // Creates the encoder (unless `decoderOnly`) and then the decoder; throws
    // encoderCreateFailed or decoderCreateFailed and keeps no handle then.
    explicit OpusCodec(bool decoderOnly = false);
    ~OpusCodec();
    OpusCodec(const OpusCodec&) = delete;
    OpusCodec& operator=(const OpusCodec&) = delete;

    // Encodes the first 320 samples of at least 640 bytes of PCM into one
    // packet.
    std::vector<uint8_t> encode(std::span<const uint8_t> pcm);
    // Encodes the first 320 of at least 320 samples. A shorter input fails
    // with invalidInputSize in bytes (640 and twice the sample count), as the
    // byte form does.
    std::vector<uint8_t> encode(std::span<const int16_t> samples);

    // Decodes one packet of 2 to 4000 bytes into at most 320 samples as PCM
    // bytes (2 per sample).
    std::vector<uint8_t> decode(std::span<const uint8_t> packet);
    std::vector<int16_t> decodeSamples(std::span<const uint8_t> packet);

    // A concealment frame standing in for one lost packet.
    std::vector<uint8_t> decodePLC();
    std::vector<int16_t> decodePLCSamples();

    // What a received packet became in `decodeReceived`.
    enum class Received {
        decoded,      // the packet's own frame
        silence,      // a packet under 2 bytes: DTX in a pause, or empty
        undecodable,  // too long, corrupt or more than one frame
    };
    // Decodes a packet that came from outside for playing; never throws on
    // the packet's content. With DTX on, the sending encoder makes 1-byte
    // packets while its speaker is silent (50 a second); they, an empty
    // packet and one that does not decode each give the 20 ms of the
    // decoder's concealment, which continues the last sound and fades into
    // silence, so the playout keeps its pace through a pause. `samples`
    // always gets one frame (zeros if even concealment fails).
    Received decodeReceived(std::span<const uint8_t> packet, std::vector<int16_t>& samples);

    // Adjust or reset a present handle; do nothing for an absent one.
    void setBitrate(int32_t bitrate);
    void setComplexity(int32_t complexity);  // clamped to 0...10
    void resetEncoder();
    void resetDecoder();

private:
    friend struct OpusCodecTestAccess;

    struct EncoderDeleter {
        void operator()(OpusEncoder* encoder) const noexcept;
    };
    struct DecoderDeleter {
        void operator()(OpusDecoder* decoder) const noexcept;
    };

    // Both run with the handle's lock held by the caller.
    std::vector<uint8_t> encodeLocked(const int16_t* samples);
    // `lost` asks for concealment and ignores `packet`; returns the sample
    // count written to `out` (room for one frame).
    int decodeLocked(std::span<const uint8_t> packet, bool lost, int16_t* out);

    std::unique_ptr<OpusEncoder, EncoderDeleter> encoder_;
    UnfairLock encoderLock_;
    std::unique_ptr<OpusDecoder, DecoderDeleter> decoder_;
    UnfairLock decoderLock_;
};

// A receive path's count of its packets by what they became, for its
// summary lines: silence and damage are counted, never logged one by one.
struct OpusReceiveTally {
    uint64_t decoded = 0;
    uint64_t silence = 0;
    uint64_t undecodable = 0;

    void count(OpusCodec::Received outcome) noexcept {
        switch (outcome) {
            case OpusCodec::Received::decoded: ++decoded; break;
            case OpusCodec::Received::silence: ++silence; break;
            case OpusCodec::Received::undecodable: ++undecodable; break;
        }
    }
    uint64_t total() const noexcept { return decoded + silence + undecodable; }
    bool operator==(const OpusReceiveTally&) const = default;
};

}  // namespace ptt
