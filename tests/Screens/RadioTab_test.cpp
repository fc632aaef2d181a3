// The talk tab shows the radio-style voice screen for the stored style
// "radio" once the app's radio host is there, a fresh one each time the tab
// is shown (and none on other tabs or styles), over a stand-in view model and
// the real groups, history and volumes.

#include <gtest/gtest.h>

#include <QDir>
#include <QQmlContext>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <memory>

#include "Screens/support/FakeScreenViewModel.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/RootController.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/Voice/VoiceQml.h"
#include "Veltrano/support/ManualClock.h"
#include "VoiceUI/support/FakeRadioActions.h"
#include "VoiceUI/support/RadioScreenModels.h"

using namespace ptt;
using namespace ptt::screens;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace ptt::test {

#define RADIO_TAB_PROPERTY(Type, name)                      \
    Q_PROPERTY(Type name MEMBER name NOTIFY name##Changed)  \
public:                                                     \
    Type name{};                                            \
    Q_SIGNAL void name##Changed();                          \
                                                            \
private:

// The stand-in with what the radio screen reads of the talk session besides
// the root's needs.
class RadioTabViewModel : public FakeScreenViewModel {
    Q_OBJECT
    RADIO_TAB_PROPERTY(bool, isTalking)
    RADIO_TAB_PROPERTY(bool, hasCurrentSpeaker)
    RADIO_TAB_PROPERTY(QString, currentSpeaker)
    RADIO_TAB_PROPERTY(QString, receiveCodec)
    RADIO_TAB_PROPERTY(QString, currentSpeakerDmrID)
    RADIO_TAB_PROPERTY(float, volumeLevel)
    RADIO_TAB_PROPERTY(bool, isConnected)
    RADIO_TAB_PROPERTY(QString, txCodec)
    RADIO_TAB_PROPERTY(int, talkingDuration)
    RADIO_TAB_PROPERTY(bool, speechRecognitionEnabled)
public:
    using FakeScreenViewModel::FakeScreenViewModel;
};

#undef RADIO_TAB_PROPERTY

}  // namespace ptt::test

namespace {

QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* hit = findItem(child, name)) return hit;
    }
    return nullptr;
}

struct RadioTab : ::testing::Test {
    QTemporaryDir dir;
    RadioTabViewModel vm;
    StandInServers servers;
    FakeScreenActions actions{vm, &servers.model};
    AppSettings settings{dir.filePath("Veltrano.conf")};
    ScreenContext context{&vm, servers.model, actions, settings};
    FakeRadioActions radioActions;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    voice::RadioVoiceHost host{radioActions, clock};
    RadioScreenModels models{clock};
    QQuickView view;

    void SetUp() override {
        voice::registerVoiceQmlTypes();
        vm.set_callSign("BG7ABC");
        vm.set_ssid(106);
        vm.set_dmrBridgeConfig({{"talkgroup", 46001}});
        vm.set_currentGroup(QVariantMap{{"id", 1}, {"name", "本地群组"}, {"type", 0}, {"onlineCount", 2}});
        models.enter(1, "本地群组", 0, 2);
        vm.isConnected = true;
        vm.txCodec = "g711";
        vm.receiveCodec = "g711";
        models.volume.assignSpeakerVolume(0.7f);
        models.volume.assignMicVolume(1.0f);
        context.install(*view.engine());
        context.talkTab().setRadio({voice::radioScreenUrl(),
                                    voice::radioScreenProperties(&vm, models.groups, models.history, models.volume,
                                                                 settings, host)},
                                   &voice::RadioVoiceHost::showsRadio);
        view.setInitialProperties(context.initialProperties());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 844);
        view.setSource(ScreenContext::rootViewUrl());
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
        settle();
    }
    void settle() {
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    QQuickItem* radioScreen() {
        QQuickItem* loader = findItem(view.rootObject(), "radioVoiceLoader");
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    int refreshes() const { return radioActions.count("refreshGroupDetail"); }
};

}  // namespace

TEST_F(RadioTab, TalkTabShowsTheRadioScreenForTheRadioStyleOnly) {
    vm.set_isLoggedIn(true);
    settle();
    ASSERT_NE(radioScreen(), nullptr);
    EXPECT_TRUE(radioScreen()->isVisible());
    clock->advance(1000ms);
    EXPECT_EQ(refreshes(), 1);

    // Another tab removes it and its refresh; coming back starts afresh.
    context.root().setSelectedTab(1);
    settle();
    EXPECT_EQ(radioScreen(), nullptr);
    clock->advance(10s);
    EXPECT_EQ(refreshes(), 1);
    context.root().setSelectedTab(0);
    settle();
    ASSERT_NE(radioScreen(), nullptr);
    clock->advance(999ms);
    EXPECT_EQ(refreshes(), 1);
    clock->advance(1ms);
    EXPECT_EQ(refreshes(), 2);

    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(saveWindowImage(view, QStringLiteral(SCREENSHOT_DIR "/main-radio.png")));

    settings.setVoiceUIStyle("classic");
    settle();
    EXPECT_EQ(radioScreen(), nullptr);
    settings.setVoiceUIStyle("radio");
    settle();
    EXPECT_NE(radioScreen(), nullptr);
}

#include "RadioTab_test.moc"
