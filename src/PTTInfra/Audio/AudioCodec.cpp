/*
 * Stores a codec in JSON as its raw string and reads it back, throwing on anything unknown.
 */
#include "AudioCodec.h"

#include <nlohmann/json.hpp>
#include <string>

namespace ptt {

void to_json(nlohmann::json& j, AudioCodec c) { j = std::string(rawValue(c)); }

void from_json(const nlohmann::json& j, AudioCodec& c) {
    if (!j.is_string()) {
        throw nlohmann::json::type_error::create(302, "codec must be a string, not " + std::string(j.type_name()), &j);
    }
    const auto& text = j.get_ref<const std::string&>();
    const auto parsed = audio_codec::fromRawValue(text);
    // Thrown before the assignment, so c keeps its old value on failure.
    if (!parsed) throw nlohmann::json::other_error::create(501, "unknown codec \"" + text + "\"", &j);
    c = *parsed;
}

}  // namespace ptt
