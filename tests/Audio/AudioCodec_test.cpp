/*
 * Pins the numbers and names of each codec, the parsing of its raw name and its JSON form, so that
 * a change to the codec table shows up here. The raw name ties the tests together: the text that
 * is looked up is also the JSON value.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "PTTInfra/Audio/AudioCodec.h"

using namespace ptt;
using nlohmann::json;

TEST(AudioCodec, TableNumbers) {
    EXPECT_EQ(rawValue(AudioCodec::g711), "g711");
    EXPECT_EQ(displayName(AudioCodec::g711), "G.711");
    EXPECT_EQ(sampleRate(AudioCodec::g711), 8000);
    // Frame size, rate and duration hang together: 160 samples at 8000 Hz last 20 ms, as do 320 at
    // 16000 Hz.
    EXPECT_EQ(frameSize(AudioCodec::g711), 160);
    EXPECT_EQ(frameDurationMs(AudioCodec::g711), 20);
    EXPECT_EQ(packetType(AudioCodec::g711), 1);
    EXPECT_FALSE(isExperimental(AudioCodec::g711));

    EXPECT_EQ(rawValue(AudioCodec::opus), "opus");
    EXPECT_EQ(displayName(AudioCodec::opus), "Opus (实验)");
    EXPECT_EQ(sampleRate(AudioCodec::opus), 16000);
    EXPECT_EQ(frameSize(AudioCodec::opus), 320);
    EXPECT_EQ(frameDurationMs(AudioCodec::opus), 20);
    EXPECT_EQ(packetType(AudioCodec::opus), 8);
    EXPECT_TRUE(isExperimental(AudioCodec::opus));

    ASSERT_EQ(audio_codec::allCases.size(), 2u);
    EXPECT_EQ(audio_codec::allCases[0], AudioCodec::g711);
    EXPECT_EQ(audio_codec::defaultCodec, AudioCodec::g711);
}

TEST(AudioCodec, ParsesExactlyTheTwoRawValues) {
    EXPECT_EQ(audio_codec::fromRawValue("g711"), AudioCodec::g711);
    EXPECT_EQ(audio_codec::fromRawValue("opus"), AudioCodec::opus);
    for (const char* bad : {"G711", "OPUS", "", "g711 ", "pcma"}) {
        EXPECT_FALSE(audio_codec::fromRawValue(bad)) << bad;
    }
}

TEST(AudioCodec, JsonIsABareStringAndRejectsAnythingElse) {
    EXPECT_EQ(json(AudioCodec::opus).dump(), "\"opus\"");
    EXPECT_EQ(json::parse("\"g711\"").get<AudioCodec>(), AudioCodec::g711);
    // The first two are JSON strings and must fail on their value; the others are not strings at
    // all.
    for (const char* bad : {"\"Opus\"", "\"\"", "1", "null", "{\"codec\":\"opus\"}"}) {
        EXPECT_THROW(json::parse(bad).get<AudioCodec>(), json::exception) << bad;
    }
}
