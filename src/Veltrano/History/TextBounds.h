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

namespace ptt {

// The longest received text kept, the cut mark included: a page or two for
// a person, far above any radio-control or position text (a few hundred).
inline constexpr qsizetype kReceivedTextMaxLength = 2000;

// What a text cut on receipt ends with.
QString receivedTextCutMark();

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

}  // namespace ptt
