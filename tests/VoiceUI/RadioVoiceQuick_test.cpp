// The radio-style voice screen's QML over a stand-in view model (the talk
// session) and the real groups, history and volumes, offscreen: the mini
// history, the volume popovers and their polling, the codec chip, and pictures of the four radio states at phone and desktop size (kept in
// $VELTRANO_VOICE_RENDER_DIR, or build/<preset>/screenshots/radio).

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>

#include <QDir>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>

#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/Voice/RadioVoiceRules.h"
#include "Veltrano/Voice/VoiceQml.h"
#include "Veltrano/support/ManualClock.h"
#include "VoiceUI/support/FakeRadioActions.h"
#include "VoiceUI/support/RadioScreenModels.h"
#include "support/qt/QmlWarnings.h"

using namespace ptt;
using namespace ptt::voice;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace ptt::test {

#define RADIO_VM_PROPERTY(Type, name)                       \
    Q_PROPERTY(Type name MEMBER name NOTIFY name##Changed)  \
public:                                                     \
    Type name{};                                            \
    void set_##name(const Type& value) {                    \
        name = value;                                       \
        emit name##Changed();                               \
    }                                                       \
    Q_SIGNAL void name##Changed();                          \
                                                            \
private:

// The view model's talk session as the radio screen sees it, by the view
// model's names.
class FakeRadioViewModel : public QObject {
    Q_OBJECT
    RADIO_VM_PROPERTY(bool, isTalking)
    RADIO_VM_PROPERTY(bool, hasCurrentSpeaker)
    RADIO_VM_PROPERTY(QString, currentSpeaker)
    RADIO_VM_PROPERTY(QString, receiveCodec)
    RADIO_VM_PROPERTY(QString, currentSpeakerDmrID)
    RADIO_VM_PROPERTY(float, volumeLevel)
    RADIO_VM_PROPERTY(bool, isConnected)
    RADIO_VM_PROPERTY(QString, notice)
    RADIO_VM_PROPERTY(QString, txCodec)
    RADIO_VM_PROPERTY(int, talkingDuration)
    RADIO_VM_PROPERTY(bool, speechRecognitionEnabled)
    RADIO_VM_PROPERTY(QString, callSign)
    RADIO_VM_PROPERTY(int, ssid)
public:
    using QObject::QObject;
    int dismissals = 0;
    Q_INVOKABLE void dismissNotice() {
        ++dismissals;
        set_notice(QString());
    }
};

#undef RADIO_VM_PROPERTY

}  // namespace ptt::test

namespace {

QObject* find(QObject* from, const QString& name) {
    if (!from) return nullptr;
    if (from->objectName() == name) return from;
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = find(child, name)) return hit;
        }
    }
    for (QObject* child : from->children()) {
        if (QObject* hit = find(child, name)) return hit;
    }
    return nullptr;
}

class RadioQuick : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!QGuiApplication::instance()) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
            static int argc = 1;
            static char name[] = "voiceui_tests";
            static char* argv[] = {name, nullptr};
            new QGuiApplication(argc, argv);
        }
        screens::installScreenFonts();
        registerVoiceQmlTypes();
        ptt::test::failOnQmlWarnings();
    }

    void SetUp() override {
        vm.set_isConnected(true);
        vm.set_callSign("BG7ABC");
        vm.set_ssid(106);
        vm.set_txCodec("g711");
        vm.set_receiveCodec("g711");
        models.volume.assignSpeakerVolume(0.8f);
        models.volume.assignMicVolume(1.0f);
        models.enter(12, "本地", 1, 3);
        screens::addModuleImportPath(engine);

        window = std::make_unique<QQuickWindow>();
        window->resize(390, 844);
        QQmlComponent component(&engine, radioScreenUrl());
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        screen = qobject_cast<QQuickItem*>(
            component.createWithInitialProperties(radioScreenProperties(
                &vm, models.groups, models.history, models.volume, settings, host)));
        ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
        screen->setParentItem(window->contentItem());
        fit();
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        settle();
    }
    void TearDown() override {
        delete screen;
        window.reset();
    }

    void fit() {
        screen->setSize(QSizeF(window->width(), window->height()));
    }
    void settle() {
        for (int i = 0; i < 4; ++i) QTest::qWait(25);
    }
    QObject* item(const QString& name) { return find(screen, name); }
    bool showing(const QString& name) {
        auto* o = qobject_cast<QQuickItem*>(item(name));
        return o && o->isVisible() && o->opacity() > 0;
    }
    QString textOf(const QString& name) {
        QObject* o = item(name);
        return o ? o->property("text").toString() : QString("<missing " + name + ">");
    }
    void clickAt(QPointF scenePoint) {
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, scenePoint.toPoint());
        settle();
    }
    void click(const QString& name) {
        auto* target = qobject_cast<QQuickItem*>(item(name));
        ASSERT_NE(target, nullptr) << name.toStdString();
        clickAt(target->mapToScene(QPointF(target->width() / 2, target->height() / 2)));
    }
    void type(const char* text) {
        for (const char* c = text; *c; ++c) QTest::keyClick(window.get(), *c);
    }
    RadioVoiceController* controller() const {
        return screen->property("controller").value<RadioVoiceController*>();
    }

    // Calls a minute apart, the newest first in `callIds`, and texts between
    // them, in the current group.
    void fillHistory(int calls, int texts) {
        const double now = QDateTime::currentSecsSinceEpoch() - 978307200.0;
        callIds.clear();
        for (int i = calls - 1; i >= 0; --i) {
            const bool own = i % 3 == 0;
            callIds.push_front(models.addCall(own ? "BG7ABC" : "BG5XYZ", own ? 106 : 3, now - 60 * i, 2.2 + i, own,
                                              i % 2 ? AudioCodec::opus : AudioCodec::g711));
        }
        for (int i = texts - 1; i >= 0; --i) {
            models.addText("BH4TDV", 9, now - 60 * i - 30, i == 1,
                           QString("第%1条消息，收到请回答").arg(i).toStdString());
        }
    }

    FakeRadioViewModel vm;
    FakeRadioActions actions;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    RadioScreenModels models{clock};
    QList<QString> callIds;
    RadioVoiceHost host{actions, clock};
    QTemporaryDir settingsDir;
    screens::AppSettings settings{settingsDir.filePath("Veltrano.conf")};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* screen = nullptr;
};

// Counts a window's frames against the steps of the voice's cadence, with a
// level arriving as the view model sends it (every 66 ms, alternating low
// and high so that meters and effects have something to show).
class FramesPerStep {
public:
    FramesPerStep(QQuickWindow& window, std::function<void(float)> setLevel)
        : setLevel_(std::move(setLevel)),
          probe_(std::chrono::milliseconds(liveFrameIntervalMs), [this] { ++steps; }) {
        QObject::connect(&window, &QQuickWindow::frameSwapped, &context_, [this] { ++frames; });
        QObject::connect(&levels_, &QTimer::timeout, &context_, [this] { setLevel_((++sent % 2) ? 0.8f : 0.15f); });
        levels_.start(66);
        probe_.setRunning(true);
    }
    // Runs until `count` steps went by.
    bool runSteps(int count) {
        frames = steps = 0;
        return QTest::qWaitFor([&] { return steps >= count; }, 20'000);
    }

    int frames = 0;
    int steps = 0;
    int sent = 0;

private:
    std::function<void(float)> setLevel_;
    QObject context_;
    QTimer levels_;
    FrameTicker probe_;
};

QString renderDir() {
    QString dir = qEnvironmentVariable("VELTRANO_VOICE_RENDER_DIR");
    if (dir.isEmpty()) dir = QStringLiteral(RADIO_SCREENSHOT_DIR "/radio");
    QDir().mkpath(dir);
    return dir;
}

}  // namespace

TEST_F(RadioQuick, MiniHistoryShowsTheTenNewestOrTheEmptyText) {
    EXPECT_TRUE(showing("radioMiniHistoryEmpty"));
    EXPECT_EQ(textOf("radioMiniHistoryEmpty"), "暂无通话记录");
    EXPECT_FALSE(showing("radioMiniHistoryList"));

    fillHistory(8, 5);
    settle();
    EXPECT_FALSE(showing("radioMiniHistoryEmpty"));
    auto* list = item("radioMiniHistoryList");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->property("count").toInt(), 10);
    const QVariantList cards = item("radioMiniHistory")->property("cards").toList();
    ASSERT_EQ(cards.size(), 10);
    EXPECT_EQ(cards.front().toMap().value("id"), callIds.front());
    // Three whole cards (46 high, 6 apart) on a screen 844 high; the list
    // scrolls to the others.
    EXPECT_EQ(qobject_cast<QQuickItem*>(item("radioMiniHistory"))->height(), 150);

    // A card's play button plays its record, and shows a stop sign while
    // the history plays it.
    const QString newest = callIds.front();
    click("radioPlay_" + newest);
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"playRecord " + newest.toStdString()}));
    const auto playIcon = [&] {
        QObject* icon = find(item("radioPlay_" + newest), "radioPlayIcon");
        return icon ? icon->property("name").toString() : QString("<missing>");
    };
    EXPECT_EQ(playIcon(), "play.fill");
    models.history.playRecord(newest);
    EXPECT_EQ(playIcon(), "stop.fill");
    clock->advance(10s);  // played to its end
    EXPECT_EQ(playIcon(), "play.fill");

    // Another group shows its own history, which has none yet; back again.
    models.enter(13, "远程", 1, 1);
    settle();
    EXPECT_TRUE(showing("radioMiniHistoryEmpty"));
    models.enter(12, "本地", 1, 3);
    settle();
    EXPECT_EQ(list->property("count").toInt(), 10);
}

// A text of three lines and one of 10,000 (cut where it arrived) each show
// as one line in their card, elided, drawn inside the card; the cards stay
// apart, at phone and desktop size.
TEST_F(RadioQuick, TextsOfManyLinesShowOneLineInTheirCards) {
    const double now = QDateTime::currentSecsSinceEpoch() - 978307200.0;
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "第" + std::to_string(i) + "行 line " + std::to_string(i) + "\n";
    models.addText("BH4TDV", 9, now - 30, false, "第一行\nSecond line\nТретья строка");
    models.addText("BG5XYZ", 3, now - 20, false, boundReceivedText(many));
    models.addText("BG7ABC", 106, now - 10, true, "收到");
    settle();
    const auto& texts = models.history.textMessages();
    ASSERT_EQ(texts.size(), 3u);
    const QString dir = renderDir();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        fit();
        settle();
        QList<QRectF> cardRects;
        for (const TextMessage& t : texts) {
            auto* card = qobject_cast<QQuickItem*>(item("radioCard_" + QString::fromStdString(t.id())));
            ASSERT_NE(card, nullptr);
            auto* line = qobject_cast<QQuickItem*>(find(card, "radioCardText"));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->property("lineCount").toInt(), 1);
            EXPECT_TRUE(line->clip());
            const QRectF cardRect = card->mapRectToScene(QRectF(0, 0, card->width(), card->height()));
            const QRectF lineRect = line->mapRectToScene(QRectF(0, 0, line->width(), line->height()));
            EXPECT_TRUE(cardRect.adjusted(-0.5, -0.5, 0.5, 0.5).contains(lineRect));
            EXPECT_LE(line->implicitHeight(), line->height() + 0.5);
            cardRects.push_back(cardRect);
        }
        // Newest on top: each card ends above the next older one.
        EXPECT_LE(cardRects[0].bottom(), cardRects[1].top() + 0.5);
        EXPECT_LE(cardRects[1].bottom(), cardRects[2].top() + 0.5);
        const QString file = QString("%1/radio_texts_three_and_10000_lines_%2x%3.png").arg(dir).arg(size.width()).arg(size.height());
        EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
    }
}

// A tap on a text card that leaves part of its text out (cut to its one
// line, or elided by the card's width) shows the whole text in a scrolling
// sheet, which Escape and "关闭" close; a card showing all of its text, and
// a call's card, ignore taps. At phone and desktop size.
TEST_F(RadioQuick, ACutCardShowsItsWholeTextAndEscapeClosesIt) {
    const double now = QDateTime::currentSecsSinceEpoch() - 978307200.0;
    std::string many;
    for (int i = 0; i < 10000; ++i) many += "第" + std::to_string(i) + "行 line " + std::to_string(i) + "\n";
    // One line: elided on a phone's card, whole on a desktop's.
    const std::string wide = "Signal report 59 from the hilltop, 73!";
    const QString callCard = QStringLiteral("radioCard_") + models.addCall("BG5XYZ", 3, now - 40, 3, false);
    models.addText("BG5XYZ", 3, now - 30, false, wide);
    models.addText("BH4TDV", 9, now - 20, false, boundReceivedText(many));
    models.addText("BG7ABC", 106, now - 10, true, "收到");
    settle();
    const auto& texts = models.history.textMessages();
    ASSERT_EQ(texts.size(), 3u);
    const auto cardOf = [&](const std::string& content) {
        for (const TextMessage& t : texts)
            if (t.content() == content) return QStringLiteral("radioCard_") + QString::fromStdString(t.id());
        return QString();
    };
    const QString cutCard = cardOf(boundReceivedText(many)), wideCard = cardOf(wide), shortCard = cardOf("收到");
    const auto sheetOpen = [&] {
        QObject* sheet = item("fullTextSheet");
        return sheet && sheet->property("opened").toBool();
    };
    const QString dir = renderDir();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        fit();
        settle();
        const bool phone = size.width() == 390;
        const struct {
            QString card;
            bool opens;
        } taps[] = {{shortCard, false}, {callCard, false}, {wideCard, phone}, {cutCard, true}};
        for (const auto& t : taps) {
            SCOPED_TRACE(t.card.toStdString());
            // The strip shows a few whole cards and scrolls to the others.
            const QVariantList cards = item("radioMiniHistory")->property("cards").toList();
            int index = 0;
            while (index < cards.size() && "radioCard_" + cards[index].toMap().value("id").toString() != t.card) ++index;
            ASSERT_LT(index, cards.size());
            QMetaObject::invokeMethod(item("radioMiniHistoryList"), "positionViewAtIndex", Q_ARG(int, index),
                                      Q_ARG(int, 4 /* ListView.Contain */));
            settle();
            auto* card = qobject_cast<QQuickItem*>(item(t.card));
            ASSERT_NE(card, nullptr);
            // On the card's left, away from a call's play button.
            clickAt(card->mapToScene(QPointF(24, card->height() / 2)));
            EXPECT_EQ(controller()->fullTextShown(), t.opens);
            EXPECT_EQ(sheetOpen(), t.opens);
            EXPECT_TRUE(actions.calls.empty()) << "a tap on a call's card plays nothing";
            if (!t.opens) continue;
            if (t.card == cutCard) {
                const QString whole = textOf("fullTextBody");
                EXPECT_EQ(whole, QString::fromStdString(boundReceivedText(many)).chopped(receivedTextCutMark().size()) +
                                     shownCutMark());
                EXPECT_EQ(textOf("fullTextStation"), "BH4TDV-9");
                auto* area = qobject_cast<QQuickItem*>(item("fullTextArea"));
                ASSERT_NE(area, nullptr);
                EXPECT_GT(area->property("contentHeight").toDouble(), area->height()) << "it scrolls";
                const QString file = QString("%1/radio_full_text_%2x%3.png").arg(dir).arg(size.width()).arg(size.height());
                EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
                QTest::keyClick(window.get(), Qt::Key_Escape);
            } else {
                EXPECT_EQ(textOf("fullTextBody"), QString::fromStdString(wide));
                click("fullTextClose");
            }
            settle();
            EXPECT_FALSE(controller()->fullTextShown());
            EXPECT_TRUE(QTest::qWaitFor([&] { return !sheetOpen(); }, 5000));
        }
    }
}

// Texts written right to left, one of them cut where it arrived, and a
// station's call sign holding a control: each card shows its text one line
// as a run after the name, with the row's "…" after the run, and the odd
// call sign as odd.
TEST_F(RadioQuick, RightToLeftTextsAndOddCallSignsKeepTheCardsWords) {
    const double now = QDateTime::currentSecsSinceEpoch() - 978307200.0;
    std::string arabic;
    while (arabic.size() < 6000) arabic += "مرحبا بالعالم ";
    models.addText("BG5XYZ", 3, now - 30, false, boundReceivedText(arabic));
    models.addText("B\x1bG", 2, now - 20, false, "שלום עולם 73");
    models.addText("BH4TDV", 9, now - 10, false, "file gnp.exe ok");
    settle();
    const auto& texts = models.history.textMessages();
    ASSERT_EQ(texts.size(), 3u);
    const QChar PDI(0x2069);
    const auto cardText = [&](size_t i) {
        auto* card = qobject_cast<QQuickItem*>(item("radioCard_" + QString::fromStdString(texts[i].id())));
        return card ? find(card, "radioCardText")->property("text").toString() : QString("<missing>");
    };
    EXPECT_TRUE(cardText(2).endsWith(QString(PDI) + QChar(0x2026))) << "the row's ellipsis after the station's run";
    EXPECT_EQ(cardText(1), QStringLiteral("\u2068שלום עולם 73\u2069")) << "a run that starts after the name";
    EXPECT_EQ(cardText(0), "file gnp.exe ok");
    const QVariantList cards =
        voice::miniHistoryCards(models.history.recentCallHistoryList(), models.history.recentTextMessageList());
    ASSERT_EQ(cards.size(), 3);
    EXPECT_EQ(cards[1].toMap().value("name").toString(), QStringLiteral("B\u2770U+001B\u2771G-2"));
    EXPECT_EQ(cards[2].toMap().value("name").toString(), "BG5XYZ-3");
    const QString dir = renderDir();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        window->resize(size);
        fit();
        settle();
        const QString file = QString("%1/radio_texts_right_to_left_%2x%3.png").arg(dir).arg(size.width()).arg(size.height());
        EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
    }
}

TEST_F(RadioQuick, PopoverNumberFollowsTheValueAndPollingFollowsThePopovers) {
    EXPECT_FALSE(showing("radioSpeakerButtonPopover"));
    click("radioSpeakerButton");
    EXPECT_TRUE(showing("radioSpeakerButtonPopover"));
    EXPECT_EQ(textOf("radioSpeakerButtonNumber"), "80");
    models.volume.assignSpeakerVolume(0.999f);  // e.g. from the system volume
    EXPECT_EQ(textOf("radioSpeakerButtonNumber"), "99");

    // Tapping the card itself changes nothing.
    auto* popover = qobject_cast<QQuickItem*>(item("radioSpeakerButtonPopover"));
    clickAt(popover->mapToScene(QPointF(6, 6)));
    EXPECT_TRUE(showing("radioSpeakerButtonPopover"));

    click("radioMicButton");  // switch: polling keeps running
    EXPECT_FALSE(controller()->showSpeakerSlider());
    EXPECT_TRUE(controller()->showMicSlider());
    click("radioMicButton");  // the last one closes
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"startVolumePolling", "stopVolumePolling"}));

    // A tap outside the open popover (on the ring) closes it.
    actions.calls.clear();
    click("radioSpeakerButton");
    click("radioStatusRing");
    EXPECT_FALSE(controller()->showSpeakerSlider());
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"startVolumePolling", "stopVolumePolling"}));

    // A touch at the top of the track sets full volume. The touch lands on
    // a whole pixel, so up to half a pixel from where it was aimed: within
    // a pixel of the top of the 90-pixel track.
    actions.calls.clear();
    click("radioMicButton");
    // The card springs open; a point taken from its track while it still
    // grows would be somewhere else by the time the touch arrives.
    auto* micPopover = qobject_cast<QQuickItem*>(item("radioMicButtonPopover"));
    ASSERT_NE(micPopover, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return std::abs(micPopover->scale() - 1.0) < 1e-3; }, 5000));
    auto* track = qobject_cast<QQuickItem*>(item("radioMicButtonTrack"));
    ASSERT_NE(track, nullptr);
    clickAt(track->mapToScene(QPointF(track->width() / 2, 0.25)));
    ASSERT_EQ(actions.calls.size(), 1u);
    const std::string call = actions.calls[0];
    ASSERT_EQ(call.rfind("setMicVolume ", 0), 0u) << call;
    double volume = -1;
    std::from_chars(call.data() + std::string("setMicVolume ").size(), call.data() + call.size(), volume);
    EXPECT_GE(volume, 1.0 - 1.0 / 90) << call;
    EXPECT_LE(volume, 1.0) << call;
}

TEST_F(RadioQuick, TheScreenRemovedWithAPopoverOpenStopsThePolling) {
    for (const char* button : {"radioSpeakerButton", "radioMicButton"}) {
        SCOPED_TRACE(button);
        actions.calls.clear();
        click("radioSpeakerButton");
        if (std::string(button) == "radioMicButton") click(button);  // the speaker's polling goes on under the mic's
        ASSERT_EQ(actions.calls, std::vector<std::string>{"startVolumePolling"});
        delete screen;
        screen = nullptr;
        EXPECT_EQ(actions.calls, (std::vector<std::string>{"startVolumePolling", "stopVolumePolling"}));
        SetUp();
    }
}

TEST_F(RadioQuick, ChipsAndStatusLine) {
    EXPECT_EQ(textOf("radioConnectionChip"), "已连接");
    EXPECT_EQ(textOf("radioOnlineChip"), "3 在线");
    EXPECT_EQ(textOf("radioStatusLine"), "点按或长按 说话");
    click("radioCodecToggle");
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"setTxCodec opus"}));
    vm.set_isTalking(true);
    settle();
    EXPECT_EQ(textOf("radioConnectionChip"), "发送中");
    EXPECT_EQ(textOf("radioStatusLine"), "点击或松开 结束");
    click("radioCodecToggle");  // disabled while transmitting
    EXPECT_EQ(actions.calls.size(), 1u);
    models.leaveGroup();
    settle();
    EXPECT_FALSE(showing("radioOnlineChip"));
}

TEST_F(RadioQuick, TypedMessageIsSentTrimmedAndTheTalkButtonKeys) {
    click("radioMessageField");
    type("  hi  ");
    settle();
    EXPECT_EQ(controller()->messageText(), "  hi  ");
    QTest::keyClick(window.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"sendText hi"}));
    EXPECT_EQ(textOf("radioMessageField"), "");
    type("ok");
    settle();
    click("radioSendButton");
    EXPECT_EQ(actions.calls.back(), "sendText ok");
    EXPECT_EQ(textOf("radioMessageField"), "");

    actions.calls.clear();
    auto* button = qobject_cast<QQuickItem*>(item("radioTalkButton"));
    ASSERT_NE(button, nullptr);
    const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, centre);
    settle();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"pttDown"}));
    vm.set_isTalking(true);
    QTest::qWait(600);  // a hold
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, centre);
    settle();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"pttDown", "pttUp"}));
}

// With the voice link down the status line says so instead of inviting a
// press; a text sent then stays in the field and the screen says the link
// is down, until it is back.
TEST_F(RadioQuick, OfflineTheStatusSaysSoAndATextStaysInTheField) {
    vm.set_isConnected(false);
    actions.linkUp = false;
    settle();
    EXPECT_EQ(textOf("radioStatusLine"), "未连接");
    EXPECT_EQ(textOf("radioConnectionChip"), "未连接");
    EXPECT_FALSE(showing("radioLinkNotice"));

    click("radioMessageField");
    type("CQ");
    QTest::keyClick(window.get(), Qt::Key_Return);
    settle();
    EXPECT_EQ(actions.calls, (std::vector<std::string>{"sendText CQ"}));
    EXPECT_EQ(textOf("radioMessageField"), "CQ");
    EXPECT_TRUE(showing("radioLinkNotice"));
    EXPECT_EQ(textOf("radioLinkNotice"), "未连接到服务器");
    const QString dir = renderDir();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        window->resize(size);
        fit();
        settle();
        const QString file = QString("%1/radio_offline_%2x%3.png").arg(dir).arg(size.width()).arg(size.height());
        EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
    }

    vm.set_isConnected(true);
    actions.linkUp = true;
    settle();
    EXPECT_FALSE(showing("radioLinkNotice"));
    EXPECT_EQ(textOf("radioStatusLine"), "点按或长按 说话");
    click("radioSendButton");
    EXPECT_EQ(actions.calls.back(), "sendText CQ");
    EXPECT_EQ(textOf("radioMessageField"), "");
}

// The keyring did not keep the remembered login: the shared notice wraps
// within the phone's width, the control row and the message row stay inside
// the window, and its close control dismisses it.
TEST_F(RadioQuick, TheKeyringNoticeWrapsWithoutWideningTheControlsAndCanBeClosed) {
    vm.set_notice(QStringLiteral("系统密钥环已锁定或不可用：这次登录的密码没有被记住，下次启动需重新输入。"));
    const QString dir = renderDir();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        SCOPED_TRACE(size.width());
        window->resize(size);
        fit();
        settle();
        ASSERT_TRUE(showing("keyringNoticeText"));
        for (const char* name : {"keyringNotice", "radioSendButton", "radioMessageField", "radioMicButton",
                                 "radioSpeakerButton"}) {
            auto* it = qobject_cast<QQuickItem*>(item(name));
            ASSERT_NE(it, nullptr) << name;
            const QRectF r = it->mapRectToScene(QRectF(0, 0, it->width(), it->height()));
            EXPECT_GE(r.left(), 0) << name;
            EXPECT_LE(r.right(), size.width()) << name;
        }
        if (size.width() == 390) {
            EXPECT_GT(item("keyringNoticeText")->property("lineCount").toInt(), 1);
        }
        const QString file = QString("%1/radio_keyring_notice_%2x%3.png").arg(dir).arg(size.width()).arg(size.height());
        EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
    }
    click("keyringNoticeClose");
    EXPECT_EQ(vm.dismissals, 1);
    EXPECT_FALSE(showing("keyringNotice"));
}

TEST_F(RadioQuick, TheShownScreenRefreshesAfterOneSecond) {
    clock->advance(999ms);
    EXPECT_EQ(actions.count("refreshGroupDetail"), 0);
    clock->advance(1ms);
    EXPECT_EQ(actions.count("refreshGroupDetail"), 1);
    delete screen;
    screen = nullptr;
    clock->advance(10s);
    EXPECT_EQ(actions.count("refreshGroupDetail"), 1);
    screen = new QQuickItem;  // for TearDown
}

TEST_F(RadioQuick, FourRadioStatesRenderAtPhoneAndDesktopSize) {
    fillHistory(4, 3);
    struct State {
        const char* name;
        bool talking;
        bool speaker;
        float level;
    };
    const State states[] = {{"idle", false, false, 0.0f},        {"receiving", false, true, 0.45f},
                            {"receivingQuiet", false, true, 0.0f}, {"transmitting", true, false, 0.45f},
                            {"fullDuplex", true, true, 0.45f}};
    const QString dir = renderDir();
    for (const QSize size : {QSize(390, 844), QSize(1280, 800)}) {
        window->resize(size);
        fit();
        for (const State& s : states) {
            vm.set_isTalking(s.talking);
            vm.set_hasCurrentSpeaker(s.speaker);
            vm.set_currentSpeaker(s.speaker ? "BG5XYZ-3" : "");
            vm.set_receiveCodec(s.talking ? "g711" : "opus");
            vm.set_currentSpeakerDmrID(s.speaker ? "4600123" : "");
            vm.set_volumeLevel(s.level);
            vm.set_talkingDuration(s.talking ? 65 : 0);
            vm.set_txCodec("opus");
            vm.set_speechRecognitionEnabled(true);
            models.caption("BG5XYZ-3", s.speaker ? "收到，信号很好" : "");
            settle();
            QTest::qWait(350);  // the disc's colours ease over 0.3 s
            EXPECT_EQ(screen->property("radioState").toString(),
                      controller()->radioState(s.talking, s.speaker));
            const QString file = QString("%1/radio_%2_%3x%4.png").arg(dir, s.name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
        }
        EXPECT_EQ(textOf("radioTalkClock"), "1:05");
        EXPECT_TRUE(showing("radioDuplexBadge"));
        EXPECT_TRUE(showing("radioCaption"));
    }

    // An open speaker popover over the idle phone screen.
    window->resize(390, 844);
    fit();
    vm.set_isTalking(false);
    vm.set_hasCurrentSpeaker(false);
    models.volume.assignSpeakerVolume(0.62f);
    click("radioSpeakerButton");
    QTest::qWait(400);
    EXPECT_TRUE(screens::saveWindowImage(*window, dir + "/radio_popover_390x844.png"));
}

// While a turn is on, everything that moves (the ring's ripples or pulse,
// the talk button's effect, the level meter) changes in the frames of one
// cadence: a frame per step at most, never one more for a level that
// arrived between steps. A frame or two of slack for a step the count
// started or ended in the middle of.
TEST_F(RadioQuick, ATurnDrawsAtMostOneFramePerStepOfTheVoicesCadence) {
    vm.set_currentSpeaker("BG5XYZ-3");
    vm.set_currentSpeakerDmrID("4600123");
    struct Turn {
        const char* name;
        bool talking;
        bool speaker;
    };
    for (const Turn& turn : {Turn{"receiving", false, true}, Turn{"transmitting", true, false},
                             Turn{"full duplex", true, true}}) {
        SCOPED_TRACE(turn.name);
        vm.set_isTalking(turn.talking);
        vm.set_hasCurrentSpeaker(turn.speaker);
        QTest::qWait(400);  // the disc's colours ease over 0.3 s into the state
        FramesPerStep count(*window, [this](float level) { vm.set_volumeLevel(level); });
        // On a loaded machine the eases into the state (wall-clock
        // animations) may still run, drawing frames of their own, when the
        // count starts: a count with more frames than steps is taken again,
        // twice at most, by when they are long over. A frame for a level
        // that arrived between steps shows in every count.
        for (int attempt = 0; attempt < 3; ++attempt) {
            ASSERT_TRUE(count.runSteps(20));
            if (count.frames <= count.steps + 2) break;
        }
        EXPECT_GT(count.frames, 0) << "the effects draw";
        EXPECT_LE(count.frames, count.steps + 2) << count.sent << " levels arrived";
    }
}

// The classic screen's speaking bar swings and follows the level in the
// same frames, and a bar's height change asks for no second frame (a
// positioner laying its row out again would).
TEST_F(RadioQuick, TheSpeakingBarDrawsAtMostOneFramePerStep) {
    QQuickWindow barWindow;
    barWindow.resize(390, 120);
    QQmlComponent component(&engine);
    component.setData("import QtQuick\nimport Veltrano.Voice\n"
                      "SpeakingStatusBar { width: 358; speaker: \"BG5XYZ-3\"; dmrID: \"4600123\" }",
                      QUrl("qrc:/speaking_bar_frames.qml"));
    ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
    for (const char* style : {"symmetric", "classic", "standard", "textTop"}) {
        SCOPED_TRACE(style);
        std::unique_ptr<QQuickItem> bar(qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{"style", QString::fromLatin1(style)}})));
        ASSERT_NE(bar, nullptr) << component.errorString().toStdString();
        bar->setParentItem(barWindow.contentItem());
        barWindow.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&barWindow));
        settle();
        FramesPerStep count(barWindow, [&bar](float level) { bar->setProperty("level", level); });
        ASSERT_TRUE(count.runSteps(20));
        EXPECT_GT(count.frames, 0) << "the bar swings";
        EXPECT_LE(count.frames, count.steps + 2) << count.sent << " levels arrived";

        // Hidden (no one speaks; the talker's own level still arrives), it
        // draws nothing after the frame that hid it.
        bar->setVisible(false);
        settle();
        ASSERT_TRUE(count.runSteps(10));
        EXPECT_EQ(count.frames, 0) << count.sent << " levels arrived";
    }
}

// The stand-in carries only names the app's view model has, so the screen
// binds the same way to both.
TEST(RadioViewModelNames, TheStandInsPropertiesAreTheViewModels) {
    const QMetaObject& fake = FakeRadioViewModel::staticMetaObject;
    for (int i = fake.propertyOffset(); i < fake.propertyCount(); ++i) {
        const char* name = fake.property(i).name();
        EXPECT_GE(PTTViewModel::staticMetaObject.indexOfProperty(name), 0) << name;
    }
}

#include "RadioVoiceQuick_test.moc"
