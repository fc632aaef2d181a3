#pragma once

// The screens' shared style choices, stored by the settings screens as their
// raw texts, and colours from hexadecimal texts.

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace ptt {

enum class VoiceUIStyle { classic, radio, yaesu };
enum class SpectrumStyle { classic, standard, textTop, symmetric, wideBar, compact };
enum class PTTEffectType { ripple, dotMatrix, spectrum, particle, glowPulse };
enum class ConferenceUITheme { radio, modern, military, retro };

// Every case in declaration order; the raw value is the case name.
template <class E>
struct AppearanceCases;

template <>
struct AppearanceCases<VoiceUIStyle> {
    static constexpr std::array<std::pair<VoiceUIStyle, std::string_view>, 3> all{
        {{VoiceUIStyle::classic, "classic"}, {VoiceUIStyle::radio, "radio"}, {VoiceUIStyle::yaesu, "yaesu"}}};
};
template <>
struct AppearanceCases<SpectrumStyle> {
    static constexpr std::array<std::pair<SpectrumStyle, std::string_view>, 6> all{
        {{SpectrumStyle::classic, "classic"},
         {SpectrumStyle::standard, "standard"},
         {SpectrumStyle::textTop, "textTop"},
         {SpectrumStyle::symmetric, "symmetric"},
         {SpectrumStyle::wideBar, "wideBar"},
         {SpectrumStyle::compact, "compact"}}};
};
template <>
struct AppearanceCases<PTTEffectType> {
    static constexpr std::array<std::pair<PTTEffectType, std::string_view>, 5> all{
        {{PTTEffectType::ripple, "ripple"},
         {PTTEffectType::dotMatrix, "dotMatrix"},
         {PTTEffectType::spectrum, "spectrum"},
         {PTTEffectType::particle, "particle"},
         {PTTEffectType::glowPulse, "glowPulse"}}};
};
template <>
struct AppearanceCases<ConferenceUITheme> {
    static constexpr std::array<std::pair<ConferenceUITheme, std::string_view>, 4> all{
        {{ConferenceUITheme::radio, "radio"},
         {ConferenceUITheme::modern, "modern"},
         {ConferenceUITheme::military, "military"},
         {ConferenceUITheme::retro, "retro"}}};
};

template <class E>
constexpr std::string_view rawValue(E value) noexcept {
    for (const auto& [c, raw] : AppearanceCases<E>::all)
        if (c == value) return raw;
    return {};
}

// The case whose raw value equals `raw` exactly (case-sensitive), or none.
template <class E>
constexpr std::optional<E> fromRawValue(std::string_view raw) noexcept {
    for (const auto& [c, name] : AppearanceCases<E>::all)
        if (name == raw) return c;
    return std::nullopt;
}

// The default of each choice's readers (stored under the keys of the app's
// table of stored keys, Settings/StoredKeys.h, with the same defaults).
inline constexpr VoiceUIStyle kDefaultVoiceUIStyle = VoiceUIStyle::radio;
inline constexpr SpectrumStyle kDefaultSpectrumStyle = SpectrumStyle::symmetric;
inline constexpr PTTEffectType kDefaultEffectType = PTTEffectType::ripple;
inline constexpr ConferenceUITheme kDefaultConferenceTheme = ConferenceUITheme::radio;

struct Rgba {
    uint8_t red = 0;
    uint8_t green = 0;
    uint8_t blue = 0;
    uint8_t alpha = 255;
    bool operator==(const Rgba&) const = default;
};

// A colour from "RGB", "RRGGBB" or "AARRGGBB" hexadecimal text. Characters
// other than letters and digits are trimmed from both ends; the hexadecimal
// value is read from the start of the rest (an optional 0x prefix, then up to
// the first non-digit); the count of characters left decides the form. Any
// other count is opaque black. Never fails.
Rgba colorFromHex(const QString& hex);

}  // namespace ptt
