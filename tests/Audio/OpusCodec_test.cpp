/*
 * Checks the codec against real Opus on 20 ms frames of 16 kHz mono PCM: 320 samples, or 640
 * bytes. Synthetic tones go through encode and decode and are judged by frequency and level,
 * because a lossy codec never returns the input samples exactly. Where exact equality is wanted,
 * two codecs get the same calls in the same order, since encoder and decoder both carry state from
 * frame to frame. The remaining tests cover refused input, reading settings back through the raw
 * handle, the control shim, error texts and concurrent use.
 */
#include <gtest/gtest.h>

#include <opus.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <numbers>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/COpus/opus_swift.h"

namespace ptt {

// Reads the handles' settings back, which the codec has no reason to expose.
struct OpusCodecTestAccess {
    // Needs a codec that has an encoder, because the library works on the handle directly. The
    // request is variadic and untyped, so the pointer passed must be to an opus_int32.
    static opus_int32 encoderSetting(OpusCodec& codec, int getRequest) {
        // An unlikely start value, so that a request which writes nothing cannot pass for a real
        // setting.
        opus_int32 value = -12345;
        EXPECT_EQ(opus_encoder_ctl(codec.encoder_.get(), getRequest, &value), OPUS_OK);
        return value;
    }
};

}  // namespace ptt

using namespace ptt;

namespace {

// Well inside the int16_t range of 32767, so the rounded samples cannot overflow. A sine of this
// amplitude has an RMS of about 7071.
constexpr double kToneAmplitude = 10000;

// Continuous 1 kHz tone at 16 kHz: frame `index` continues where the previous
// one ended.
std::vector<int16_t> toneFrame(int index, double hz = 1000) {
    std::vector<int16_t> samples(OpusCodec::frameSize);
    for (int i = 0; i < OpusCodec::frameSize; ++i) {
        // Time counts from the start of the stream, not of the frame: frame 2 begins at sample
        // 640, or 0.04 s. This keeps the phase continuous across frames for any frequency, so the
        // codec sees no step at a boundary.
        const double t = double(index * OpusCodec::frameSize + i) / OpusCodec::sampleRate;
        samples[size_t(i)] = int16_t(std::lround(kToneAmplitude * std::sin(2 * std::numbers::pi * hz * t)));
    }
    return samples;
}

// Low byte first, whatever the host's byte order: -2 is 0xFFFE and becomes FE, FF. Going through
// uint16_t keeps the shift on a non-negative value.
std::vector<uint8_t> toBytes(const std::vector<int16_t>& samples) {
    std::vector<uint8_t> bytes;
    for (int16_t s : samples) {
        bytes.push_back(uint8_t(uint16_t(s) & 0xFF));
        bytes.push_back(uint8_t(uint16_t(s) >> 8));
    }
    return bytes;
}

std::vector<int16_t> fromBytes(const std::vector<uint8_t>& bytes) {
    std::vector<int16_t> samples;
    // The inverse of toBytes: FE, FF gives -2 again. Comparing i + 1 with the size copes with
    // empty input, where size() - 1 would wrap around, and ignores a trailing odd byte.
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) samples.push_back(int16_t(uint16_t(bytes[i] | bytes[i + 1] << 8)));
    return samples;
}

double rms(const std::vector<int16_t>& samples) {
    double sum = 0;
    // Squares are summed as doubles, since a frame of loud samples would overflow a 32-bit integer
    // sum.
    for (int16_t s : samples) sum += double(s) * s;
    return samples.empty() ? 0 : std::sqrt(sum / double(samples.size()));
}

// Frequency of the strongest DFT bin (50 Hz apart for one 20 ms frame).
double dominantFrequency(const std::vector<int16_t>& samples) {
    const size_t n = samples.size();
    size_t best = 0;
    double bestPower = -1;
    // Bin 0 is left out so that a constant offset cannot win, and the upper half only mirrors the
    // lower one for real input.
    for (size_t k = 1; k < n / 2; ++k) {
        double re = 0, im = 0;
        for (size_t i = 0; i < n; ++i) {
            const double phase = 2 * std::numbers::pi * double(k * i) / double(n);
            re += samples[i] * std::cos(phase);
            im -= samples[i] * std::sin(phase);
        }
        // The strict comparison keeps the lowest bin on a tie. With bestPower starting at -1, an
        // all-zero frame answers bin 1, so the result means something only when there is a signal.
        if (re * re + im * im > bestPower) {
            bestPower = re * re + im * im;
            best = k;
        }
    }
    // For 320 samples, bin 20 gives 20 * 16000 / 320 = 1000 exactly, which is why the tests can
    // compare frequencies with EXPECT_EQ.
    return double(best) * OpusCodec::sampleRate / double(n);
}

// Runs `action`, which must throw an OpusError of `kind` with `text`.
void expectOpusError(const std::function<void()>& action, OpusError::Kind kind, const std::string& text) {
    try {
        action();
        // Reached only when the action returned normally. The failure is recorded without ending
        // the test, and an exception of another type passes through to the test framework.
        ADD_FAILURE() << "no error, expected \"" << text << "\"";
    } catch (const OpusError& e) {
        EXPECT_EQ(e.kind(), kind) << e.what();
        EXPECT_EQ(std::string(e.what()), text);
    }
}

}  // namespace

TEST(OpusCodec, ToneRoundTripsToFramesOfTheSameTone) {
    OpusCodec codec;
    for (int frame = 0; frame < 6; ++frame) {
        const auto packet = codec.encode(toBytes(toneFrame(frame)));
        // Fatal on purpose: decode refuses anything shorter, so going on would only hide the cause
        // behind an exception.
        ASSERT_GE(packet.size(), OpusCodec::minPacketSize);
        // 32 kbit/s is 80 bytes per frame; VBR strays a little, never far.
        EXPECT_LT(packet.size(), 200u);
        const auto pcm = codec.decode(packet);
        ASSERT_EQ(pcm.size(), 640u);
        const auto decoded = fromBytes(pcm);
        EXPECT_EQ(dominantFrequency(decoded), 1000.0) << "frame " << frame;
        if (frame > 0) {  // the first frame still carries the codec's start-up delay
            const double inputRms = kToneAmplitude / std::numbers::sqrt2;
            // The tolerance admits an RMS from about 5657 to 8485, wide enough for lossy coding
            // yet narrow enough to catch a wrong gain.
            EXPECT_NEAR(rms(decoded), inputRms, 0.2 * inputRms) << "frame " << frame;
        }
    }
}

TEST(OpusCodec, SampleFormsMatchTheLittleEndianByteForms) {
    // Two codecs are needed because encoding a frame changes the encoder's state: the same samples
    // sent twice through one codec need not give the same packet.
    OpusCodec bytesCodec;
    OpusCodec samplesCodec;
    for (int frame = 0; frame < 4; ++frame) {
        const auto samples = toneFrame(frame, 440 + 300 * frame);
        const auto packet = bytesCodec.encode(toBytes(samples));
        EXPECT_EQ(samplesCodec.encode(samples), packet) << "frame " << frame;
        EXPECT_EQ(samplesCodec.decodeSamples(packet), fromBytes(bytesCodec.decode(packet))) << "frame " << frame;
    }
    // Concealment is built from the decoder's history, so the two results agree only because both
    // decoders were given the same packets before.
    EXPECT_EQ(samplesCodec.decodePLCSamples(), fromBytes(bytesCodec.decodePLC()));
}

TEST(OpusCodec, LongerInputEncodesOnlyItsFirstFrame) {
    OpusCodec exact;
    OpusCodec padded;
    std::mt19937 noise(7);
    for (int frame = 0; frame < 3; ++frame) {
        const auto frameBytes = toBytes(toneFrame(frame));
        auto longer = frameBytes;
        // Frame 1 makes 642 bytes and frame 2 makes 643, so the surplus also ends in the middle of
        // a sample.
        const size_t extra = frame == 0 ? 360 : 1 + size_t(frame);  // 1000 bytes, then odd sizes
        for (size_t i = 0; i < extra; ++i) longer.push_back(uint8_t(noise()));
        // Both encoders stay in step over the loop, so surplus bytes that leaked into the state of
        // one could also show up in a later packet.
        EXPECT_EQ(padded.encode(longer), exact.encode(frameBytes)) << longer.size() << " bytes";
    }
    auto longerSamples = toneFrame(3);
    // Adds 180 loud samples after the 320 of the frame, the same check for the overload that takes
    // samples.
    longerSamples.resize(500, 20000);
    EXPECT_EQ(padded.encode(longerSamples), exact.encode(toneFrame(3)));
}

TEST(OpusCodec, BadSizesFailWithTheirByteCountsAndLeaveTheCodecUsable) {
    using Kind = OpusError::Kind;
    OpusCodec codec;
    const std::vector<uint8_t> short639(639), empty;
    const std::vector<int16_t> short319(319);
    // One byte below the accepted range and one above it, so a bound that is off by one shows.
    const std::vector<uint8_t> oneByte{0x08}, tooLong(4001, 0x08);

    expectOpusError([&] { codec.encode(short639); }, Kind::invalidInputSize, "Invalid input size: expected 640, got 639");
    expectOpusError([&] { codec.encode(empty); }, Kind::invalidInputSize, "Invalid input size: expected 640, got 0");
    // The sample overload reports bytes too: 319 samples are 638 bytes.
    expectOpusError([&] { codec.encode(short319); }, Kind::invalidInputSize, "Invalid input size: expected 640, got 638");
    expectOpusError([&] { codec.decode(oneByte); }, Kind::invalidPacketSize,
                    "Invalid Opus packet size: 1 bytes (must be 2-4000)");
    expectOpusError([&] { codec.decode(tooLong); }, Kind::invalidPacketSize,
                    "Invalid Opus packet size: 4001 bytes (must be 2-4000)");
    // An empty packet is a size error, never mistaken for a lost packet.
    expectOpusError([&] { codec.decodeSamples(empty); }, Kind::invalidPacketSize,
                    "Invalid Opus packet size: 0 bytes (must be 2-4000)");

    // The same inputs have to throw in the checks above, so these blocks only read the numbers the
    // error carries.
    try {
        codec.encode(short639);
    } catch (const OpusError& e) {
        EXPECT_EQ(e.expected(), 640u);
        EXPECT_EQ(e.actual(), 639u);
    }
    try {
        codec.decode(tooLong);
    } catch (const OpusError& e) {
        EXPECT_EQ(e.size(), 4001u);
    }

    // The refused calls must leave both handles able to work: a full frame still encodes and
    // decodes.
    const auto packet = codec.encode(toBytes(toneFrame(0)));
    EXPECT_EQ(codec.decode(packet).size(), 640u);
}

TEST(OpusCodec, CorruptAndOverlongPacketsFailWithTheLibraryCode) {
    OpusCodec codec(/*decoderOnly=*/true);
    // Code-3 packet claiming zero frames.
    const std::vector<uint8_t> invalid{0xFF, 0x00};
    // Two bytes pass the codec's own size check, so the refusal comes from the library: -4 is
    // OPUS_INVALID_PACKET.
    expectOpusError([&] { codec.decode(invalid); }, OpusError::Kind::decodeFailed, "Opus decode failed: -4");

    // A well-formed 40 ms packet from a peer that ignores the 20 ms format
    // does not fit one frame.
    int error = 0;
    // A bare library encoder plays the peer, because OpusCodec encodes just one 20 ms frame per
    // call.
    OpusEncoder* peer = opus_encoder_create(16000, 1, OPUS_APPLICATION_VOIP, &error);
    ASSERT_EQ(error, OPUS_OK);
    auto twoFrames = toneFrame(0);
    const auto second = toneFrame(1);
    twoFrames.insert(twoFrames.end(), second.begin(), second.end());
    std::vector<uint8_t> longPacket(4000);
    // The frame size counts samples per channel: 640 at 16 kHz is 40 ms.
    const int length = opus_encode(peer, twoFrames.data(), 640, longPacket.data(), 4000);
    // Destroyed before the length is asserted, since a fatal assertion returns from the test and
    // would leak the encoder.
    opus_encoder_destroy(peer);
    ASSERT_GT(length, 0);
    longPacket.resize(size_t(length));
    // The packet is valid but holds 640 samples where the output has room for 320, hence -2,
    // OPUS_BUFFER_TOO_SMALL.
    expectOpusError([&] { codec.decode(longPacket); }, OpusError::Kind::decodeFailed, "Opus decode failed: -2");

    // Random datagrams either decode to one frame at most or fail cleanly.
    std::mt19937 random(42);
    for (int i = 0; i < 2000; ++i) {
        // Sizes run from 2 to 121, all accepted by the size check, so decodeFailed is the only
        // error kind that may appear. The fixed seed repeats the same packets on each run.
        std::vector<uint8_t> garbage(2 + random() % 120);
        for (auto& b : garbage) b = uint8_t(random());
        try {
            // Less than a full frame is legitimate, since random bytes may describe a shorter Opus
            // frame such as 10 ms.
            EXPECT_LE(codec.decode(garbage).size(), 640u);
        } catch (const OpusError& e) {
            EXPECT_EQ(e.kind(), OpusError::Kind::decodeFailed) << e.what();
            EXPECT_LT(e.code(), 0);
        }
    }

    OpusCodec sender;
    // The decoder that met all the bad packets still decodes a good one without a reset.
    EXPECT_EQ(codec.decode(sender.encode(toneFrame(0))).size(), 640u);
}

TEST(OpusCodec, DecoderOnlyCodecDecodesButHasNoEncoder) {
    OpusCodec sender;
    OpusCodec receiver(/*decoderOnly=*/true);
    const std::vector<uint8_t> frame = toBytes(toneFrame(0));
    const std::vector<int16_t> samples = toneFrame(0);
    const std::vector<uint8_t> shortInput(10);

    // The 10-byte input shows the order of the checks: the absent encoder is reported before the
    // wrong size.
    for (const auto& action : std::vector<std::function<void()>>{
             [&] { receiver.encode(frame); }, [&] { receiver.encode(samples); },
             [&] { receiver.encode(shortInput); }}) {
        expectOpusError(action, OpusError::Kind::encoderNotInitialized, "Opus encoder not initialized");
    }
    // The encoder adjustments have nothing to act on and must not trip.
    receiver.setBitrate(16000);
    receiver.setComplexity(3);
    receiver.resetEncoder();

    EXPECT_EQ(receiver.decode(sender.encode(frame)).size(), 640u);
    EXPECT_EQ(receiver.decodePLC().size(), 640u);
}

TEST(OpusCodec, ConcealmentGivesOneFrameThatContinuesTheSignal) {
    OpusCodec codec;
    const auto fresh = codec.decodePLC();
    ASSERT_EQ(fresh.size(), 640u);
    // Before any packet there is nothing to extrapolate, so concealment is exact digital silence
    // and the comparison needs no tolerance.
    EXPECT_EQ(rms(fromBytes(fresh)), 0.0);

    for (int frame = 0; frame < 5; ++frame) codec.decode(codec.encode(toneFrame(frame)));
    const auto concealed = fromBytes(codec.decodePLC());
    ASSERT_EQ(concealed.size(), 320u);
    // A loose bound, as concealment may fade the signal: it only has to stay clearly audible
    // beside the tone's RMS of about 7071.
    EXPECT_GT(rms(concealed), 1000.0);
    EXPECT_EQ(dominantFrequency(concealed), 1000.0);

    // A reset decoder has no history to continue.
    codec.resetDecoder();
    EXPECT_EQ(rms(codec.decodePLCSamples()), 0.0);
}

// DTX turns silence into 1-byte packets, which `decode` refuses as too short;
// receivers drop them before decoding.
TEST(OpusCodec, SilenceBecomesOneBytePacketsThatDecodeRefuses) {
    OpusCodec codec;
    const std::vector<int16_t> silence(320, 0);
    std::vector<uint8_t> packet;
    // DTX sets in only after a stretch of silence, so 15 frames (300 ms) go through and just the
    // last packet is examined.
    for (int frame = 0; frame < 15; ++frame) packet = codec.encode(silence);
    ASSERT_EQ(packet.size(), 1u);
    expectOpusError([&] { codec.decode(packet); }, OpusError::Kind::invalidPacketSize,
                    "Invalid Opus packet size: 1 bytes (must be 2-4000)");
}

TEST(OpusCodec, EncoderStartsWithTheVoiceSettingsAndClampsComplexity) {
    OpusCodec codec;
    auto setting = [&](int request) { return OpusCodecTestAccess::encoderSetting(codec, request); };
    EXPECT_EQ(setting(OPUS_GET_BITRATE_REQUEST), 32000);
    EXPECT_EQ(setting(OPUS_GET_COMPLEXITY_REQUEST), 8);
    EXPECT_EQ(setting(OPUS_GET_SIGNAL_REQUEST), OPUS_SIGNAL_VOICE);
    EXPECT_EQ(setting(OPUS_GET_DTX_REQUEST), 1);
    EXPECT_EQ(setting(OPUS_GET_INBAND_FEC_REQUEST), 1);
    EXPECT_EQ(setting(OPUS_GET_PACKET_LOSS_PERC_REQUEST), 10);
    EXPECT_EQ(setting(OPUS_GET_APPLICATION_REQUEST), OPUS_APPLICATION_VOIP);

    // The library refuses values outside 0 to 10 and keeps the old setting, so an unclamped 12
    // would leave the 8 from the start in place instead of 10.
    const std::pair<int32_t, int32_t> complexities[] = {{12, 10}, {-3, 0}, {5, 5}, {10, 10}, {0, 0}};
    for (auto [asked, applied] : complexities) {
        codec.setComplexity(asked);
        EXPECT_EQ(setting(OPUS_GET_COMPLEXITY_REQUEST), applied) << "asked " << asked;
    }
    codec.setBitrate(24000);
    EXPECT_EQ(setting(OPUS_GET_BITRATE_REQUEST), 24000);
    codec.resetEncoder();  // clears the signal history, keeps the settings
    EXPECT_EQ(setting(OPUS_GET_BITRATE_REQUEST), 24000);
    EXPECT_GE(codec.encode(toneFrame(0)).size(), 2u);
}

// Each shim function must send its own request with its argument and hand the
// library's result back.
TEST(OpusShim, ForwardsEachControlRequestAndItsResult) {
    int error = 0;
    // Created with another application than the codec uses, and with library defaults that differ
    // from the values set below, so a setter that did nothing would be noticed.
    OpusEncoder* encoder = opus_encoder_create(16000, 1, OPUS_APPLICATION_AUDIO, &error);
    ASSERT_EQ(error, OPUS_OK);
    struct Case {
        const char* name;
        int (*set)(OpusEncoder*, opus_int32);
        int getRequest;
        opus_int32 value;
    };
    const Case cases[] = {
        {"bitrate", opus_encoder_set_bitrate, OPUS_GET_BITRATE_REQUEST, 21000},
        {"complexity", opus_encoder_set_complexity, OPUS_GET_COMPLEXITY_REQUEST, 3},
        {"signal", opus_encoder_set_signal, OPUS_GET_SIGNAL_REQUEST, OPUS_SIGNAL_MUSIC},
        {"dtx", opus_encoder_set_dtx, OPUS_GET_DTX_REQUEST, 1},
        {"inband fec", opus_encoder_set_inband_fec, OPUS_GET_INBAND_FEC_REQUEST, 1},
        {"packet loss", opus_encoder_set_packet_loss_perc, OPUS_GET_PACKET_LOSS_PERC_REQUEST, 37},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.set(encoder, c.value), OPUS_OK) << c.name;
        // None of the values in the table is -1, so a read that fails cannot match by accident.
        opus_int32 read = -1;
        opus_encoder_ctl(encoder, c.getRequest, &read);
        EXPECT_EQ(read, c.value) << c.name;
    }
    // Just past the library's limits of 10 and 100. The error code must come back unchanged, which
    // a shim that always answered OPUS_OK would fail.
    EXPECT_EQ(opus_encoder_set_complexity(encoder, 11), OPUS_BAD_ARG);
    EXPECT_EQ(opus_encoder_set_packet_loss_perc(encoder, 101), OPUS_BAD_ARG);
    EXPECT_EQ(opus_encoder_reset_state(encoder), OPUS_OK);
    opus_encoder_destroy(encoder);

    OpusDecoder* decoder = opus_decoder_create(16000, 1, &error);
    ASSERT_EQ(error, OPUS_OK);
    EXPECT_EQ(opus_decoder_reset_state(decoder), OPUS_OK);
    opus_decoder_destroy(decoder);
}

TEST(OpusError, DescriptionsCarryTheirNumbersInDecimal) {
    // The numbers include a zero and one of six digits, which must appear without grouping
    // separators.
    const std::pair<OpusError, std::string> cases[] = {
        {OpusError::encoderCreateFailed(-1), "Opus encoder creation failed: -1"},
        {OpusError::decoderCreateFailed(-7), "Opus decoder creation failed: -7"},
        {OpusError::encodeFailed(-3), "Opus encode failed: -3"},
        {OpusError::decodeFailed(0), "Opus decode failed: 0"},
        {OpusError::invalidInputSize(640, 12), "Invalid input size: expected 640, got 12"},
        {OpusError::invalidPacketSize(123456), "Invalid Opus packet size: 123456 bytes (must be 2-4000)"},
        {OpusError::encoderNotInitialized(), "Opus encoder not initialized"},
        {OpusError::decoderNotInitialized(), "Opus decoder not initialized"},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(std::string(error.what()), text);
    EXPECT_EQ(OpusError::decodeFailed(-4).code(), -4);
}

// One codec shared by threads that encode and threads that decode at the same
// time: each handle's calls are serialised, and the two sides do not wait on
// each other's lock.
TEST(OpusCodec, EncodesAndDecodesFromManyThreadsAtOnce) {
    OpusCodec shared;
    OpusCodec sender;
    std::vector<std::vector<uint8_t>> packets;
    // Packets come from a separate codec, so what the decoding threads receive does not depend on
    // how the encoding threads interleave.
    for (int frame = 0; frame < 20; ++frame) packets.push_back(sender.encode(toneFrame(frame)));

    // Each thread increments only its own element, so the counters need no lock.
    std::vector<int> encoded(2), decoded(2);
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The index is captured by value because the loop changes it while threads run. Everything
        // else is captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            for (int frame = 0; frame < 20; ++frame)
                if (shared.encode(toneFrame(frame)).size() >= 2) ++encoded[size_t(t)];
            shared.setComplexity(5);
        });
        threads.emplace_back([&, t] {
            for (const auto& packet : packets)
                if (shared.decodeSamples(packet).size() == 320) ++decoded[size_t(t)];
            shared.decodePLC();
            // May fall between two decodes of the other thread, and the threads share one history.
            // That makes sample values unpredictable, so only frame sizes are counted.
            shared.resetDecoder();
        });
    }
    // Joining comes before the counters are read: it makes the threads' last writes visible here.
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(encoded, (std::vector<int>{20, 20}));
    EXPECT_EQ(decoded, (std::vector<int>{20, 20}));
}
