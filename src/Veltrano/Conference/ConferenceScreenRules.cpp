#include "Veltrano/Conference/ConferenceScreenRules.h"

#include <QDateTime>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>

#include "Veltrano/Appearance/AppearanceTypes.h"
#include "Veltrano/History/TextBounds.h"

namespace ptt::conference {

namespace {

// U+034F COMBINING GRAPHEME JOINER: drawn as nothing, and, being a mark
// rather than a control or format character, not trimmed by the receiving
// voice service (which strips those from both ends of a text), so the
// reserved prefix never stands at the very start of the text received.
constexpr char16_t kGuard = 0x034F;

const QString kReservedPrefixes[] = {QStringLiteral("[loc]"), QStringLiteral("[json]"), QStringLiteral("LOC:")};

bool startsReserved(const QString& text) {
    return std::any_of(std::begin(kReservedPrefixes), std::end(kReservedPrefixes),
                       [&](const QString& prefix) { return text.startsWith(prefix); });
}

QColor hexColor(const QString& hex) {
    const Rgba c = colorFromHex(hex);
    return QColor(c.red, c.green, c.blue, c.alpha);
}

}  // namespace

int perceivedLength(const QString& text) {
    if (text.isEmpty()) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // The marks that set a text apart as a run of its own direction are
    // not seen.
    for (qsizetype start = 0, end; (end = finder.toNextBoundary()) != -1; start = end) {
        const bool runMark = end - start == 1 && (text.at(start) == QChar(0x2068) || text.at(start) == QChar(0x2069));
        if (!runMark) ++count;
    }
    return count;
}

double commentTravelSeconds(int characters) {
    return std::min(std::max(characters, 0) * 0.3 + 12.0, 25.0);
}

double commentStartX(double containerWidth, int track) {
    return containerWidth + containerWidth * 0.25 * track;
}

QString trimComment(const QString& typed) {
    return typed.trimmed();
}

QString commentWireText(const QString& trimmed) {
    if (!startsReserved(trimmed)) return trimmed;
    return QString(QChar(kGuard)) + trimmed;
}

QString commentShownText(const QString& content) {
    const bool guarded = content.startsWith(QChar(kGuard)) && startsReserved(content.mid(1));
    return shownRowSingleLine(guarded ? content.mid(1) : content, kCommentMaxLength, RowPlace::afterAppWords).text;
}

double commentTextMaxWidth(double containerWidth, double timeWidth) {
    return std::max(0.0, containerWidth - timeWidth - 6.0 - 24.0);
}

QString commentTimeText(double secondsSinceReferenceDate) {
    // 2001-01-01 00:00:00 UTC in Unix seconds.
    constexpr qint64 kReferenceUnixSeconds = 978307200;
    const double msSinceEpoch = (secondsSinceReferenceDate + kReferenceUnixSeconds) * 1000.0;
    // A stored time out of any calendar's range has no clock time to show.
    if (!std::isfinite(msSinceEpoch) || std::abs(msSinceEpoch) > 1e17) return QStringLiteral("--:--:--");
    const auto ms = static_cast<qint64>(msSinceEpoch);
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

QString memberKey(const PttDevice& device) {
    return device.displayName();
}

QList<PttDevice> orderedOnlineMembers(const QList<PttDevice>& devices, const std::optional<QString>& currentSpeaker,
                                      const QString& myKey) {
    QList<PttDevice> online;
    for (const PttDevice& d : devices)
        if (d.isOnline) online.push_back(d);
    // Rank first (speaker 0, own station 1, others 2), then the key by code
    // points: QString's operator< compares UTF-16 units, which orders the
    // code points alike outside surrogates.
    const auto rank = [&](const QString& key) {
        if (currentSpeaker && key == *currentSpeaker) return 0;
        if (key == myKey) return 1;
        return 2;
    };
    std::stable_sort(online.begin(), online.end(), [&](const PttDevice& a, const PttDevice& b) {
        const QString ka = memberKey(a);
        const QString kb = memberKey(b);
        const int ra = rank(ka);
        const int rb = rank(kb);
        if (ra != rb) return ra < rb;
        if (ra < 2) return false;
        return ka < kb;
    });
    return online;
}

QString discPrefix(const QString& key) {
    const qsizetype hyphen = key.indexOf(QLatin1Char('-'));
    QString first = hyphen < 0 ? key : key.left(hyphen);
    // Four characters as a reader counts them, so an emoji is never cut.
    if (perceivedLength(first) > 4) {
        QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, first);
        finder.toEnd();
        for (int i = 0; i < 4; ++i) finder.toPreviousBoundary();
        first = first.mid(finder.position());
    }
    return first.toUpper();
}

MemberLook memberLook(bool isSpeaking, bool isMe, bool isOnline) {
    if (isSpeaking) return {hexColor(QStringLiteral("FF3B30")), 2.5};
    if (isMe) return {hexColor(QStringLiteral("007AFF")), 1};
    if (isOnline) return {hexColor(QStringLiteral("30D158")), 1};
    return {hexColor(QStringLiteral("6B7280")), 1};
}

ThemeDot themeDot(int index) {
    return {static_cast<double>(index % 3 + 3), 25.0 * index - 80.0, 18.0 * index - 60.0};
}

const std::vector<LockedTheme>& lockedThemes() {
    static const std::vector<LockedTheme> themes = [] {
        const auto look = [](const char* name, const char* icon, const char* from, const char* to) {
            // The colours are written "#RRGGBB"; the "#" is not part of the value.
            return LockedTheme{QString::fromUtf8(name), QString::fromLatin1(icon),
                               {hexColor(QString::fromLatin1(from).mid(1)), hexColor(QString::fromLatin1(to).mid(1))}};
        };
        return std::vector<LockedTheme>{look("军事风格", "shield.checkered", "#1B2838", "#2D4A3E"),
                                        look("复古风格", "dial.low", "#2C1810", "#4A3728"),
                                        look("简约风格", "rectangle.3.group", "#1C1C1E", "#2C2C2E")};
    }();
    return themes;
}

}  // namespace ptt::conference
