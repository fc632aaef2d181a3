// The multi-speaker room end to end: the real view model over the real
// voice service, whose engine plays into a stepped virtual device, against
// the loopback voice peer that sends two speakers' Opus voice into the
// room. The room's model shows a tile for each with moving levels; muting
// the speaker whose call sign came in lower case takes its voice out of the
// mix (its level still measured) and marks its tile; a room pick sends a
// join to the platform.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "MultiSpeaker/MultiSpeakerTestSupport.h"
#include "PTTInfra/Audio/OpusCodec.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/MultiSpeaker/ViewModelSpeakerRoom.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/AudioTestSupport.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

using namespace ptt;
using namespace ptt::multispeaker;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// One speaker's voice: a steady tone, 20 ms frames from an encoder of its own.
class ToneSpeaker {
public:
    ToneSpeaker(std::string call, uint8_t ssid, double hz) : call_(std::move(call)), ssid_(ssid), hz_(hz) {}

    kzv21::Datagram next() {
        std::vector<int16_t> pcm(320);
        for (size_t i = 0; i < pcm.size(); ++i, ++n_)
            pcm[i] = static_cast<int16_t>(
                std::lround(6000 * std::sin(2 * std::numbers::pi * hz_ * static_cast<double>(n_) / 16000)));
        return kzv21::opus(call_, ssid_, ++seq_, encoder_.encode(std::span<const int16_t>(pcm)));
    }
    double hz() const { return hz_; }

private:
    std::string call_;
    uint8_t ssid_;
    double hz_;
    OpusCodec encoder_{false};
    uint16_t seq_ = 0;
    size_t n_ = 0;
};

// 20 ms windows of the 48 kHz mix in which the tone stands out.
size_t windowsWithTone(const std::vector<float>& out, double hz) {
    size_t n = 0;
    for (size_t at = 0; at + 960 <= out.size(); at += 960)
        if (toneAmplitude(std::span<const float>(out.data() + at, 960), hz, 48000) > 0.01) ++n;
    return n;
}

class MultiSpeakerEndToEnd : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureRoomGuiApplication(); }

    QTemporaryDir dir;
    SimulatedRuntime simulated;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    KZV21TestPeer voiceServer;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakePlatformClient> platform = std::make_shared<FakePlatformClient>();
    std::unique_ptr<PTTViewModel> vm;
    std::unique_ptr<ViewModelSpeakerRoom> source;
    std::unique_ptr<MultiSpeakerRoomModel> room;
    ToneSpeaker lower{"ba1zzz", 3, 500};
    ToneSpeaker upper{"BG5ABC", 1, 1500};
    const PttGroup roomA = PttGroup::make(10, QStringLiteral("全双工一"), PttGroup::kFullDuplexSFUType, std::nullopt);
    const PttGroup roomB = PttGroup::make(20, QStringLiteral("全双工二"), PttGroup::kFullDuplexSFUType, std::nullopt);

    void SetUp() override {
        station->device->setInputSource(VirtualInputSource::silence());
        connectStation(simulated, *station, voiceServer, configFor(voiceServer, "BG5ME", 1, 42));
        AppServices s;
        s.runtime = &Runtime::system();
        s.clock = clock;
        s.paths = AppPaths::under(dir.path());
        s.audioEngine = std::make_shared<FakeAudioEngineControl>();
        s.platform = platform;
        s.voice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
        s.secrets = std::make_shared<FakeSecretStore>();
        s.microphone = std::make_shared<FakeMicrophonePermission>();
        s.liveActivity = std::make_shared<FakeLiveActivity>();
        s.watch = std::make_shared<WatchSessionManager>(std::make_shared<FakeWatchTransport>());
        s.dmrBridges = FakeDmrBridges().factory();
        platform->groups = {roomA, roomB};
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 1);
        QCoro::Task<void> load = vm->loadGroups();
        ASSERT_TRUE(pumpUntil([&] { return vm->groups().size() == 2; }));
        vm->setCurrentGroup(roomA);
        source = std::make_unique<ViewModelSpeakerRoom>(*vm);
        room = std::make_unique<MultiSpeakerRoomModel>(*source, clock);
    }
    void TearDown() override {
        room.reset();
        source.reset();
        vm.reset();
    }

    // One 20 ms frame from each speaker through the peer, played, and the
    // view model's room refresh run on its clock. Returns the mix played.
    std::vector<float> frame() {
        const auto client = voiceServer.clients().back();
        voiceServer.sendTo(client, lower.next());
        voiceServer.sendTo(client, upper.next());
        runStationsFor(simulated, voiceServer, {station.get()}, 20ms);
        clock->advance(20ms);
        QCoreApplication::processEvents();
        return station->device->takeCapturedOutput();
    }
    std::vector<float> frames(int n) {
        std::vector<float> out;
        for (int i = 0; i < n; ++i) {
            const auto taken = frame();
            out.insert(out.end(), taken.begin(), taken.end());
        }
        return out;
    }
    const SpeakerInfo* tile(const QString& id) const {
        for (const SpeakerInfo& s : room->speakers()->speakers())
            if (s.id == id) return &s;
        return nullptr;
    }
};

TEST_F(MultiSpeakerEndToEnd, TwoSpeakersShowAsTilesAndMutingTheLowerCaseOneSilencesIt) {
    // Both speakers become tiles, their levels moving.
    std::vector<float> levels;
    for (int i = 0; i < 100 && !(tile("BA1ZZZ-3") && tile("BG5ABC-1") && tile("BA1ZZZ-3")->audioLevel > 0.02f); ++i) {
        frame();
    }
    ASSERT_NE(tile("BA1ZZZ-3"), nullptr);
    ASSERT_NE(tile("BG5ABC-1"), nullptr);
    EXPECT_EQ(tile("BA1ZZZ-3")->callsign, "ba1zzz");
    EXPECT_EQ(room->onlineCount(), 3);
    EXPECT_TRUE(tile("BA1ZZZ-3")->isCurrentlyTalking);
    EXPECT_GT(tile("BG5ABC-1")->audioLevel, 0.02f);

    const std::vector<float> before = frames(25);
    EXPECT_GT(windowsWithTone(before, lower.hz()), 15u);
    EXPECT_GT(windowsWithTone(before, upper.hz()), 15u);

    // The tile's menu: the mute reaches the session keyed "ba1zzz-3".
    room->toggleMute(QStringLiteral("BA1ZZZ-3"));
    ASSERT_NE(tile("BA1ZZZ-3"), nullptr);
    EXPECT_TRUE(tile("BA1ZZZ-3")->muted);
    const auto rowOf = [&](const QString& id) {
        const auto& list = room->speakers()->speakers();
        return static_cast<int>(std::find_if(list.begin(), list.end(), [&](const SpeakerInfo& s) { return s.id == id; }) -
                                list.begin());
    };
    const QModelIndex mutedRow = room->speakers()->index(rowOf(QStringLiteral("BA1ZZZ-3")));
    EXPECT_EQ(room->speakers()->data(mutedRow, SpeakerTileList::BadgeSymbolRole).toString(), "speaker.slash.fill");

    frames(5);  // what the mixer already held plays out
    const std::vector<float> after = frames(25);
    EXPECT_EQ(windowsWithTone(after, lower.hz()), 0u);
    EXPECT_GT(windowsWithTone(after, upper.hz()), 15u);
    // Still measured while muted, and still muted on the next refreshes.
    ASSERT_NE(tile("BA1ZZZ-3"), nullptr);
    EXPECT_TRUE(tile("BA1ZZZ-3")->muted);
    EXPECT_FALSE(tile("BA1ZZZ-3")->isCurrentlyTalking);
    EXPECT_GT(tile("BA1ZZZ-3")->audioLevel, 0.02f);
}

TEST_F(MultiSpeakerEndToEnd, ARoomPickSendsAJoin) {
    bool done = false;
    QObject::connect(room.get(), &MultiSpeakerRoomModel::roomSwitchFinished, [&](bool, const QString&) { done = true; });
    room->switchRoom(roomB.id);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(platform->joins, std::vector<int64_t>{20});
}

}  // namespace
