#pragma once

// The conference screen's own decisions as plain functions: the floating
// comments (how many tracks, where a row starts, how long it travels, how a
// typed comment is trimmed and put on the wire), the member strip (which
// devices, in which order, their disc text and looks) and the theme page's
// fixed content. The models and the QML only use what these give.

#include <QColor>
#include <QList>
#include <QString>

#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Services/PttApiGroupModels.h"

namespace ptt::conference {

// ---- floating comments

inline constexpr int kMaxCommentTracks = 6;
// Height of one track in the comment block (the row and its gap).
inline constexpr int kCommentTrackHeight = 28;

// Characters as a reader counts them: an emoji, a flag or a letter with its
// accents is one.
int perceivedLength(const QString& text);
// Seconds a comment of `characters` takes across: 0.3 s a character on top
// of 12 s, at most 25 s.
double commentTravelSeconds(int characters);
// Where a row starts, measured from the block's leading edge: just beyond
// the right edge for track 0, a quarter of the width further for each
// further track, so older comments enter later.
double commentStartX(double containerWidth, int track);
// The fade at the end of the trip starts this long before it ends.
inline constexpr double kCommentFadeSeconds = 0.5;
// A comment is one line of at most this many code units: its text's line
// breaks become spaces, and a longer text ends in "…".
inline constexpr qsizetype kCommentMaxLength = 200;
// The widest a comment's "sender：content" is drawn (elided beyond): what
// its block leaves beside the time (`timeWidth`), the row's padding (12 a
// side) and spacing (6); a comment is never wider than the block.
double commentTextMaxWidth(double containerWidth, double timeWidth);

// The typed comment without whitespace and line breaks at either end.
QString trimComment(const QString& typed);

// A comment goes out as typed, except that a text beginning with one of the
// link's reserved prefixes ("[loc]" a position, "[json]" a radio command,
// "LOC:" an old position) is preceded by an invisible joiner (U+034F), so that
// the stations receiving it show it as a message instead of acting on it.
QString commentWireText(const QString& trimmed);
// What a row shows of a received or sent content: the text without that
// invisible guard, on one line (kCommentMaxLength), as a run that the
// sender's name before it cannot reorder (shownRowSingleLine).
QString commentShownText(const QString& content);

// "HH:mm:ss" in the local time zone of a time given as seconds since
// 2001-01-01 UTC.
QString commentTimeText(double secondsSinceReferenceDate);

// ---- member strip

// The device's key: call sign, "-", SSID in decimal.
QString memberKey(const PttDevice& device);
// The online devices in strip order: the current speaker first, then the own
// station, then the rest by key in code-point order (stable).
QList<PttDevice> orderedOnlineMembers(const QList<PttDevice>& devices, const std::optional<QString>& currentSpeaker,
                                      const QString& myKey);
// The text inside a disc: the call sign before the first "-", its last four
// characters when longer, in upper case.
QString discPrefix(const QString& key);

struct MemberLook {
    QColor color;
    double borderWidth = 1;
};
// Speaking red (thick border), own station blue, online green, else grey.
MemberLook memberLook(bool isSpeaking, bool isMe, bool isOnline);

// ---- theme page

struct ThemeDot {
    double diameter = 0;
    double dx = 0;  // from the preview's centre
    double dy = 0;
};
inline constexpr int kThemeDotCount = 8;
ThemeDot themeDot(int index);

struct LockedTheme {
    QString name;
    QString icon;
    QList<QColor> colors;
};
// The looks still to come, in the order the page shows them.
const std::vector<LockedTheme>& lockedThemes();

}  // namespace ptt::conference
