/*
 * Translates the symbol names the screens use into text that draws as an icon. A name is looked up
 * in one constant table, and its code point comes back as a one-character QString. That text shows
 * the intended picture only when it is drawn in the Material Icons font, because the code points
 * lie in Unicode's private use area and have no meaning of their own elsewhere. The table is never
 * changed after it is set up, so lookups do not depend on each other.
 */
#include "Veltrano/Screens/Symbols.h"

#include <utility>

namespace ptt::screens {

// Only a whole name matches: there is no step from "x.fill" back to "x", so each variant in use
// needs its own entry. Variants may differ, as "star" (0xE83A) and "star.fill" (0xE838) do, or
// share a glyph, as "cpu" and "cpu.fill" (both 0xE322) do. A glyph therefore cannot be turned back
// into one name. A new entry's code point has to exist in the font release named below, or the
// icon will not draw.
QString glyphFor(const QString& symbolName) {
    // Nearest Material Icons glyph (codepoints of the Debian font's release).
    static const std::pair<const char*, char32_t> kGlyphs[] = {
        {"headphones", 0xF01F},                          // headphones
        {"person.3.fill", 0xF233},                       // groups
        {"location.fill", 0xE0C8},                       // location_on
        {"gearshape.fill", 0xE8B8},                      // settings
        {"globe.asia.australia.fill", 0xE80B},           // public
        {"chevron.down", 0xE5CF},                        // expand_more
        {"chevron.right", 0xE5CC},                       // chevron_right
        {"chevron.backward", 0xE5CB},                    // chevron_left
        {"chevron.left", 0xE5CB},                        // chevron_left
        {"chevron.up", 0xE5CE},                          // expand_less
        {"exclamationmark.triangle.fill", 0xE002},       // warning
        {"slider.horizontal.3", 0xE429},                 // tune
        {"delete.left", 0xE14A},                         // backspace
        {"server.rack", 0xE875},                         // dns
        {"person.fill", 0xE7FD},                         // person
        {"lock.fill", 0xE897},                           // lock
        {"eye", 0xE8F4},                                 // visibility
        {"eye.slash", 0xE8F5},                           // visibility_off
        {"checkmark.circle.fill", 0xE86C},               // check_circle
        {"circle", 0xE836},                              // radio_button_unchecked
        {"exclamationmark.circle.fill", 0xE000},         // error
        {"xmark.circle.fill", 0xE5C9},                   // cancel
        {"antenna.radiowaves.left.and.right", 0xEBBA},   // cell_tower
        {"star.fill", 0xE838},                           // star
        {"plus.circle.fill", 0xE147},                    // add_circle
        {"arrow.clockwise", 0xE5D5},                     // refresh
        {"arrow.triangle.2.circlepath", 0xE627},         // sync
        {"person.2.fill", 0xE7FB},                       // people
        {"speaker.slash.fill", 0xE04F},                  // volume_off
        {"speaker.wave.1.fill", 0xE04E},                 // volume_mute
        {"speaker.wave.2.fill", 0xE04D},                 // volume_down
        {"speaker.wave.3.fill", 0xE050},                 // volume_up
        {"mic.fill", 0xE029},                            // mic
        {"mic.slash.fill", 0xE02B},                      // mic_off
        {"play.fill", 0xE037},                           // play_arrow
        {"stop.fill", 0xE047},                           // stop
        {"text.bubble.fill", 0xE0CA},                    // chat_bubble
        {"paperplane.fill", 0xE163},                     // send
        {"arrow.up.circle.fill", 0xF182},                // arrow_circle_up
        {"doc.on.doc", 0xE14D},                          // content_copy
        {"checkmark", 0xE5CA},                           // check
        // The map tab.
        {"magnifyingglass", 0xE8B6},                     // search
        {"star", 0xE83A},                                // star_border
        {"location", 0xE55C},                            // my_location
        {"gearshape", 0xE8B8},                           // settings
        {"map", 0xE55B},                                 // map
        {"globe.asia.australia", 0xE80B},                // public
        {"square.stack.3d.up", 0xE53B},                  // layers
        {"location.north.fill", 0xE55D},                 // navigation
        {"arrow.triangle.turn.up.right.diamond.fill", 0xE52E},  // directions
        {"line.3.crossed.swirl.circle", 0xE922},         // timeline
        {"line.3.crossed.swirl.circle.fill", 0xE922},    // timeline
        {"mappin.and.ellipse", 0xE55E},                  // pin_drop (place would repeat location_on)
        {"clock", 0xE8B5},                               // schedule
        {"exclamationmark.triangle", 0xE002},            // warning
        {"wifi", 0xE63E},                                // wifi
        {"waveform", 0xE1B8},                            // graphic_eq
        {"bell.fill", 0xE7F4},                           // notifications
        {"arrow.clockwise.circle.fill", 0xE863},         // autorenew
        {"antenna.radiowaves.left.and.right.circle.fill", 0xEBBA},  // cell_tower
        {"iphone.gen3", 0xE32C},                         // smartphone
        {"exclamationmark.shield.fill", 0xE32A},         // security
        {"shield.fill", 0xE8E8},                         // verified_user
        {"questionmark.circle", 0xE8FD},                 // help_outline
        {"info.circle", 0xE88E},                         // info
        {"doc.text", 0xE873},                            // description
        {"pencil", 0xE3C9},                              // edit
        {"person.3", 0xE7FC},                            // people_outline
        {"person", 0xE7FF},                              // person_outline
        {"person.badge.shield.checkmark.fill", 0xEF3D},  // admin_panel_settings
        {"person.crop.circle.badge.questionmark", 0xE94C},  // contact_support
        {"clock.fill", 0xE924},                          // watch_later
        {"checkmark.circle", 0xE92D},                    // check_circle_outline
        {"photo", 0xE410},                               // photo
        {"plus", 0xE145},                                // add
        {"magnifyingglass", 0xE8B6},                     // search
        {"trash", 0xE872},                               // delete
        {"trash.fill", 0xE872},                          // delete
        {"terminal.fill", 0xE86F},                       // code
        {"arrow.right", 0xE5C8},                         // arrow_forward
        {"arrow.left.arrow.right", 0xE8D4},              // swap_horiz
        {"point.3.connected.trianglepath.dotted", 0xE80D},  // share
        {"cable.connector", 0xE157},                     // link
        {"waveform.and.magnifyingglass", 0xE1B8},        // graphic_eq
        {"car.fill", 0xE531},                            // directions_car
        {"car.rear.road.lane", 0xE531},                  // directions_car
        {"person.wave.2.fill", 0xE91F},                  // record_voice_over
        {"person.3.sequence", 0xE7EF},                   // group
        {"ellipsis.circle", 0xE5D3},                     // more_horiz
        {"desktopcomputer", 0xE30C},                     // desktop_windows
        {"iphone", 0xE325},                              // phone_iphone
        {"candybarphone", 0xE324},                       // phone_android
        {"cpu", 0xE322},                                 // memory
        {"cpu.fill", 0xE322},                            // memory
        {"radio", 0xE03E},                               // radio
        {"radio.fill", 0xE03E},                          // radio
        {"dot.radiowaves.right", 0xE1E2},                // wifi_tethering
        {"waveform.badge.mic", 0xE029},                  // mic
        {"message.fill", 0xE0C9},                        // message
        {"cross.circle.fill", 0xE548},                   // local_hospital
    };
    // Walks the table from the top and stops at the first match, so entries need no sorting and a
    // new one can go anywhere. When a name is listed twice, the upper entry decides:
    // "magnifyingglass" appears twice with the same 0xE8B6, so either gives the same icon, but
    // changing only the lower one would have no effect. An unknown name costs a walk through the
    // whole table.
    for (const auto& [name, codepoint] : kGlyphs) {
        // QLatin1String wraps the table's characters without copying them, so the walk builds no
        // QString for each entry. It reads one byte as one character, which suits the plain ASCII
        // names here. The comparison is case-sensitive: "Star" does not find "star".
        if (symbolName == QLatin1String(name)) {
            // fromUcs4 takes a pointer and a length, hence an array of one. It needs no
            // terminating zero because the length is passed.
            const char32_t cp[] = {codepoint};
            // Converts to UTF-16. "eye" gives 0xE8F4, a string of size 1, as do the other entries,
            // since their code points all lie below 0x10000. A larger code point would also work
            // here but come out as a surrogate pair of size 2.
            return QString::fromUcs4(cp, 1);
        }
    }
    // A name that is not in the table gives an empty string, not a substitute icon. Every entry
    // yields a character, so a caller can tell a missing symbol by isEmpty().
    return {};
}

}  // namespace ptt::screens
