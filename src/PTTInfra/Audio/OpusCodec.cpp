/*
 * Wraps one libopus encoder and one decoder for single voice frames, as samples or as
 * little-endian bytes. Public methods take the lock of their side, check the state and hand over
 * to encodeLocked() or decodeLocked(), which turn libopus result codes into OpusError. Separate
 * locks let encoding and decoding run at the same time. Both directions keep history between
 * frames, so packets must be decoded in stream order, with a concealment call in place of a lost
 * one.
 */
#include "PTTInfra/Audio/OpusCodec.h"

#include <opus.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <mutex>
#include <string>

#include "PTTInfra/COpus/opus_swift.h"

namespace ptt {

// ---- OpusError ------------------------------------------------------------

OpusError::OpusError(Kind kind, const std::string& description, int32_t code, std::size_t expected,
                     std::size_t actual)
    : std::runtime_error(description), kind_(kind), code_(code), expected_(expected), actual_(actual) {}

OpusError OpusError::encoderCreateFailed(int32_t code) {
    return {Kind::encoderCreateFailed, "Opus encoder creation failed: " + std::to_string(code), code, 0, 0};
}

OpusError OpusError::decoderCreateFailed(int32_t code) {
    return {Kind::decoderCreateFailed, "Opus decoder creation failed: " + std::to_string(code), code, 0, 0};
}

OpusError OpusError::encodeFailed(int32_t code) {
    return {Kind::encodeFailed, "Opus encode failed: " + std::to_string(code), code, 0, 0};
}

OpusError OpusError::decodeFailed(int32_t code) {
    return {Kind::decodeFailed, "Opus decode failed: " + std::to_string(code), code, 0, 0};
}

// Both sizes are in bytes, also when the caller passed samples.
OpusError OpusError::invalidInputSize(std::size_t expected, std::size_t actual) {
    return {Kind::invalidInputSize,
            "Invalid input size: expected " + std::to_string(expected) + ", got " + std::to_string(actual), 0,
            expected, actual};
}

// The size is stored as the actual value, with expected left at 0. The limits in the text are
// typed out, so a change to minPacketSize or maxPacketSize has to be repeated here.
OpusError OpusError::invalidPacketSize(std::size_t size) {
    return {Kind::invalidPacketSize, "Invalid Opus packet size: " + std::to_string(size) + " bytes (must be 2-4000)",
            0, 0, size};
}

OpusError OpusError::encoderNotInitialized() {
    return {Kind::encoderNotInitialized, "Opus encoder not initialized", 0, 0, 0};
}

OpusError OpusError::decoderNotInitialized() {
    return {Kind::decoderNotInitialized, "Opus decoder not initialized", 0, 0, 0};
}

// ---- OpusCodec ------------------------------------------------------------

namespace {

constexpr int kComplexity = 8;
constexpr int kPacketLossPercent = 10;

using Frame = std::array<int16_t, OpusCodec::frameSize>;

// The bytes 34 12 (hex) become the sample 0x1234. The target needs room for half as many samples
// as there are bytes, and an odd last byte is ignored. Copying bytewise also avoids any demand on
// the alignment of the input.
void readLittleEndian(std::span<const uint8_t> bytes, int16_t* samples) {
    const std::size_t count = bytes.size() / 2;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(samples, bytes.data(), count * 2);
    } else {
        for (std::size_t i = 0; i < count; ++i)
            samples[i] = static_cast<int16_t>(static_cast<uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    }
}

std::vector<uint8_t> toLittleEndian(const int16_t* samples, std::size_t count) {
    std::vector<uint8_t> bytes(count * 2);
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(bytes.data(), samples, count * 2);
    } else {
        for (std::size_t i = 0; i < count; ++i) {
            // Going through the unsigned type makes the shift bring in zeros: -2 is 0xFFFE and is
            // written as FE FF.
            const auto bits = static_cast<uint16_t>(samples[i]);
            bytes[2 * i] = static_cast<uint8_t>(bits & 0xFF);
            bytes[2 * i + 1] = static_cast<uint8_t>(bits >> 8);
        }
    }
    return bytes;
}

}  // namespace

// libopus allocates these states itself, so they must go back through its own destroy functions
// and not through delete.
void OpusCodec::EncoderDeleter::operator()(OpusEncoder* encoder) const noexcept { opus_encoder_destroy(encoder); }
void OpusCodec::DecoderDeleter::operator()(OpusDecoder* decoder) const noexcept { opus_decoder_destroy(decoder); }

OpusCodec::OpusCodec(bool decoderOnly) {
    // A decoder-only codec keeps encoder_ empty: encode() then throws encoderNotInitialized, while
    // the encoder setters and resetEncoder() do nothing.
    if (!decoderOnly) {
        int error = OPUS_OK;
        encoder_.reset(opus_encoder_create(sampleRate, channels, OPUS_APPLICATION_VOIP, &error));
        if (error != OPUS_OK || !encoder_) throw OpusError::encoderCreateFailed(error);
        // Result codes are ignored: every value here is valid for the format.
        opus_encoder_set_bitrate(encoder_.get(), defaultBitrate);
        opus_encoder_set_complexity(encoder_.get(), kComplexity);
        opus_encoder_set_signal(encoder_.get(), OPUS_SIGNAL_VOICE);
        // With discontinuous transmission, silence can yield packets of only a byte or two.
        opus_encoder_set_dtx(encoder_.get(), 1);
        // In-band error correction takes effect only with an expected loss above zero, so it
        // depends on the loss percentage set next.
        opus_encoder_set_inband_fec(encoder_.get(), 1);
        opus_encoder_set_packet_loss_perc(encoder_.get(), kPacketLossPercent);
    }
    int error = OPUS_OK;
    decoder_.reset(opus_decoder_create(sampleRate, channels, &error));
    // Throwing here destroys an encoder made above along with the member.
    if (error != OPUS_OK || !decoder_) throw OpusError::decoderCreateFailed(error);
}

OpusCodec::~OpusCodec() = default;

std::vector<uint8_t> OpusCodec::encode(std::span<const uint8_t> pcm) {
    std::lock_guard lock(encoderLock_);
    if (!encoder_) throw OpusError::encoderNotInitialized();
    // More than a frame is accepted, but only the first frameBytes are encoded; the caller has to
    // pass the rest again itself.
    if (pcm.size() < frameBytes) throw OpusError::invalidInputSize(frameBytes, pcm.size());
    Frame samples;
    readLittleEndian(pcm.first(frameBytes), samples.data());
    return encodeLocked(samples.data());
}

std::vector<uint8_t> OpusCodec::encode(std::span<const int16_t> samples) {
    std::lock_guard lock(encoderLock_);
    if (!encoder_) throw OpusError::encoderNotInitialized();
    // The check is in samples, the error in bytes: 100 samples are reported as 200.
    if (samples.size() < static_cast<std::size_t>(frameSize))
        throw OpusError::invalidInputSize(frameBytes, samples.size() * 2);
    return encodeLocked(samples.data());
}

// Callers hold encoderLock_, have checked encoder_ and pass at least frameSize samples. The packet
// is built on the stack at its largest size, and only the bytes used are copied out.
std::vector<uint8_t> OpusCodec::encodeLocked(const int16_t* samples) {
    std::array<uint8_t, maxPacketSize> packet;
    const opus_int32 length =
        opus_encode(encoder_.get(), samples, frameSize, packet.data(), static_cast<opus_int32>(packet.size()));
    if (length <= 0) throw OpusError::encodeFailed(length);
    return {packet.begin(), packet.begin() + length};
}

// Callers hold decoderLock_ and provide room for frameSize samples. When lost is set the packet is
// not looked at, so its size is not checked either.
int OpusCodec::decodeLocked(std::span<const uint8_t> packet, bool lost, int16_t* out) {
    if (!decoder_) throw OpusError::decoderNotInitialized();
    int count = 0;
    if (lost) {
        // A null packet of length 0 asks libopus to conceal a loss: it continues from the
        // decoder's history for frameSize samples.
        count = opus_decode(decoder_.get(), nullptr, 0, out, frameSize, 0);
    } else {
        if (packet.size() < minPacketSize || packet.size() > maxPacketSize)
            throw OpusError::invalidPacketSize(packet.size());
        // A valid packet longer than one frame (40 or 60 ms) does not fit the
        // one-frame buffer: libopus refuses it with OPUS_BUFFER_TOO_SMALL.
        count = opus_decode(decoder_.get(), packet.data(), static_cast<opus_int32>(packet.size()), out, frameSize, 0);
    }
    if (count <= 0) throw OpusError::decodeFailed(count);
    return count;
}

std::vector<uint8_t> OpusCodec::decode(std::span<const uint8_t> packet) {
    Frame samples;
    std::lock_guard lock(decoderLock_);
    const int count = decodeLocked(packet, false, samples.data());
    return toLittleEndian(samples.data(), static_cast<std::size_t>(count));
}

std::vector<int16_t> OpusCodec::decodeSamples(std::span<const uint8_t> packet) {
    Frame samples;
    std::lock_guard lock(decoderLock_);
    const int count = decodeLocked(packet, false, samples.data());
    return {samples.begin(), samples.begin() + count};
}

// Meant for the place of the missing packet in the sequence, since concealment advances the
// decoder's state just as a real frame does.
std::vector<uint8_t> OpusCodec::decodePLC() {
    Frame samples;
    std::lock_guard lock(decoderLock_);
    const int count = decodeLocked({}, true, samples.data());
    return toLittleEndian(samples.data(), static_cast<std::size_t>(count));
}

std::vector<int16_t> OpusCodec::decodePLCSamples() {
    Frame samples;
    std::lock_guard lock(decoderLock_);
    const int count = decodeLocked({}, true, samples.data());
    return {samples.begin(), samples.begin() + count};
}

// Fills samples on every outcome and lets no OpusError out, so a playback loop keeps its timing
// whatever arrives. The lock is held over both attempts, so no other decode can slip in between a
// failed packet and its concealment.
OpusCodec::Received OpusCodec::decodeReceived(std::span<const uint8_t> packet, std::vector<int16_t>& samples) {
    Frame frame;
    std::lock_guard lock(decoderLock_);
    // A packet below the minimum size counts as silence, not as an error. One above maxPacketSize
    // goes on to decodeLocked(), which throws, and ends as undecodable.
    Received outcome = packet.size() < minPacketSize ? Received::silence : Received::decoded;
    int count = 0;
    if (outcome == Received::decoded) {
        try {
            count = decodeLocked(packet, false, frame.data());
        } catch (const OpusError&) {
            outcome = Received::undecodable;
        }
    }
    if (outcome != Received::decoded) {
        try {
            // Silence and undecodable packets are both filled by concealment, so the sound fades
            // on from the last frame instead of breaking off.
            count = decodeLocked({}, true, frame.data());
        } catch (const OpusError&) {
            // Last resort when concealment fails too: one full frame of zeros, so that count is
            // positive on every path.
            count = frameSize;
            frame.fill(0);
        }
    }
    samples.assign(frame.begin(), frame.begin() + count);
    return outcome;
}

void OpusCodec::setBitrate(int32_t bitrate) {
    std::lock_guard lock(encoderLock_);
    // The value is passed on unclamped and the result is not reported, unlike the complexity
    // below, where 12 becomes 10 and -3 becomes 0.
    if (encoder_) opus_encoder_set_bitrate(encoder_.get(), bitrate);
}

void OpusCodec::setComplexity(int32_t complexity) {
    std::lock_guard lock(encoderLock_);
    if (encoder_) opus_encoder_set_complexity(encoder_.get(), std::clamp(complexity, 0, 10));
}

void OpusCodec::resetEncoder() {
    std::lock_guard lock(encoderLock_);
    // The lock places the reset between two frames. It clears the signal history, not the encoder
    // itself, which stays usable.
    if (encoder_) opus_encoder_reset_state(encoder_.get());
}

void OpusCodec::resetDecoder() {
    std::lock_guard lock(decoderLock_);
    // Needed before an unrelated stream, whose first frames would otherwise be predicted from the
    // old one's history.
    if (decoder_) opus_decoder_reset_state(decoder_.get());
}

}  // namespace ptt
