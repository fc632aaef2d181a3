#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QProcess>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "PTTInfra/Audio/AudioSession.h"
#include "Veltrano/System/PulseAudioDeviceWatcher.h"
#include "support/PulseAudioServer.h"

namespace ptt {
namespace {

using namespace std::chrono_literals;
namespace rc = audio_session_route_change;

bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 10000ms) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QThread::msleep(10);
    }
    return true;
}

std::optional<QString> pactl(const QStringList& arguments) {
    QProcess process;
    process.start("pactl", arguments);
    if (!process.waitForFinished(5000) || process.exitCode() != 0) return std::nullopt;
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// What the session's observers heard, from whichever thread raised it.
struct Heard {
    std::mutex mutex;
    std::vector<uint64_t> reasons;
    std::vector<AudioSessionRoute> routes;  // the session's route on each

    bool contains(uint64_t reason) {
        std::lock_guard lock(mutex);
        return std::find(reasons.begin(), reasons.end(), reason) != reasons.end();
    }
};

// A device plugged in and pulled out of the sound server reaches the session
// as "new device available" and then "old device unavailable", the route
// naming the server's defaults; a volume change on a device that stays is no
// route change.
TEST(PulseAudioDeviceWatcher, DevicesAddedAndRemovedBecomeRouteChanges) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << whyNot;

    AudioSession session;
    auto heard = std::make_shared<Heard>();
    auto observation = session.observeRouteChanges(nullptr, [heard, &session](const AudioSessionRouteChange& change) {
        std::lock_guard lock(heard->mutex);
        heard->reasons.push_back(change.reason.value_or(999));
        heard->routes.push_back(session.currentRoute());
    });
    auto watcher = PulseAudioDeviceWatcher::start(session);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(waitFor([&] { return watcher->isWatching(); }));

    ASSERT_TRUE(pactl({"set-sink-volume", QString::fromStdString(server->sinkName()), "40%"}));
    const auto module = pactl({"load-module", "module-null-sink", "sink_name=veltrano_plugged"});
    ASSERT_TRUE(module && !module->isEmpty());
    ASSERT_TRUE(waitFor([&] { return heard->contains(rc::newDeviceAvailable); }));
    ASSERT_TRUE(pactl({"unload-module", *module}));
    ASSERT_TRUE(waitFor([&] { return heard->contains(rc::oldDeviceUnavailable); }));

    std::lock_guard lock(heard->mutex);
    // The sink and its monitor each arrive and leave; nothing else is heard.
    for (uint64_t reason : heard->reasons)
        EXPECT_TRUE(reason == rc::newDeviceAvailable || reason == rc::oldDeviceUnavailable) << reason;
    const auto firstRemoval = std::find(heard->reasons.begin(), heard->reasons.end(), rc::oldDeviceUnavailable);
    EXPECT_TRUE(std::all_of(firstRemoval, heard->reasons.end(),
                            [](uint64_t r) { return r == rc::oldDeviceUnavailable; }));
    const AudioSessionRoute expected{{{"PulseAudioSource", server->monitorSourceName()}},
                                     {{"PulseAudioSink", server->sinkName()}}};
    EXPECT_EQ(heard->routes.back(), expected);
}

// After the sound server is killed and a new one starts on the same socket,
// the watcher subscribes again and hears the new server's devices.
TEST(PulseAudioDeviceWatcher, WatchesAgainAfterTheServerRestarts) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << whyNot;

    AudioSession session;
    auto heard = std::make_shared<Heard>();
    auto observation = session.observeRouteChanges(nullptr, [heard](const AudioSessionRouteChange& change) {
        std::lock_guard lock(heard->mutex);
        heard->reasons.push_back(change.reason.value_or(999));
    });
    auto watcher = PulseAudioDeviceWatcher::start(session);
    ASSERT_TRUE(watcher);
    ASSERT_TRUE(waitFor([&] { return watcher->isWatching(); }));

    server->kill();
    ASSERT_TRUE(waitFor([&] { return !watcher->isWatching(); }));
    ASSERT_TRUE(server->restart(whyNot)) << whyNot;
    ASSERT_TRUE(waitFor([&] { return watcher->isWatching(); }));
    {
        std::lock_guard lock(heard->mutex);
        heard->reasons.clear();
    }
    const auto module = pactl({"load-module", "module-null-sink", "sink_name=veltrano_after_restart"});
    ASSERT_TRUE(module && !module->isEmpty());
    EXPECT_TRUE(waitFor([&] { return heard->contains(rc::newDeviceAvailable); }));
    pactl({"unload-module", *module});
}

// Without a server the watcher stays silent, and goes away cleanly.
TEST(PulseAudioDeviceWatcher, WithoutServerStaysSilent) {
    qputenv("PULSE_SERVER", "unix:/nonexistent/veltrano-no-server");
    AudioSession session;
    auto watcher = PulseAudioDeviceWatcher::start(session);
    ASSERT_TRUE(watcher);
    EXPECT_FALSE(watcher->isWatching());
    watcher.reset();
    qunsetenv("PULSE_SERVER");
}

}  // namespace
}  // namespace ptt
