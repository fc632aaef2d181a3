#pragma once

// Names and texts from outside the app (a call sign, a group's, device's,
// user's, node's, talk group's, radio's or server's name, a station's text)
// as the screens show them. (Qt side, Qt Core alone: the status-card program
// shows names with the same rule without linking the app.)
//
// A name picks a station or a group out of others that look alike, so what
// it holds must show where it is. A character that draws nothing or moves
// others (a control, a direction character, a zero-width space or joiner,
// a word joiner, a byte-order mark, a soft hyphen, a tag character, a
// variation selector out of place, a filler) shows as a mark naming it,
// "❰U+200B❱", in its place: "第二组" and "第二组" U+200B are told apart, and
// so are two odd names (one mark for all, U+FFFD, would make them alike).
// The mark's brackets are the heavy angle ornaments (U+2770, U+2771): at
// the screens' sizes the mathematical angle brackets drew like parentheses,
// and a name holding "(U+200B)" would have read like a marked one; the
// lenticular and CJK angle brackets are common in Chinese names. Every
// ornamental bracket (U+2768-U+2775) in a name is itself shown as a mark:
// the heavy angle quotation marks (U+276E, U+276F) draw as the mark's own
// brackets do, and the medium, curly, shell and parenthesis ornaments
// nearly so, so a name could draw "❮U+200B❯" and read as marked; every
// other character draws far from them (tests/Screens/DrawnNames_test
// compares each one the fonts draw; the app's fixed-width lines take the
// CJK monospace family, which leaves the brackets to the sans font, since
// DejaVu Sans Mono's own draw like braces). So no name's own characters
// draw a mark, and a shown name reads back to one name only.
//
// Kept as they are, because a script or an emoji needs them and they
// change what is drawn:
// - a zero-width joiner that joins two pictographs into one emoji;
// - VS15/VS16 after a pictograph, and VS16 in a keycap (digit, VS16,
//   U+20E3);
// - the tag sequences of the three flags that are drawn from tags
//   (England, Scotland, Wales);
// - a zero-width non-joiner or joiner between two letters of one script
//   where it changes how they join: beside a virama (Devanagari and the
//   other Indic scripts), or between letters of a joining script (Arabic,
//   Persian, Syriac, ...) where it breaks a join that would be made (ZWNJ)
//   or makes one that would not (ZWJ).
// Everything else (letters, marks, spaces, emoji, U+FFFD) shows as it is.
//
// Shown, never stored: what is kept, looked up or sent back is the name as
// it came.

#include <QByteArrayView>
#include <QJsonDocument>
#include <QString>

#include <string_view>

namespace ptt {

// UTF-8 from outside with every character it holds: a leading U+FEFF stays
// (QString::fromUtf8 takes it for a byte-order mark and drops it, so a name
// or a text starting with one would show without it). Bytes that are not
// UTF-8 become U+FFFD, as with fromUtf8.
QString peerTextFromUtf8(std::string_view utf8);

// JSON from outside (the platform's replies, the bridge's and the radio's
// messages, the card program's lines, and the app's stores of any of them)
// read with every character its strings hold. Qt's reader drops a U+FEFF
// that starts a string when it is written as it is (the bytes EF BB BF,
// taken for a byte-order mark), though it keeps one written "\uFEFF"; Qt's
// writer writes it as it is, so even the app's own stores lost it. Here
// every U+FEFF is read as the escape; one before the document is still a
// byte-order mark and skipped.
QJsonDocument peerJsonFromUtf8(QByteArrayView json, QJsonParseError* error = nullptr);

// The mark shown for `c`: "❰U+" hex "❱", at least four digits.
QString oddCharacterMark(char32_t c);

// `name` with every odd character above shown as its mark; a name is one
// line, so tab and line breaks are marked too.
QString visiblePeerName(const QString& name);

// `text` with every odd character shown as its mark, but tab and the line
// breaks (which a text lays out) kept. Direction marks (LRM, RLM, ALM) are
// marked here too: within one line of letters they draw nothing, so a link
// or a call sign holding one would pass for another.
QString visiblePeerText(const QString& text);

// `text` as a run that cannot move what the app sets beside it: without
// explicit direction characters, isolated (FSI ... PDI) when it holds a
// right-to-left letter or an Arabic digit. A text of left-to-right letters,
// digits and punctuation lays out the same either way and is left as it is.
QString isolatedPeerText(const QString& text);

// A name from outside as every screen shows it: visiblePeerName, isolated
// as above. The one function for names wherever they are shown.
QString shownPeerName(const QString& name);

// A station's "CALL-SSID" as shown: the call sign as shownPeerName shows
// it, then the hyphen and the SSID outside its run (a right-to-left call
// sign never puts the SSID before it); a key without a number after its
// last hyphen is shown as a name.
QString shownStationKey(const QString& key);

}  // namespace ptt
