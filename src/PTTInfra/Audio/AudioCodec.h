#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace ptt {

// The two voice codecs and the numbers every user of a codec needs.
enum class AudioCodec { g711, opus };

struct AudioCodecInfo {
    std::string_view rawValue;
    std::string_view displayName;
    int sampleRate;        // Hz
    int frameSize;         // samples in one 20 ms frame
    int frameDurationMs;
    uint8_t packetType;    // KZV21 packet type carrying the payload
    bool isExperimental;
};

namespace audio_codec {

inline constexpr std::array<AudioCodec, 2> allCases{AudioCodec::g711, AudioCodec::opus};
inline constexpr AudioCodec defaultCodec = AudioCodec::g711;

inline constexpr AudioCodecInfo kInfo[] = {
    {"g711", "G.711", 8000, 160, 20, 1, false},
    {"opus", "Opus (实验)", 16000, 320, 20, 8, true},
};

constexpr const AudioCodecInfo& info(AudioCodec c) noexcept { return kInfo[c == AudioCodec::opus ? 1 : 0]; }

// Exact, case-sensitive match of the raw value.
constexpr std::optional<AudioCodec> fromRawValue(std::string_view raw) noexcept {
    for (auto c : allCases)
        if (info(c).rawValue == raw) return c;
    return std::nullopt;
}

}  // namespace audio_codec

constexpr std::string_view rawValue(AudioCodec c) noexcept { return audio_codec::info(c).rawValue; }
constexpr std::string_view displayName(AudioCodec c) noexcept { return audio_codec::info(c).displayName; }
constexpr int sampleRate(AudioCodec c) noexcept { return audio_codec::info(c).sampleRate; }
constexpr int frameSize(AudioCodec c) noexcept { return audio_codec::info(c).frameSize; }
constexpr int frameDurationMs(AudioCodec c) noexcept { return audio_codec::info(c).frameDurationMs; }
constexpr uint8_t packetType(AudioCodec c) noexcept { return audio_codec::info(c).packetType; }
constexpr bool isExperimental(AudioCodec c) noexcept { return audio_codec::info(c).isExperimental; }

// JSON: the raw value as a bare string. Decoding any other value (or a
// non-string) throws nlohmann::json::exception, which fails the enclosing
// record.
void to_json(nlohmann::json& j, AudioCodec c);
void from_json(const nlohmann::json& j, AudioCodec& c);

}  // namespace ptt
