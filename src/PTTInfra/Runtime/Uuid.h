#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace ptt {

// A random (version 4) UUID. Its text form is canonical upper-case
// ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"), the form stored in every file.
class Uuid {
public:
    Uuid() = default;  // all zero
    static Uuid random();
    // Accepts the canonical 36-character form in either case.
    static std::optional<Uuid> parse(std::string_view text);

    std::string toString() const;
    const std::array<uint8_t, 16>& bytes() const noexcept { return bytes_; }
    bool operator==(const Uuid&) const = default;

private:
    std::array<uint8_t, 16> bytes_{};
};

}  // namespace ptt
