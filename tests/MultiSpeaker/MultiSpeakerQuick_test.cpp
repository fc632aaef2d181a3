// The room screen's QML over its model on a scripted room, offscreen: the
// empty room, 2 and 12 speakers with a muted one, the columns at both sizes,
// the mute menu by long press, and tiles kept in place (halo included) when
// only levels change. Every QML warning fails the test; the pictures land
// in build/<preset>/screenshots/multispeaker at 390x844 and 1280x800.
#include <gtest/gtest.h>

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <set>

#include "MultiSpeaker/FakeSpeakerRoom.h"
#include "Veltrano/Screens/Symbols.h"
#include "MultiSpeaker/MultiSpeakerTestSupport.h"
#include "Veltrano/App/RoomKit.h"
#include "Veltrano/Conference/ConferenceQml.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerScreens.h"
#include "Veltrano/support/ManualClock.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"

using namespace ptt;
using namespace ptt::multispeaker;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

const QSize kSizes[] = {{390, 844}, {1280, 800}};

QString shotDir() {
    const QString dir = QStringLiteral(MULTISPEAKER_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

std::vector<SpeakerInfo> crowd(int n) {
    static const char* calls[] = {"BA1ZZZ", "bg5abc", "BH9LOUD", "BD4Q",   "K1AB",    "BG7XYZ",
                                  "BA4ABCD", "bi1kq",  "BV2AA",   "JA1YYY", "HL5OOOO", "BY1PK"};
    std::vector<SpeakerInfo> out;
    for (int i = 0; i < n; ++i) {
        const float level = (i % 3 == 0) ? 0.04f * static_cast<float>(i % 5 + 1) : 0.0f;
        out.push_back(speaker(QString::fromUtf8(calls[i % 12]), i + 1, level, i == 2));
    }
    return out;
}

class RoomQuick : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureRoomGuiApplication();
        registerMultiSpeakerQmlTypes();
        conference::registerConferenceQmlTypes();
        failOnQmlWarnings();
    }

    FakeSpeakerRoom source;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<MultiSpeakerRoomModel> model;
    std::shared_ptr<RecordedTalkActions> talk = std::make_shared<RecordedTalkActions>();
    conference::ConferenceTopBarModel topBar;
    conference::NeonTalkButtonModel talkButton{talk};
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* screen = nullptr;

    void SetUp() override {
        source.groupList = {PttGroup::make(10, QStringLiteral("全双工测试"), 10, std::nullopt),
                            PttGroup::make(20, QStringLiteral("二号房"), 10, std::nullopt)};
        source.current = source.groupList[0];
        model = std::make_unique<MultiSpeakerRoomModel>(source, clock);
        followSpeakerRoom(topBar, *model);
        screens::addModuleImportPath(engine);
        window = std::make_unique<QQuickWindow>();
        window->resize(kSizes[0]);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        QQmlComponent component(&engine, MultiSpeakerScreens::roomUrl());
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        screen = qobject_cast<QQuickItem*>(
            component.createWithInitialProperties({{"room", QVariant::fromValue(model.get())},
                                                   {"topBar", QVariant::fromValue(&topBar)},
                                                   {"talkButton", QVariant::fromValue(&talkButton)}}));
        ASSERT_NE(screen, nullptr) << component.errorString().toStdString();
        screen->setParentItem(window->contentItem());
        fit();
        settle();
    }
    void TearDown() override {
        delete screen;
        window.reset();
    }
    void fit() { screen->setSize(QSizeF(window->width(), window->height())); }
    void settle() {
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < 4; ++i) QTest::qWait(20);
    }
    void resize(QSize size) {
        window->resize(size);
        fit();
        settle();
    }
    // After the grid's transitions have ended.
    void settleAnimations() { QTest::qWait(500); }
    void shoot(const QString& name) {
        for (QSize size : kSizes) {
            resize(size);
            settleAnimations();
            const QString file = shotDir() + QStringLiteral("/%1_%2x%3.png").arg(name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(screens::saveWindowImage(*window, file)) << file.toStdString();
        }
        resize(kSizes[0]);
    }
    QQuickItem* item(const QString& name) { return qobject_cast<QQuickItem*>(findNamed(screen, name)); }
    QQuickItem* tile(const QString& id) { return item(QStringLiteral("speakerTile_") + id); }
    // The distinct x positions of the tiles on screen: the columns.
    size_t columnsShown() {
        std::set<int> xs;
        for (const SpeakerInfo& s : source.speakers) {
            if (QQuickItem* t = tile(s.id)) xs.insert(qRound(t->mapToScene({0, 0}).x()));
        }
        return xs.size();
    }
};

TEST_F(RoomQuick, EmptyRoomShowsTheNoteAndTheHeader) {
    EXPECT_TRUE(item("emptyState")->isVisible());
    EXPECT_FALSE(item("speakerGrid")->isVisible());
    EXPECT_EQ(topBar.groupName(), "全双工测试");
    EXPECT_EQ(topBar.channelNumber(), "CH-10");
    EXPECT_EQ(topBar.onlineCount(), 1);
    EXPECT_EQ(topBar.groups().size(), 2);
    EXPECT_EQ(topBar.currentGroupId(), QVariant::fromValue<qint64>(10));
    shoot("room_empty");
}

// The idle hint under the tiles says what the talk button does in its mode.
TEST_F(RoomQuick, TheIdleHintFollowsTheTalkButtonsMode) {
    for (const auto& [mode, hint] : {std::pair{"toggle", "点击下方按钮发言"}, std::pair{"hold", "按住下方按钮发言"}}) {
        SCOPED_TRACE(mode);
        talkButton.setPttMode(QString::fromLatin1(mode));
        settle();
        EXPECT_EQ(item(QStringLiteral("speakerSubtitle"))->property("text").toString(), QString::fromUtf8(hint));
    }
}

TEST_F(RoomQuick, TheTopBarsExitAndPickReachTheRoom) {
    QSignalSpy exits(screen, SIGNAL(exitRequested()));
    topBar.exit();
    EXPECT_EQ(exits.count(), 1);
    emit topBar.switchRoom(QVariantMap{{"id", 20}, {"name", "二号房"}});
    ASSERT_TRUE(QTest::qWaitFor([&] { return source.calls.size() == 2; }, 2000));
    EXPECT_EQ(source.calls, (std::vector<std::string>{"join 20", "refreshGroupDetail"}));
    settle();
    EXPECT_EQ(topBar.channelNumber(), "CH-20");
    // The clock reaches the bar once the screen has been up a second.
    clock->advance(1s);
    settle();
    EXPECT_EQ(topBar.sessionDuration(), 1);
    // The latency comes and goes with the room's.
    EXPECT_FALSE(topBar.hasLatency());
    source.latencyMs = 48;
    source.publishRoom();
    EXPECT_EQ(topBar.latency(), 48);
    source.latencyMs.reset();
    source.publishRoom();
    EXPECT_FALSE(topBar.hasLatency());
}

// The keyring's notice over the room's dark backdrop: wrapped within the
// phone's width under the top bar, closed by its control.
TEST_F(RoomQuick, TheKeyringNoticeFitsUnderTheTopBarAndCloses) {
    source.noticeText = QStringLiteral("系统密钥环已锁定或不可用：这次登录的密码没有被记住，下次启动需重新输入。");
    source.publishSpeakers({speaker("BA1ZZZ", 1, 0.12f), speaker("BG5ABC", 2)});
    source.publishRoom();
    settle();
    ASSERT_NE(item("keyringNotice"), nullptr);
    EXPECT_TRUE(item("keyringNotice")->isVisible());
    for (QSize size : kSizes) {
        resize(size);
        QQuickItem* notice = item("keyringNotice");
        const QRectF r = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), size.width());
    }
    resize(kSizes[0]);
    EXPECT_GT(item("keyringNoticeText")->property("lineCount").toInt(), 1);
    shoot("room_keyring_notice");
    QQuickItem* close = item("keyringNoticeClose");
    QTest::mouseClick(window.get(), Qt::LeftButton, {},
                      close->mapToScene(QPointF(close->width() / 2, close->height() / 2)).toPoint());
    settle();
    EXPECT_EQ(source.calls.back(), "dismissNotice");
    EXPECT_FALSE(item("keyringNotice")->isVisible());
}

TEST_F(RoomQuick, TilesFillThreeColumnsOnThePhoneAndMoreOnTheDesktop) {
    source.publishSpeakers(crowd(12));
    settle();
    settleAnimations();
    EXPECT_FALSE(item("emptyState")->isVisible());
    EXPECT_EQ(columnsShown(), 3u);
    QQuickItem* muted = tile("BH9LOUD-3");
    ASSERT_NE(muted, nullptr);
    EXPECT_TRUE(findNamed(muted, "badge")->property("visible").toBool());
    EXPECT_DOUBLE_EQ(findNamed(muted, "callsign")->property("opacity").toDouble(), 0.35);
    EXPECT_EQ(findNamed(muted, "prefix")->property("text").toString(), "LOUD");
    shoot("room_12_speakers");
    resize(kSizes[1]);
    settleAnimations();
    EXPECT_EQ(columnsShown(), 11u);
    resize(kSizes[0]);
}

// A call sign whose last characters hold a mark shows it on the disc and
// keeps it inside: the disc's text ran over the circle on both sides.
TEST_F(RoomQuick, ATilesMarkStaysInsideItsDisc) {
    source.publishSpeakers({speaker(QStringLiteral("BCD") + QChar(0x200B), 1),
                            speaker(QStringLiteral("DEM") + QChar(0x202E) + QStringLiteral("O2"), 2)});
    settle();
    settleAnimations();
    for (const QString& key : {QStringLiteral("BCD") + QChar(0x200B) + "-1", "DEM" + QString(QChar(0x202E)) + "O2-2"}) {
        SCOPED_TRACE(key.toStdString());
        QQuickItem* shown = tile(key);
        ASSERT_NE(shown, nullptr);
        auto* prefix = qobject_cast<QQuickItem*>(findNamed(shown, "prefix"));
        ASSERT_NE(prefix, nullptr);
        QQuickItem* disc = prefix->parentItem();
        const qreal ink = prefix->property("contentWidth").toReal();
        const qreal left = prefix->mapToItem(disc, QPointF(0, 0)).x() + (prefix->width() - ink) / 2;
        EXPECT_GE(left, 4);
        EXPECT_LE(left + ink, disc->width() - 4);
        EXPECT_TRUE(prefix->property("text").toString().contains(QChar(0x2770))) << prefix->property("text").toString().toStdString();
        EXPECT_FALSE(prefix->property("truncated").toBool());
    }
    shoot("room_marked_prefixes");
}

TEST_F(RoomQuick, TwoSpeakersAndAMutedTile) {
    source.publishSpeakers({speaker("BA1ZZZ", 1, 0.12f), speaker("ba1zzz", 3, 0.3f, true)});
    settle();
    QQuickItem* muted = tile("BA1ZZZ-3");  // keyed upper-case, whatever case the callsign came in
    ASSERT_NE(muted, nullptr);
    EXPECT_TRUE(muted->property("muted").toBool());
    EXPECT_DOUBLE_EQ(muted->property("arcEnd").toDouble(), 0.0) << "a muted speaker shows no level";
    ASSERT_NE(tile("BA1ZZZ-1"), nullptr);
    EXPECT_FALSE(tile("BA1ZZZ-1")->property("muted").toBool());
    shoot("room_2_speakers_one_muted");
}

TEST_F(RoomQuick, LevelsUpdateTilesInPlaceAndKeepTheirHalo) {
    source.publishSpeakers({speaker("BA1ZZZ", 1, 0.3f), speaker("BG5ABC", 2)});
    settle();
    QQuickItem* talking = tile("BA1ZZZ-1");
    ASSERT_NE(talking, nullptr);
    QTest::qWait(300);
    const double halo = talking->property("haloOpacity").toDouble();
    EXPECT_GT(halo, 0.3);
    for (int i = 0; i < 5; ++i) {
        source.publishSpeakers({speaker("BA1ZZZ", 1, 0.25f + 0.01f * static_cast<float>(i)), speaker("BG5ABC", 2)});
        settle();
    }
    EXPECT_EQ(tile("BA1ZZZ-1"), talking);  // the same tile, not a new one
    EXPECT_GE(talking->property("haloOpacity").toDouble(), 0.3);
    EXPECT_DOUBLE_EQ(findNamed(talking, "ring")->property("arcEnd").toDouble(), 1.0);

    // Talking stops: the halo fades out.
    source.publishSpeakers({speaker("BA1ZZZ", 1, 0.01f), speaker("BG5ABC", 2)});
    settle();
    QTest::qWait(400);
    EXPECT_DOUBLE_EQ(talking->property("haloOpacity").toDouble(), 0.0);
    EXPECT_FALSE(findNamed(talking, "halo")->property("visible").toBool());
}

TEST_F(RoomQuick, LongPressOpensTheMuteMenuWhichMutesThatSpeaker) {
    source.publishSpeakers({speaker("ba1zzz", 3, 0.3f)});
    settle();
    QQuickItem* t = tile("BA1ZZZ-3");
    ASSERT_NE(t, nullptr);
    const QPoint centre = t->mapToScene(QPointF(48, 48)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, centre);
    QTest::qWait(1000);
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, centre);
    settle();
    QObject* entry = findNamed(window->contentItem(), "muteMenuItem");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->property("text").toString(), "屏蔽此用户");
    auto* entryItem = qobject_cast<QQuickItem*>(entry);
    ASSERT_TRUE(entryItem && entryItem->isVisible());
    // The item shows its symbol beside the text.
    auto* symbol = qobject_cast<QQuickItem*>(findNamed(entryItem, "muteMenuSymbol"));
    ASSERT_NE(symbol, nullptr) << "the menu item shows no symbol";
    EXPECT_TRUE(symbol->isVisible());
    EXPECT_GT(symbol->width(), 0);
    EXPECT_EQ(symbol->property("text").toString(), screens::glyphFor("speaker.slash.fill"));
    const QRectF onScreen = symbol->mapRectToScene(QRectF(0, 0, symbol->width(), symbol->height()));
    EXPECT_TRUE(entryItem->mapRectToScene(QRectF(0, 0, entryItem->width(), entryItem->height())).contains(onScreen));
    EXPECT_TRUE(screens::saveWindowImage(*window, shotDir() + QStringLiteral("/mute_menu_%1x%2.png")
                                                                  .arg(window->width())
                                                                  .arg(window->height())));
    const QPoint at = entryItem->mapToScene(QPointF(entryItem->width() / 2, entryItem->height() / 2)).toPoint();
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(source.calls, std::vector<std::string>{"mute BA1ZZZ-3"});
}

// The mute menu follows the rule of every menu: Escape closes it, and a
// press outside it closes it and goes on, so the talk button talks.
TEST_F(RoomQuick, TheMuteMenuClosesOnEscapeAndAPressOnTheTalkButtonTalks) {
    source.publishSpeakers({speaker("ba1zzz", 3, 0.3f)});
    settle();
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QQuickItem* t = tile("BA1ZZZ-3");
    ASSERT_NE(t, nullptr);
    QObject* menu = findNamed(screen, "muteMenu");
    ASSERT_NE(menu, nullptr);
    const auto open = [&] {
        QTest::mouseClick(window.get(), Qt::RightButton, {}, t->mapToScene(QPointF(48, 48)).toPoint());
        return QTest::qWaitFor([&] { return menu->property("opened").toBool(); }, 2000);
    };
    ASSERT_TRUE(open());
    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !menu->property("visible").toBool(); }, 2000));

    ASSERT_TRUE(open());
    QQuickItem* ring = item(QStringLiteral("neonRing"));
    ASSERT_NE(ring, nullptr);
    const QPoint centre = ring->mapToScene(QPointF(ring->width() / 2, ring->height() / 2)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, centre);
    settle();
    EXPECT_EQ(talk->calls, std::vector<std::string>{"pttDown"});
    EXPECT_FALSE(menu->property("visible").toBool());
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, centre);
    settle();
    EXPECT_TRUE(source.calls.empty());
}

// On the desktop a right click opens the same menu.
TEST_F(RoomQuick, ARightClickOpensTheMuteMenu) {
    source.publishSpeakers({speaker("ba1zzz", 3, 0.3f)});
    settle();
    QQuickItem* t = tile("BA1ZZZ-3");
    ASSERT_NE(t, nullptr);
    QTest::mouseClick(window.get(), Qt::RightButton, {}, t->mapToScene(QPointF(48, 48)).toPoint());
    settle();
    auto* entry = qobject_cast<QQuickItem*>(findNamed(window->contentItem(), "muteMenuItem"));
    ASSERT_TRUE(entry && entry->isVisible());
    EXPECT_TRUE(source.calls.empty());
}

}  // namespace
