// Two stations, each the real view model over the real voice service (a
// virtual sound card, a simulated runtime driven by the Qt event loop) and
// its own loopback platform, in one conference room of the relaying voice
// server: a comment typed in one station's conference screen floats in the
// other's, as typed, also when it begins with a reserved prefix.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QTimer>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/App/ViewModelConferenceActions.h"
#include "Veltrano/Conference/ConferenceRoomModel.h"
#include "Veltrano/Conference/ViewModelConferenceSession.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/PlatformTestPeer.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// One app's worth: settings in a folder of its own, its platform, the real
// voice service, the view model, and the conference screen's model.
struct Station {
    // Declared first because paths is built from dir.path(), and because members are destroyed in
    // reverse order, which keeps the folder until everything using it is gone.
    QTemporaryDir dir;
    AppPaths paths = AppPaths::under(dir.path());
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    PlatformTestPeer platform;
    std::unique_ptr<VoiceStation> voice;
    std::shared_ptr<PTTVoiceService> voiceService;
    FakeDmrBridges dmrBridges;
    std::unique_ptr<PTTViewModel> vm;
    std::unique_ptr<ViewModelConferenceSession> session;
    std::unique_ptr<ConferenceRoomModel> room;

    // Prepares what must exist before start() and login: the canned replies and the stored port.
    // ssid serves as user id, device id and SSID alike, so 7 and 8 keep the two stations apart.
    Station(SimulatedRuntime& runtime, const KZV21TestPeer& server, const char* callSign, int ssid) {
        voice = std::make_unique<VoiceStation>(runtime);
        voiceService = std::make_shared<PTTVoiceService>(Runtime::system(), voice->service);
        const QJsonObject group{{"id", 12}, {"name", QStringLiteral("周末交流会")}, {"type", 7}};
        platform.setReply("/user/login", PeerReply::success(QJsonObject{{"token", "t"}}));
        platform.setReply("/user/info", PeerReply::success(QJsonObject{
                                            {"id", ssid}, {"callsign", callSign}, {"ssid", ssid}, {"roles", QJsonArray{"user"}}}));
        platform.setReply("/group/list/mini", PeerReply::success(QJsonArray{group}));
        // group_id 12 matches the id of the one listed group, which is how enter() can expect that
        // group's name as the room title.
        const QJsonObject own{{"id", ssid}, {"callsign", callSign}, {"ssid", ssid}, {"group_id", 12}, {"is_online", true}};
        platform.setReply("/device/mydevlist", PeerReply::success(QJsonArray{own}));
        platform.setReply("/device/db/list", PeerReply::success(QJsonObject{{"items", QJsonObject{{"a", own}}}}));
        // Written and synced here because start() later builds the view model over the same paths.
        UserDefaults stored(paths.settingsFile);
        stored.set("ptt_port", static_cast<int>(server.port()));
        stored.sync();
    }

    // The view model, the session and the room's actions share one voiceService. The order is
    // fixed: session takes *vm, and room takes *session.
    void start() {
        AppServices s;
        s.runtime = &Runtime::system();
        s.clock = clock;
        s.paths = paths;
        s.audioEngine = std::make_shared<FakeAudioEngineControl>();
        s.platform = std::make_shared<PttPlatformClient>();
        s.voice = voiceService;
        s.secrets = std::make_shared<FakeSecretStore>();
        s.dmrBridges = dmrBridges.factory();
        s.microphone = std::make_shared<FakeMicrophonePermission>();
        s.liveActivity = std::make_shared<FakeLiveActivity>();
        s.watch = std::make_shared<WatchSessionManager>(std::make_shared<FakeWatchTransport>());
        vm = std::make_unique<PTTViewModel>(s);
        session = std::make_unique<ViewModelConferenceSession>(*vm, voiceService);
        room = std::make_unique<ConferenceRoomModel>(*session, std::make_shared<ViewModelConferenceActions>(*vm, voiceService), clock);
    }
    // Undoes start() in reverse, dependants first. Resetting an empty pointer does nothing, so
    // this also works for a station that was never started. voice stays alive.
    void stop() {
        room.reset();
        session.reset();
        vm.reset();
    }
};

class ConferenceEndToEnd : public ::testing::Test {
protected:
    // The runtime and the server come before the stations, whose constructors take them by
    // reference.
    SimulatedRuntime simulated;
    KZV21TestPeer voiceServer;
    Station a{simulated, voiceServer, "BG5AAA", 7};
    Station b{simulated, voiceServer, "BG5BBB", 8};
    QTimer driver;

    void SetUp() override {
        // Simulated audio and network advance only in these slices, so a wait has to run the event
        // loop; a blocking sleep would freeze both stations.
        QObject::connect(&driver, &QTimer::timeout,
                         [this] { runStationsFor(simulated, voiceServer, {a.voice.get(), b.voice.get()}, 10ms, 0us); });
        driver.start(1);
    }
    void TearDown() override {
        a.stop();
        b.stop();
        // Stopped after both stations, so events processed during their teardown still find the
        // voice side running; the pointers it uses outlive stop().
        driver.stop();
    }

    // Pumps the event loop until the task ends. True means finished, not succeeded: the result and
    // any exception are dropped, so callers check the outcome themselves. False means 30 s passed.
    template <class T>
    static bool run(QCoro::Task<T> task) {
        bool done = false;
        // The task and flag are parameters, not captures: a coroutine keeps its parameters in its
        // own frame, while captures would die with the temporary lambda.
        auto waiter = [](QCoro::Task<T> t, bool& flag) -> QCoro::Task<void> {
            try {
                co_await t;
            } catch (...) {
            }
            // Reached after an exception too, so a failed task ends the wait at once.
            flag = true;
        }(std::move(task), done);
        return pumpUntil([&] { return done; }, 30s);
    }
    // Returns void because the ASSERT macros leave by a plain return.
    static void enter(Station& s) {
        s.start();
        ASSERT_TRUE(pumpUntil([&] { return s.vm->isStartupFinished(); }));
        // Set before login so that the request goes to this station's own loopback platform.
        s.vm->setServerUrl(s.platform.origin());
        s.vm->setUsername("13800000000");
        s.vm->setPassword("secret");
        ASSERT_TRUE(run(s.vm->login()));
        // Login finishing does not prove the voice link is up, so that is awaited separately.
        ASSERT_TRUE(pumpUntil([&] { return s.vm->isConnected(); }, 30s));
        s.room->shown();
        ASSERT_TRUE(pumpUntil([&] { return s.room->hasMembers(); }));
        ASSERT_EQ(s.room->title(), QStringLiteral("周末交流会"));
    }
    // Row 0 holds the newest comment. An empty track gives an empty string, which fails a
    // comparison instead of reading a missing row.
    static QString newestComment(Station& s) {
        CommentTrackModel* rows = s.room->comments();
        if (rows->count() == 0) return {};
        return rows->data(rows->index(0), CommentTrackModel::SenderRole).toString() + QStringLiteral("：") +
               rows->data(rows->index(0), CommentTrackModel::ContentRole).toString();
    }
};

TEST_F(ConferenceEndToEnd, ACommentTypedAtOneStationFloatsAtTheOther) {
    enter(a);
    enter(b);

    a.room->openInput();
    // The outer spaces and the newline are trimmed on sending; the inner space and the emoji must
    // survive.
    a.room->setDraftText(QStringLiteral("  大家晚上好 👋 \n"));
    a.room->sendComment();
    // No pumping first: the sender's own comment has to appear immediately.
    EXPECT_EQ(newestComment(a), QStringLiteral("BG5AAA：大家晚上好 👋"));
    ASSERT_TRUE(pumpUntil([&] { return b.room->comments()->count() == 1; }, 30s));
    EXPECT_EQ(newestComment(b), QStringLiteral("BG5AAA：大家晚上好 👋"));

    // Typed like a position at B: A shows it, and reports no position.
    bool positionReported = false;
    // Installed before B sends, so a report made while the comment travels is caught.
    a.vm->onPeerLocationReceived = [&](const QString&, int64_t, std::optional<double>, std::optional<double>) {
        positionReported = true;
    };
    b.room->openInput();
    b.room->setDraftText(QStringLiteral("[loc]31.230416,121.473701"));
    b.room->sendComment();
    // Two rows: A's own comment plus B's. Waiting for the second also makes the later check of
    // positionReported meaningful, since the message has arrived by then.
    ASSERT_TRUE(pumpUntil([&] { return a.room->comments()->count() == 2; }, 30s));
    EXPECT_EQ(newestComment(a), QStringLiteral("BG5BBB：[loc]31.230416,121.473701"));
    EXPECT_FALSE(positionReported);
}

}  // namespace
