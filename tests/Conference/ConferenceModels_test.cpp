// The kit's models over a scripted fake of the room's actions: the talk
// button's touches in both modes and its look, the level ring's shown
// level, the audio row's calls, the top bar and its room switcher.
#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QSignalSpy>
#include <QVariantList>

#include <memory>

#include "Conference/support/ConferenceTestSupport.h"
#include "Conference/support/FakeConferenceActions.h"
#include "Veltrano/Conference/ConferenceAudioPanelModel.h"
#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;

namespace {

using Calls = std::vector<std::string>;

class NeonButtonModelTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ensureConferenceApplication(); }
    std::shared_ptr<FakeConferenceActions> actions = std::make_shared<FakeConferenceActions>();
    NeonTalkButtonModel model{actions};
};

TEST_F(NeonButtonModelTest, HoldPressesOncePerTouchAndEveryEndReleases) {
    QSignalSpy pressed(&model, &NeonTalkButtonModel::pressedChanged);
    model.press();
    EXPECT_TRUE(model.pressed());
    // The finger moves (the gesture reports again): no second start.
    model.press();
    model.press();
    EXPECT_EQ(actions->calls, (Calls{"pttDown"}));
    model.release();
    EXPECT_FALSE(model.pressed());
    EXPECT_EQ(actions->calls, (Calls{"pttDown", "pttUp"}));
    // A second end of the same touch (lift after a cancel) sends nothing.
    model.release();
    EXPECT_EQ(actions->calls, (Calls{"pttDown", "pttUp"}));
    EXPECT_EQ(pressed.count(), 2);
}

TEST_F(NeonButtonModelTest, ShortTapInHoldModeReleasesWhileTheStartIsStillRunning) {
    actions->holdStarts = true;
    model.press();
    ASSERT_EQ(actions->running, 1);
    model.release();
    // The release is not held back until the start completes: the view
    // model carries it out when the start lands.
    EXPECT_EQ(actions->calls, (Calls{"pttDown", "pttUp"}));
    actions->finishStarts();
    QDeadlineTimer deadline(5000);
    while (actions->running > 0 && !deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    EXPECT_EQ(actions->running, 0);
}

TEST_F(NeonButtonModelTest, ToggleTapsTogglesAndLiftsDoNothing) {
    model.setPttMode(QStringLiteral("toggle"));
    for (int i = 0; i < 2; ++i) {
        model.press();
        model.press();
        model.release();
    }
    EXPECT_EQ(actions->calls, (Calls{"pttTap", "pttTap"}));
}

TEST_F(NeonButtonModelTest, ModeChangedDuringAHoldStillReleasesThatHold) {
    model.press();
    model.setPttMode(QStringLiteral("toggle"));
    model.release();
    EXPECT_EQ(actions->calls, (Calls{"pttDown", "pttUp"}));
    // And a toggle touch that began before a switch to hold does not stop.
    actions->calls.clear();
    model.press();
    model.setPttMode(QStringLiteral("hold"));
    model.release();
    EXPECT_EQ(actions->calls, (Calls{"pttTap"}));
}

TEST_F(NeonButtonModelTest, LookFollowsWhoIsTalking) {
    struct Case {
        const char* what;
        bool talking;
        bool heard;
        const char* color;
        const char* icon;
        const char* label;
        bool ring;
        bool waves;
    };
    const Case cases[] = {
        {"idle", false, false, kCyan, "mic.fill", "PTT", false, false},
        {"receiving", false, true, kCyan, "mic.fill", "PTT", true, false},
        {"talking", true, false, kRed, "waveform", "01:05", true, true},
        {"talking while heard", true, true, kRed, "waveform", "01:05", true, true},
    };
    model.setTalkingDuration(65);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        model.setTalking(c.talking);
        model.setHasSpeaker(c.heard);
        EXPECT_EQ(model.accentColor(), QString::fromLatin1(c.color));
        EXPECT_EQ(model.iconName(), QString::fromLatin1(c.icon));
        EXPECT_EQ(model.label(), QString::fromLatin1(c.label));
        EXPECT_EQ(model.ringActive(), c.ring);
        EXPECT_EQ(model.wavesRunning(), c.waves);
    }
    model.setTalking(true);
    model.setTalkingDuration(6000);
    EXPECT_EQ(model.label(), QStringLiteral("100:00"));
}

TEST_F(NeonButtonModelTest, RingShowsTheLevelOnlyWhileActive) {
    // Inactive: a level is not shown.
    model.setLevel(0.4f);
    EXPECT_FLOAT_EQ(model.ringLevel(), 0.0f);
    // Turning active shows nothing until the level next changes.
    model.setHasSpeaker(true);
    EXPECT_FLOAT_EQ(model.ringLevel(), 0.0f);
    model.setLevel(0.5f);
    EXPECT_FLOAT_EQ(model.ringLevel(), 0.5f);
    EXPECT_EQ(litSegmentCount(model.ringLevel()), 18);
    model.setLevel(1.0f);
    EXPECT_EQ(litSegmentCount(model.ringLevel()), 36);
    // Turning inactive puts the lit segments out though the level stays.
    QSignalSpy shown(&model, &NeonTalkButtonModel::ringLevelChanged);
    model.setHasSpeaker(false);
    EXPECT_FLOAT_EQ(model.ringLevel(), 0.0f);
    EXPECT_EQ(shown.count(), 1);
    // Talking makes it active as well.
    model.setTalking(true);
    model.setLevel(0.75f);
    EXPECT_EQ(litSegmentCount(model.ringLevel()), 27);
}

TEST(ConferenceAudioPanelModelTest, StartsWithoutCallsThenOneCallPerChangedValue) {
    auto actions = std::make_shared<FakeConferenceActions>();
    ConferenceAudioPanelModel panel(actions);
    EXPECT_FLOAT_EQ(panel.speakerVolume(), 0.8f);
    EXPECT_FLOAT_EQ(panel.micVolume(), 0.8f);
    EXPECT_FALSE(panel.muted());
    EXPECT_EQ(panel.speakerPercent(), QStringLiteral("80%"));
    EXPECT_TRUE(actions->calls.empty());

    panel.tapVolumeButton(QStringLiteral("speaker"));
    EXPECT_EQ(panel.activeControlText(), QStringLiteral("speaker"));
    panel.dragSlider(QStringLiteral("speaker"), 0, 80);    // the top edge
    panel.dragSlider(QStringLiteral("speaker"), -40, 80);  // beyond it: still 1
    panel.dragSlider(QStringLiteral("speaker"), 20, 80);
    panel.dragSlider(QStringLiteral("speaker"), 20, 80);   // the same value again
    panel.dragSlider(QStringLiteral("speaker"), 500, 80);  // below the bottom: 0
    EXPECT_EQ(actions->calls, (Calls{"setSpeakerVolume 1", "setSpeakerVolume 0.75", "setSpeakerVolume 0"}));
    EXPECT_EQ(panel.speakerPercent(), QStringLiteral("0%"));

    actions->calls.clear();
    panel.tapVolumeButton(QStringLiteral("mic"));
    EXPECT_EQ(panel.activeControlText(), QStringLiteral("mic"));  // the speaker's closed
    panel.dragSlider(QStringLiteral("mic"), 56.8, 80);
    EXPECT_EQ(panel.micPercent(), QStringLiteral("28%"));  // 0.29 truncated
    panel.tapVolumeButton(QStringLiteral("mic"));
    EXPECT_EQ(panel.activeControlText(), QString());
    EXPECT_EQ(actions->calls, (Calls{"setMicVolume 0.29"}));

    actions->calls.clear();
    panel.toggleMute();
    EXPECT_EQ(panel.muteIcon(), QStringLiteral("speaker.slash.fill"));
    EXPECT_EQ(panel.muteColor(), QString::fromLatin1(kRed));
    EXPECT_FALSE(panel.muteActive());
    EXPECT_FLOAT_EQ(panel.micVolume(), 0.29f);  // volumes untouched
    panel.toggleMute();
    EXPECT_EQ(panel.muteIcon(), QStringLiteral("speaker.wave.2.fill"));
    EXPECT_EQ(actions->calls, (Calls{"setMuted true", "setMuted false"}));
    EXPECT_EQ(panel.codecText(), QStringLiteral("G711"));
}

QVariantMap group(qint64 id, int type, const char* name) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), type},
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("onlineCount"), 1},
            {QStringLiteral("memberCount"), 3}};
}

TEST(ConferenceTopBarModelTest, PickerClosesBeforeTheSwitchAndIgnoresTheCurrentRoom) {
    ConferenceTopBarModel bar;
    bar.setGroups({group(12, 1, "十二"), group(3, 7, "三"), group(7, 10, "七")});
    bar.setCurrentGroupId(7);
    const QVariantList rows = bar.roomPicker()->rows();
    ASSERT_EQ(rows.size(), 3);
    EXPECT_EQ(rows[0].toMap().value("id").toLongLong(), 3);
    EXPECT_EQ(rows[1].toMap().value("id").toLongLong(), 7);
    EXPECT_EQ(rows[2].toMap().value("id").toLongLong(), 12);
    EXPECT_TRUE(rows[1].toMap().value("current").toBool());

    std::vector<std::pair<qint64, bool>> switched;  // id, picker open at that moment
    QObject::connect(&bar, &ConferenceTopBarModel::switchRoom, [&](const QVariantMap& g) {
        switched.emplace_back(g.value("id").toLongLong(), bar.showRoomPicker());
    });
    bar.openRoomPicker();
    ASSERT_TRUE(bar.showRoomPicker());
    bar.roomPicker()->pick(7);  // the current room
    bar.roomPicker()->pick(99);  // not listed
    EXPECT_TRUE(switched.empty());
    EXPECT_TRUE(bar.showRoomPicker());
    bar.roomPicker()->pick(12);
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0], std::make_pair(qint64{12}, false));
    EXPECT_EQ(bar.currentGroupId().toLongLong(), 7);  // the bar does not switch by itself

    // Without a current room every row can be picked.
    bar.setCurrentGroupId(QVariant());
    bar.openRoomPicker();
    bar.roomPicker()->pick(7);
    ASSERT_EQ(switched.size(), 2u);
    EXPECT_EQ(switched[1].first, 7);

    // Swiping the sheet away picks nothing; the back button only asks to leave.
    QSignalSpy exits(&bar, &ConferenceTopBarModel::exitRequested);
    bar.openRoomPicker();
    bar.closeRoomPicker();
    bar.exit();
    EXPECT_EQ(switched.size(), 2u);
    EXPECT_EQ(exits.count(), 1);
}

TEST(ConferenceTopBarModelTest, ClockAndLatencyReadouts) {
    ConferenceTopBarModel bar;
    EXPECT_EQ(bar.clockText(), QStringLiteral("00:00"));
    bar.setSessionDuration(3600);
    EXPECT_EQ(bar.clockText(), QStringLiteral("1:00:00"));
    EXPECT_FALSE(bar.hasLatency());
    struct Case {
        QVariant value;
        bool shown;
        const char* text;
        const char* color;
    };
    const Case cases[] = {
        {49, true, "49ms", kGreen}, {50.0, true, "50ms", kYellow}, {QStringLiteral("100"), true, "100ms", kRed},
        {-1, true, "-1ms", kGreen}, {QVariant(), false, "", ""},   {QVariant::fromValue(nullptr), false, "", ""},
    };
    for (const Case& c : cases) {
        bar.setLatency(c.value);
        EXPECT_EQ(bar.hasLatency(), c.shown) << c.text;
        EXPECT_EQ(bar.latencyText(), QString::fromLatin1(c.text));
        EXPECT_EQ(bar.latencyColor(), QString::fromLatin1(c.color));
    }
    bar.setOnlineCount(0);
    EXPECT_EQ(bar.onlineText(), QStringLiteral("0"));
}

}  // namespace
