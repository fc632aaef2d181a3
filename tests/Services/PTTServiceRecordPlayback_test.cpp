// Playing stored call records through the real engine on a stepped virtual
// device in simulated time: long records come out whole, sample for sample;
// stopping empties the ring; damaged Opus records play what they can.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "PTTCodec/G711Codec.h"
#include "PTTInfra/Audio/AudioResampler.h"
#include "PTTInfra/Audio/MultibandAudioProcessor.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Services/PTTService.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::test;

namespace {

// Speech-like enough to keep every stage busy: two tones whose loudness
// wanders, never exactly silent.
std::vector<int16_t> voiceLike(size_t count, double rate) {
    std::vector<int16_t> pcm(count);
    for (size_t i = 0; i < count; ++i) {
        const double t = static_cast<double>(i) / rate;
        const double envelope = 0.55 + 0.45 * std::sin(2 * std::numbers::pi * 0.7 * t);
        const double v = envelope * (5000 * std::sin(2 * std::numbers::pi * 310 * t) +
                                     2500 * std::sin(2 * std::numbers::pi * 1270 * t)) +
                         300;
        pcm[i] = static_cast<int16_t>(std::lround(v));
    }
    return pcm;
}

Bytes opusRecordOf(const std::vector<int16_t>& pcm) {
    OpusCodec encoder(false);
    Bytes record;
    for (size_t at = 0; at + 320 <= pcm.size(); at += 320)
        appendArchivedFrame(record, AudioCodec::opus,
                            encoder.encode(std::span<const int16_t>(pcm).subspan(at, 320)));
    return record;
}

// What the engine's playback path and the speaker make of the PCM when it is handed over
// in chunks of `chunk` samples from a cleared ring: after a clear the stream
// fades in over 5 ms (240 samples) from its first sample at -30 dBFS or above.
std::vector<float> rendered(const std::vector<int16_t>& pcm, int rate, size_t chunk) {
    AudioResampler resampler;
    MultibandAudioProcessor processor(48000.0f);
    std::vector<float> out;
    size_t faded = 0;
    for (size_t at = 0; at < pcm.size(); at += chunk) {
        const auto part = std::span<const int16_t>(pcm).subspan(at, std::min(chunk, pcm.size() - at));
        auto block = rate == 16000 ? resampler.upsample16kTo48k(part) : resampler.upsample8kTo48k(part);
        for (float& v : block) v *= 1.0f / 32768.0f;
        for (float& v : block) {
            if (faded == 240) break;
            if (faded == 0 && std::abs(v) < 1.0f / 32) continue;
            v *= 0.5f - 0.5f * std::cos(std::numbers::pi_v<float> * static_cast<float>(faded++) / 240.0f);
        }
        processor.process(block);
        // The speaker clips at full scale.
        for (float& v : block) v = std::clamp(v, -1.0f, 1.0f);
        out.insert(out.end(), block.begin(), block.end());
    }
    return out;
}

class RecordPlaybackTest : public ::testing::Test {
protected:
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    VoiceStation station{rt};
    PTTService& service = *station.service;

    void SetUp() override {
        station.device->setInputSource(VirtualInputSource::silence());
        station.engine->start();
    }
    void TearDown() override { station.engine->stop(); }

    std::vector<float> playFor(Duration d) {
        std::vector<float> out;
        for (Duration done{}; done < d; done += 1s) {
            runAudioFor(rt, *station.device, std::min<Duration>(1s, d - done));
            const auto taken = station.device->takeCapturedOutput();
            out.insert(out.end(), taken.begin(), taken.end());
        }
        return out;
    }
};

}  // namespace

// A 30 s record is 15 times what the ring holds: the chunks wait for room
// instead of being refused, so the speaker plays the decoded record once,
// whole and in order, and nothing after it.
TEST_F(RecordPlaybackTest, ALongRecordPlaysEverySampleOnceInOrder) {
    struct Case {
        AudioCodec codec;
        Bytes record;
        std::vector<int16_t> decoded;
        int rate;
    };
    const auto g711Pcm = voiceLike(30 * 8000, 8000);
    const Bytes g711Record = G711Codec::encode(g711Pcm);
    const Bytes opusRecord = opusRecordOf(voiceLike(30 * 16000, 16000));
    std::vector<int16_t> opusDecoded;
    {
        OpusCodec decoder(true);
        for (const auto frame : archivedOpusFrames(opusRecord)) {
            const auto s = decoder.decodeSamples(frame);
            opusDecoded.insert(opusDecoded.end(), s.begin(), s.end());
        }
    }
    const std::vector<Case> cases{{AudioCodec::g711, g711Record, G711Codec::decode(g711Record), 8000},
                                  {AudioCodec::opus, opusRecord, opusDecoded, 16000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(rawValue(c.codec)));
        ASSERT_EQ(c.decoded.size(), static_cast<size_t>(30 * c.rate));
        service.playRecordAudio(c.record, c.codec);
        const auto out = playFor(33s);

        const auto expected = rendered(c.decoded, c.rate, static_cast<size_t>(c.rate / 2));
        ASSERT_EQ(expected.size(), c.decoded.size() * static_cast<size_t>(48000 / c.rate));
        // Silence while the ring prebuffers, then the record.
        const auto first = std::find_if(out.begin(), out.end(), [](float v) { return v != 0.0f; });
        ASSERT_NE(first, out.end());
        size_t start = static_cast<size_t>(first - out.begin());
        const auto expectedFirst = std::find_if(expected.begin(), expected.end(), [](float v) { return v != 0.0f; });
        start -= static_cast<size_t>(expectedFirst - expected.begin());
        ASSERT_GE(out.size(), start + expected.size());
        size_t mismatches = 0;
        for (size_t i = 0; i < expected.size(); ++i)
            if (std::abs(out[start + i] - expected[i]) > 1e-5f) ++mismatches;
        EXPECT_EQ(mismatches, 0u);
        const bool silentAfter =
            std::all_of(out.begin() + static_cast<std::ptrdiff_t>(start + expected.size()), out.end(),
                        [](float v) { return v == 0.0f; });
        EXPECT_TRUE(silentAfter);
        station.engine->clearPlayBuffer();
    }
}

// Stopping empties the ring at once: nothing more of the record is heard,
// and no chunk is written after the stop. A new record replaces the one
// playing.
TEST_F(RecordPlaybackTest, StoppingMidwayEmptiesTheRing) {
    const Bytes record = G711Codec::encode(voiceLike(30 * 8000, 8000));
    service.playRecordAudio(record, AudioCodec::g711);
    playFor(3s);
    EXPECT_GT(station.engine->playbackBufferedSamples(), 48000);
    service.stopRecordPlayback();
    EXPECT_EQ(station.engine->playbackBufferedSamples(), 0);
    const auto after = playFor(2s);
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
    EXPECT_EQ(station.engine->playbackBufferedSamples(), 0);

    // Replacing: the second record starts from an empty ring.
    service.playRecordAudio(record, AudioCodec::g711);
    playFor(1s);
    const Bytes shortRecord = G711Codec::encode(voiceLike(800, 8000));
    service.playRecordAudio(shortRecord, AudioCodec::g711);
    EXPECT_EQ(station.engine->playbackBufferedSamples(), 800 * 6);
    // Empty audio leaves the playback alone.
    service.playRecordAudio({}, AudioCodec::g711);
    EXPECT_EQ(station.engine->playbackBufferedSamples(), 800 * 6);
}

// Disconnecting ends a playback: with the engine stopped its chunks would
// wait for room forever, and the rest of the record would come out at the
// next connect.
TEST(RecordPlaybackOnALink, DisconnectingEndsThePlayback) {
    ScopedLogCapture logs;
    SimulatedRuntime rt;
    KZV21TestPeer peer;
    VoiceStation station{rt};
    station.device->setInputSource(VirtualInputSource::silence());
    connectStation(rt, station, peer, configFor(peer, "BG5ME", 1));
    auto& service = *station.service;

    service.playRecordAudio(G711Codec::encode(voiceLike(30 * 8000, 8000)), AudioCodec::g711);
    runAudioFor(rt, *station.device, 2s);
    ASSERT_GT(station.engine->playbackBufferedSamples(), 48000);
    service.disconnect();
    rt.runUntilIdle();
    EXPECT_EQ(station.engine->playbackBufferedSamples(), 0);
    rt.advance(5s);
    EXPECT_EQ(station.engine->playbackBufferedSamples(), 0);

    station.device->takeCapturedOutput();
    connectStation(rt, station, peer, configFor(peer, "BG5ME", 1));
    runAudioFor(rt, *station.device, 2s);
    const auto after = station.device->takeCapturedOutput();
    EXPECT_TRUE(std::all_of(after.begin(), after.end(), [](float v) { return v == 0.0f; }));
}

// A damaged Opus record plays the frames before the damage. A 1-byte frame
// (the sender's DTX in a pause) plays as 20 ms of concealment, silently; a
// frame that does not decode is concealed too, and told in one line for
// the whole record.
TEST_F(RecordPlaybackTest, ADamagedOpusRecordPlaysWhatItCan) {
    const Bytes good = opusRecordOf(voiceLike(4 * 320, 16000));
    const auto frames = archivedOpusFrames(good);
    ASSERT_EQ(frames.size(), 4u);
    const auto twoFrames = [&] {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(4 + frames[0].size() + frames[1].size()));
    };
    struct Case {
        const char* name;
        Bytes record;
        int framesPlayed;
        bool toldDamage = false;
    };
    std::vector<Case> cases;
    {
        Bytes r = twoFrames();
        r.insert(r.end(), {0, 0, 1, 2, 3});
        cases.push_back({"zero length", r, 2});
    }
    {
        Bytes r = twoFrames();
        r.insert(r.end(), {0xD1, 0x07});  // 2001
        r.insert(r.end(), 2001, 0x55);
        cases.push_back({"length over 2000", r, 2});
    }
    {
        Bytes r = twoFrames();
        r.insert(r.end(), {50, 0, 1, 2, 3});
        cases.push_back({"frame past the end", r, 2});
    }
    {
        Bytes r = twoFrames();
        r.push_back(7);
        cases.push_back({"one stray byte", r, 2});
    }
    {
        Bytes r = twoFrames();
        r.insert(r.end(), {1, 0, 0x08});
        appendArchivedFrame(r, AudioCodec::opus, frames[2]);
        cases.push_back({"1-byte frame", r, 4});
    }
    {
        Bytes r = twoFrames();
        for (int i = 0; i < 50; ++i) r.insert(r.end(), {1, 0, 0x08});
        appendArchivedFrame(r, AudioCodec::opus, frames[2]);
        cases.push_back({"a second of 1-byte frames", r, 53});
    }
    {
        Bytes r = twoFrames();
        for (int i = 0; i < 3; ++i) r.insert(r.end(), {2, 0, 0xFF, 0x00});
        appendArchivedFrame(r, AudioCodec::opus, frames[2]);
        cases.push_back({"2-byte frames that do not decode", r, 6, true});
    }
    cases.push_back({"nothing decodable", Bytes{0, 0}, 0});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        logs->clear();
        service.playRecordAudio(c.record, AudioCodec::opus);
        EXPECT_EQ(station.engine->playbackBufferedSamples(), c.framesPlayed * 320 * 3);
        EXPECT_EQ(logs->count("⚠️ Opus record playback: 3 of 6 frames did not decode and were concealed"),
                  c.toldDamage ? 1u : 0u);
        EXPECT_FALSE(logs->containsSubstring("Invalid Opus packet"));
        service.stopRecordPlayback();
    }
}

TEST(RecordPlayerSplit, FramesEndAtTheFirstDamagedPrefix) {
    const Bytes record{3, 0, 1, 2, 3, 1, 0, 9, 0, 0, 5};
    const auto split = RecordPlayer::splitOpusRecord(record);
    ASSERT_EQ(split.frames.size(), 2u);
    EXPECT_EQ(split.frames[0].size(), 3u);
    EXPECT_EQ(split.frames[1].size(), 1u);
    EXPECT_FALSE(split.complete);
    EXPECT_TRUE(RecordPlayer::splitOpusRecord(Bytes{2, 0, 1, 2}).complete);
    EXPECT_TRUE(RecordPlayer::splitOpusRecord(Bytes{}).frames.empty());
}
