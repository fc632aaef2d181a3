#include "PTTInfra/Network/ShownPeerTextFit.h"

#include <QFontInfo>
#include <QHash>
#include <QTextBoundaryFinder>
#include <QTextLayout>

#include <algorithm>
#include <cmath>
#include <optional>
#include <vector>

namespace ptt {

namespace {

constexpr char16_t kMarkOpen = 0x2770;   // ❰: in a shown name, only a mark's (a name's own is marked)
constexpr char16_t kMarkClose = 0x2771;  // ❱
constexpr char16_t kEllipsis = 0x2026;

// One line's width as Qt Quick lays it out: with design metrics, unwrapped.
qreal lineWidth(const QString& text, const QFont& font) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::NoWrap);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    return line.isValid() ? line.naturalTextWidth() : 0;
}

// Whether `text` fits in `lines` lines of `width`, wrapped as a Text with
// Text.Wrap wraps it (at a word's end, else anywhere).
bool fitsLines(const QString& text, const QFont& font, qreal width, int lines) {
    if (lines <= 1) return lineWidth(text, font) <= width;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setUseDesignMetrics(true);
    layout.setTextOption(option);
    layout.beginLayout();
    int count = 0;
    bool fits = true;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        if (++count > lines || line.naturalTextWidth() > width) {
            fits = false;
            break;
        }
    }
    layout.endLayout();
    return fits;
}

// The isolate's controls shownPeerName sets around a right-to-left name.
bool isIsolateControl(QChar c) {
    return c.unicode() >= 0x2066 && c.unicode() <= 0x2069;
}

// A trailing SSID's length ("-" and one to three ASCII digits after
// something), 0 where there is none.
qsizetype ssidLength(const QString& s) {
    qsizetype digits = 0;
    while (digits < 3 && digits < s.size()) {
        const QChar c = s.at(s.size() - 1 - digits);
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) break;
        ++digits;
    }
    const qsizetype hyphen = s.size() - 1 - digits;
    if (digits == 0 || hyphen < 1 || s.at(hyphen) != QLatin1Char('-')) return 0;
    return digits + 1;
}

enum class Kind { plain, mark, isolate, ssid };

struct Piece {
    qsizetype start = 0;
    qsizetype length = 0;
    Kind kind = Kind::plain;
    qreal width = 0;
};

std::vector<Piece> piecesOf(const QString& s) {
    std::vector<Piece> pieces;
    const qsizetype ssid = ssidLength(s);
    const qsizetype end = s.size() - ssid;
    QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, s);
    qsizetype i = 0;
    while (i < end) {
        if (s.at(i) == kMarkOpen) {
            const qsizetype close = s.indexOf(QChar(kMarkClose), i);
            if (close >= 0 && close < end) {
                pieces.push_back({i, close + 1 - i, Kind::mark});
                i = close + 1;
                continue;
            }
        }
        if (isIsolateControl(s.at(i))) {
            pieces.push_back({i, 1, Kind::isolate});
            ++i;
            continue;
        }
        graphemes.setPosition(i);
        qsizetype next = graphemes.toNextBoundary();
        if (next < 0 || next > end) next = end;
        for (qsizetype j = i + 1; j < next; ++j) {
            if (s.at(j) == kMarkOpen || isIsolateControl(s.at(j))) {
                next = j;
                break;
            }
        }
        pieces.push_back({i, next - i, Kind::plain});
        i = next;
    }
    if (ssid > 0) pieces.push_back({end, ssid, Kind::ssid});
    return pieces;
}

struct Fitter {
    Fitter(const QString& s, const QFont& f, qreal width, int lineCount)
        : shown(s), font(f), limit(width * lineCount), lineWidth_(width), lines(lineCount), pieces(piecesOf(s)),
          ellipsisWidth(lineWidth(QString(QChar(kEllipsis)), f)),
          bracketedWidth(lineWidth(bracketed(), f)) {
        for (size_t n = 0; n < pieces.size(); ++n) {
            Piece& p = pieces[n];
            p.width = widthOf(p);
            if (p.kind == Kind::plain) plainAt.push_back(n);
            if (p.kind == Kind::mark) markAt.push_back(n);
        }
    }

    const QString& shown;
    const QFont& font;
    qreal limit;       // the lines' widths together: what no try may pass
    qreal lineWidth_;  // one line's
    int lines;
    std::vector<Piece> pieces;
    qreal ellipsisWidth;
    qreal bracketedWidth;
    std::vector<size_t> plainAt;  // the plain pieces, in order
    std::vector<size_t> markAt;   // the marks, in order
    QHash<QString, qreal> measured;

    static QString bracketed() {
        return QString(QChar(kMarkOpen)) + QChar(kEllipsis) + QChar(kMarkClose);
    }

    qreal widthOf(const Piece& p) {
        const QString text = shown.mid(p.start, p.length);
        auto it = measured.constFind(text);
        return it != measured.cend() ? *it : *measured.insert(text, lineWidth(text, font));
    }

    // How a mark shows in a try.
    enum class Shown : char { dropped, whole, bracketed };

    // A try: the first `plain` plain pieces, the marks as `marks` shows
    // them ("❰…❱" for a bracketed one), the isolate's controls and (with
    // `ssid`) the SSID; one "…" for each stretch left out (an isolate's
    // control does not end one) unless `ellipses` is false. Its width summed
    // piece by piece.
    qreal compose(size_t plain, const std::vector<Shown>& marks, bool ellipses, bool ssid, QString* out) const {
        qreal width = 0;
        bool cut = false;
        size_t plainSeen = 0;
        size_t markSeen = 0;
        for (const Piece& p : pieces) {
            bool kept = true;
            Shown as = Shown::whole;
            if (p.kind == Kind::plain) kept = plainSeen++ < plain;
            if (p.kind == Kind::mark) {
                as = marks[markSeen++];
                kept = as != Shown::dropped;
            }
            if (p.kind == Kind::ssid) kept = ssid;
            if (kept) {
                width += as == Shown::bracketed ? bracketedWidth : p.width;
                if (out) out->append(as == Shown::bracketed ? bracketed() : shown.mid(p.start, p.length));
                if (p.kind != Kind::isolate) cut = false;
            } else if (!cut && ellipses) {
                width += ellipsisWidth;
                if (out) out->append(QChar(kEllipsis));
                cut = true;
            }
        }
        return width;
    }

    std::optional<QString> tryFit(size_t plain, const std::vector<Shown>& marks, bool ellipses = true,
                                  bool ssid = true) {
        if (compose(plain, marks, ellipses, ssid, nullptr) > limit) return std::nullopt;
        QString out;
        compose(plain, marks, ellipses, ssid, &out);
        if (!fitsLines(out, font, lineWidth_, lines)) return std::nullopt;
        return out;
    }

    QString fit() {
        // The name's own characters go last: fewest of them cut, from the
        // end; at each count the marks whole, else shortened to "❰…❱" from
        // the second last back, the last one last.
        const size_t plainCount = plainAt.size();
        const size_t markCount = markAt.size();
        std::vector<qreal> marksWidth(markCount + 1, 0);  // with the last k bracketed but the last one, ...
        std::vector<std::vector<Shown>> shortened;
        for (size_t k = 0; k <= markCount; ++k) {
            std::vector<Shown> marks(markCount, Shown::whole);
            for (size_t j = 0; j < k; ++j) marks[k == markCount && j == k - 1 ? markCount - 1 : markCount - 2 - j] = Shown::bracketed;
            shortened.push_back(marks);
        }
        qreal fixed = 0;  // the SSID, the isolate's controls
        for (const Piece& p : pieces) {
            if (p.kind == Kind::ssid || p.kind == Kind::isolate) fixed += p.width;
        }
        for (size_t k = 0; k <= markCount; ++k) {
            for (size_t m = 0; m < markCount; ++m)
                marksWidth[k] += shortened[k][m] == Shown::bracketed ? bracketedWidth : pieces[markAt[m]].width;
        }
        qreal plainWidth = 0;
        for (size_t n : plainAt) plainWidth += pieces[n].width;
        for (size_t gone = 0; gone <= plainCount; ++gone) {
            if (gone > 0) plainWidth -= pieces[plainAt[plainCount - gone]].width;
            const qreal least = fixed + plainWidth + (gone > 0 ? ellipsisWidth : 0);
            for (size_t k = 0; k <= markCount; ++k) {
                if (least + marksWidth[k] > limit) continue;
                if (auto out = tryFit(plainCount - gone, shortened[k])) return *out;
            }
        }
        // Not even the marks cut short fit: they go into "…" from the second
        // last back, the last one staying; then the "…" go, then the SSID.
        std::vector<Shown> marks = shortened.back();
        for (size_t k = 2; k <= markCount; ++k) {
            marks[markCount - k] = Shown::dropped;
            if (auto out = tryFit(0, marks)) return *out;
        }
        if (auto out = tryFit(0, marks, false)) return *out;
        if (auto out = tryFit(0, marks, false, false)) return *out;
        return markCount > 0 ? bracketed() : QString(QChar(kEllipsis));
    }
};

}  // namespace

QString fitShownName(const QString& shown, const QFont& font, qreal width, qreal smallestPixelSize, int lines) {
    if (!(width > 0) || shown.isEmpty()) return shown;
    lines = std::max(lines, 1);
    QFont smallest = font;
    const int size = font.pixelSize() > 0 ? font.pixelSize() : QFontInfo(font).pixelSize();
    if (smallestPixelSize > 0 && smallestPixelSize < size)
        smallest.setPixelSize(static_cast<int>(std::floor(smallestPixelSize)));
    if (fitsLines(shown, smallest, width, lines)) return shown;
    return Fitter(shown, smallest, width, lines).fit();
}

qreal shownNameWidth(const QString& shown, const QFont& font) {
    return std::ceil(lineWidth(shown, font));
}

}  // namespace ptt
