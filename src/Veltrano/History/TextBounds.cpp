#include "Veltrano/History/TextBounds.h"

#include <QTextBoundaryFinder>


#include <algorithm>

namespace ptt {

namespace {

const QChar kEllipsis(0x2026);

// The last character boundary at or before `at` (a grapheme cluster's
// start). A cluster that would leave nothing (a letter under thousands of
// accents) is cut between code points instead.
qsizetype boundaryAtOrBefore(const QString& text, qsizetype at) {
    if (at >= text.size()) return text.size();
    if (at <= 0) return 0;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    finder.setPosition(at);
    qsizetype position = finder.isAtBoundary() ? at : finder.toPreviousBoundary();
    if (position <= 0) {
        position = at;
        if (text.at(position).isLowSurrogate() && text.at(position - 1).isHighSurrogate()) --position;
    }
    return position;
}

// `text` cut to at most `maxLength` units with "…" when it is longer.
RowText limited(QString text, qsizetype maxLength, bool cut) {
    if (text.size() > maxLength) {
        text.truncate(boundaryAtOrBefore(text, std::max<qsizetype>(0, maxLength - 1)));
        cut = true;
    }
    if (cut) text.append(kEllipsis);
    return {std::move(text), cut};
}

// The length of the line break starting at `i` (CR LF counts as one), 0 when
// none starts there.
qsizetype lineBreakAt(const QString& s, qsizetype i) {
    if (!isLineBreak(s.at(i))) return 0;
    if (s.at(i) == QLatin1Char('\r') && i + 1 < s.size() && s.at(i + 1) == QLatin1Char('\n')) return 2;
    return 1;
}

constexpr char16_t kFirstStrongIsolate = 0x2068;
constexpr char16_t kPopDirectionalIsolate = 0x2069;
constexpr char16_t kReplacement = 0xFFFD;

bool isExplicitDirection(QChar::Direction d) {
    switch (d) {
        case QChar::DirLRE: case QChar::DirLRO: case QChar::DirRLE: case QChar::DirRLO: case QChar::DirPDF:
        case QChar::DirLRI: case QChar::DirRLI: case QChar::DirFSI: case QChar::DirPDI: return true;
        default: return false;
    }
}

// Calls `f(codePoint, firstUnit, units)` for each code point; a lone
// surrogate is a code point of its own.
template <class F>
void forEachCodePoint(const QString& s, F f) {
    for (qsizetype i = 0; i < s.size();) {
        const QChar c = s.at(i);
        if (c.isHighSurrogate() && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            f(QChar::surrogateToUcs4(c, s.at(i + 1)), i, 2);
            i += 2;
        } else {
            f(static_cast<char32_t>(c.unicode()), i, 1);
            ++i;
        }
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
        if (isExplicitDirection(QChar::direction(c))) {
            if (!changed) out = s.left(at);
            changed = true;
            return;
        }
        if (changed) out.append(QStringView(s).mid(at, units));
    });
    return changed ? out : s;
}

// The station's part of a kept text and whether it was cut on receipt.
std::pair<QString, bool> splitCutMark(const QString& content) {
    const QString mark = receivedTextCutMark();
    if (!content.endsWith(mark)) return {content, false};
    return {content.chopped(mark.size()), true};
}

// A row of the station's part, with what the app adds after it.
template <class Row>
RowText shownRow(const QString& content, Row row, qsizetype maxLength, RowPlace place) {
    const auto [part, marked] = splitCutMark(content);
    const QString mark = receivedTextCutMark();
    RowText shown = row(withoutExplicitDirection(part), marked ? std::max<qsizetype>(1, maxLength - mark.size()) : maxLength);
    if (shown.cut) return {isolatedPeerText(shown.text.chopped(1)) + kEllipsis, true};
    if (marked) return {isolatedPeerText(shown.text) + mark, false};
    if (place == RowPlace::afterAppWords) shown.text = isolatedPeerText(shown.text);
    return shown;
}

}  // namespace

QString receivedTextCutMark() {
    return QStringLiteral("…（已截断）");
}

std::string boundReceivedText(std::string utf8, bool* cut) {
    if (cut) *cut = false;
    // A UTF-8 text never has more UTF-16 units than bytes.
    if (static_cast<qsizetype>(utf8.size()) <= kReceivedTextMaxLength) return utf8;
    // Only a head can stay: decode no more than three bytes a unit (a
    // surrogate pair takes four bytes for its two), ending on a whole
    // sequence.
    size_t headBytes = std::min(utf8.size(), static_cast<size_t>(kReceivedTextMaxLength) * 3 + 4);
    while (headBytes < utf8.size() && (static_cast<unsigned char>(utf8[headBytes]) & 0xC0) == 0x80) --headBytes;
    const QString head = QString::fromUtf8(utf8.data(), static_cast<qsizetype>(headBytes));
    if (headBytes == utf8.size() && head.size() <= kReceivedTextMaxLength) return utf8;

    const QString mark = receivedTextCutMark();
    QString kept = head.left(boundaryAtOrBefore(head, kReceivedTextMaxLength - mark.size()));
    kept.append(mark);
    if (cut) *cut = true;
    return kept.toStdString();
}

bool isLineBreak(QChar c) {
    switch (c.unicode()) {
        case 0x000A: case 0x000B: case 0x000C: case 0x000D: case 0x0085: case 0x2028: case 0x2029: return true;
        default: return false;
    }
}

RowText rowLines(const QString& content, int maxLines, qsizetype maxLength) {
    QString out;
    out.reserve(std::min(content.size(), maxLength + 1));
    int lines = 1;
    for (qsizetype i = 0; i < content.size();) {
        if (out.size() > maxLength) return limited(std::move(out), maxLength, true);
        if (const qsizetype br = lineBreakAt(content, i)) {
            if (lines == maxLines) return limited(std::move(out), maxLength, true);
            ++lines;
            out.append(QLatin1Char('\n'));
            i += br;
            continue;
        }
        out.append(content.at(i++));
    }
    return limited(std::move(out), maxLength, false);
}

RowText rowSingleLine(const QString& content, qsizetype maxLength) {
    QString out;
    out.reserve(std::min(content.size(), maxLength + 1));
    for (qsizetype i = 0; i < content.size();) {
        if (out.size() > maxLength) return limited(std::move(out), maxLength, true);
        if (lineBreakAt(content, i)) {
            while (i < content.size() && lineBreakAt(content, i)) i += lineBreakAt(content, i);
            out.append(QLatin1Char(' '));
            continue;
        }
        out.append(content.at(i++));
    }
    return limited(std::move(out), maxLength, false);
}

QString isolatedPeerText(const QString& text) {
    QString run = withoutExplicitDirection(text);
    if (!needsIsolation(run)) return run;
    run.reserve(run.size() + 2);
    run.prepend(QChar(kFirstStrongIsolate));
    run.append(QChar(kPopDirectionalIsolate));
    return run;
}

QString shownWholeText(const QString& content) {
    const auto [part, marked] = splitCutMark(content);
    if (!marked) return withoutExplicitDirection(content);
    return isolatedPeerText(part) + receivedTextCutMark();
}

RowText shownRowLines(const QString& content, int maxLines, qsizetype maxLength, RowPlace place) {
    return shownRow(
        content, [maxLines](const QString& c, qsizetype length) { return rowLines(c, maxLines, length); },
        maxLength, place);
}

RowText shownRowSingleLine(const QString& content, qsizetype maxLength, RowPlace place) {
    return shownRow(
        content, [](const QString& c, qsizetype length) { return rowSingleLine(c, length); }, maxLength, place);
}

QString shownPeerName(const QString& name) {
    QString shown;
    shown.reserve(name.size());
    forEachCodePoint(name, [&](char32_t c, qsizetype at, qsizetype units) {
        // Tab and line breaks too: a name is one line.
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || isExplicitDirection(QChar::direction(c)))
            shown.append(QChar(kReplacement));
        else
            shown.append(QStringView(name).mid(at, units));
    });
    return isolatedPeerText(shown);
}

QString stationText(const QString& callSign, qint64 ssid) {
    return shownPeerName(callSign) + QLatin1Char('-') + QString::number(ssid);
}

QString stationText(const std::string& callSign, qint64 ssid) {
    return stationText(QString::fromStdString(callSign), ssid);
}

}  // namespace ptt
