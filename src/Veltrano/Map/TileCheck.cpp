/*
 * Decides from the raw bytes whether an encoded PNG or JPEG tile may reach Qt's decoder, and then
 * decodes it. The signature picks one of two walkers, which go through the chunks or segments in
 * file order and stop at the first refusal. The PNG walker takes the exact inflated size from the
 * header and feeds the picture data to one counting inflater capped at that size; compressed texts
 * and profiles get a fresh counter and their own cap. The JPEG walker measures segments and steps
 * over scan data without decoding it. State lives in locals of each call, so nothing carries over
 * between tiles.
 */
#include "Veltrano/Map/TileCheck.h"

#include <QBuffer>
#include <QImageReader>

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <initializer_list>

namespace ptt::map {

namespace {

// Each byte is widened to quint32 before its shift, since a uchar promotes to int and a high byte
// of 0x80 or more would reach the sign bit. The bytes 00 00 01 00 give 256. The caller must have
// made sure that four bytes are there.
quint32 be32(const uchar* p) {
    return (quint32(p[0]) << 24) | (quint32(p[1]) << 16) | (quint32(p[2]) << 8) | quint32(p[3]);
}

// The result lies in 0 to 65535 and so is never negative as an int; callers compare it directly
// with signed sizes.
int be16(const uchar* p) {
    return (int(p[0]) << 8) | int(p[1]);
}

// `size` stays empty when the refusal comes before the header's dimensions were accepted, and
// `format` is null when neither signature matched.
TileCheck refused(TileRefusal why, const char* format, QSize size = {}) {
    return {why, size, format};
}

// Inflates a zlib stream given in pieces, counting what comes out and
// keeping none of it.
class InflateCounter {
public:
    // needsMore is no error in itself: the input ran out before the stream's end, and the caller
    // decides whether more pieces may follow.
    enum class Step { needsMore, ended, pastCap, bad };

    // The zeroed stream_ selects zlib's default allocator. If the set-up fails, ready_ stays false
    // and feed() answers bad, so the tile is refused rather than passed unchecked.
    InflateCounter() { ready_ = inflateInit(&stream_) == Z_OK; }
    ~InflateCounter() {
        if (ready_) inflateEnd(&stream_);
    }
    // A copy would share zlib's internal state, and both destructors would free it.
    InflateCounter(const InflateCounter&) = delete;
    InflateCounter& operator=(const InflateCounter&) = delete;

    // Feeds `size` bytes; stops as soon as more than `cap` bytes came out.
    // After `ended`, leftover() is the input past the stream's end.
    Step feed(const uchar* data, qint64 size, qint64 cap) {
        if (!ready_) return Step::bad;
        stream_.next_in = const_cast<Bytef*>(data);
        // The narrowing to uInt loses nothing because sizes come from PNG chunk lengths, already
        // limited to 31 bits.
        stream_.avail_in = static_cast<uInt>(size);
        for (;;) {
            // Each round overwrites the same buffer. That is possible because inflate() keeps its
            // own window of earlier output for back references.
            stream_.next_out = scratch_;
            stream_.avail_out = sizeof scratch_;
            const int rc = inflate(&stream_, Z_NO_FLUSH);
            // out_ adds up over all calls, so the cap holds for the whole stream, not for one
            // piece. It is tested after each round, so the work past the cap is at most one
            // buffer, 32 KiB.
            out_ += static_cast<qint64>(sizeof scratch_ - stream_.avail_out);
            // Tested before the return code, so that a stream which ends in the same round that
            // passes the cap still counts as past it.
            if (out_ > cap) return Step::pastCap;
            if (rc == Z_STREAM_END) return Step::ended;
            // No progress was possible. With no input left this is harmless: the round before had
            // used up the input while exactly filling the buffer, and the loop came back for
            // output that was not there.
            if (rc == Z_BUF_ERROR) return stream_.avail_in == 0 ? Step::needsMore : Step::bad;
            // A stream that asks for a preset dictionary also ends here, since none is supplied.
            if (rc != Z_OK) return Step::bad;
            // All input taken and room left over: the rest comes with the next piece.
            if (stream_.avail_in == 0 && stream_.avail_out != 0) return Step::needsMore;
        }
    }
    qint64 out() const { return out_; }
    qint64 leftover() const { return stream_.avail_in; }

private:
    z_stream stream_{};
    bool ready_ = false;
    qint64 out_ = 0;
    // Held in the object, so each counter takes over 32 KiB of stack; checkPng() has two alive
    // while it checks a compressed ancillary chunk.
    Bytef scratch_[32 * 1024];
};

// A compressed stream that must end within `data` and inflate to at most `cap`.
TileRefusal checkCompressed(const uchar* data, qint64 size, qint64 cap) {
    InflateCounter counter;
    // The stream gets all its input in one call, so needsMore means it was cut short. Empty input
    // ends that way too, as truncated.
    switch (counter.feed(data, size, cap)) {
        case InflateCounter::Step::pastCap:
            return TileRefusal::pastChunkCaps;
        case InflateCounter::Step::ended:
            return counter.leftover() == 0 ? TileRefusal::none : TileRefusal::malformed;
        case InflateCounter::Step::needsMore:
            return TileRefusal::truncated;
        case InflateCounter::Step::bad:
            break;
    }
    return TileRefusal::malformed;
}

// The keyword that starts zTXt, iTXt and iCCP: 1 to 79 bytes and a zero.
// The offset just past the zero, or -1.
qint64 afterKeyword(const uchar* data, qint64 size) {
    // 80 is the 79 permitted bytes plus the zero. For "ICC" and a zero, the zero is at 3 and the
    // result is 4; a zero at 0 is an empty keyword and gives -1.
    const qint64 limit = std::min<qint64>(size, 80);
    for (qint64 i = 0; i < limit; ++i)
        if (data[i] == 0) return i >= 1 ? i + 1 : -1;
    return -1;
}

// The result may equal `size` when the zero is the last byte, so a caller must not read at it
// without a check.
qint64 afterZero(const uchar* data, qint64 from, qint64 size) {
    for (qint64 i = from; i < size; ++i)
        if (data[i] == 0) return i + 1;
    return -1;
}

// The compressed ancillary chunks: each must inflate within the cap.
TileRefusal checkCompressedAncillary(const uchar* type, const uchar* data, qint64 size, qint64 cap) {
    const bool zTXt = std::memcmp(type, "zTXt", 4) == 0;
    const bool iCCP = std::memcmp(type, "iCCP", 4) == 0;
    const bool iTXt = std::memcmp(type, "iTXt", 4) == 0;
    // Other ancillary types pass uninspected here; the caller still counts them and their stored
    // bytes.
    if (!zTXt && !iCCP && !iTXt) return TileRefusal::none;
    qint64 at = afterKeyword(data, size);
    if (at < 0) return TileRefusal::malformed;
    if (zTXt || iCCP) {
        if (at >= size || data[at] != 0) return TileRefusal::malformed;  // method 0, deflate
        return checkCompressed(data + at + 1, size - at - 1, cap);
    }
    // iTXt: compression flag, method, language tag, translated keyword, text.
    if (size - at < 2) return TileRefusal::malformed;
    // The method byte matters only when the flag says the text is compressed.
    const uchar flag = data[at], method = data[at + 1];
    if (flag > 1 || (flag == 1 && method != 0)) return TileRefusal::malformed;
    // The first call passes the language tag, the second the translated keyword. Either may be
    // empty, but each needs its zero.
    at = afterZero(data, at + 2, size);
    if (at >= 0) at = afterZero(data, at, size);
    if (at < 0) return TileRefusal::malformed;
    // Plain text inflates to nothing more than its stored bytes, which the caller has already
    // counted against the ancillary cap.
    return flag == 1 ? checkCompressed(data + at, size - at, cap) : TileRefusal::none;
}

// Bits a pixel takes for a colour type and bit depth the format allows; 0
// for a combination it does not.
int bitsPerPixel(int colourType, int depth) {
    const auto depthIn = [depth](std::initializer_list<int> allowed) {
        for (int d : allowed)
            if (d == depth) return true;
        return false;
    };
    // The depth is per channel, so it is multiplied by the channels: type 6 at depth 8 gives 32
    // bits. A palette pixel is a single index, hence the plain depth.
    switch (colourType) {
        case 0:  // grey
            return depthIn({1, 2, 4, 8, 16}) ? depth : 0;
        case 2:  // RGB
            return depthIn({8, 16}) ? 3 * depth : 0;
        case 3:  // palette
            return depthIn({1, 2, 4, 8}) ? depth : 0;
        case 4:  // grey and alpha
            return depthIn({8, 16}) ? 2 * depth : 0;
        case 6:  // RGBA
            return depthIn({8, 16}) ? 4 * depth : 0;
        default:
            return 0;
    }
}

// The inflated size of a picture's data: its rows, each with its filter
// byte; interlaced, the rows of the seven passes of the reduced pictures.
qint64 pictureDataBytes(qint64 width, qint64 height, int bits, bool interlaced) {
    // Rows are padded to whole bytes: 10 pixels of 1 bit take (10 + 7) / 8 = 2 bytes, plus the
    // filter byte, 3. A 256 x 256 RGBA tile of depth 8 takes 256 x 1025 = 262400.
    const auto rowBytes = [bits](qint64 pixels) { return 1 + (pixels * bits + 7) / 8; };
    if (!interlaced) return height * rowBytes(width);
    static const int xStart[7] = {0, 4, 0, 2, 0, 1, 0}, yStart[7] = {0, 0, 4, 0, 2, 0, 1};
    static const int xStep[7] = {8, 8, 4, 4, 2, 2, 1}, yStep[7] = {8, 8, 8, 4, 4, 2, 2};
    qint64 total = 0;
    for (int pass = 0; pass < 7; ++pass) {
        // Rounds up the pixels from the pass's start at its step; the comparison keeps a narrow
        // picture from going negative. At width 10 the second pass (start 4, step 8) has (10 - 4 +
        // 7) / 8 = 1 column.
        const qint64 columns = width > xStart[pass] ? (width - xStart[pass] + xStep[pass] - 1) / xStep[pass] : 0;
        const qint64 rows = height > yStart[pass] ? (height - yStart[pass] + yStep[pass] - 1) / yStep[pass] : 0;
        // A pass without columns or rows has no filter bytes either. A 1 x 1 picture has data in
        // the first pass only.
        if (columns > 0 && rows > 0) total += rows * rowBytes(columns);
    }
    return total;
}

bool isPng(const QByteArray& bytes) {
    static const char signature[8] = {'\x89', 'P', 'N', 'G', '\r', '\n', '\x1a', '\n'};
    return bytes.size() >= 8 && std::memcmp(bytes.constData(), signature, 8) == 0;
}

// The third byte belongs to the next marker, which is why checkJpeg() starts at offset 2.
bool isJpeg(const QByteArray& bytes) {
    return bytes.size() >= 3 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xD8 && uchar(bytes[2]) == 0xFF;
}

TileCheck checkPng(const QByteArray& bytes, const TileCheckLimits& limits) {
    const char* const format = "png";
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    qint64 at = 8;
    int chunks = 0, ancillary = 0;
    qint64 ancillaryBytes = 0;
    // pictureStarted is set by the first IDAT, pictureOver by the first other chunk after it, and
    // streamEnded when the zlib stream finishes.
    bool header = false, palette = false, pictureStarted = false, pictureOver = false, streamEnded = false;
    int colourType = 0;
    // Both the cap and the exact amount required: one byte more or less is refused.
    qint64 expected = 0;
    QSize size;
    InflateCounter picture;
    for (;;) {
        // A chunk: length, type, data, CRC of type and data.
        if (n - at < 12) return refused(TileRefusal::truncated, format, size);
        const quint32 length = be32(p + at);
        if (length > 0x7FFFFFFFu) return refused(TileRefusal::malformed, format, size);
        // Must come before the CRC, which reads the data and the four bytes after it.
        if (n - at - 12 < static_cast<qint64>(length)) return refused(TileRefusal::truncated, format, size);
        const uchar* type = p + at + 4;
        const uchar* data = p + at + 8;
        if (crc32(0, type, 4 + length) != be32(data + length)) return refused(TileRefusal::malformed, format, size);
        // `at` now points to the next chunk while `type` and `data` still point into this one; the
        // test for bytes after IEND relies on that.
        at += 12 + static_cast<qint64>(length);
        if (++chunks > limits.maxChunks) return refused(TileRefusal::pastChunkCaps, format, size);
        // The later test for critical chunks reads a case bit, which means something only for
        // letters.
        for (int i = 0; i < 4; ++i) {
            const uchar c = type[i];
            if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')))
                return refused(TileRefusal::malformed, format, size);
        }
        const auto is = [type](const char* name) { return std::memcmp(type, name, 4) == 0; };

        if (!header) {
            if (!is("IHDR") || length != 13) return refused(TileRefusal::malformed, format);
            const quint32 width = be32(data), height = be32(data + 4);
            const int depth = data[8];
            colourType = data[9];
            const int compression = data[10], filter = data[11], interlace = data[12];
            if (width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu)
                return refused(TileRefusal::malformed, format);
            // Tested before the size is worked out, so the casts to int and the arithmetic below
            // see small numbers only.
            if (width > static_cast<quint32>(limits.maxSide) || height > static_cast<quint32>(limits.maxSide))
                return refused(TileRefusal::tooManyPixels, format);
            const int bits = bitsPerPixel(colourType, depth);
            if (bits == 0 || compression != 0 || filter != 0 || interlace > 1)
                return refused(TileRefusal::malformed, format);
            size = QSize(static_cast<int>(width), static_cast<int>(height));
            expected = pictureDataBytes(width, height, bits, interlace == 1);
            header = true;
            continue;
        }
        if (is("IHDR")) return refused(TileRefusal::malformed, format, size);
        if (is("IEND")) {
            // No IDAT at all is malformed, while one whose stream never finished is truncated.
            if (length != 0 || !pictureStarted) return refused(TileRefusal::malformed, format, size);
            if (!streamEnded) return refused(TileRefusal::truncated, format, size);
            // Nothing may follow the end.
            if (at != n) return refused(TileRefusal::malformed, format, size);
            return {TileRefusal::none, size, format};
        }
        if (is("IDAT")) {
            // The picture data is one run of IDAT chunks, one zlib stream.
            if (pictureOver || (colourType == 3 && !palette)) return refused(TileRefusal::malformed, format, size);
            pictureStarted = true;
            // An empty IDAT is accepted, even after the stream has ended, as it adds no data.
            if (length == 0) continue;
            if (streamEnded) return refused(TileRefusal::malformed, format, size);  // data past the stream's end
            switch (picture.feed(data, length, expected)) {
                case InflateCounter::Step::pastCap:
                    return refused(TileRefusal::inflatesPastPixels, format, size);
                case InflateCounter::Step::bad:
                    return refused(TileRefusal::malformed, format, size);
                case InflateCounter::Step::ended:
                    streamEnded = true;
                    // The cap has ruled out more than `expected`, so past this test the two are
                    // equal.
                    if (picture.out() < expected) return refused(TileRefusal::truncated, format, size);
                    if (picture.leftover() != 0) return refused(TileRefusal::malformed, format, size);
                    break;
                case InflateCounter::Step::needsMore:
                    break;
            }
            continue;
        }
        if (pictureStarted) pictureOver = true;
        if (is("PLTE")) {
            // Entries are three bytes, 256 at most, hence 768. Grey types may have no palette; RGB
            // types may carry one.
            if (palette || pictureStarted || colourType == 0 || colourType == 4 || length == 0 || length % 3 != 0 ||
                length > 768)
                return refused(TileRefusal::malformed, format, size);
            palette = true;
            continue;
        }
        // Any other critical chunk (its type starts with a capital) is one
        // no decoder here knows.
        if ((type[0] & 0x20) == 0) return refused(TileRefusal::malformed, format, size);
        ancillaryBytes += length;
        // The caps on stored chunks come before any inflating, so they also bound how many streams
        // get inflated.
        if (++ancillary > limits.maxAncillaryChunks || ancillaryBytes > limits.maxAncillaryBytes)
            return refused(TileRefusal::pastChunkCaps, format, size);
        const TileRefusal compressed = checkCompressedAncillary(type, data, length, limits.maxInflatedAncillary);
        if (compressed != TileRefusal::none) return refused(compressed, format, size);
    }
}

TileCheck checkJpeg(const QByteArray& bytes, const TileCheckLimits& limits) {
    const char* const format = "jpeg";
    const auto* p = reinterpret_cast<const uchar*>(bytes.constData());
    const qint64 n = bytes.size();
    qint64 at = 2;  // past the start of image
    int segments = 0, ancillary = 0, scans = 0;
    qint64 ancillaryBytes = 0;
    bool frame = false;
    QSize size;
    for (;;) {
        if (at >= n) return refused(TileRefusal::truncated, format, size);
        // Each turn of the loop starts on a marker; the scan branch below leaves `at` on one as
        // well.
        if (p[at] != 0xFF) return refused(TileRefusal::malformed, format, size);
        while (at < n && p[at] == 0xFF) ++at;  // fill bytes before a marker
        if (at >= n) return refused(TileRefusal::truncated, format, size);
        const uchar marker = p[at++];
        if (marker == 0xD9) {  // end of image
            if (!frame || scans == 0) return refused(TileRefusal::truncated, format, size);
            if (at != n) return refused(TileRefusal::malformed, format, size);
            return {TileRefusal::none, size, format};
        }
        // A stuffed zero or a restart marker belongs inside scan data, and a second start of image
        // belongs nowhere.
        if (marker == 0x00 || marker == 0xD8 || (marker >= 0xD0 && marker <= 0xD7))
            return refused(TileRefusal::malformed, format, size);
        if (marker == 0x01) continue;  // TEM: no length
        if (++segments > limits.maxChunks) return refused(TileRefusal::pastChunkCaps, format, size);
        if (n - at < 2) return refused(TileRefusal::truncated, format, size);
        // The length counts its own two bytes, so 2 is an empty segment and 17 carries 15 bytes of
        // data.
        const int length = be16(p + at);
        if (length < 2) return refused(TileRefusal::malformed, format, size);
        if (n - at < length) return refused(TileRefusal::truncated, format, size);
        const uchar* data = p + at + 2;
        const int dataSize = length - 2;
        // For a start of scan this is where the entropy-coded data begins.
        at += length;
        if (marker == 0xC0 || marker == 0xC1 || marker == 0xC2) {  // baseline, extended, progressive
            if (frame || dataSize < 6) return refused(TileRefusal::malformed, format, size);
            frame = true;
            // Height comes before width here, the reverse of PNG.
            const int precision = data[0], height = be16(data + 1), width = be16(data + 3), components = data[5];
            if (precision != 8) return refused(TileRefusal::unsupportedFormat, format);
            // Three bytes describe each component, so three components need 6 + 9 = 15 bytes. A
            // height of 0, which JPEG lets a later segment fill in, is refused.
            if (components < 1 || components > 4 || dataSize != 6 + 3 * components || width == 0 || height == 0)
                return refused(TileRefusal::malformed, format);
            if (width > limits.maxSide || height > limits.maxSide) return refused(TileRefusal::tooManyPixels, format);
            size = QSize(width, height);
        } else if ((marker >= 0xC3 && marker <= 0xCF) && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Lossless, hierarchical and arithmetic-coded frames.
            return refused(TileRefusal::unsupportedFormat, format);
        } else if (marker == 0xDA) {  // start of scan, then its entropy-coded data
            // A scan needs the frame's dimensions first. Several scans may follow one frame, with
            // tables between them.
            if (!frame) return refused(TileRefusal::malformed, format, size);
            if (++scans > limits.maxJpegScans) return refused(TileRefusal::pastChunkCaps, format, size);
            // The data runs to the next marker: a 0xFF followed by neither a
            // stuffed zero nor a restart marker.
            for (;;) {
                const void* ff = std::memchr(p + at, 0xFF, static_cast<size_t>(n - at));
                if (!ff) return refused(TileRefusal::truncated, format, size);
                at = static_cast<const uchar*>(ff) - p;
                if (at + 1 >= n) return refused(TileRefusal::truncated, format, size);
                const uchar next = p[at + 1];
                if (next == 0x00 || (next >= 0xD0 && next <= 0xD7)) {
                    // Skips both bytes, so the second is not taken for the start of another
                    // marker.
                    at += 2;
                    continue;
                }
                // `at` stays on the 0xFF, and the outer loop reads the marker from there,
                // including any fill bytes.
                break;
            }
        } else if ((marker >= 0xE0 && marker <= 0xEF) || marker == 0xFE) {  // application data, comments
            ancillaryBytes += dataSize;
            if (++ancillary > limits.maxAncillaryChunks || ancillaryBytes > limits.maxAncillaryBytes)
                return refused(TileRefusal::pastChunkCaps, format, size);
        }
        // Tables, restart intervals and the like are the decoder's, and small.
    }
}

}  // namespace

const char* describeRefusal(TileRefusal refusal) {
    switch (refusal) {
        case TileRefusal::none:
            return "accepted";
        case TileRefusal::unsupportedFormat:
            return "neither PNG nor JPEG of a kind tiles use";
        case TileRefusal::tooManyPixels:
            return "larger than a tile";
        case TileRefusal::inflatesPastPixels:
            return "its picture data inflates past its pixels";
        case TileRefusal::pastChunkCaps:
            return "too many or too large chunks besides the picture";
        case TileRefusal::truncated:
            return "truncated";
        case TileRefusal::malformed:
            return "malformed";
    }
    // Reached only by a value outside the enumeration.
    return "malformed";
}

// The two signatures differ in their first byte, so the order of the tests does not matter.
TileCheck checkTile(const QByteArray& bytes, const TileCheckLimits& limits) {
    if (isPng(bytes)) return checkPng(bytes, limits);
    if (isJpeg(bytes)) return checkJpeg(bytes, limits);
    return refused(TileRefusal::unsupportedFormat, nullptr);
}

QImage decodeTile(const QByteArray& bytes, const TileCheckLimits& limits, TileCheck* check) {
    TileCheck result = checkTile(bytes, limits);
    QImage image;
    if (result.ok()) {
        QBuffer buffer;
        buffer.setData(bytes);
        buffer.open(QIODevice::ReadOnly);
        // The format the check found, not one guessed again from the content.
        QImageReader reader(&buffer, result.format);
        reader.setDecideFormatFromContent(false);
        // A read also fails when Qt has no handler for the format. The picture is then reset, so
        // that a partly decoded one is not returned, and the refusal becomes malformed while size
        // and format stay.
        if (!reader.read(&image) || image.size() != result.size) {
            image = QImage();
            result.refusal = TileRefusal::malformed;
        }
    }
    // Written on success as well as on refusal, after the decoder had its say, so it always agrees
    // with the returned image.
    if (check) *check = result;
    return image;
}

}  // namespace ptt::map
