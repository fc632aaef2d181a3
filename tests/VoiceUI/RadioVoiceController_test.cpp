// The radio screen's controller over scripted actions and a manual clock:
// the group refresh chain in simulated time, the volume polling tied to the
// popovers, the codec tap, sending and the keyboard.

#include <gtest/gtest.h>

#include <QRectF>

#include <cmath>

#include <memory>

#include "Veltrano/Voice/RadioRefreshTask.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/support/ManualClock.h"
#include "VoiceUI/support/FakeRadioActions.h"

using namespace ptt;
using namespace ptt::voice;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// Members are destroyed in reverse order of declaration, so the controller goes first, then the
// host it was given, then the actions and clock that host was built from. Keep that order when
// adding members.
struct RadioController : ::testing::Test {
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    FakeRadioActions actions;
    RadioVoiceHost host{actions, clock};
    // The host goes in as a plain pointer and stays owned by the fixture; this initialiser can
    // take its address because `host` is declared, and so built, earlier.
    std::unique_ptr<RadioVoiceController> ctl = [this] {
        auto c = std::make_unique<RadioVoiceController>();
        c->setHostObject(&host);
        return c;
    }();

    // Counts refreshes begun, not finished: a held one already counts as 1 while it is still
    // running.
    int refreshes() const { return actions.count("refreshGroupDetail"); }
};

}  // namespace

TEST_F(RadioController, FirstRefreshOneSecondAfterShownThenThreeSecondsAfterEachEnd) {
    ctl->shown();
    clock->advance(999ms);
    EXPECT_EQ(refreshes(), 0);
    clock->advance(1ms);
    EXPECT_EQ(refreshes(), 1);
    // The first refresh ended at once at 1000 ms, so the second is due at 4000 ms: nothing yet at
    // 3999.
    clock->advance(2999ms);
    EXPECT_EQ(refreshes(), 1);
    clock->advance(1ms);
    EXPECT_EQ(refreshes(), 2);
    clock->advance(3000ms);
    EXPECT_EQ(refreshes(), 3);
    // A second showing of the same instance starts no second chain.
    ctl->shown();
    // From 7000 to 10000 ms the running chain adds one refresh. A second chain begun at 7000 would
    // have added its own at 8000, making at least 5.
    clock->advance(3000ms);
    EXPECT_EQ(refreshes(), 4);
}

TEST_F(RadioController, ASlowRefreshIsNeverOverlappedAndThePauseCountsFromItsEnd) {
    // A held refresh stays unfinished until the gate is released, which lets the test choose when
    // it ends.
    actions.holdRefreshes = true;
    ctl->shown();
    clock->advance(1000ms);
    ASSERT_EQ(refreshes(), 1);
    EXPECT_TRUE(ctl->refreshTask()->isRefreshing());
    // Had the pause been counted from the refresh's start, another would have come at 4 s.
    clock->advance(20s);  // the refresh is still under way
    EXPECT_EQ(refreshes(), 1);
    // The refresh ends here, at 21 s on the manual clock, so the next is due at 24 s.
    actions.gate.release();
    EXPECT_FALSE(ctl->refreshTask()->isRefreshing());
    clock->advance(2999ms);
    EXPECT_EQ(refreshes(), 1);
    clock->advance(1ms);
    EXPECT_EQ(refreshes(), 2);
    // Lets the second held refresh finish before the fixture is torn down.
    actions.gate.release();
}

TEST_F(RadioController, LeavingWithinTheFirstSecondRefreshesNothing) {
    ctl->shown();
    clock->advance(900ms);
    ctl.reset();
    clock->advance(30s);
    EXPECT_EQ(refreshes(), 0);
    // Beyond sending no refresh, the destroyed screen must leave no wait pending on the clock.
    EXPECT_EQ(clock->activeTimers(), 0u);
}

TEST_F(RadioController, LeavingDuringARefreshLetsItEndWithoutAnother) {
    actions.holdRefreshes = true;
    ctl->shown();
    clock->advance(1000ms);
    // The controller is destroyed while its refresh is suspended at the gate, so what resumes on
    // release must not depend on the controller still existing.
    ctl.reset();
    actions.gate.release();
    clock->advance(30s);
    EXPECT_EQ(refreshes(), 1);
    // The refresh already begun runs to its end; leaving only prevents the next one.
    EXPECT_EQ(actions.refreshesEnded, 1);
}

TEST_F(RadioController, EachScreenInstanceRunsItsOwnChain) {
    ctl->shown();
    clock->advance(500ms);
    // Shown at 500 ms, this one is due at 1500, the first controller at 1000 and then not before
    // 4000. The count of 2 at 1500 therefore needs the second controller's own chain.
    RadioVoiceController second;
    second.setHostObject(&host);
    second.shown();
    clock->advance(500ms);
    EXPECT_EQ(refreshes(), 1);
    clock->advance(500ms);
    EXPECT_EQ(refreshes(), 2);
}

TEST_F(RadioController, SpeakerPopoverPollsUntilTheLastPopoverCloses) {
    ctl->toggleSpeakerSlider();  // open speaker
    EXPECT_TRUE(ctl->showSpeakerSlider());
    ctl->toggleMicSlider();  // switch to the microphone: polling goes on
    EXPECT_TRUE(ctl->showMicSlider());
    EXPECT_FALSE(ctl->showSpeakerSlider());
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"startVolumePolling"}));
    ctl->toggleMicSlider();  // close the last one
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"startVolumePolling", "stopVolumePolling"}));

    actions.calls.clear();
    // Start and stop are not strictly paired: opening the microphone popover alone starts no
    // polling, yet closing it as the last open popover still asks for a stop.
    ctl->toggleMicSlider();  // the microphone alone starts nothing
    EXPECT_TRUE(actions.calls.empty());
    ctl->dismissPopovers();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"stopVolumePolling"}));

    actions.calls.clear();
    ctl->toggleSpeakerSlider();
    ctl->dismissPopovers();
    ctl->dismissPopovers();  // nothing open any more: nothing to stop
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"startVolumePolling", "stopVolumePolling"}));
}

TEST_F(RadioController, CodecTapIsIgnoredInConferenceGroupsAndWhileTalking) {
    const QVariantMap conference{{"id", 4}, {"type", 7}, {"onlineCount", 2}};
    const QVariantMap plain{{"id", 5}, {"type", 1}, {"onlineCount", 2}};
    ctl->tapCodec("g711", conference, false);
    ctl->tapCodec("g711", plain, true);
    EXPECT_TRUE(actions.calls.empty());
    // The argument is the codec now in use and the request names the other one, so a tap on g711
    // asks for opus. A missing group, as in the next call, does not block the tap.
    ctl->tapCodec("g711", plain, false);
    ctl->tapCodec("opus", QVariant(), false);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"setTxCodec opus", "setTxCodec g711"}));
    EXPECT_EQ(RadioVoiceController::onlineText(QVariant()), "");
    EXPECT_EQ(RadioVoiceController::onlineText(plain), "2 在线");
    EXPECT_FALSE(RadioVoiceController::codecToggle("opus", conference, false).value("enabled").toBool());
}

TEST_F(RadioController, SendingTrimsAndClearsButBlankStays) {
    ctl->setMessageText("   ");
    EXPECT_TRUE(ctl->canSend());  // spaces enable the button
    ctl->sendMessage();
    EXPECT_TRUE(actions.calls.empty());
    EXPECT_EQ(ctl->messageText(), "   ");
    ctl->setMessageText("  hi there \n");
    ctl->sendMessage();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"sendText hi there"}));
    EXPECT_EQ(ctl->messageText(), "");
    EXPECT_FALSE(ctl->canSend());
}

// With the link down a text goes nowhere: it stays in the field and the
// screen says why, as it does for a press; the link coming back or a text
// that goes out takes the notice away.
TEST_F(RadioController, OfflineTextsStayInTheFieldAndTheScreenSaysTheLinkIsDown) {
    // Two separate switches: `setConnected` is what the screen has been told, `linkUp` is whether
    // the actions accept a text. The end of the test sets them at odds.
    ctl->setConnected(false);
    actions.linkUp = false;
    ctl->setMessageText(" CQ ");
    ctl->sendMessage();
    // The text is trimmed and handed to the actions even when offline; the refusal is what keeps
    // the field, with its spaces, as typed.
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"sendText CQ"}));
    EXPECT_EQ(ctl->messageText(), " CQ ");
    EXPECT_EQ(ctl->linkNotice(), "未连接到服务器");

    ctl->setConnected(true);
    EXPECT_EQ(ctl->linkNotice(), "");
    ctl->setConnected(false);
    EXPECT_EQ(ctl->linkNotice(), "") << "only a refused action says it";
    ctl->talkStart();
    EXPECT_EQ(ctl->linkNotice(), "未连接到服务器");

    // The link is back before the screen hears of it: the text goes out.
    actions.linkUp = true;
    // The screen still believes it is offline, so this passes only if sending goes by the action's
    // result and not by the connected flag.
    ctl->sendMessage();
    EXPECT_EQ(ctl->messageText(), "");
    EXPECT_EQ(ctl->linkNotice(), "");
}

TEST_F(RadioController, KeyboardRaisesTheScreenByItsHeightLessTheInset) {
    host.setBottomSafeAreaProvider([] { return 34.0; });
    ctl->keyboardChanged(true, QRectF(0, 500, 390, 336));
    EXPECT_DOUBLE_EQ(ctl->keyboardHeight(), 336);
    // The keyboard's 336 less the bottom inset of 34 gives 302.
    EXPECT_DOUBLE_EQ(ctl->keyboardLift(), 302);
    // A value that is no rectangle leaves the last height in place.
    ctl->keyboardChanged(true, QVariant(QStringLiteral("no rectangle")));
    EXPECT_DOUBLE_EQ(ctl->keyboardHeight(), 336);
    ctl->keyboardChanged(false, QVariant());
    EXPECT_DOUBLE_EQ(ctl->keyboardLift(), 0);
    // Without a provider the inset counts as 0, so the lift is the full 336.
    host.setBottomSafeAreaProvider(nullptr);
    ctl->keyboardChanged(true, QRectF(0, 0, 390, 336));
    EXPECT_DOUBLE_EQ(ctl->keyboardLift(), 336);
}

TEST_F(RadioController, PopoverNumberAndSliderWrites) {
    // The percentage is cut, not rounded: 99.9 shows as 99. Values above 1 are not capped, and
    // not-a-number shows as 0.
    EXPECT_EQ(RadioVoiceController::volumeText(0.999f), "99");
    EXPECT_EQ(RadioVoiceController::volumeText(0.5f), "50");
    EXPECT_EQ(RadioVoiceController::volumeText(1.0f), "100");
    EXPECT_EQ(RadioVoiceController::volumeText(1.2f), "120");
    EXPECT_EQ(RadioVoiceController::volumeText(std::nanf("")), "0");
    // The position is measured down from the top of a track 90 high: 0 is full volume, 90 is
    // silence, and -40, above the track, is held at full.
    ctl->dragSpeakerSlider(0, 90);
    ctl->dragMicSlider(90, 90);
    ctl->dragMicSlider(-40, 90);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"setSpeakerVolume 1.000000", "setMicVolume 0.000000",
                                                       "setMicVolume 1.000000"}));
}

TEST_F(RadioController, TalkRequestsAndPlaybackGoToTheViewModel) {
    ctl->talkStart();
    ctl->talkStop();
    ctl->playRecord("r1");
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"pttDown", "pttUp", "playRecord r1"}));
    EXPECT_TRUE(RadioVoiceHost::showsRadio("radio"));
    // The style name must match exactly, including case.
    EXPECT_FALSE(RadioVoiceHost::showsRadio("Radio"));
    EXPECT_FALSE(RadioVoiceHost::showsRadio("yaesu"));
}
