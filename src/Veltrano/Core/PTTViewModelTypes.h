#pragma once

#include <QString>

#include <array>
#include <optional>
#include <stdexcept>
#include <string_view>

namespace ptt {

// How the conference talk button works: press and hold, or tap on and off.
enum class PTTMode { holdToTalk, toggleToTalk };

namespace ptt_mode {
inline constexpr std::array<PTTMode, 2> allCases{PTTMode::holdToTalk, PTTMode::toggleToTalk};
constexpr std::string_view rawValue(PTTMode m) noexcept {
    return m == PTTMode::holdToTalk ? "hold" : "toggle";
}
QString displayName(PTTMode m);
constexpr std::optional<PTTMode> fromRawValue(std::string_view raw) noexcept {
    if (raw == "hold") return PTTMode::holdToTalk;
    if (raw == "toggle") return PTTMode::toggleToTalk;
    return std::nullopt;
}
}  // namespace ptt_mode

// Failures of the view model's own operations; what() is the text shown.
class PTTViewModelError : public std::runtime_error {
public:
    enum class Kind { notLoggedIn, joinGroupFailed };

    explicit PTTViewModelError(Kind kind);
    Kind kind() const noexcept { return kind_; }
    QString errorDescription() const { return QString::fromUtf8(what()); }
    bool operator==(const PTTViewModelError& other) const noexcept { return kind_ == other.kind_; }

private:
    Kind kind_;
};

}  // namespace ptt
