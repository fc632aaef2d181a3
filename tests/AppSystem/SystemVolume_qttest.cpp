/*
 * Checks that the app's speaker volume and the system's output volume follow each other without
 * feeding back. An app change goes from the view model through the sync and the helper to a
 * backend by way of the event queue, so a test processes events before it looks at the result. A
 * system change comes back as a report or at a poll tick and is ignored while the guard after an
 * app change holds. With the fake backend a test moves both the system volume and a simulated
 * clock by hand; the tests against a private PulseAudio server compare with what pactl sees and
 * are skipped where none starts.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>
#include <QTimer>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/System/PulseAudioVolumeBackend.h"
#include "Veltrano/System/SystemVolumeHelper.h"
#include "Veltrano/System/SystemVolumeSync.h"
#include "support/PulseAudioServer.h"
#include "support/qt/FakeSystemVolumeBackend.h"

namespace ptt {
namespace {

using test::FakeSystemVolumeBackend;
using namespace std::chrono_literals;

// One pass over the events already posted, which is enough for the fake backend: its queued volume
// is waiting by then.
void processEvents() {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// Processes events until `done` holds or `limit` has passed.
bool waitFor(const std::function<bool()>& done, std::chrono::milliseconds limit = 5000ms) {
    // Measures real time, not the simulated clock. The condition is checked before the limit, so
    // one that already holds succeeds without processing events.
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > limit.count()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        // processEvents returns at once when nothing is pending, so this pause keeps the loop from
        // spinning.
        QThread::msleep(5);
    }
    return true;
}

// The view model's part: its speaker volume, whose observer pushes every
// value into the voice service and then tells the sync.
struct ViewModelStandIn {
    // Both callbacks hold this, so the object must stay where it was built; Fixture keeps it
    // behind a pointer.
    explicit ViewModelStandIn(Runtime& runtime, SystemVolumeHelper& helper)
        : sync(runtime.clock(), helper,
               {[this] { return speakerVolume; }, [this](float v) { setSpeakerVolume(v); }}) {}

    // App changes come in here, and so do the values the sync adopts, through its callback.
    // speakerVolumeAssigned is then called in the middle of an adoption, and the sync has to tell
    // that case apart or it would send the value back to the system.
    void setSpeakerVolume(float value) {
        speakerVolume = value;
        playbackVolumes.push_back(value);
        adoptedOnMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        sync.speakerVolumeAssigned(value);
    }

    float speakerVolume = 1.0f;
    std::vector<float> playbackVolumes;  // what the voice service was given
    bool adoptedOnMainThread = false;
    // Declared last, so it is built after the fields its callbacks touch and destroyed before
    // them.
    SystemVolumeSync sync;
};

struct Fixture {
    explicit Fixture(float systemVolume = 0.5f) {
        auto backend = std::make_unique<FakeSystemVolumeBackend>(systemVolume);
        // Taken before the helper gets ownership; valid as long as the helper lives.
        system = backend.get();
        helper = std::make_unique<SystemVolumeHelper>(std::move(backend));
        viewModel = std::make_unique<ViewModelStandIn>(runtime, *helper);
    }
    // The order matters: the view model refers to the helper and to the runtime's clock, so it is
    // declared after them and destroyed first.
    SimulatedRuntime runtime;
    FakeSystemVolumeBackend* system = nullptr;
    std::unique_ptr<SystemVolumeHelper> helper;
    std::unique_ptr<ViewModelStandIn> viewModel;
};

TEST(SystemVolumeSync, AnAppChangeSetsTheSystemVolumeThroughTheEventQueue) {
    Fixture f;
    f.viewModel->setSpeakerVolume(0.6f);
    EXPECT_TRUE(f.system->sets().empty());  // queued, not yet applied
    processEvents();
    EXPECT_EQ(f.system->sets(), std::vector<float>{0.6f});
    // The simulated clock has not moved since the assignment, so the stamp equals now exactly.
    EXPECT_EQ(f.viewModel->sync.lastAppVolumeSetTime(), f.runtime.now());
    // The system's echo of that change is not adopted back.
    EXPECT_EQ(f.viewModel->playbackVolumes, std::vector<float>{0.6f});
}

TEST(SystemVolumeSync, TheEchoGuardHoldsForMoreThanThreeTenthsOfASecond) {
    // The guard ends strictly after 300 ms: at 300 the system's 0.8 is still ignored and 0.5
    // stays, at 301 it is adopted.
    const std::pair<std::chrono::milliseconds, bool> rows[] = {{0ms, false}, {150ms, false}, {300ms, false},
                                                               {301ms, true}, {2000ms, true}};
    for (const auto& [elapsed, adopted] : rows) {
        SCOPED_TRACE(elapsed.count());
        Fixture f;
        f.viewModel->setSpeakerVolume(0.5f);
        processEvents();
        f.runtime.advance(elapsed);
        f.system->userChanges(0.8f);
        EXPECT_EQ(f.viewModel->speakerVolume, adopted ? 0.8f : 0.5f);
    }
}

TEST(SystemVolumeSync, SmallDifferencesAreNotAdopted) {
    struct Row {
        float speaker;
        float system;
        bool adopted;
    };
    // The difference must exceed 0.01. The boundary rows start from 0, where the subtraction is
    // exact: 0.01 is left alone and 0.0101 adopted. The rows around 0.5 keep clear of the
    // boundary, where rounding could tip the result.
    const Row rows[] = {{0.0f, 0.01f, false}, {0.0f, 0.0101f, true}, {0.0f, 0.005f, false},
                        {0.5f, 0.505f, false}, {0.5f, 0.495f, false}, {0.5f, 0.52f, true},
                        {0.5f, 0.3f, true}, {1.0f, 0.0f, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << row.speaker << " -> " << row.system);
        Fixture f;
        // Setting the field directly leaves the guard unstarted; through setSpeakerVolume it would
        // hold, as the clock does not move here, and hide the effect of the difference.
        f.viewModel->speakerVolume = row.speaker;  // as if set long ago
        f.system->userChanges(row.system);
        EXPECT_EQ(f.viewModel->speakerVolume, row.adopted ? row.system : row.speaker);
    }
}

TEST(SystemVolumeSync, AdoptingNeitherSetsTheSystemVolumeNorRenewsTheGuard) {
    Fixture f;
    f.viewModel->setSpeakerVolume(0.5f);
    processEvents();
    const auto stamped = f.viewModel->sync.lastAppVolumeSetTime();

    f.runtime.advance(400ms);
    f.system->userChanges(0.7f);
    // Gives a volume wrongly queued by the adoption the chance to arrive. Without this pass the
    // check of sets() below would hold even if the sync had sent one.
    processEvents();
    EXPECT_EQ(f.viewModel->speakerVolume, 0.7f);
    EXPECT_EQ(f.viewModel->playbackVolumes, (std::vector<float>{0.5f, 0.7f}));  // the voice service follows
    EXPECT_EQ(f.system->sets(), std::vector<float>{0.5f});
    EXPECT_EQ(f.viewModel->sync.lastAppVolumeSetTime(), stamped);
    EXPECT_FALSE(f.viewModel->sync.isUpdatingFromSystem());

    // A second press right after is adopted too: the guard was not renewed.
    f.runtime.advance(50ms);
    // 450 ms after the app's change but 50 ms after the adoption, so a guard renewed by the
    // adoption would still block it.
    f.system->userChanges(0.2f);
    EXPECT_EQ(f.viewModel->speakerVolume, 0.2f);
}

TEST(SystemVolumeSync, APollTickAdoptsWhatNoReportAnnounced) {
    Fixture f;
    f.viewModel->setSpeakerVolume(0.5f);
    processEvents();
    f.system->changeSilently(0.9f);
    // The first tick comes one interval after the change and the second two intervals and 1 ms
    // after it. With a guard of 300 ms, the expectations hold for intervals from 150 to 300 ms.
    f.runtime.advance(SystemVolumeSync::kPollInterval);
    f.viewModel->sync.pollTick();
    EXPECT_EQ(f.viewModel->speakerVolume, 0.5f);  // still inside the guard
    f.runtime.advance(SystemVolumeSync::kPollInterval + 1ms);
    f.viewModel->sync.pollTick();
    EXPECT_EQ(f.viewModel->speakerVolume, 0.9f);
    // 0.005 away from the adopted 0.9, too little to be taken over even though the guard has
    // passed.
    f.system->changeSilently(0.905f);
    f.viewModel->sync.pollTick();
    EXPECT_EQ(f.viewModel->speakerVolume, 0.9f);
    EXPECT_EQ(f.system->sets(), std::vector<float>{0.5f});
}

TEST(SystemVolumeHelper, ClampsWhatItSets) {
    // NaN compares false with both bounds, so a plain clamp would let it through; it has to come
    // out as 0.
    const std::pair<float, float> rows[] = {{1.4f, 1.0f}, {-0.2f, 0.0f}, {0.3f, 0.3f}, {1.0f, 1.0f},
                                            {std::numeric_limits<float>::quiet_NaN(), 0.0f}};
    for (const auto& [value, expected] : rows) {
        auto backend = std::make_unique<FakeSystemVolumeBackend>(0.5f);
        auto* system = backend.get();
        SystemVolumeHelper helper(std::move(backend));
        helper.setVolume(value);
        processEvents();
        EXPECT_EQ(system->sets(), std::vector<float>{expected}) << value;
    }
}

TEST(SystemVolumeHelper, WithoutASoundServerTheVolumeStaysInTheApp) {
    SimulatedRuntime runtime;
    SystemVolumeHelper helper(std::make_unique<NullSystemVolumeBackend>());
    ViewModelStandIn viewModel(runtime, helper);
    EXPECT_EQ(viewModel.sync.systemOutputVolume(), std::nullopt);
    viewModel.setSpeakerVolume(0.3f);
    processEvents();
    // Past the guard, so the tick would adopt a system volume if there were one. With none, it
    // must leave 0.3 as it is.
    runtime.advance(1s);
    viewModel.sync.pollTick();
    EXPECT_EQ(viewModel.speakerVolume, 0.3f);
    EXPECT_EQ(viewModel.playbackVolumes, std::vector<float>{0.3f});
}

TEST(PulseAudioVolumeBackend, NoServerMeansNoBackend) {
    const char* old = std::getenv("PULSE_SERVER");
    // Copied, because setenv may invalidate the pointer that getenv returned.
    const std::optional<std::string> saved = old != nullptr ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("PULSE_SERVER", "unix:/nonexistent/veltrano/pulse/native", 1);
    EXPECT_EQ(PulseAudioVolumeBackend::connect(), nullptr);
    auto backend = makeSystemVolumeBackend();
    EXPECT_NE(dynamic_cast<NullSystemVolumeBackend*>(backend.get()), nullptr);
    // The checks above are EXPECTs, so this is reached even when one fails. A variable that was
    // not set is removed again, not left behind empty.
    if (saved)
        ::setenv("PULSE_SERVER", saved->c_str(), 1);
    else
        ::unsetenv("PULSE_SERVER");
}

// The raw volume of the sink's first channel as pactl reports it.
std::optional<int> sinkVolume(const std::string& sink) {
    QProcess pactl;
    pactl.start("pactl", {"get-sink-volume", QString::fromStdString(sink)});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) return std::nullopt;
    // Takes the first number that stands between a colon and a slash: from "front-left: 26214 /
    // 40%" it captures 26214. Colons followed by a channel name do not match.
    const auto match = QRegularExpression(R"(:\s*(\d+)\s*/)").match(QString::fromUtf8(pactl.readAllStandardOutput()));
    if (!match.hasMatch()) return std::nullopt;
    return match.captured(1).toInt();
}

TEST(PulseAudioVolumeBackend, FollowsAndSetsTheDefaultSinkOfARealServer) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << whyNot;

    auto backend = PulseAudioVolumeBackend::connect();
    ASSERT_NE(backend, nullptr);
    EXPECT_EQ(backend->sinkName().toStdString(), server->sinkName());
    ASSERT_TRUE(backend->outputVolume().has_value());
    // The guard runs on this simulated clock even with a real server, so it passes when the test
    // advances the clock, however long waitFor takes.
    SimulatedRuntime runtime;
    SystemVolumeHelper helper(std::move(backend));
    ViewModelStandIn viewModel(runtime, helper);

    // App to system: the null sink's volume moves.
    viewModel.setSpeakerVolume(0.4f);
    // PulseAudio counts 100 % as 65536, so 0.4 is 26214.4, rounded to 26214.
    const int expected = static_cast<int>(std::lround(0.4 * 65536));
    // A failed pactl run gives no value, which compares unequal to the number, so the wait simply
    // tries again.
    EXPECT_TRUE(waitFor([&] { return sinkVolume(server->sinkName()) == expected; }))
        << "pactl sees " << sinkVolume(server->sinkName()).value_or(-1);
    // Waits until the change has come back from the server. Checked earlier, the next line could
    // pass before there was an echo to adopt.
    EXPECT_TRUE(waitFor([&] { return helper.outputVolume() && std::fabs(*helper.outputVolume() - 0.4f) < 1e-3f; }));
    EXPECT_EQ(viewModel.playbackVolumes, std::vector<float>{0.4f});  // the echo was not adopted

    // System to app: a change made with pactl reaches the view model, on the
    // main thread.
    runtime.advance(1s);
    QProcess pactl;
    pactl.start("pactl", {"set-sink-volume", QString::fromStdString(server->sinkName()), "65%"});
    ASSERT_TRUE(pactl.waitForFinished(5000));
    ASSERT_EQ(pactl.exitCode(), 0) << pactl.readAllStandardError().toStdString();
    EXPECT_TRUE(waitFor([&] { return std::fabs(viewModel.speakerVolume - 0.65f) < 0.005f; }))
        << "speaker volume " << viewModel.speakerVolume;
    EXPECT_TRUE(viewModel.adoptedOnMainThread);
}

bool runPactl(const QStringList& arguments) {
    QProcess pactl;
    pactl.start("pactl", arguments);
    // The exit code has a meaning only after a normal exit, so a crashed pactl is ruled out first.
    return pactl.waitForFinished(5000) && pactl.exitStatus() == QProcess::NormalExit && pactl.exitCode() == 0;
}

// Both channels' raw volumes of a stereo sink.
std::optional<std::pair<int, int>> stereoVolume(const QString& sink) {
    QProcess pactl;
    pactl.start("pactl", {"get-sink-volume", sink});
    if (!pactl.waitForFinished(5000) || pactl.exitCode() != 0) return std::nullopt;
    // The dot does not match a line break, so both numbers come from the same line. A sink without
    // these two channels gives no value.
    const auto match = QRegularExpression(R"(front-left:\s*(\d+)\s*/.*front-right:\s*(\d+)\s*/)")
                           .match(QString::fromUtf8(pactl.readAllStandardOutput()));
    if (!match.hasMatch()) return std::nullopt;
    return std::pair{match.captured(1).toInt(), match.captured(2).toInt()};
}

TEST(PulseAudioVolumeBackend, FollowsANewDefaultSinkAndKeepsItsBalance) {
    std::string whyNot;
    auto server = test::PulseAudioServer::start(whyNot);
    if (!server) GTEST_SKIP() << "no private PulseAudio server: " << whyNot;
    auto backend = PulseAudioVolumeBackend::connect();
    ASSERT_NE(backend, nullptr);
    SystemVolumeHelper helper(std::move(backend));
    std::vector<float> reports;
    QObject::connect(&helper, &SystemVolumeHelper::outputVolumeChanged, [&](float v) { reports.push_back(v); });

    // A stereo output, louder on the right, becomes the default.
    ASSERT_TRUE(runPactl({"load-module", "module-null-sink", "sink_name=veltrano_stereo", "channels=2"}));
    // Set before the sink becomes the default, so the volume the backend finds on switching is
    // already the final one.
    ASSERT_TRUE(runPactl({"set-sink-volume", "veltrano_stereo", "30%", "60%"}));
    ASSERT_TRUE(runPactl({"set-default-sink", "veltrano_stereo"}));
    // The louder channel counts as the output volume: 30 % and 60 % give 0.6, not the mean of
    // 0.45.
    EXPECT_TRUE(waitFor([&] { return helper.outputVolume() && std::fabs(*helper.outputVolume() - 0.6f) < 1e-3f; }))
        << "reports: " << reports.size();
    // The stored value and the signal are checked separately. The last report is compared, since
    // the switch may bring others before it.
    EXPECT_TRUE(waitFor([&] { return !reports.empty() && std::fabs(reports.back() - 0.6f) < 1e-3f; }));

    // Setting it scales both channels: the right stays twice the left.
    helper.setVolume(0.4f);
    // Going from 0.6 to 0.4 scales both channels by two thirds: right from 60 % to 40 %, which is
    // 26214, and left from 30 % to 20 %, which is 13107. The margin of 2 below allows the left
    // channel to be one step off from rounding.
    const int right = static_cast<int>(std::lround(0.4 * 65536));
    EXPECT_TRUE(waitFor([&] {
        const auto v = stereoVolume("veltrano_stereo");
        return v && v->second == right && std::abs(v->first * 2 - right) <= 2;
    })) << "left " << stereoVolume("veltrano_stereo").value_or(std::pair{-1, -1}).first;
    // The first sink was left alone.
    EXPECT_EQ(sinkVolume(server->sinkName()), 65536);
}

}  // namespace
}  // namespace ptt
