// The talk button and the audio row over the app's actions on a view model
// with a scripted voice service: a tap far shorter than the start leaves
// nothing keyed, a hold keys until the lift, toggle taps start and stop, and
// the audio row reaches the voice service only when a value changes.
#include <gtest/gtest.h>

#include <memory>

#include "Conference/support/ConferenceTestSupport.h"
#include <QSignalSpy>

#include "Veltrano/App/ViewModelConferenceActions.h"
#include "Veltrano/Conference/ConferenceAudioPanelModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Volume/VolumeModel.h"
#include "Veltrano/support/FakeSystemVolumeControl.h"
#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

class ConferenceTalk : public ViewModelFixture {
protected:
    static void SetUpTestSuite() { ensureConferenceApplication(); }

    void SetUp() override {
        start();
        voice->reportsStates = true;
        voice->raiseStateFromWorker(PTTServiceState::connected());
        settle();
        ASSERT_TRUE(vm->isConnected());
        voice->clearCalls();
        actions = std::make_shared<ViewModelConferenceActions>(*vm, voice);
        button = std::make_unique<NeonTalkButtonModel>(actions);
    }
    void TearDown() override {
        // Let whatever the touches started run to its end.
        pumpUntil([&] { return false; }, 150ms);
    }
    std::vector<std::string> operations() const { return voice->calls().operations; }
    void waitMs(int ms) { pumpUntil([] { return false; }, std::chrono::milliseconds(ms)); }

    std::shared_ptr<ViewModelConferenceActions> actions;
    std::unique_ptr<NeonTalkButtonModel> button;
};

TEST_F(ConferenceTalk, TapOfFiveMillisecondsLeavesNothingKeyed) {
    voice->startLatency = 80ms;
    button->press();
    waitMs(5);
    button->release();
    ASSERT_TRUE(pumpUntil([&] { return operations() == std::vector<std::string>{"startTalking", "stopTalking"}; }, 3s));
    settle();
    EXPECT_FALSE(voice->isTalking());
    EXPECT_FALSE(vm->isTalking());
    EXPECT_EQ(vm->talkingDuration(), 0);

    // The next hold keys until its lift.
    voice->startLatency = 1ms;
    voice->clearCalls();
    button->press();
    ASSERT_TRUE(pumpUntil([&] { return vm->isTalking(); }, 3s));
    button->press();  // the finger moves
    waitMs(20);
    EXPECT_TRUE(voice->isTalking());
    button->release();
    ASSERT_TRUE(pumpUntil([&] { return !vm->isTalking(); }, 3s));
    EXPECT_EQ(operations(), (std::vector<std::string>{"startTalking", "stopTalking"}));
    EXPECT_EQ(vm->talkingDuration(), 0);
}

TEST_F(ConferenceTalk, ToggleTapsStartAndStop) {
    button->setPttMode(QStringLiteral("toggle"));
    voice->startLatency = 1ms;
    button->press();
    button->release();
    ASSERT_TRUE(pumpUntil([&] { return vm->isTalking(); }, 3s));
    waitMs(20);
    EXPECT_TRUE(voice->isTalking());  // the lift did not stop it
    button->press();
    button->release();
    ASSERT_TRUE(pumpUntil([&] { return !vm->isTalking(); }, 3s));
    EXPECT_EQ(operations(), (std::vector<std::string>{"startTalking", "stopTalking"}));
}

TEST_F(ConferenceTalk, AudioRowReachesTheVoiceServiceOnlyOnChanges) {
    ConferenceAudioPanelModel panel(actions);
    settle();
    EXPECT_TRUE(voice->calls().muted.empty());
    EXPECT_TRUE(voice->calls().speakerVolumes.empty());
    EXPECT_TRUE(voice->calls().micVolumes.empty());
    panel.tapVolumeButton(QStringLiteral("speaker"));
    panel.dragSlider(QStringLiteral("speaker"), 40, 80);
    panel.dragSlider(QStringLiteral("speaker"), 40, 80);
    panel.tapVolumeButton(QStringLiteral("mic"));
    panel.dragSlider(QStringLiteral("mic"), 8, 80);
    panel.toggleMute();
    EXPECT_EQ(voice->calls().speakerVolumes, std::vector<float>{0.5f});
    EXPECT_EQ(voice->calls().micVolumes, std::vector<float>{0.9f});
    EXPECT_EQ(voice->calls().muted, std::vector<bool>{true});
}

// The room's sliders are the room's own: they set the voice service's
// volumes and leave the app's (the view model's pair, the stored microphone
// volume, the system output volume) as they are; a speaker change while
// muted keeps the room silent.
TEST_F(ConferenceTalk, AudioRowLeavesTheAppsVolumesAlone) {
    FakeSystemVolumes system;
    system.systemValue = 0.6f;
    vm = std::make_unique<PTTViewModel>([&] {
        AppServices s = services();
        s.systemVolume = system.factory();
        return s;
    }());
    ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
    ASSERT_NE(system.made, nullptr);
    actions = std::make_shared<ViewModelConferenceActions>(*vm, voice);
    ConferenceAudioPanelModel panel(actions);
    VolumeModel& volume = *vm->volume();
    const float speakerBefore = volume.speakerVolume();
    const float micBefore = volume.micVolume();
    const double storedMicBefore = defaults().floatValue(stored::micVolume);
    const std::vector<float> systemToldBefore = system.made->assigned;
    QSignalSpy speakerChanges(&volume, &VolumeModel::speakerVolumeChanged);
    QSignalSpy micChanges(&volume, &VolumeModel::micVolumeChanged);
    voice->clearCalls();

    panel.tapVolumeButton(QStringLiteral("speaker"));
    panel.dragSlider(QStringLiteral("speaker"), 40, 80);
    panel.tapVolumeButton(QStringLiteral("mic"));
    panel.dragSlider(QStringLiteral("mic"), 8, 80);
    settle();
    EXPECT_EQ(voice->calls().speakerVolumes, std::vector<float>{0.5f});
    EXPECT_EQ(voice->calls().micVolumes, std::vector<float>{0.9f});
    EXPECT_FLOAT_EQ(voice->playbackVolume(), 0.5f);
    EXPECT_FLOAT_EQ(voice->recordingVolume(), 0.9f);
    EXPECT_EQ(volume.speakerVolume(), speakerBefore);
    EXPECT_EQ(volume.micVolume(), micBefore);
    EXPECT_EQ(speakerChanges.count(), 0);
    EXPECT_EQ(micChanges.count(), 0);
    EXPECT_EQ(defaults().floatValue(stored::micVolume), storedMicBefore);
    EXPECT_EQ(system.made->assigned, systemToldBefore) << "the system output volume is not the room's";

    panel.toggleMute();
    voice->clearCalls();
    panel.tapVolumeButton(QStringLiteral("speaker"));
    panel.dragSlider(QStringLiteral("speaker"), 20, 80);
    EXPECT_EQ(voice->calls().speakerVolumes, std::vector<float>{0.75f});
    EXPECT_TRUE(voice->calls().playbackVolumes.empty()) << "a muted room must not become audible";
    EXPECT_TRUE(voice->isMuted());
}

}  // namespace
