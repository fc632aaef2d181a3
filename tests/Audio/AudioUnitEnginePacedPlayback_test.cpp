// The paced producer's entry into the playback ring: a block is queued whole
// or not at all, and a refused block leaves no trace, so the producer can
// offer it again once the speaker has made room.
#include <gtest/gtest.h>

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Audio/VirtualAudioDevice.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "support/AudioTestSupport.h"

using namespace ptt;

TEST(AudioUnitEnginePacedPlayback, ABlockIsQueuedWholeOnlyWhenItFits) {
    SimulatedRuntime runtime;
    auto device = std::make_shared<VirtualAudioDevice>();
    auto engine = std::make_shared<AudioUnitEngine>(runtime, device, std::make_shared<AudioSession>());
    device->setInputSource(VirtualInputSource::silence());
    engine->start();

    const std::vector<int16_t> halfSecond16k(8000, 1200);  // 24000 samples at 48 kHz
    const std::vector<int16_t> halfSecond8k(4000, 1200);
    EXPECT_GE(engine->playbackFreeMs(), 1999);
    // Three half seconds fit in a ring of just under 2 s; a fourth does not.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(engine->tryPlayInt16(halfSecond16k, 16000));
    EXPECT_EQ(engine->playbackBufferedSamples(), 72000);
    EXPECT_EQ(engine->playbackFreeMs(), 499);
    for (const auto* block : {&halfSecond16k, &halfSecond8k}) {
        EXPECT_FALSE(engine->tryPlayInt16(*block, block == &halfSecond16k ? 16000 : 8000));
        EXPECT_EQ(engine->playbackBufferedSamples(), 72000);
    }
    // Once the speaker has played 100 ms the same block fits.
    test::runAudioFor(runtime, *device, 100ms);
    EXPECT_TRUE(engine->tryPlayInt16(halfSecond8k, 8000));
    EXPECT_TRUE(engine->tryPlayInt16({}, 16000));
    engine->stop();
}
