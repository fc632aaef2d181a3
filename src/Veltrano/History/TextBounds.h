#pragma once

// How much of a text the app keeps and shows. A station may send a text of
// a whole datagram (some 65 kB) or of thousands of lines; what is kept is
// cut where it enters the app, and what a row shows is a few lines of it.
//
// Lengths are in UTF-16 code units, the unit of a text field's length.
// Cuts fall between whole characters (grapheme clusters), so neither a
// surrogate pair nor a letter with its accents nor an emoji sequence is
// split.

#include <QString>

#include <string>

#include "PTTInfra/Network/ShownPeerText.h"

namespace ptt {

// The longest received text kept, the cut mark included: a page or two for
// a person, far above any radio-control or position text (a few hundred).
inline constexpr qsizetype kReceivedTextMaxLength = 2000;

// What a text cut on receipt ends with, as kept.
QString receivedTextCutMark();

// The cut mark as the screens show it: its characters joined by WORD JOINER
// (U+2060), so a line is never broken inside it.
QString shownCutMark();

// A received text (well-formed UTF-8) as the app keeps it: unchanged within
// kReceivedTextMaxLength, otherwise cut at a character boundary so that it
// fits with the cut mark appended. `cut` tells which.
std::string boundReceivedText(std::string utf8, bool* cut = nullptr);

// What a row shows of a text.
struct RowText {
    QString text;
    bool cut = false;  // something was left out ("…" ends the text)
};

// Line breaks of every kind (CR LF, LF, CR, VT, FF, NEL, U+2028, U+2029).
bool isLineBreak(QChar c);

// The first `maxLines` lines, each break made a "\n", at most `maxLength`
// code units in all; "…" appended when anything was left out.
RowText rowLines(const QString& content, int maxLines, qsizetype maxLength);

// One line: every run of line breaks becomes one space; at most `maxLength`
// code units; "…" appended when anything was left out.
RowText rowSingleLine(const QString& content, qsizetype maxLength);

// ---- a text from outside beside the app's own words
//
// A text of another station may be written right to left. Set in one line
// with the app's words (the cut mark, "…", a hyphen and an SSID, "v"), its
// direction would carry them along: the mark shown at the line's start, an
// SSID before the call sign. Where the app composes such a text with its
// words, the text is an isolated run (isolatedPeerText): it reads in its
// own direction within the run, and the run stands where the app puts it.
// What the text holds that draws nothing or moves others shows as a mark
// where it is (visiblePeerText), direction characters included (a store
// written before they were taken out on receipt, the operator's own texts).
// Names: shownPeerName (PTTInfra/Network/ShownPeerText.h).

// A kept text as the sheet shows it whole (visiblePeerText): a text cut on
// receipt is the station's part isolated with the shown cut mark after it;
// any other text stands alone in its place.
QString shownWholeText(const QString& content);

// rowLines and rowSingleLine of a kept text for a row (visiblePeerText):
// the shown cut mark of a text cut on receipt and the row's "…" follow the
// station's part, which is isolated when either is added, and also when the
// screen sets the row after words of its own (the run marks and the cut
// mark's joiners, which draw nothing, may exceed `maxLength` by seven
// units).
enum class RowPlace { alone, afterAppWords };
RowText shownRowLines(const QString& content, int maxLines, qsizetype maxLength, RowPlace place = RowPlace::alone);
RowText shownRowSingleLine(const QString& content, qsizetype maxLength, RowPlace place = RowPlace::alone);

// "CALL-SSID" as a row names a station (the call sign as shownPeerName
// shows it).
QString stationText(const QString& callSign, qint64 ssid);
QString stationText(const std::string& callSign, qint64 ssid);

}  // namespace ptt
