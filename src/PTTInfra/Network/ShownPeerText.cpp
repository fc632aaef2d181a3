#include "PTTInfra/Network/ShownPeerText.h"

#include <QStringDecoder>
#include <QTextBoundaryFinder>

#include <array>
#include <optional>

namespace ptt {

namespace {

constexpr char32_t kZeroWidthNonJoiner = 0x200C;
constexpr char32_t kZeroWidthJoiner = 0x200D;
constexpr char32_t kTextPresentation = 0xFE0E;
constexpr char32_t kEmojiPresentation = 0xFE0F;
constexpr char32_t kCombiningKeycap = 0x20E3;
constexpr char32_t kBlackFlag = 0x1F3F4;
constexpr char32_t kMarkOpen = 0x2770;   // ❰
constexpr char32_t kMarkClose = 0x2771;  // ❱
constexpr char32_t kFirstOrnamentalBracket = 0x2768;
constexpr char32_t kLastOrnamentalBracket = 0x2775;
constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;
constexpr unsigned char kViramaClass = 9;

bool isExplicitDirection(char32_t c) {
    switch (QChar::direction(c)) {
        case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF:
        case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI: return true;
        default: return false;
    }
}

bool isTextLineBreak(char32_t c) {
    switch (c) {
        case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

// Draws nothing, moves what is around it, or ends a line: shown as a mark
// unless its place keeps it.
bool isOdd(char32_t c) {
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F)) return true;       // controls
    if (c >= 0xD800 && c <= 0xDFFF) return true;                  // a surrogate without its pair
    if (c == 0x2028 || c == 0x2029) return true;
    // The ornamental brackets: two are the mark's own, the rest draw like them.
    if (c >= kFirstOrnamentalBracket && c <= kLastOrnamentalBracket) return true;
    // Format characters: direction marks, embeddings, overrides and isolates,
    // zero-width space, joiners, word joiner, invisible operators, byte-order
    // mark, soft hyphen, tag characters, interlinear annotation.
    if (QChar::category(c) == QChar::Other_Format) return true;
    // Drawn as nothing though not format characters: the combining grapheme
    // joiner, the Hangul fillers, the Khmer inherent vowels, the Mongolian
    // selectors, the variation selectors, the object replacement character
    // and the reserved ignorable ranges.
    return c == 0x034F || c == 0x115F || c == 0x1160 || c == 0x17B4 || c == 0x17B5 ||
           (c >= 0x180B && c <= 0x180F) || c == 0x3164 || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFFA0 ||
           (c >= 0x2060 && c <= 0x206F) || (c >= 0xFFF0 && c <= 0xFFF8) || c == 0xFFFC ||
           (c >= 0xE0000 && c <= 0xE0FFF);
}

// The code point at `i` and its length in units; a surrogate without its
// pair is a code point of its own.
char32_t codePointAt(const QString& s, qsizetype i, qsizetype* units = nullptr) {
    const QChar c = s.at(i);
    if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
        if (units) *units = 2;
        return QChar::surrogateToUcs4(c, s.at(i + 1));
    }
    if (units) *units = 1;
    return c.unicode();
}

// The start of the code point that ends just before `i` (i > 0).
qsizetype previousCodePoint(const QString& s, qsizetype i) {
    if (i >= 2 && s.at(i - 1).isLowSurrogate() && s.at(i - 2).isHighSurrogate()) return i - 2;
    return i - 1;
}

// An Extended_Pictographic character (the emoji and the pictographs that
// may become one): read from the text engine's own grapheme rules, which
// join "pictograph, ZWJ, pictograph" into one character and nothing else.
bool isPictograph(char32_t c) {
    if (c >= 0xD800 && c <= 0xDFFF) return false;
    QString probe;
    if (c > 0xFFFF) {
        probe += QChar(QChar::highSurrogate(c));
        probe += QChar(QChar::lowSurrogate(c));
    } else {
        probe += QChar(static_cast<char16_t>(c));
    }
    probe += QChar(0x200D);
    probe += QChar(0x2764);
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, probe);
    finder.setPosition(probe.size() - 1);
    return !finder.isAtBoundary();
}

bool isKeycapBase(char32_t c) {
    return (c >= '0' && c <= '9') || c == '#' || c == '*';
}

bool sameLetterScript(char32_t a, char32_t b) {
    const QChar::Script script = QChar::script(a);
    return script > QChar::Script_Common && script == QChar::script(b);
}

bool joinsFollowing(QChar::JoiningType t) {
    return t == QChar::Joining_Dual || t == QChar::Joining_Left;
}

bool joinsPreceding(QChar::JoiningType t) {
    return t == QChar::Joining_Dual || t == QChar::Joining_Right;
}

// A ZWNJ or ZWJ at `at` that changes how the letters beside it are drawn.
bool joinerOfScript(const QString& s, qsizetype at, char32_t joiner) {
    if (at == 0 || at + 1 >= s.size()) return false;
    const char32_t before = codePointAt(s, previousCodePoint(s, at));
    const char32_t after = codePointAt(s, at + 1);
    // Beside a virama: a half form or an explicit virama in place of a
    // conjunct, the chillu and repha forms.
    if ((QChar::combiningClass(before) == kViramaClass || QChar::combiningClass(after) == kViramaClass) &&
        sameLetterScript(before, after))
        return true;
    // Between letters of a joining script, looking past the marks on them.
    qsizetype b = at;
    char32_t left = 0;
    do {
        if (b == 0) return false;
        b = previousCodePoint(s, b);
        left = codePointAt(s, b);
    } while (QChar::joiningType(left) == QChar::Joining_Transparent);
    qsizetype a = at + 1;
    char32_t right = 0;
    for (;;) {
        if (a >= s.size()) return false;
        qsizetype units = 1;
        right = codePointAt(s, a, &units);
        if (QChar::joiningType(right) != QChar::Joining_Transparent) break;
        a += units;
    }
    if (!sameLetterScript(left, right)) return false;
    const bool leftJoins = joinsFollowing(QChar::joiningType(left));
    const bool rightJoins = joinsPreceding(QChar::joiningType(right));
    // ZWNJ shows only where it breaks a join; ZWJ only where it makes one
    // on a side that would not join.
    return joiner == kZeroWidthNonJoiner ? leftJoins && rightJoins : leftJoins != rightJoins;
}

// The tag sequences drawn as flags: black flag, tags, cancel tag.
const std::array<QString, 3>& flagTagSequences() {
    static const std::array<QString, 3> sequences = [] {
        const auto tags = [](const char* letters) {
            QString out;
            for (const char* p = letters; *p; ++p) {
                const char32_t tag = 0xE0000 + static_cast<unsigned char>(*p);
                out += QString::fromUcs4(&tag, 1);
            }
            const char32_t cancel = 0xE007F;
            return out + QString::fromUcs4(&cancel, 1);
        };
        return std::array<QString, 3>{tags("gbeng"), tags("gbsct"), tags("gbwls")};
    }();
    return sequences;
}

}  // namespace

QString peerTextFromUtf8(std::string_view utf8) {
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::ConvertInitialBom);
    return decoder(QByteArrayView(utf8.data(), static_cast<qsizetype>(utf8.size())));
}

QJsonDocument peerJsonFromUtf8(QByteArrayView json, QJsonParseError* error) {
    const std::string_view bytes(json.data(), static_cast<size_t>(json.size()));
    constexpr std::string_view bom = "\xEF\xBB\xBF";
    const size_t start = bytes.starts_with(bom) ? bom.size() : 0;
    size_t at = bytes.find(bom, start);
    if (at == std::string_view::npos) return QJsonDocument::fromJson(json.toByteArray(), error);
    QByteArray escaped;
    escaped.reserve(json.size() + 16);
    size_t copied = 0;
    for (; at != std::string_view::npos; at = bytes.find(bom, at + bom.size())) {
        // After an odd run of backslashes the bytes are an escape's letter,
        // which the reader refuses: left for it to refuse.
        size_t backslashes = 0;
        while (backslashes < at && bytes[at - backslashes - 1] == '\\') ++backslashes;
        if (backslashes % 2 == 1) continue;
        escaped.append(bytes.data() + copied, static_cast<qsizetype>(at - copied));
        escaped.append("\\uFEFF");
        copied = at + bom.size();
    }
    escaped.append(bytes.data() + copied, static_cast<qsizetype>(bytes.size() - copied));
    return QJsonDocument::fromJson(escaped, error);
}

QString oddCharacterMark(char32_t c) {
    return QString(QChar(static_cast<char16_t>(kMarkOpen))) + QStringLiteral("U+") +
           QStringLiteral("%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0')).toUpper() +
           QChar(static_cast<char16_t>(kMarkClose));
}

namespace {

enum class Outside { name, text };

QString visible(const QString& s, Outside kind) {
    QString out;
    bool changed = false;
    // Built only when a joiner asks: the text engine's grapheme clusters.
    std::optional<QTextBoundaryFinder> graphemes;
    const auto keptInPlace = [&](qsizetype at, char32_t c) {
        switch (c) {
            case kZeroWidthJoiner: {
                if (at + 1 < s.size() && isPictograph(codePointAt(s, at + 1))) {
                    if (!graphemes) graphemes.emplace(QTextBoundaryFinder::Grapheme, s);
                    graphemes->setPosition(at + 1);
                    if (!graphemes->isAtBoundary()) return true;
                }
                return joinerOfScript(s, at, c);
            }
            case kZeroWidthNonJoiner: return joinerOfScript(s, at, c);
            case kTextPresentation:
            case kEmojiPresentation: {
                if (at == 0) return false;
                const char32_t base = codePointAt(s, previousCodePoint(s, at));
                if (isPictograph(base)) return true;
                return c == kEmojiPresentation && isKeycapBase(base) && at + 1 < s.size() &&
                       s.at(at + 1).unicode() == kCombiningKeycap;
            }
            default: return false;
        }
    };
    for (qsizetype i = 0; i < s.size();) {
        qsizetype units = 1;
        const char32_t c = codePointAt(s, i, &units);
        if (c == kBlackFlag) {
            const QStringView rest = QStringView(s).mid(i + units);
            for (const QString& tags : flagTagSequences()) {
                if (rest.startsWith(tags)) {
                    units += tags.size();
                    break;
                }
            }
        }
        const bool odd = isOdd(c) && !(kind == Outside::text && isTextLineBreak(c)) && !keptInPlace(i, c);
        if (odd && !changed) {
            out = s.left(i);
            out.reserve(s.size() + 16);
            changed = true;
        }
        if (odd)
            out += oddCharacterMark(c);
        else if (changed)
            out += QStringView(s).mid(i, units);
        i += units;
    }
    return changed ? out : s;
}

template <class F>
void forEachCodePoint(const QString& s, F f) {
    for (qsizetype i = 0; i < s.size();) {
        qsizetype units = 1;
        const char32_t c = codePointAt(s, i, &units);
        f(c, i, units);
        i += units;
    }
}

// Holds a character that reorders its neighbours in a left-to-right line.
bool needsIsolation(const QString& s) {
    bool needs = false;
    forEachCodePoint(s, [&](char32_t c, qsizetype, qsizetype) {
        switch (QChar::direction(c)) {
            case QChar::DirR: case QChar::DirAL: case QChar::DirAN: needs = true; break;
            default: break;
        }
    });
    return needs;
}

QString withoutExplicitDirection(const QString& s) {
    QString out;
    bool changed = false;
    forEachCodePoint(s, [&](char32_t c, qsizetype at, qsizetype units) {
        if (isExplicitDirection(c)) {
            if (!changed) out = s.left(at);
            changed = true;
            return;
        }
        if (changed) out.append(QStringView(s).mid(at, units));
    });
    return changed ? out : s;
}

}  // namespace

QString visiblePeerName(const QString& name) {
    return visible(name, Outside::name);
}

QString visiblePeerText(const QString& text) {
    return visible(text, Outside::text);
}

QString isolatedPeerText(const QString& text) {
    QString run = withoutExplicitDirection(text);
    if (!needsIsolation(run)) return run;
    run.reserve(run.size() + 2);
    run.prepend(QChar(kFirstStrongIsolate));
    run.append(QChar(kPopDirectionalIsolate));
    return run;
}

QString shownPeerName(const QString& name) {
    return isolatedPeerText(visiblePeerName(name));
}

QString shownStationKey(const QString& key) {
    const qsizetype hyphen = key.lastIndexOf(QLatin1Char('-'));
    if (hyphen < 0 || hyphen + 1 == key.size()) return shownPeerName(key);
    for (qsizetype i = hyphen + 1; i < key.size(); ++i) {
        if (key.at(i) < QLatin1Char('0') || key.at(i) > QLatin1Char('9')) return shownPeerName(key);
    }
    return shownPeerName(key.left(hyphen)) + key.mid(hyphen);
}

}  // namespace ptt
