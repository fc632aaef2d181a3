#pragma once

// A tile is checked before it is decoded. A decoder does the work a file
// asks of it, and a small file can ask for a lot: a 50 kB PNG whose
// compressed picture data goes on inflating to 50 MB past its pixels,
// compressed texts or colour profiles that inflate to megabytes, thousands
// of chunks, a JPEG of hundreds of scans. checkTile() walks the file's
// structure and inflates its compressed streams only as far as the picture
// needs (width x height x bytes per pixel, plus a filter byte a row), so
// refusing a hostile tile costs no more than accepting a good one.
//
// PNG and JPEG only, the formats of street and satellite tile servers; any
// other format is refused. Pure functions, safe on any thread.

#include <QByteArray>
#include <QImage>
#include <QSize>

namespace ptt::map {

struct TileCheckLimits {
    int maxSide = 512;  // width and height in pixels
    // Chunks (PNG) or segments (JPEG) of any kind.
    int maxChunks = 4096;
    // Those that carry no picture (texts, profiles, metadata): how many, and
    // their bytes together as stored.
    int maxAncillaryChunks = 32;
    qint64 maxAncillaryBytes = 64 * 1024;
    // A compressed one (zTXt, iTXt, iCCP) once inflated.
    qint64 maxInflatedAncillary = 64 * 1024;
    // A progressive JPEG's decoder passes over the picture once a scan.
    int maxJpegScans = 32;
};

enum class TileRefusal {
    none,
    unsupportedFormat,   // neither PNG nor JPEG, or a kind of either no tile needs
    tooManyPixels,       // wider or taller than maxSide
    inflatesPastPixels,  // the picture data inflates past what its pixels need
    pastChunkCaps,       // too many chunks or scans, or ancillary ones past their caps
    truncated,           // ends before the picture or the file does
    malformed,           // not what the format says, or the decoder failed
};

// A few words for the log: "inflates past its pixels".
const char* describeRefusal(TileRefusal refusal);

struct TileCheck {
    TileRefusal refusal = TileRefusal::malformed;
    QSize size;
    const char* format = nullptr;  // "png" or "jpeg" once known
    bool ok() const { return refusal == TileRefusal::none; }
};

TileCheck checkTile(const QByteArray& bytes, const TileCheckLimits& limits = {});

// The picture when it passes the check and decodes to the size its header
// gives; a null image otherwise, with the reason in `check` when given.
QImage decodeTile(const QByteArray& bytes, const TileCheckLimits& limits = {}, TileCheck* check = nullptr);

}  // namespace ptt::map
