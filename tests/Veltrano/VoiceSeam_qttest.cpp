// The voice seam over the real voice service: its blocking calls run off
// the GUI thread, which keeps handling events meanwhile, and their failures
// come back as exceptions with the service's text.
#include <gtest/gtest.h>

#include <QThread>
#include <QTimer>

#include <atomic>
#include <thread>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/TaskRunner.h"

using namespace ptt;
using namespace ptt::test;

namespace {

TEST(VoiceSeam, ConnectRunsOffTheGuiThreadWhileItKeepsRunning) {
    // The service's queues run only when this (GUI) thread drives the
    // simulated runtime from its event loop: a connect that blocked here
    // could never finish.
    SimulatedRuntime simulated;
    VoiceStation station(simulated);
    KZV21TestPeer peer;
    PTTVoiceService voice(Runtime::system(), station.service);


    int ticks = 0;
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        ++ticks;
        simulated.runUntilIdle();
    });
    driver.start(1);

    auto connected = runTask(voice.connect(configFor(peer, "BG5ABC", 3)));
    // The service's own queues run on this thread (the simulated runtime is
    // driven by the timer above), so a connect that blocked this thread could
    // not have succeeded.
    EXPECT_TRUE(connected.succeeded());
    EXPECT_GT(ticks, 0);
    EXPECT_TRUE(station.service->isConnected());

    auto disconnected = runTask(voice.disconnect());
    EXPECT_TRUE(disconnected.succeeded());
    EXPECT_FALSE(station.service->isConnected());
}

TEST(VoiceSeam, AFailedConnectThrowsTheServicesText) {
    SimulatedRuntime simulated;
    VoiceStation station(simulated);
    PTTVoiceService voice(Runtime::system(), station.service);
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] { simulated.runUntilIdle(); });
    driver.start(1);

    UserConfig config{"127.0.0.1", 0, "BG5ABC", 3, 7, std::nullopt};
    auto outcome = runTask(voice.connect(config));
    ASSERT_TRUE(outcome.finished);
    auto error = outcome.errorAs<VoiceLinkError>();
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "Invalid port: 0");
}

}  // namespace
