// Stored Opus call records are read back from disk and may be damaged. The
// playback's reader must stay inside the record, hand over only frames of 1
// to 2000 bytes that lie back to back behind their prefixes, and call the
// record complete exactly when it used every byte; the decoder must take
// whatever frame it is given.

#include <cstdint>
#include <span>

#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Services/RecordPlayer.h"

#include "FuzzCheck.h"

using namespace ptt;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> record(data, size);
    const auto split = RecordPlayer::splitOpusRecord(record);
    size_t at = 0;
    for (const auto frame : split.frames) {
        FUZZ_CHECK(at + 2 <= size);
        const size_t length = size_t{data[at]} | (size_t{data[at + 1]} << 8);
        FUZZ_CHECK(frame.size() == length);
        FUZZ_CHECK(length >= 1 && length <= RecordPlayer::maxOpusFrameBytes);
        FUZZ_CHECK(frame.data() == data + at + 2);
        at += 2 + length;
        FUZZ_CHECK(at <= size);
    }
    FUZZ_CHECK(split.complete == (at == size));

    static OpusCodec decoder(true);
    decoder.resetDecoder();
    for (const auto frame : split.frames) {
        try {
            const auto samples = decoder.decodeSamples(frame);
            FUZZ_CHECK(samples.size() <= static_cast<size_t>(OpusCodec::frameSize));
        } catch (const OpusError&) {
        }
    }
    return 0;
}
