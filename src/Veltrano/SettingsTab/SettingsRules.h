#pragma once

// The settings tab's decisions as plain functions: the rows' icons, colours
// and subtitles from the stored appearance texts and the session's state,
// the codec switch's rule, the counts, the footer, the password rules, the
// identifier editors' texts and the blocked list's order.

#include <QString>
#include <QStringList>
#include <QVariant>

#include <optional>

namespace ptt::settingstab {

// How a row is drawn: a symbol name, a palette colour name and a subtitle
// (absent: no subtitle line).
struct RowLook {
    QString symbol;
    QString color;
    std::optional<QString> subtitle;
    bool operator==(const RowLook&) const = default;
};

enum class AppearanceKind { voiceStyle, effect, spectrumStyle, conferenceTheme };

// The row of an appearance choice for the stored text (the key's default
// while nothing is stored). A text that names no case shows the kind's
// fallback row; the stored text itself is left as it is.
RowLook appearanceRow(AppearanceKind kind, const QString& stored);

// The transmit codec row. A conference group only allows G.711, and the
// codec does not change under a running transmission.
struct CodecRow {
    RowLook look;
    bool switchOn = false;
    bool switchEnabled = false;
    bool operator==(const CodecRow&) const = default;
};
CodecRow codecRow(bool inConferenceGroup, bool opus, bool talking);
// Whether a flip of the codec switch is applied (otherwise it is dropped).
bool codecChangeAllowed(bool inConferenceGroup, bool talking);
// A current group of type 7 is a conference group.
bool isConferenceGroupType(std::optional<qint64> currentGroupType);

// The captions row's look, and whether its switch can be used: without a
// recogniser on this machine it is off and says why, whatever was stored.
RowLook captionsRow(bool enabled, bool available = true);
bool captionsSwitchOn(bool enabled, bool available);

// "N 条记录"; "已屏蔽 N 人" or "无屏蔽用户".
QString historyCountText(qsizetype count);
QString blockedSummary(qsizetype count);

// "KZV zu v" and the short version; "1.0" when it is missing or not text.
QString footerVersion(const QVariant& shortVersion);

// The length of a text as its reader counts it: grapheme clusters, so a
// flag or an emoji family is one character.
qsizetype perceivedLength(const QString& text);

// The password form: its error line (none while the new password is empty,
// then the length, then the confirmation) and whether it may be sent.
std::optional<QString> passwordError(const QString& newPassword, const QString& confirmPassword);
bool passwordFormValid(const QString& oldPassword, const QString& newPassword, const QString& confirmPassword);
inline constexpr qsizetype kMinPasswordLength = 6;

// The two radio identifiers' editors.
enum class IdType { dmr, mdc };
QString idLabel(IdType type);
QString idHint(IdType type);
QString idSheetTitle(IdType type);
// A profile value: the text, or "未设置" when it is empty.
QString valueOrUnset(const QString& value);

// The blocked callsigns in ascending order of their character codes (digits
// before capitals before small letters), no case folding.
QStringList sortedCallsigns(QStringList callsigns);

// The report form's reasons, in display order.
QStringList reportReasons();

// The symbol names of the tab as icon-font glyphs: the screens' table first,
// then the names only these screens use.
QString settingsGlyph(const QString& symbolName);

}  // namespace ptt::settingstab
