#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ptt {

using Bytes = std::vector<uint8_t>;

// Standard Base64 (RFC 4648 alphabet) with padding, the form binary data
// takes in stored JSON.
std::string base64Encode(const uint8_t* data, size_t size);
inline std::string base64Encode(const Bytes& data) { return base64Encode(data.data(), data.size()); }

// Strict: rejects characters outside the alphabet, missing or misplaced
// padding; the unused bits before padding are ignored, as standard decoders do.
std::optional<Bytes> base64Decode(std::string_view text);

}  // namespace ptt
