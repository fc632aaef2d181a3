#pragma once

// PNG and JPEG files built byte by byte, for the tile check: well-formed
// tiles of every colour type, depth and interlacing (their picture data all
// zero rows, so the sizes are exact), and hostile ones as a tile server could
// send them: picture data that goes on inflating to 50 MB in a 52 kB body, a
// compressed text or colour profile that inflates to 50 MB, thousands of
// chunks, a truncated stream, a JPEG of hundreds of scans.

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>
#include <QImageWriter>
#include <QPainter>

#include <zlib.h>

#include <algorithm>
#include <vector>

namespace ptt::test::tiles {

inline QByteArray be32(quint32 v) {
    QByteArray out(4, '\0');
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return out;
}

inline QByteArray pngChunk(const char* type, const QByteArray& data) {
    QByteArray typed = QByteArray(type, 4) + data;
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(typed.constData()), static_cast<uInt>(typed.size()));
    return be32(static_cast<quint32>(data.size())) + typed + be32(static_cast<quint32>(crc));
}

inline QByteArray pngSignature() {
    return QByteArray("\x89PNG\r\n\x1a\n", 8);
}

inline QByteArray pngHeader(int width, int height, int depth, int colourType, bool interlaced = false) {
    QByteArray data = be32(width) + be32(height);
    data += char(depth);
    data += char(colourType);
    data += char(0);
    data += char(0);
    data += char(interlaced ? 1 : 0);
    return pngChunk("IHDR", data);
}

// A zlib stream of `bytes` followed by `zeros` zero bytes, made in pieces so
// that 50 MB of zeros never sit in memory.
inline QByteArray deflated(const QByteArray& bytes, qint64 zeros = 0) {
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out;
    std::vector<Bytef> buffer(64 * 1024);
    const QByteArray zeroPiece(1024 * 1024, '\0');
    auto pump = [&](const char* data, qint64 size, int flush) {
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        z.avail_in = static_cast<uInt>(size);
        do {
            z.next_out = buffer.data();
            z.avail_out = static_cast<uInt>(buffer.size());
            deflate(&z, flush);
            out.append(reinterpret_cast<const char*>(buffer.data()),
                       static_cast<qsizetype>(buffer.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && z.avail_in != 0));
    };
    pump(bytes.constData(), bytes.size(), Z_NO_FLUSH);
    for (qint64 left = zeros; left > 0; left -= zeroPiece.size())
        pump(zeroPiece.constData(), std::min<qint64>(left, zeroPiece.size()), Z_NO_FLUSH);
    pump(nullptr, 0, Z_FINISH);
    deflateEnd(&z);
    return out;
}

// Bytes the picture data of an image takes: its rows with their filter
// bytes, the seven reduced pictures when interlaced.
inline qint64 pictureBytes(int width, int height, int bitsPerPixel, bool interlaced) {
    const auto row = [bitsPerPixel](qint64 pixels) { return 1 + (pixels * bitsPerPixel + 7) / 8; };
    if (!interlaced) return height * row(width);
    const int xs[7] = {0, 4, 0, 2, 0, 1, 0}, ys[7] = {0, 0, 4, 0, 2, 0, 1};
    const int dx[7] = {8, 8, 4, 4, 2, 2, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    qint64 total = 0;
    for (int p = 0; p < 7; ++p) {
        const qint64 c = width > xs[p] ? (width - xs[p] + dx[p] - 1) / dx[p] : 0;
        const qint64 r = height > ys[p] ? (height - ys[p] + dy[p] - 1) / dy[p] : 0;
        if (c > 0 && r > 0) total += r * row(c);
    }
    return total;
}

struct PngSpec {
    int width = 256;
    int height = 256;
    int depth = 8;
    int colourType = 6;
    bool interlaced = false;
    // Picture data bytes past (positive) or short of (negative) what the
    // pixels need, all zero.
    qint64 extra = 0;
    // Chunks between the header and the picture data.
    QByteArray before;
    // IDAT chunks the compressed data is cut into.
    int pieces = 1;
    // A palette picture's palette.
    bool palette = true;
};

inline int bitsPerPixel(const PngSpec& s) {
    const int channels = s.colourType == 2 ? 3 : s.colourType == 4 ? 2 : s.colourType == 6 ? 4 : 1;
    return channels * s.depth;
}

inline QByteArray png(const PngSpec& s) {
    const qint64 need = pictureBytes(s.width, s.height, bitsPerPixel(s), s.interlaced);
    const qint64 raw = need + s.extra;
    const QByteArray stream = deflated(QByteArray(), raw);
    QByteArray out = pngSignature() + pngHeader(s.width, s.height, s.depth, s.colourType, s.interlaced) + s.before;
    if (s.colourType == 3 && s.palette) out += pngChunk("PLTE", QByteArray(3 * 16, '\x40'));
    const qsizetype piece = (stream.size() + s.pieces - 1) / s.pieces;
    for (qsizetype at = 0; at < stream.size(); at += piece) out += pngChunk("IDAT", stream.mid(at, piece));
    return out + pngChunk("IEND", {});
}

// A keyword, a zero, and what follows.
inline QByteArray keyed(const char* keyword, const QByteArray& rest) {
    return QByteArray(keyword) + '\0' + rest;
}

// A tile encoded by Qt, as a tile server's encoder would make it.
inline QByteArray encoded(const char* format, int side = 256, bool progressive = false) {
    QImage image(side, side, QImage::Format_RGB32);
    image.fill(QColor(200, 220, 190));
    QPainter p(&image);
    p.setPen(Qt::darkGray);
    p.drawLine(0, 0, side, side);
    p.drawText(QRect(0, 0, side, side), Qt::AlignCenter, QStringLiteral("tile"));
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    if (progressive) writer.setProgressiveScanWrite(true);
    writer.write(image);
    return bytes;
}

// The hostile tiles of a 512 x 512 picture that inflate to 50 MB, in about
// 50 kB: made once, kept.
inline qint64 fiftyMb() {
    return 50LL * 1024 * 1024;
}

// Its picture data, then more of the same stream up to 50 MB.
inline const QByteArray& inflatingPicturePng() {
    static const QByteArray bytes = [] {
        PngSpec s;
        s.width = s.height = 512;
        s.extra = fiftyMb() - pictureBytes(512, 512, 32, false);
        return png(s);
    }();
    return bytes;
}

// A compressed text chunk of 50 MB before a good picture.
inline const QByteArray& inflatingTextPng() {
    static const QByteArray bytes = [] {
        PngSpec s;
        s.width = s.height = 512;
        s.before = pngChunk("zTXt", keyed("Comment", QByteArray(1, '\0') + deflated(QByteArray(), fiftyMb())));
        return png(s);
    }();
    return bytes;
}

// A JPEG as the check sees it: start, a frame, `scans` scans of a few
// bytes each, end. Built by hand, it is no picture a decoder would draw,
// which does not matter to a check that refuses it first.
inline QByteArray jpegOfScans(int scans, bool ended = true) {
    QByteArray out("\xFF\xD8", 2);
    const QByteArray frame("\xFF\xC2\x00\x11\x08\x01\x00\x01\x00\x03\x01\x22\x00\x02\x11\x01\x03\x11\x01", 19);
    out += frame;
    const QByteArray scan("\xFF\xDA\x00\x08\x01\x01\x00\x00\x3F\x00\x12\x34\x56", 13);
    for (int i = 0; i < scans; ++i) out += scan;
    if (ended) out += QByteArray("\xFF\xD9", 2);
    return out;
}

}  // namespace ptt::test::tiles
