#include "Veltrano/Appearance/AppearanceTypes.h"

#include <QList>

namespace ptt {

namespace {

// Letters, marks and numbers of any script count as part of the colour text.
bool isLetterOrDigit(char32_t cp) {
    const QChar::Category category = QChar::category(cp);
    return QChar::isLetterOrNumber(cp) || category == QChar::Mark_NonSpacing ||
           category == QChar::Mark_SpacingCombining || category == QChar::Mark_Enclosing;
}

int hexDigit(char32_t u) {
    if (u >= U'0' && u <= U'9') return static_cast<int>(u - U'0');
    if (u >= U'a' && u <= U'f') return static_cast<int>(u - U'a') + 10;
    if (u >= U'A' && u <= U'F') return static_cast<int>(u - U'A') + 10;
    return -1;
}

uint8_t byteOf(uint64_t v) {
    return static_cast<uint8_t>(v & 0xFF);
}

}  // namespace

Rgba colorFromHex(const QString& hex) {
    // Trim whole code points (a surrogate pair is one character).
    const QList<uint> codePoints = hex.toUcs4();
    qsizetype first = 0;
    qsizetype last = codePoints.size();
    while (first < last && !isLetterOrDigit(codePoints[first])) ++first;
    while (last > first && !isLetterOrDigit(codePoints[last - 1])) --last;
    const qsizetype count = last - first;

    // Hexadecimal scan from the start of the trimmed text.
    uint64_t v = 0;
    qsizetype i = first;
    auto charAt = [&](qsizetype k) { return codePoints[k] < 0x10000 ? static_cast<char32_t>(codePoints[k]) : U'\0'; };
    if (i + 2 < last && charAt(i) == U'0' && (charAt(i + 1) == U'x' || charAt(i + 1) == U'X') &&
        hexDigit(charAt(i + 2)) >= 0) {
        i += 2;
    }
    for (; i < last; ++i) {
        const int d = hexDigit(charAt(i));
        if (d < 0) break;
        v = (v << 4) | static_cast<uint64_t>(d);
    }

    switch (count) {
        case 3:
            return {static_cast<uint8_t>(((v >> 8) & 0xF) * 17), static_cast<uint8_t>(((v >> 4) & 0xF) * 17),
                    static_cast<uint8_t>((v & 0xF) * 17), 255};
        case 6:
            return {byteOf(v >> 16), byteOf(v >> 8), byteOf(v), 255};
        case 8:
            return {byteOf(v >> 16), byteOf(v >> 8), byteOf(v), byteOf(v >> 24)};
        default:
            return {0, 0, 0, 255};
    }
}

}  // namespace ptt
