// The tile check: every kind of well-formed PNG and JPEG tile passes and
// decodes to the size its header gives (the picture's inflated size is
// worked out exactly, interlaced ones included), and hostile tiles are
// refused for the right reason before a decoder sees them.
#include <gtest/gtest.h>

#include <QImage>

#include <string>

#include "MapScreens/HostileTiles.h"
#include "MapScreens/LoopbackTileServer.h"
#include "Veltrano/Map/TileCheck.h"

using namespace ptt::map;
namespace tiles = ptt::test::tiles;

namespace {

// Turns a refusal into its description so that a failed comparison prints readable reasons rather
// than enum numbers.
std::string nameOf(TileRefusal r) {
    return describeRefusal(r);
}

TEST(TileCheck, WellFormedTilesOfEveryKindPassAndDecodeToTheirSize) {
    // Sets only the shape of the picture. The other PngSpec fields (pieces, extra, before,
    // palette) keep their defaults, so a case that needs them changes the returned spec.
    auto spec = [](int w, int h, int depth, int colourType, bool interlaced = false) {
        tiles::PngSpec s;
        s.width = w;
        s.height = h;
        s.depth = depth;
        s.colourType = colourType;
        s.interlaced = interlaced;
        return s;
    };
    tiles::PngSpec split = spec(256, 256, 8, 2);
    // The 50 IDAT chunks carry one zlib stream cut into pieces, so the check has to carry its
    // inflate state across chunk borders.
    split.pieces = 50;
    tiles::PngSpec withTexts = spec(256, 256, 8, 6);
    // In zTXt one zero byte, the compression method, precedes the deflated text. In iTXt the flag
    // 1 (compressed) and method 0 come first, then the language and the translated keyword, each
    // ended by a NUL. The explicit length 2 keeps the NUL inside the literal. Nine bytes is the
    // exact length of a pHYs chunk.
    withTexts.before =
        tiles::pngChunk("tEXt", tiles::keyed("Title", "tile")) +
        tiles::pngChunk("zTXt", tiles::keyed("Comment", QByteArray(1, '\0') + tiles::deflated(QByteArray(2000, 'x')))) +
        tiles::pngChunk("iTXt", tiles::keyed("Source", QByteArray("\x01\x00", 2) + "en" + '\0' + "Quelle" + '\0' +
                                                           tiles::deflated(QByteArray(3000, 'y')))) +
        tiles::pngChunk("pHYs", QByteArray(9, '\x01'));
    // Each row inflates to a filter byte plus its pixels rounded up to whole bytes: 253 pixels of
    // 1 bit take 32 bytes, so 33 per row and 33 x 256 = 8448 in all. Interlacing applies this to
    // each of the seven passes and drops the empty ones: 1 x 1 has a single pass of 2 bytes, while
    // 9 x 5 at 1 bit gives 9 rows of 2 bytes and 2 rows of 3, 24 in all.
    const struct {
        const char* name;
        QByteArray bytes;
        QSize size;
    } cases[] = {
        {"RGBA, 8 bits", tiles::png(spec(256, 256, 8, 6)), {256, 256}},
        {"RGB, 8 bits, 512 x 512", tiles::png(spec(512, 512, 8, 2)), {512, 512}},
        {"RGBA, 16 bits, 512 x 512", tiles::png(spec(512, 512, 16, 6)), {512, 512}},
        {"grey, 1 bit, a width that is no whole byte", tiles::png(spec(253, 256, 1, 0)), {253, 256}},
        {"grey, 16 bits", tiles::png(spec(100, 37, 16, 0)), {100, 37}},
        {"grey and alpha, 8 bits", tiles::png(spec(256, 256, 8, 4)), {256, 256}},
        {"palette, 4 bits", tiles::png(spec(255, 255, 4, 3)), {255, 255}},
        {"interlaced RGBA, odd size", tiles::png(spec(255, 37, 8, 6, true)), {255, 37}},
        {"interlaced grey, 2 bits, 1 x 1", tiles::png(spec(1, 1, 2, 0, true)), {1, 1}},
        {"interlaced palette, 1 bit, 9 x 5", tiles::png(spec(9, 5, 1, 3, true)), {9, 5}},
        {"picture data in 50 chunks", tiles::png(split), {256, 256}},
        {"texts within the caps", tiles::png(withTexts), {256, 256}},
        {"PNG as Qt encodes it", tiles::encoded("png"), {256, 256}},
        {"baseline JPEG", tiles::encoded("jpeg"), {256, 256}},
        {"progressive JPEG", tiles::encoded("jpeg", 512, true), {512, 512}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TileCheck check = checkTile(c.bytes);
        EXPECT_TRUE(check.ok()) << nameOf(check.refusal);
        EXPECT_EQ(check.size, c.size);
        TileCheck decoded;
        // A failed decode returns a null image, whose size is 0 x 0, so this one comparison
        // catches both a refusal and a wrong size.
        EXPECT_EQ(decodeTile(c.bytes, {}, &decoded).size(), c.size) << nameOf(decoded.refusal);
    }
}

TEST(TileCheck, HostileTilesAreRefusedForTheirFault) {
    const TileCheckLimits limits;
    // These two bracket the exact size: one byte too many and one too few must both fail, each
    // with its own reason.
    tiles::PngSpec onePast;
    onePast.extra = 1;
    tiles::PngSpec oneShort;
    oneShort.extra = -1;
    tiles::PngSpec manyTexts;
    // The loop runs to the cap inclusive, which makes one text more than allowed: a cap of 3 would
    // give four.
    for (int i = 0; i <= limits.maxAncillaryChunks; ++i)
        manyTexts.before += tiles::pngChunk("tEXt", tiles::keyed("Comment", "x"));
    tiles::PngSpec bigPrivate;
    // The lower-case first letter marks the chunk as ancillary, so it is its size, one byte past
    // the cap, that gets it refused and not its unknown type.
    bigPrivate.before = tiles::pngChunk("prVt", QByteArray(static_cast<int>(limits.maxAncillaryBytes) + 1, 'p'));
    tiles::PngSpec profile;
    profile.before =
        tiles::pngChunk("iCCP", tiles::keyed("icc", QByteArray(1, '\0') + tiles::deflated(QByteArray(), 1 << 20)));
    tiles::PngSpec itxt;
    itxt.before = tiles::pngChunk(
        "iTXt", tiles::keyed("Comment", QByteArray("\x01\x00", 2) + '\0' + '\0' + tiles::deflated({}, 1 << 20)));
    tiles::PngSpec unknownCritical;
    // An upper-case first letter marks a chunk as critical: a decoder that does not know it may
    // not skip it.
    unknownCritical.before = tiles::pngChunk("ABCD", "x");
    tiles::PngSpec paletteMissing;
    // Colour type 3 stores indices into a palette, so the picture cannot be read without a PLTE
    // chunk.
    paletteMissing.colourType = 3;
    paletteMissing.palette = false;

    const QByteArray good = tiles::png({});
    // A chunk begins with a four-byte length before its type, so stepping back 4 from the type
    // gives the chunk's start. Cutting or inserting there keeps the neighbouring chunks whole.
    const int firstIdat = good.indexOf("IDAT") - 4;
    const int iend = good.lastIndexOf("IEND") - 4;
    QByteArray badCrc = good;
    // Offset 10 skips the length (4), the type (4) and the zlib header (2).
    badCrc[firstIdat + 10] = char(badCrc[firstIdat + 10] ^ 0x55);  // in the data, the CRC left as it was
    // Sound chunks around a zlib stream whose first block is of no type.
    const QByteArray corruptStream = tiles::pngSignature() + tiles::pngHeader(256, 256, 8, 6) +
                                     tiles::pngChunk("IDAT", QByteArray("\x78\x9c\xff\xff\xff\xff", 6)) +
                                     tiles::pngChunk("IEND", {});
    QByteArray manyChunks = good;
    // Empty IDAT chunks are legal and add no data, so only the count of chunks can give this tile
    // away. With the header, the real data and the end chunk the total is past maxChunks.
    for (int i = 0; i < limits.maxChunks; ++i) manyChunks.insert(firstIdat, tiles::pngChunk("IDAT", {}));
    tiles::PngSpec interrupted;
    interrupted.pieces = 2;
    QByteArray split = tiles::png(interrupted);
    {
        // A text between the two IDAT chunks.
        const int second = split.indexOf("IDAT", split.indexOf("IDAT") + 4) - 4;
        // The insertion point is the length field of the second IDAT, so both halves stay sound
        // and only the order is wrong: PNG wants its IDAT chunks consecutive.
        split.insert(second, tiles::pngChunk("tEXt", tiles::keyed("Comment", "x")));
    }

    const QByteArray jpeg = tiles::encoded("jpeg");
    QByteArray wideJpeg = tiles::jpegOfScans(1);
    // Bytes 9 and 10 are the big-endian width in the frame header, so a high byte of 0x04 adds up
    // to 4 x 256.
    wideJpeg[9] = char(0x04);  // width 1024
    QByteArray arithmetic = tiles::jpegOfScans(1);
    // Byte 3 is the frame marker's code. 0xC9 announces a sequential frame with arithmetic coding,
    // and the rest of the file stays as it was.
    arithmetic[3] = char(0xC9);

    // Tiles cut short count as truncated once their format is recognised, which is why the bare
    // PNG signature is truncated but an empty body is an unsupported format. Dropping the last 2
    // bytes of the JPEG removes just its end marker. The GIF needs its explicit length of 13
    // because it contains NULs.
    const struct {
        const char* name;
        QByteArray bytes;
        TileRefusal refusal;
    } cases[] = {
        {"picture data that inflates to 50 MB", tiles::inflatingPicturePng(), TileRefusal::inflatesPastPixels},
        {"picture data a byte past its pixels", tiles::png(onePast), TileRefusal::inflatesPastPixels},
        {"picture data a byte short of its pixels", tiles::png(oneShort), TileRefusal::truncated},
        {"a compressed text that inflates to 50 MB", tiles::inflatingTextPng(), TileRefusal::pastChunkCaps},
        {"a colour profile that inflates to 1 MB", tiles::png(profile), TileRefusal::pastChunkCaps},
        {"an international text that inflates to 1 MB", tiles::png(itxt), TileRefusal::pastChunkCaps},
        {"more texts than the cap", tiles::png(manyTexts), TileRefusal::pastChunkCaps},
        {"an ancillary chunk past the cap", tiles::png(bigPrivate), TileRefusal::pastChunkCaps},
        {"thousands of empty picture data chunks", manyChunks, TileRefusal::pastChunkCaps},
        {"the stream cut in its picture data", good.left(good.indexOf("IDAT") + 30), TileRefusal::truncated},
        {"no end chunk", good.left(iend), TileRefusal::truncated},
        {"a chunk whose CRC does not match", badCrc, TileRefusal::malformed},
        {"a damaged zlib stream", corruptStream, TileRefusal::malformed},
        {"bytes after the end", good + "trailing", TileRefusal::malformed},
        {"a chunk between the picture data's chunks", split, TileRefusal::malformed},
        {"a palette picture without its palette", tiles::png(paletteMissing), TileRefusal::malformed},
        {"a critical chunk no decoder knows", tiles::png(unknownCritical), TileRefusal::malformed},
        {"4096 x 4096 pixels", ptt::test::LoopbackTileServer::hugePixelsPng(), TileRefusal::tooManyPixels},
        {"RGB of 4 bits", tiles::pngSignature() + tiles::pngHeader(256, 256, 4, 2), TileRefusal::malformed},
        {"a JPEG of more scans than the cap", tiles::jpegOfScans(limits.maxJpegScans + 1), TileRefusal::pastChunkCaps},
        {"a JPEG without its end", jpeg.left(jpeg.size() - 2), TileRefusal::truncated},
        {"a JPEG cut in its header", jpeg.left(30), TileRefusal::truncated},
        {"a JPEG 1024 pixels wide", wideJpeg, TileRefusal::tooManyPixels},
        {"an arithmetic-coded JPEG", arithmetic, TileRefusal::unsupportedFormat},
        {"a GIF", QByteArray("GIF89a\x01\x00\x01\x00\x00\x00\x00;", 13), TileRefusal::unsupportedFormat},
        {"a BMP", tiles::encoded("bmp"), TileRefusal::unsupportedFormat},
        {"an empty body", QByteArray(), TileRefusal::unsupportedFormat},
        {"the signature alone", tiles::pngSignature(), TileRefusal::truncated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(nameOf(checkTile(c.bytes, limits).refusal), nameOf(c.refusal));
        TileCheck check;
        // decodeTile has to refuse the same bytes and say so through its out parameter. The exact
        // reason is compared above, on checkTile's result.
        EXPECT_TRUE(decodeTile(c.bytes, limits, &check).isNull());
        EXPECT_FALSE(check.ok());
    }
}

}  // namespace
