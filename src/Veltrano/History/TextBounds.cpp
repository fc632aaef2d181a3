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

constexpr char16_t kMarkOpen = 0x2770;
constexpr char16_t kMarkClose = 0x2771;
constexpr char16_t kWordJoiner = 0x2060;

// The station's part of a kept text and whether it was cut on receipt.
std::pair<QString, bool> splitCutMark(const QString& content) {
    const QString mark = receivedTextCutMark();
    if (!content.endsWith(mark)) return {content, false};
    return {content.chopped(mark.size()), true};
}

// The head of `text` that decides a row of `maxLength` units; only it is
// made visible, so a long text costs a row no more than a short one. A mark
// is never shorter than what it stands for and a run of line breaks shows
// as at least one unit, so a head that draws more than the row holds is cut
// inside itself. After it come the marks on its last letter, which a joiner
// looks past, and room for what a flag or a joiner looks ahead to.
qsizetype rowHeadLength(const QString& text, qsizetype maxLength) {
    qsizetype drawn = 0;
    qsizetype i = 0;
    while (i < text.size() && drawn <= maxLength + 1) {
        if (lineBreakAt(text, i)) {
            while (i < text.size() && lineBreakAt(text, i)) i += lineBreakAt(text, i);
            ++drawn;
            continue;
        }
        ++drawn;
        ++i;
    }
    while (i < text.size()) {
        qsizetype units = 1;
        char32_t c = text.at(i).unicode();
        if (text.at(i).isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
            units = 2;
        }
        if (QChar::joiningType(c) != QChar::Joining_Transparent) break;
        i += units;
    }
    return std::min(text.size(), i + 32);
}

QString rowHead(const QString& text, qsizetype maxLength) {
    const qsizetype length = rowHeadLength(text, maxLength);
    return length == text.size() ? text : text.left(length);
}

// A row of the station's part, with what the app adds after it. The part is
// shown as visiblePeerText shows it before the row's cut, so the cut counts
// what is drawn; a cut never leaves half a character's mark.
template <class Row>
RowText shownRow(const QString& content, Row row, qsizetype maxLength, RowPlace place) {
    const auto [part, marked] = splitCutMark(content);
    const QString mark = shownCutMark();
    // The joiners between the mark's characters draw nothing: the budget
    // counts the mark as it reads.
    const qsizetype markLength = receivedTextCutMark().size();
    RowText shown = row(visiblePeerText(rowHead(part, maxLength)),
                        marked ? std::max<qsizetype>(1, maxLength - markLength) : maxLength);
    if (shown.cut) {
        QString head = shown.text.chopped(1);
        const qsizetype open = head.lastIndexOf(QChar(kMarkOpen));
        if (open >= 0 && head.indexOf(QChar(kMarkClose), open) < 0) head.truncate(open);
        return {isolatedPeerText(head) + kEllipsis, true};
    }
    if (marked) return {isolatedPeerText(shown.text) + mark, false};
    if (place == RowPlace::afterAppWords) shown.text = isolatedPeerText(shown.text);
    return shown;
}

}  // namespace

QString receivedTextCutMark() {
    return QStringLiteral("…（已截断）");
}

QString shownCutMark() {
    const QString mark = receivedTextCutMark();
    QString shown;
    shown.reserve(mark.size() * 2);
    for (qsizetype i = 0; i < mark.size(); ++i) {
        if (i > 0) shown.append(QChar(kWordJoiner));
        shown.append(mark.at(i));
    }
    return shown;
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

QString shownWholeText(const QString& content) {
    const auto [part, marked] = splitCutMark(content);
    if (!marked) return visiblePeerText(content);
    return isolatedPeerText(visiblePeerText(part)) + shownCutMark();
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

QString stationText(const QString& callSign, qint64 ssid) {
    return shownPeerName(callSign) + QLatin1Char('-') + QString::number(ssid);
}

QString stationText(const std::string& callSign, qint64 ssid) {
    return stationText(peerTextFromUtf8(callSign), ssid);
}

}  // namespace ptt
