// The conference screen and the theme page offscreen, over a scripted
// session: the rows of the floating comments (six at most, the newest on
// top, the rows that stay keep their delegate), the comment input through
// the window, the member strip, and the pictures at 390x844 and 1280x800 in
// build/<preset>/screenshots/conference: empty, with a speaker, with
// comments and a caption, with the member strip, the theme page.
#include <gtest/gtest.h>

#include <functional>

#include <QDir>
#include <QPointer>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include "Conference/FakeConferenceSession.h"
#include "Conference/support/ConferenceTestSupport.h"
#include "Conference/support/FakeConferenceActions.h"
#include "Veltrano/Conference/ConferenceScreens.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/support/ManualClock.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// The phone size must stay first: the helpers that look up, click and type use the front window.
const QSize kSizes[] = {{390, 844}, {1280, 800}};

// Creates the folder with its parents if needed, so the first picture of a fresh build can be
// saved.
QString shotDir() {
    const QString dir = QStringLiteral(CONFERENCE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir;
}

// Walks the visual tree, not the QObject children, because delegates made by a view hang under
// their parent item. The starting object counts too, and null gives 0.
int countNamed(QObject* from, const QString& name) {
    if (!from) return 0;
    int n = from->objectName() == name ? 1 : 0;
    if (auto* item = qobject_cast<QQuickItem*>(from))
        for (QQuickItem* child : item->childItems()) n += countNamed(child, name);
    return n;
}

// One window per size, each with its own screen over the same model.
class ConferenceScreenQuick : public ::testing::Test {
protected:
    // Runs once, before the first fixture is built: the application has to exist before a window
    // does, and the QML types have to be registered before a screen is loaded.
    static void SetUpTestSuite() {
        ensureConferenceApplication();
        registerConferenceScreenQmlTypes();
        failOnQmlWarnings();
    }

    // Declared ahead of the room model and therefore destroyed after it; the model is built on
    // this session.
    FakeConferenceSession session;
    std::shared_ptr<FakeConferenceActions> actions = std::make_shared<FakeConferenceActions>();
    // Handed to the model in place of real time. No test here moves it, while the waits below run
    // on the real clock.
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::unique_ptr<ConferenceRoomModel> room;
    ConferenceThemeModel theme;
    QQmlEngine engine;
    struct Shown {
        std::unique_ptr<QQuickWindow> window;
        // Deleted by hand in TearDown: giving an item a parent item places it in the scene but
        // does not hand over ownership.
        QQuickItem* item = nullptr;
    };
    std::vector<Shown> shown;

    void SetUp() override {
        screens::addModuleImportPath(engine);
        // Room 7 becomes the current one below, and the member lists used in the tests carry the
        // same group id.
        session.rooms = {room_(3, "值班室", 0, 1, 2), room_(7, "周末技术交流会", 7, 3, 12), room_(9, "应急通信演练", 7)};
        session.current = session.rooms[1];
        session.call = QStringLiteral("BG5ME");
        // Built last, so that it finds the rooms, the current room and the own call sign already
        // in place.
        room = std::make_unique<ConferenceRoomModel>(session, actions, clock);
    }
    void TearDown() override {
        // Items go first, while their window, model and engine still exist. With the model gone
        // earlier, live bindings would be evaluated against nothing. The windows follow, then the
        // model.
        for (Shown& s : shown) delete s.item;
        shown.clear();
        room.reset();
    }
    static PttGroup room_(int64_t id, const char* name, int64_t type, int64_t online = 0, int64_t members = 0) {
        // The full name is needed because the fixture's own member called room hides the free
        // function.
        return ptt::test::room(id, name, type, online, members);
    }

    // Shows `file` with `model` in a window of each size.
    void showAll(const QUrl& url, QObject* model) {
        for (QSize size : kSizes) {
            Shown s;
            s.window = std::make_unique<QQuickWindow>();
            s.window->resize(size);
            s.window->setColor(Qt::black);
            QQmlComponent component(&engine, url);
            ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
            // The model is passed as an initial property, so it is set before the bindings are
            // first evaluated; setting it after creation would let them run once without a model.
            s.item = qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"model", QVariant::fromValue(model)}}));
            ASSERT_NE(s.item, nullptr) << component.errorString().toStdString();
            // Without a parent item inside the window the screen would exist but not be drawn.
            s.item->setParentItem(s.window->contentItem());
            // Nothing ties the root item to the window, so its size is set by hand to fill it.
            s.item->setSize(size);
            s.window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(s.window.get()));
            shown.push_back(std::move(s));
        }
        // Keys go to the phone-sized window.
        shown.front().window->requestActivate();
        // An item can hold the active focus only in an active window, which the comment input test
        // checks.
        ASSERT_TRUE(QTest::qWaitForWindowActive(shown.front().window.get()));
        settle();
    }
    void showScreen() { showAll(ConferenceScreens::screenUrl(), room.get()); }
    QQuickItem* phone() const { return shown.front().item; }
    // Delivers what is already queued, then lets the event loop run for 20 ms a round, 80 ms by
    // default, so that bindings, delegates and short animations catch up.
    static void settle(int rounds = 4) {
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < rounds; ++i) QTest::qWait(20);
    }
    void shoot(const QString& name) {
        settle();
        for (Shown& s : shown) {
            const QSize size = s.window->size();
            // Gives names such as conference_empty_390x844.png, one for each window. The test
            // checks that the picture is saved, not what it shows.
            const QString file = shotDir() + QStringLiteral("/%1_%2x%3.png").arg(name).arg(size.width()).arg(size.height());
            EXPECT_TRUE(screens::saveWindowImage(*s.window, file)) << file.toStdString();
        }
    }
    // Searches the phone-sized window and returns null when there is no such item, which some
    // tests use to prove that a row is absent.
    QQuickItem* named(const QString& name) const { return qobject_cast<QQuickItem*>(findNamed(phone(), name)); }
    void click(const QString& name) {
        QQuickItem* item = named(name);
        ASSERT_NE(item, nullptr) << name.toStdString();
        ASSERT_TRUE(item->isVisible()) << name.toStdString();
        // The click goes through the window at the item's centre in scene coordinates, so it takes
        // the same path as a user's: an item lying on top would receive it instead.
        const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(shown.front().window.get(), Qt::LeftButton, {}, at.toPoint());
        settle();
    }
    void type(const QString& text) {
        // Characters outside Latin-1 would become 0 here, so only plain text can be typed this
        // way.
        for (QChar c : text) QTest::keyClick(shown.front().window.get(), c.toLatin1());
        settle();
    }
    GroupDetail members() const {
        GroupDetail d;
        d.groupId = 7;
        int id = 1;
        // Five members are online and one is not. The own call sign BG5ME stands second and the
        // later speaker BH4ABC fourth, which lets the strip test see a change of order.
        for (auto [call, ssid, online] : {std::tuple{"BA1AA", 2, true}, std::tuple{"BG5ME", 7, true},
                                          std::tuple{"BD7XYZ", 1, true}, std::tuple{"BH4ABC", 9, true},
                                          std::tuple{"BI1OFF", 1, false}, std::tuple{"bg2lower", 3, true}}) {
            PttDevice dev;
            dev.id = id++;
            dev.callsign = QString::fromLatin1(call);
            dev.ssid = ssid;
            dev.isOnline = online;
            d.devices.push_back(dev);
        }
        return d;
    }
};

TEST_F(ConferenceScreenQuick, EmptyRoomShowsNoCommentsCaptionOrMembers) {
    session.setRoom(std::nullopt);
    showScreen();
    // Both screens share one session, so two entries are expected. Comparing the whole list also
    // catches a second reload or another recorded operation.
    EXPECT_EQ(session.operations, QStringList(static_cast<qsizetype>(std::size(kSizes)), QStringLiteral("refresh")))
        << "each screen's appearing reloads the room's devices once";
    EXPECT_FALSE(named("conferenceComments")->isVisible());
    EXPECT_FALSE(named("conferenceCaption")->isVisible());
    EXPECT_FALSE(named("memberStrip")->isVisible());
    EXPECT_EQ(named("onlineMembersCount")->property("text").toString(), QStringLiteral("(0)"));
    shoot(QStringLiteral("conference_empty"));
}

TEST_F(ConferenceScreenQuick, SpeakerShown) {
    // Set before the screen exists, so the name has to come from the model's state at creation and
    // not from a later signal.
    session.setSpeaker(QStringLiteral("BA1AA-2"));
    showScreen();
    QQuickItem* name = named(QStringLiteral("speakerName"));
    ASSERT_NE(name, nullptr);
    EXPECT_TRUE(name->isVisible());
    EXPECT_EQ(name->property("text").toString(), QStringLiteral("BA1AA-2"));
    shoot(QStringLiteral("conference_speaker"));
}

// The idle hint says what the talk button does in the mode it is in, and
// follows a change of it.
TEST_F(ConferenceScreenQuick, TheIdleHintSaysWhatTheTalkButtonDoes) {
    // The field is written directly, so the signal has to be sent by hand for the model to notice.
    session.mode = QStringLiteral("toggle");
    emit session.floorChanged();
    showScreen();
    QQuickItem* hint = named(QStringLiteral("speakerSubtitle"));
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->property("text").toString(), QStringLiteral("点击下方按钮发言"));
    shoot(QStringLiteral("conference_idle_toggle"));
    session.mode = QStringLiteral("hold");
    // This time the screen is already showing, and the same hint item must change its text without
    // being made again.
    emit session.floorChanged();
    settle();
    EXPECT_EQ(hint->property("text").toString(), QStringLiteral("按住下方按钮发言"));
}

// A login the keyring did not keep is told in the room too (the talk tab
// shows the room in place of the voice screen when the current group is a
// conference): the notice wraps under the top bar within both windows and
// its close control dismisses it.
TEST_F(ConferenceScreenQuick, TheKeyringNoticeFitsUnderTheTopBarAndCloses) {
    session.setNotice(QStringLiteral("系统密钥环已锁定或不可用：这次登录的密码没有被记住，下次启动需重新输入。"));
    showScreen();
    for (const Shown& s : shown) {
        QQuickItem* notice = qobject_cast<QQuickItem*>(findNamed(s.item, QStringLiteral("keyringNotice")));
        ASSERT_NE(notice, nullptr);
        EXPECT_TRUE(notice->isVisible());
        // Both rectangles are mapped to the scene, since the notice and the title have different
        // parents and their own y values cannot be compared.
        const QRectF r = notice->mapRectToScene(QRectF(0, 0, notice->width(), notice->height()));
        QQuickItem* bar = qobject_cast<QQuickItem*>(findNamed(s.item, QStringLiteral("topBarTitle")));
        ASSERT_NE(bar, nullptr);
        EXPECT_GE(r.left(), 0);
        EXPECT_LE(r.right(), s.window->width());
        EXPECT_GT(r.top(), bar->mapRectToScene(QRectF(0, 0, bar->width(), bar->height())).bottom());
    }
    // Measured in the phone window, where the text is too long for one line; a single line here
    // would mean that it does not wrap.
    EXPECT_GT(named(QStringLiteral("keyringNoticeText"))->property("lineCount").toInt(), 1);
    shoot(QStringLiteral("conference_keyring_notice"));
    click(QStringLiteral("keyringNoticeClose"));
    // The control goes through the session, and the notice disappears because the session's notice
    // changed.
    EXPECT_TRUE(session.operations.contains(QStringLiteral("dismiss notice")));
    EXPECT_FALSE(named(QStringLiteral("keyringNotice"))->isVisible());
}

TEST_F(ConferenceScreenQuick, SevenCommentsShowSixRowsAndTheRowsThatStayKeepTheirDelegate) {
    std::vector<TextMessage> sent;
    for (int i = 0; i < 6; ++i) sent.push_back(session.receive("BA1AA", QStringLiteral("comment %1").arg(i)));
    showScreen();
    settle(6);
    // A QPointer turns null when its item is destroyed. That tells a deleted delegate from one
    // that was merely renamed or reused for another message.
    std::map<std::string, QPointer<QQuickItem>> before;
    for (const TextMessage& m : sent) {
        QQuickItem* row = named(QStringLiteral("comment_") + QString::fromStdString(m.id()));
        ASSERT_NE(row, nullptr);
        before[m.id()] = row;
    }
    // The seventh arrives while the screen shows six, so the list has to add one row and drop one
    // instead of being rebuilt.
    const TextMessage seventh = session.receive("BG5ZZ", QStringLiteral("第七条"));
    settle();
    QQuickItem* newest = named(QStringLiteral("comment_") + QString::fromStdString(seventh.id()));
    ASSERT_NE(newest, nullptr);
    EXPECT_DOUBLE_EQ(newest->y(), 0) << "the newest on track 0";
    EXPECT_EQ(named(QStringLiteral("comment_") + QString::fromStdString(sent[0].id())), nullptr)
        << "the oldest left";
    EXPECT_TRUE(before[sent[0].id()].isNull());
    for (int i = 1; i < 6; ++i) {
        const std::string& id = sent[static_cast<size_t>(i)].id();
        QQuickItem* row = named(QStringLiteral("comment_") + QString::fromStdString(id));
        EXPECT_EQ(row, before[id].data()) << "row " << i << " kept its delegate";
        ASSERT_NE(row, nullptr);
        // Every remaining row moves down one track of 28: message 5 goes to 28 and message 1 to 5
        // x 28 = 140.
        EXPECT_DOUBLE_EQ(row->y(), (6 - i) * 28.0);
    }
    // Six tracks of 28, so the block does not grow for the seventh comment.
    EXPECT_DOUBLE_EQ(named("conferenceComments")->height(), 168);
}

TEST_F(ConferenceScreenQuick, CommentsAndCaption) {
    session.receive("BA1AA", QStringLiteral("大家好，今晚的技术交流会开始了"), 0);
    session.receive("BD7XYZ", QStringLiteral("收到，信号 59 👍"), 30);
    session.receive("BG5ME", QStringLiteral("[loc] 不是位置，只是文字"), 60);
    session.setCaption(QStringLiteral("今天我们讨论一下天线的驻波比调试方法，首先需要准备一台天线分析仪"));
    // Speaker, caption and comments are set together, so that the picture shows how they share the
    // room. The checks cover the caption alone.
    session.setSpeaker(QStringLiteral("BD7XYZ-1"));
    showScreen();
    // Let the rows travel into view.
    QTest::qWait(5000);
    EXPECT_TRUE(named("conferenceCaption")->isVisible());
    shoot(QStringLiteral("conference_comments"));
}

// A comment of three lines and one of 10,000 (cut where it arrived) glide
// as one line each, elided, never wider than the block and never taller
// than their track, at phone and desktop size.
TEST_F(ConferenceScreenQuick, CommentsOfManyLinesGlideAsOneLineWithinTheirTrack) {
    QString many;
    // Both %1 are replaced by the same number. The line break at the end is what makes 10,000
    // lines.
    for (int i = 0; i < 10000; ++i) many += QStringLiteral("第%1行 line %1\n").arg(i);
    const TextMessage three = session.receive("BA1AA", QStringLiteral("第一行\nSecond line\nТретья строка"), 0);
    const TextMessage tenThousand =
        session.receive("BD7XYZ", QString::fromStdString(boundReceivedText(many.toStdString())), 30);
    showScreen();
    QTest::qWait(6000);  // into view
    for (Shown& s : shown) {
        SCOPED_TRACE(s.window->width());
        QQuickItem* block = qobject_cast<QQuickItem*>(findNamed(s.item, "conferenceComments"));
        ASSERT_NE(block, nullptr);
        for (const TextMessage& m : {three, tenThousand}) {
            auto* row = qobject_cast<QQuickItem*>(findNamed(s.item, QStringLiteral("comment_") + QString::fromStdString(m.id())));
            ASSERT_NE(row, nullptr);
            // Searched from the row, not from the screen, as both rows hold an item of this name.
            auto* line = qobject_cast<QQuickItem*>(findNamed(row, "commentText"));
            ASSERT_NE(line, nullptr);
            EXPECT_EQ(line->property("lineCount").toInt(), 1);
            EXPECT_TRUE(line->clip());
            // The implicit height is what the text asks for, whatever height it was given. A
            // second line would show up here even if clipping hid it.
            EXPECT_LE(line->implicitHeight(), row->height());
            EXPECT_LE(row->width(), block->width());
            EXPECT_LE(line->height(), row->height());
        }
    }
    shoot(QStringLiteral("conference_comments_three_and_10000_lines"));
}

// A member whose call sign holds what draws nothing shows its mark on the
// disc and under it, each inside its bounds: the disc's last characters
// with a mark ran over the circle on both sides.
TEST_F(ConferenceScreenQuick, AMembersMarksStayInsideItsDiscAndItsLabel) {
    struct Member {
        QString call;
        bool discMarked;  // the disc's last four characters hold a mark
    };
    // The disc shows the last four characters. In the second call sign these are M, the invisible
    // one, O and 2, so a mark is due; in the third they are 5ABC, and the invisible one in front
    // is left out.
    const Member odd[] = {
        {QStringLiteral("BCD") + QChar(0x200B), true},
        {QStringLiteral("DEM") + QChar(0x202E) + QStringLiteral("O2"), true},
        {QChar(0xFEFF) + QStringLiteral("BG5ABC"), false},
        {QStringLiteral("BA") + QChar(0x200B) + QChar(0x200B) + QChar(0x200B) + QChar(0x200B), true},
    };
    GroupDetail detail;
    detail.groupId = 7;
    for (const Member& m : odd) {
        PttDevice dev;
        dev.id = detail.devices.size() + 1;
        dev.callsign = m.call;
        dev.ssid = 7;
        // Offline members get no card, so the lookups below would find nothing.
        dev.isOnline = true;
        detail.devices.push_back(dev);
    }
    session.setDetail(detail);
    showScreen();
    // A std::function, because the lambda has to call itself by name to go down the tree.
    const std::function<QList<QQuickItem*>(QQuickItem*)> allItems = [&](QQuickItem* under) {
        QList<QQuickItem*> out;
        for (QQuickItem* child : under->childItems()) out << child << allItems(child);
        return out;
    };
    for (const Shown& screen : shown) {
        SCOPED_TRACE(screen.window->width());
        for (const Member& m : odd) {
            SCOPED_TRACE(m.call.toStdString());
            // The object name holds the raw call sign, invisible characters included; the marks
            // appear only in the drawn text.
            auto* card = qobject_cast<QQuickItem*>(findNamed(screen.item, QStringLiteral("member_") + m.call + "-7"));
            ASSERT_NE(card, nullptr);
            QStringList texts;
            for (QQuickItem* item : allItems(card)) {
                if (!item->inherits("QQuickText") || !item->isVisible()) continue;
                const QString text = item->property("text").toString();
                texts << text;
                // The text must already fit when it reaches the item. If the line shortened
                // itself, the bounds below could pass with part of the call sign lost.
                EXPECT_FALSE(item->property("truncated").toBool()) << "cut by the line itself: " << text.toStdString();
                // Where its ink lies across the card (a line is centred in its box).
                const qreal ink = item->property("contentWidth").toReal();
                // With a box 60 wide and 40 of ink, the text starts 10 inside the box. Checking
                // the box alone would miss ink that runs over it.
                const qreal left = item->mapToItem(card, QPointF(0, 0)).x() + (item->width() - ink) / 2;
                const qreal middle = item->mapToItem(card, QPointF(0, item->height() / 2)).y();
                // The disc is 48 wide in the card's top 58; the label has the card's 60.
                const bool onDisc = middle < 58;
                // A disc of 48 centred in a card of 60 leaves 6 on either side, hence 6 to 54; the
                // label may use the full 0 to 60.
                EXPECT_GE(left, onDisc ? 6 : 0) << text.toStdString();
                EXPECT_LE(left + ink, onDisc ? 54 : 60) << text.toStdString();
                // U+2770 is taken as the sign of a mark. The label has one for all four members,
                // since it shows the front of the call sign too.
                if (onDisc) EXPECT_EQ(text.contains(QChar(0x2770)), m.discMarked) << text.toStdString();
                else EXPECT_TRUE(text.contains(QChar(0x2770)) && text.endsWith("-7")) << text.toStdString();
            }
            // Exactly the disc text and the label. Without this count the loop would pass on a
            // card that shows no text at all.
            EXPECT_EQ(texts.size(), 2) << texts.join('|').toStdString();
        }
    }
    shoot(QStringLiteral("conference_members_odd"));
}

TEST_F(ConferenceScreenQuick, MemberStripAndTheCommentInput) {
    session.setDetail(members());
    session.setSpeaker(QStringLiteral("BH4ABC-9"));
    showScreen();
    QQuickItem* strip = named("memberStrip");
    ASSERT_TRUE(strip->isVisible());
    EXPECT_NE(named("member_BH4ABC-9"), nullptr);
    EXPECT_EQ(named("member_BI1OFF-1"), nullptr) << "offline members are not shown";
    // BG5ME comes before BH4ABC in the data, so this order can only come from moving the speaker
    // to the front.
    EXPECT_LT(named("member_BH4ABC-9")->x(), named("member_BG5ME-7")->x()) << "the speaker comes first";
    shoot(QStringLiteral("conference_members"));

    click(QStringLiteral("openCommentInput"));
    EXPECT_TRUE(room->showInput());
    EXPECT_TRUE(named("commentField")->hasActiveFocus());
    // The blanks stay in the field after the refused send, so the next text is typed behind them.
    type(QStringLiteral("   "));
    click(QStringLiteral("sendComment"));
    EXPECT_TRUE(session.sentTexts.isEmpty());
    EXPECT_TRUE(room->showInput()) << "a blank comment leaves the input open";
    type(QStringLiteral("CQ CQ  "));
    shoot(QStringLiteral("conference_input"));
    // The Return key has to send just as the button does.
    QTest::keyClick(shown.front().window.get(), Qt::Key_Return);
    settle();
    // The field held blanks on both sides of the text; they are trimmed, and one message goes out.
    EXPECT_EQ(session.sentTexts, QStringList{"CQ CQ"});
    EXPECT_FALSE(room->showInput());
}

TEST_F(ConferenceScreenQuick, ThemePageChangesNothingAndCloses) {
    showAll(ConferenceScreens::themePageUrl(), &theme);
    // The signal is declared in QML and has no C++ member to point to, so the spy takes it by its
    // text signature.
    QSignalSpy done(phone(), SIGNAL(done()));
    EXPECT_EQ(countNamed(phone(), QStringLiteral("lockedTheme")), 3);
    shoot(QStringLiteral("conference_theme"));
    // The press lands on the card of the current theme. A card that reacted by closing the page
    // would raise the count.
    click(QStringLiteral("themeCurrentBadge"));
    EXPECT_EQ(done.count(), 0) << "the cards are not buttons";
    click(QStringLiteral("themeDone"));
    EXPECT_EQ(done.count(), 1);
}

}  // namespace
