#pragma once

// Every key the app stores, in one table: the user-defaults keys (one ini
// file, UserDefaults) and the keychain items (SecretStore), each with its
// type and the value its readers fall back to while nothing is stored.
// Readers and writers name a key only through this table, so a key is
// spelt once and a newcomer sees everything the app keeps in one place.
//
// The DMR bridge keeps its record in this store too; its three names belong
// to the record's stored form (DMRBridgeConfig) and are listed here.

#include <QString>

#include <array>
#include <cstdint>

#include "PTTInfra/Models/DMRBridgeConfig.h"

namespace ptt {

enum class StoredIn { defaults, keychain };
enum class StoredType { text, integer, number, flag, textList, json, secret };

struct StoredKey {
    const char* name;
    StoredIn store;
    StoredType type;
    // The value readers use while nothing is stored (the one of `type`).
    const char* text = "";
    int64_t integer = 0;
    double number = 0;
    bool flag = false;

    QString key() const { return QString::fromLatin1(name); }
    operator QString() const { return key(); }  // NOLINT: a key reads as its name
    QString textDefault() const { return QString::fromLatin1(text); }
};

namespace stored {

// Session and login.
inline constexpr StoredKey serverUrl{"ptt_server_url", StoredIn::defaults, StoredType::text, "https://"};
inline constexpr StoredKey host{"ptt_host", StoredIn::defaults, StoredType::text, "ptt.veltrano.example"};
inline constexpr StoredKey port{"ptt_port", StoredIn::defaults, StoredType::integer, "", 60050};
inline constexpr StoredKey rememberMe{"ptt_remember_me", StoredIn::defaults, StoredType::flag};
inline constexpr StoredKey username{"ptt_username", StoredIn::defaults, StoredType::text};
// The remembered password lives in the keychain under this name; an older
// build kept it in the settings file under the same key, which is removed
// whenever it is seen.
inline constexpr StoredKey password{"ptt_password", StoredIn::keychain, StoredType::secret};
inline constexpr StoredKey callSign{"ptt_callsign", StoredIn::defaults, StoredType::text};
inline constexpr StoredKey ssid{"ptt_ssid", StoredIn::defaults, StoredType::integer, "", 106};
inline constexpr StoredKey agreedToTerms{"ptt_agreed_to_terms", StoredIn::defaults, StoredType::flag};

// Talk and volume.
inline constexpr StoredKey mode{"ptt_mode", StoredIn::defaults, StoredType::text, "toggle"};
inline constexpr StoredKey micVolume{"ptt_mic_volume", StoredIn::defaults, StoredType::number, "", 0, 1.0};
inline constexpr StoredKey fullDuplex{"ptt_full_duplex", StoredIn::defaults, StoredType::flag, "", 0, 0, true};
inline constexpr StoredKey speechRecognition{"ptt_speech_recognition", StoredIn::defaults, StoredType::flag};
inline constexpr StoredKey txCodec{"ptt_tx_codec", StoredIn::defaults, StoredType::text, "g711"};

// Groups and texts.
inline constexpr StoredKey currentGroupId{"ptt_current_group_id", StoredIn::defaults, StoredType::integer};
inline constexpr StoredKey currentGroupName{"ptt_current_group_name", StoredIn::defaults, StoredType::text};
inline constexpr StoredKey blockedCallsigns{"ptt_blocked_callsigns", StoredIn::defaults, StoredType::textList};

// Appearance.
inline constexpr StoredKey voiceUIStyle{"ptt_voice_ui_style", StoredIn::defaults, StoredType::text, "radio"};
inline constexpr StoredKey spectrumStyle{"ptt_spectrum_style", StoredIn::defaults, StoredType::text, "symmetric"};
inline constexpr StoredKey effectType{"ptt_effect_type", StoredIn::defaults, StoredType::text, "ripple"};
inline constexpr StoredKey conferenceTheme{"conference_ui_theme", StoredIn::defaults, StoredType::text, "radio"};

// The map tab: its favourite stations, the tile sources (standard, and the
// satellite and hybrid layers, which have none until the user sets one) and
// the directions address ("" for any: none).
inline constexpr StoredKey locationFavorites{"location_favorites", StoredIn::defaults, StoredType::textList};
inline constexpr StoredKey mapTileUrl{"map_tile_url", StoredIn::defaults, StoredType::text,
                                      "https://tile.openstreetmap.org/{z}/{x}/{y}.png"};
inline constexpr StoredKey mapSatelliteTileUrl{"map_satellite_tile_url", StoredIn::defaults, StoredType::text, ""};
inline constexpr StoredKey mapHybridTileUrl{"map_hybrid_tile_url", StoredIn::defaults, StoredType::text, ""};
inline constexpr StoredKey mapDirectionsUrl{"map_directions_url", StoredIn::defaults, StoredType::text,
                                            "https://maps.google.com"};

// Position sharing and the map's display (LocationService).
inline constexpr StoredKey locationShareEnabled{"location_share_enabled", StoredIn::defaults, StoredType::flag,
                                                "", 0, 0, true};
inline constexpr StoredKey trackLocalRecording{"track_local_recording", StoredIn::defaults, StoredType::flag,
                                               "", 0, 0, true};
inline constexpr StoredKey locationShowDistance{"location_show_distance", StoredIn::defaults, StoredType::flag,
                                                "", 0, 0, true};
inline constexpr StoredKey locationFilterMinutes{"location_filter_minutes", StoredIn::defaults, StoredType::integer,
                                                 "", 5};
inline constexpr StoredKey locationMapType{"location_map_type", StoredIn::defaults, StoredType::text, "standard"};

// The radio panel's favourites: a JSON array of {id, label, freqHz, mode}.
inline constexpr StoredKey yaesuFavorites{"yaesu_favorites_v1", StoredIn::defaults, StoredType::json};

// The DMR bridge.
inline constexpr StoredKey dmrBridgeConfig{DMRBridgeConfig::settingsKeyName, StoredIn::defaults, StoredType::json};
inline constexpr StoredKey dmrPassword{DMRBridgeConfig::passwordKeyName, StoredIn::keychain, StoredType::secret};
inline constexpr StoredKey dmrDeviceToken{DMRBridgeConfig::deviceTokenKeyName, StoredIn::keychain,
                                          StoredType::secret};

inline constexpr std::array all = {
    serverUrl,      host,          port,         rememberMe,       username,         password,
    callSign,       ssid,          agreedToTerms, mode,            micVolume,        fullDuplex,
    speechRecognition, txCodec,    currentGroupId, currentGroupName, blockedCallsigns, voiceUIStyle,
    spectrumStyle,  effectType,    conferenceTheme, dmrBridgeConfig, dmrPassword,     dmrDeviceToken,
    locationFavorites, mapTileUrl, mapSatelliteTileUrl, mapHybridTileUrl, mapDirectionsUrl,
    locationShareEnabled, trackLocalRecording, locationShowDistance, locationFilterMinutes, locationMapType,
    yaesuFavorites,
};

}  // namespace stored
}  // namespace ptt
