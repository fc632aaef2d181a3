// The view model's speaker volume and the system output volume: adoption at
// start-up, the observer telling the control, the slider's poll on the clock
// seam; the app's control over a scripted system volume in simulated time;
// and the whole chain against the private PulseAudio server.
#include <gtest/gtest.h>

#include <QProcess>
#include <QRegularExpression>

#include <cmath>

#include "Veltrano/App/Adapters/SystemVolumeAdapter.h"
#include "Veltrano/System/PulseAudioVolumeBackend.h"
#include "Veltrano/System/SystemVolumeHelper.h"
#include "Veltrano/support/FakeSystemVolumeControl.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/PulseAudioServer.h"
#include "support/qt/FakeSystemVolumeBackend.h"

using namespace ptt;
using namespace ptt::test;
using std::chrono::milliseconds;

namespace {

class ViewModelSystemVolume : public ViewModelFixture {
protected:
    FakeSystemVolumes volumes;

    void startWithVolumes() {
        volumes.playback = [this] {
            const auto v = voice->calls().playbackVolumes;
            return v.empty() ? -1.0f : v.back();
        };
        vm = std::make_unique<PTTViewModel>([this] {
            AppServices s = services();
            s.systemVolume = volumes.factory();
            return s;
        }());
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        ASSERT_NE(volumes.made, nullptr);
    }
    std::vector<float> playbackVolumes() const { return voice->calls().playbackVolumes; }
};

TEST_F(ViewModelSystemVolume, StartUpAdoptsTheSystemsVolumeAsAnAppChange) {
    struct Row {
        const char* name;
        std::optional<float> system;
        float speaker;
        std::vector<float> told;  // what the control heard
    };
    for (const Row& row : {Row{"a known system volume", 0.35f, 0.35f, {0.35f}},
                           Row{"an unknown one is not overwritten", std::nullopt, 1.0f, {}}}) {
        SCOPED_TRACE(row.name);
        vm.reset();
        voice->clearCalls();
        volumes.systemValue = row.system;
        startWithVolumes();
        EXPECT_EQ(vm->speakerVolume(), row.speaker);
        EXPECT_EQ(playbackVolumes(), std::vector<float>{row.speaker});
        EXPECT_EQ(volumes.made->assigned, row.told);
    }
}

TEST_F(ViewModelSystemVolume, EveryAssignmentIsToldAfterTheVoiceServiceHasIt) {
    volumes.systemValue = 0.5f;
    startWithVolumes();
    vm->assignSpeakerVolume(0.8f);
    vm->assignSpeakerVolume(0.8f);  // also without a change
    EXPECT_EQ(volumes.made->assigned, (std::vector<float>{0.5f, 0.8f, 0.8f}));
    EXPECT_EQ(volumes.made->playbackWhenAssigned, volumes.made->assigned);

    // An adoption is an assignment too: the voice service plays at it.
    volumes.made->adopt(0.3f);
    EXPECT_EQ(vm->speakerVolume(), 0.3f);
    EXPECT_EQ(playbackVolumes().back(), 0.3f);
}

TEST_F(ViewModelSystemVolume, TheSlidersPollTicksEveryFifteenHundredthsOfASecondUntilStopped) {
    startWithVolumes();
    auto& control = *volumes.made;
    clock->advance(milliseconds(1000));
    EXPECT_EQ(control.pollTicks, 0) << "no poll before a slider shows";

    vm->startVolumePolling();
    EXPECT_TRUE(vm->isVolumePolling());
    clock->advance(milliseconds(149));
    EXPECT_EQ(control.pollTicks, 0);
    clock->advance(milliseconds(1));
    EXPECT_EQ(control.pollTicks, 1);
    clock->advance(milliseconds(450));
    EXPECT_EQ(control.pollTicks, 4);

    // A second start replaces the first: one poll, timed from the new start.
    clock->advance(milliseconds(50));
    const size_t timers = clock->activeTimers();
    vm->startVolumePolling();
    EXPECT_EQ(clock->activeTimers(), timers);
    clock->advance(milliseconds(149));
    EXPECT_EQ(control.pollTicks, 4);
    clock->advance(milliseconds(1));
    EXPECT_EQ(control.pollTicks, 5);

    vm->stopVolumePolling();
    EXPECT_FALSE(vm->isVolumePolling());
    EXPECT_EQ(clock->activeTimers(), timers - 1);
    clock->advance(milliseconds(1000));
    EXPECT_EQ(control.pollTicks, 5);
    vm->stopVolumePolling();  // stopping a stopped poll does nothing

    // A view model that goes while polling takes its poll with it.
    vm->startVolumePolling();
    vm.reset();
    clock->advance(milliseconds(1000));
}

// The app's control (SystemVolumeSync over a helper) on a scripted system
// volume, its echo guard on the view model's manual clock.
class ViewModelSystemVolumeSync : public ViewModelFixture {
protected:
    FakeSystemVolumeBackend* system = nullptr;
    std::unique_ptr<SystemVolumeHelper> helper;

    void startOn(float systemVolume) {
        auto backend = std::make_unique<FakeSystemVolumeBackend>(systemVolume);
        system = backend.get();
        helper = std::make_unique<SystemVolumeHelper>(std::move(backend));
        AppServices s = services();
        s.systemVolume = systemVolumeSyncFactory(*helper);
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        settle();
    }
    void TearDown() override { vm.reset(); }
};

TEST_F(ViewModelSystemVolumeSync, TheEchoGuardAndThresholdHoldInTheViewModelsTime) {
    startOn(0.5f);
    EXPECT_EQ(vm->speakerVolume(), 0.5f);
    EXPECT_EQ(system->sets(), std::vector<float>{0.5f});  // set to its own value at start-up

    // A press within the guard is not adopted; the poll adopts it once the
    // guard has passed (more than 0.3 s after the app's setting).
    vm->startVolumePolling();
    clock->advance(milliseconds(100));
    system->userChanges(0.8f);
    EXPECT_EQ(vm->speakerVolume(), 0.5f);
    clock->advance(milliseconds(200));  // the tick at 0.3 s: not more than the guard
    EXPECT_EQ(vm->speakerVolume(), 0.5f);
    clock->advance(milliseconds(150));
    EXPECT_EQ(vm->speakerVolume(), 0.8f);
    settle();
    EXPECT_EQ(system->sets(), std::vector<float>{0.5f}) << "an adopted value is not set back";
    EXPECT_EQ(voice->calls().playbackVolumes.back(), 0.8f);

    // Adopting did not renew the guard: a report right after is adopted, a
    // small difference is not.
    system->userChanges(0.6f);
    EXPECT_EQ(vm->speakerVolume(), 0.6f);
    system->userChanges(0.605f);
    EXPECT_EQ(vm->speakerVolume(), 0.6f);

    // The slider moves: the system follows (clamped), and its echo is not
    // adopted.
    vm->stopVolumePolling();
    vm->assignSpeakerVolume(1.4f);
    settle();
    EXPECT_EQ(system->sets().back(), 1.0f);
    EXPECT_EQ(vm->speakerVolume(), 1.4f);
    clock->advance(milliseconds(1000));
    system->changeSilently(0.2f);  // only a poll would see it
    clock->advance(milliseconds(1000));
    EXPECT_EQ(vm->speakerVolume(), 1.4f);
}

// ---- the private PulseAudio server

std::optional<int> sinkVolume(const std::string& sink) {
    QProcess pactl;
    pactl.start("pactl", {"get-sink-volume", QString::fromStdString(sink)});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) return std::nullopt;
    const auto match = QRegularExpression(R"(:\s*(\d+)\s*/)").match(QString::fromUtf8(pactl.readAllStandardOutput()));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

TEST_F(ViewModelSystemVolumeSync, TheNullSinkFollowsTheAppAndPactlReachesTheViewModel) {
    std::string whyNot;
    auto server = PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << whyNot;
    auto backend = PulseAudioVolumeBackend::connect();
    ASSERT_NE(backend, nullptr);
    ASSERT_TRUE(backend->outputVolume());
    const float atStart = *backend->outputVolume();
    helper = std::make_unique<SystemVolumeHelper>(std::move(backend));
    AppServices s = services();
    s.systemVolume = systemVolumeSyncFactory(*helper);
    vm = std::make_unique<PTTViewModel>(s);
    ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    EXPECT_EQ(vm->speakerVolume(), atStart);

    // App to system: the null sink's volume moves.
    vm->assignSpeakerVolume(0.4f);
    const int expected = static_cast<int>(std::lround(0.4 * 65536));
    EXPECT_TRUE(pumpUntil([&] { return sinkVolume(server->sinkName()) == expected; }))
        << "pactl sees " << sinkVolume(server->sinkName()).value_or(-1);
    pumpUntil([] { return false; }, milliseconds(200));  // the server's echo comes back
    EXPECT_EQ(vm->speakerVolume(), 0.4f);

    // System to app: once the guard has passed, pactl's change reaches the
    // view model and the voice service.
    clock->advance(milliseconds(1000));
    QProcess pactl;
    pactl.start("pactl", {"set-sink-volume", QString::fromStdString(server->sinkName()), "65%"});
    ASSERT_TRUE(pactl.waitForFinished(5000));
    ASSERT_EQ(pactl.exitCode(), 0) << pactl.readAllStandardError().toStdString();
    EXPECT_TRUE(pumpUntil([&] { return std::fabs(vm->speakerVolume() - 0.65f) < 0.005f; }))
        << "speaker volume " << vm->speakerVolume();
    EXPECT_NEAR(voice->calls().playbackVolumes.back(), 0.65f, 0.005f);
    vm.reset();
    helper.reset();
}

}  // namespace
