// The talk tab shows the radio-style voice screen for the stored style
// "radio" once the app's radio host is there, a fresh one each time the tab
// is shown (and none on other tabs or styles), over a stand-in view model and
// the real groups, history and volumes.

#include <gtest/gtest.h>

#include <QDateTime>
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

// One property backed by a public field. Writing it through setProperty emits the Changed signal
// when the value differs, while assigning the field from C++ emits nothing, so QML already bound
// to it would keep the old value. The expansion ends in a private section, so whatever follows the
// last use needs its own access specifier.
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

// Depth-first over the visual tree, the item itself before its children, and the first match wins.
// A null start gives null, so lookups can be chained.
QQuickItem* findItem(QQuickItem* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    for (QQuickItem* child : from->childItems()) {
        if (QQuickItem* hit = findItem(child, name)) return hit;
    }
    return nullptr;
}

// Members are built in this order and hold references to earlier ones: actions needs vm, servers
// and groups, and context needs actions and settings. The view comes last so that it is destroyed
// first, while the objects its QML uses still exist.
struct RadioTab : ::testing::Test {
    QTemporaryDir dir;
    RadioTabViewModel vm;
    StandInServers servers;
    ptt::test::StandInGroups groups;
    FakeScreenActions actions{vm, &servers.model, &groups};
    AppSettings settings{dir.filePath("Veltrano.conf")};
    ScreenContext context{&vm, servers.model, groups.groups, groups.dmrLink, actions, settings};
    FakeRadioActions radioActions;
    // Shared by the host and the models; it moves only when a test advances it, however long the
    // event loop runs.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    voice::RadioVoiceHost host{radioActions, clock};
    RadioScreenModels models{clock};
    QQuickView view;

    void SetUp() override {
        // The types have to be registered before setSource loads QML that uses them.
        voice::registerVoiceQmlTypes();
        vm.set_callSign("BG7ABC");
        vm.set_ssid(106);
        vm.set_dmrBridgeConfig({{"talkgroup", 46001}});
        vm.set_currentGroup(QVariantMap{{"id", 1}, {"name", "本地群组"}, {"type", 0}, {"onlineCount", 2}});
        models.enter(1, "本地群组", 0, 2);  // the radio screen's
        groups.groups.setCurrentGroup(ptt::test::groupOf(1, "本地群组", 0));  // the shell's
        // Plain field writes are enough here because no QML is loaded yet to miss the signal.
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
        // Initial properties are applied when the root object is created, so setting them after
        // setSource would be too late.
        view.setInitialProperties(context.initialProperties());
        view.setResizeMode(QQuickView::SizeRootObjectToView);
        view.resize(390, 844);
        view.setSource(ScreenContext::rootViewUrl());
        // A fatal failure here makes GoogleTest skip the test body, so no test runs against a view
        // that did not load.
        ASSERT_EQ(view.status(), QQuickView::Ready);
        view.show();
        settle();
    }
    // Runs the event loop for about 100 ms of real time, so that loading, bindings and deferred
    // deletion can catch up.
    void settle() {
        for (int i = 0; i < 5; ++i) QTest::qWait(20);
    }
    // Null when the loader is missing or holds nothing. Look it up again after each change of tab
    // or style, since the earlier screen may have been destroyed.
    QQuickItem* radioScreen() {
        QQuickItem* loader = findItem(view.rootObject(), "radioVoiceLoader");
        return loader ? loader->property("item").value<QQuickItem*>() : nullptr;
    }
    // A running total for the whole test, not a count for the present screen.
    int refreshes() const { return radioActions.count("refreshGroupDetail"); }
};

}  // namespace

// No style is set before the first check, so a fresh settings file has to yield the radio style.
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
    // The clock stands at 11 s when the tab returns, and the new screen's first refresh is due a
    // full second later: none at 11.999 s, one at 12 s.
    clock->advance(999ms);
    EXPECT_EQ(refreshes(), 1);
    clock->advance(1ms);
    EXPECT_EQ(refreshes(), 2);

    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    EXPECT_TRUE(saveWindowImage(view, QStringLiteral(SCREENSHOT_DIR "/main-radio.png")));

    // The style changes while the talk tab stays selected, so the screen has to go and come back
    // without a tab switch.
    settings.setVoiceUIStyle("classic");
    settle();
    EXPECT_EQ(radioScreen(), nullptr);
    settings.setVoiceUIStyle("radio");
    settle();
    EXPECT_NE(radioScreen(), nullptr);
}

// Inside the shell, at phone and desktop sizes, the mini history shows
// whole cards, newest on top, between the ring block and the control panel:
// none cut by the strip's edge or lying under the panel, and the panel whole
// on the screen.
TEST_F(RadioTab, TheMiniHistoryFitsBetweenTheRingAndThePanel) {
    vm.set_isLoggedIn(true);
    const double now = QDateTime::currentSecsSinceEpoch() - 978307200.0;
    // Both loops count down, so each adds its oldest entry first. Calls fall on whole minutes and
    // texts 30 s before them, so by time the newest run is call, text, call, text.
    for (int i = 7; i >= 0; --i) models.addCall(i % 2 ? "BG5XYZ" : "BG7ABC", 3, now - 60 * i, 2.5, i % 2 == 0,
                                                 ptt::AudioCodec::g711);
    for (int i = 4; i >= 0; --i) models.addText("BH4TDV", 9, now - 60 * i - 30, false, "收到请回答，信号很好");
    settle();
    QDir().mkpath(QStringLiteral(SCREENSHOT_DIR));
    for (const QSize size : {QSize(390, 844), QSize(360, 640), QSize(430, 932), QSize(1280, 800)}) {
      for (const bool receiving : {false, true}) {
        SCOPED_TRACE(QStringLiteral("%1x%2%3").arg(size.width()).arg(size.height())
                         .arg(receiving ? " receiving" : "").toStdString());
        // Set through setProperty so that the loaded screen is notified. The speaker flag goes
        // last: when it turns true, the name, ID and level are already in place.
        vm.setProperty("currentSpeaker", receiving ? "BG5XYZ-3" : "");
        vm.setProperty("currentSpeakerDmrID", receiving ? "4600123" : "");
        vm.setProperty("volumeLevel", receiving ? 0.45f : 0.0f);
        vm.setProperty("hasCurrentSpeaker", receiving);
        view.resize(size);
        settle();
        QTest::qWait(350);  // the disc's colours ease over 0.3 s
        QQuickItem* screen = radioScreen();
        ASSERT_NE(screen, nullptr);
        // Scene coordinates make items with different parents comparable and include any scaling.
        // An item not found gives an empty rectangle, which the isEmpty checks on panel and strip
        // catch before their edges are compared.
        const auto rectOf = [&](const char* name) {
            QQuickItem* item = findItem(screen, QString::fromLatin1(name));
            return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
        };
        const QRectF panel = rectOf("radioControlPanel");
        const QRectF strip = rectOf("radioMiniHistoryList");
        const QRectF centre = rectOf("radioCentreBlock");  // scaled as shown
        const QRectF whole = screen->mapRectToScene(QRectF(0, 0, screen->width(), screen->height()));
        ASSERT_FALSE(panel.isEmpty());
        // Half a pixel of slack, here and below, allows for fractional positions.
        EXPECT_LE(panel.bottom(), whole.bottom() + 0.5);
        EXPECT_GE(centre.top(), whole.top() - 0.5);
        ASSERT_FALSE(strip.isEmpty());
        EXPECT_LE(centre.bottom(), strip.top() + 0.5);
        EXPECT_LE(strip.bottom(), panel.top() + 0.5);

        const QVariantList cards = findItem(screen, "radioMiniHistory")->property("cards").toList();
        // Eight calls and five texts make 13 entries, but the strip offers ten cards.
        ASSERT_EQ(cards.size(), 10);
        int shown = 0;
        double lastTop = -1;
        for (const QVariant& card : cards) {
            const QString id = card.toMap().value("id").toString();
            QQuickItem* item = findItem(screen, "radioCard_" + id);
            // A card without an item, or one wholly outside the strip, does not count as shown.
            // One that overlaps the strip at all must lie entirely within it.
            if (!item) continue;
            const QRectF r = item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
            if (!r.intersects(strip)) continue;
            ++shown;
            EXPECT_TRUE(strip.adjusted(-0.5, -0.5, 0.5, 0.5).contains(r)) << id.toStdString() << " is cut";
            EXPECT_LE(r.bottom(), panel.top() + 0.5) << id.toStdString();
            // Cards are walked in the order of the list, so each shown one must start lower than
            // the one before; -1 lets the first pass.
            EXPECT_GT(r.top(), lastTop) << "newest first";
            lastTop = r.top();
        }
        EXPECT_GE(shown, 1);
        EXPECT_LE(shown, 3);
        // State and size are both in the name, so the eight rounds do not overwrite each other's
        // image.
        EXPECT_TRUE(saveWindowImage(view, QStringLiteral(SCREENSHOT_DIR "/main-radio-history%1-%2x%3.png")
                                              .arg(receiving ? "-receiving" : "")
                                              .arg(size.width())
                                              .arg(size.height())));
      }
    }
}

#include "RadioTab_test.moc"
