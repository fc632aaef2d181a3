// WAV files given to the virtual microphone: any bytes either load or fail
// with AudioFileError; nothing else may happen.
#include <cstddef>
#include <cstdint>

#include "PTTInfra/Audio/VirtualAudioDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    try {
        auto source = ptt::VirtualInputSource::wavData(data, size, size % 2 == 0);
        float out[64];
        source.render(0, out, 64);
        source.render(size * 7, out, 64);
    } catch (const ptt::AudioFileError&) {
    }
    return 0;
}
