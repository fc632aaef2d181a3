/*
 * Checks what the card shows and when it shows it, from plain text up to drawn pixels. The first
 * tests cover the text helpers and describe(), which turns attributes and a state into a JSON tree
 * that at() reads by path. The next feed JSON lines to an ActivityViewModel through apply() and
 * read back its views, visibility, staleness and dismissals; a start has to come before an update.
 * The last load Main.qml with such a model as the context property "activity" and inspect the
 * window, its frames and its pictures. They derive from GuiTest, which provides the application
 * object they need.
 */
#include "Glintcard/ActivityViewModel.h"
#include "Glintcard/GlintcardLiveActivity.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QQmlApplicationEngine>
#include <QQmlContext>
#include <QQmlError>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QThread>

namespace glintcard {
namespace {

// The value at a dotted path ("lockScreen.statusLine.text").
QJsonValue at(const QJsonObject& root, const QString& path) {
    QJsonValue value = root;
    // A missing key, or a value that is not an object, turns into an empty object at the next
    // step. A wrong path therefore ends as an undefined value and fails the comparison instead of
    // crashing.
    for (const QString& key : path.split(u'.')) value = value.toObject().value(key);
    return value;
}

const PTTActivityAttributes kAttributes{QStringLiteral("业余无线电"), 12, QStringLiteral("BG5ABC-106")};

TEST(ShortCallSign, KeepsTheTextBeforeTheFirstHyphen) {
    // Only the first hyphen counts, so "a-b-c" gives "a"; a leading one leaves nothing, and text
    // without any is kept whole.
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},     {"abc", "abc"},           {"abc-7", "abc"},   {"a-b-c", "a"},
        {"-abc", ""}, {"BG5ABC-106", "BG5ABC"}, {"中继-1", "中继"},
    };
    for (const auto& [text, expected] : cases) {
        EXPECT_EQ(shortCallSign(QString::fromUtf8(text)), QString::fromUtf8(expected)) << text;
    }
}

TEST(TalkTime, CompactUsesSecondsBelowAMinuteElsewhereMinutesAlways) {
    // The two forms differ only below 60 seconds: 59 gives "59s" and "0:59", 60 gives "1:00" in
    // both. Minutes are not carried over into hours, so 36061 seconds, which is 601 * 60 + 1,
    // reads "601:01". Seconds are padded to two digits, minutes are not.
    const struct {
        std::int64_t seconds;
        const char* compact;
        const char* full;
    } cases[] = {
        {1, "1s", "0:01"},        {5, "5s", "0:05"},           {45, "45s", "0:45"},     {59, "59s", "0:59"},
        {60, "1:00", "1:00"},     {75, "1:15", "1:15"},        {600, "10:00", "10:00"}, {725, "12:05", "12:05"},
        {3600, "60:00", "60:00"}, {36061, "601:01", "601:01"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compactDuration(c.seconds), QString::fromLatin1(c.compact)) << c.seconds;
        EXPECT_EQ(talkTime(c.seconds), QString::fromLatin1(c.full)) << c.seconds;
    }
}

// One state with the values it should produce, keyed by dotted path. A case lists just the paths
// it is about; the others go unchecked.
struct ViewCase {
    const char* name;
    ContentState state;
    std::vector<std::pair<const char*, QJsonValue>> expected;
};

// Every presentation for every status, with the cases of each view.
TEST(Describe, EveryPresentationForEveryStatus) {
    // The trailing area shows the talk time when transmitting for more than zero seconds,
    // otherwise the online count if that is positive, otherwise nothing; -5 seconds with a count
    // of -1 gives "none". The compact view has no count: it falls back to "TX" while transmitting,
    // and to the channel name when listening without a speaker. The lock screen keeps the
    // speaker's full call sign "BD4XYZ-7", while the compact and expanded views cut it to
    // "BD4XYZ".
    const std::vector<ViewCase> cases = {
        {"listening, nobody online",
         {PTTLiveStatus::listening, std::nullopt, 0, 0},
         {{"lockScreen.title", "业余无线电"},
          {"lockScreen.icon.size", 44},
          {"lockScreen.icon.outerDisc", false},
          {"lockScreen.icon.innerFill.tint", "white"},
          {"lockScreen.icon.innerFill.opacity", 0.1},
          {"lockScreen.icon.symbol.symbol", "antenna.radiowaves.left.and.right"},
          {"lockScreen.icon.symbol.color.opacity", 0.6},
          {"lockScreen.statusLine.kind", "label"},
          {"lockScreen.statusLine.text", "守听中"},
          {"lockScreen.statusLine.color.tint", "secondary"},
          {"lockScreen.statusLine.bars", false},
          {"lockScreen.trailing.kind", "none"},
          {"lockScreen.background.kind", "clear"},
          {"compactLeading.disc", false},
          {"compactLeading.symbol.color.tint", "cyan"},
          {"compactLeading.symbol.size", 12},
          {"compactTrailing.kind", "channel"},
          {"compactTrailing.text", "业余无线电"},
          {"compactTrailing.color.tint", "white"},
          {"compactTrailing.color.opacity", 0.7},
          {"minimal.disc", false},
          {"minimal.symbol.symbol", "antenna.radiowaves.left.and.right"},
          {"minimal.symbol.size", 11},
          {"expandedLeading.icon.size", 40},
          {"expandedLeading.icon.outerDisc", false},
          {"expandedTrailing.kind", "none"},
          {"expandedCenter.title", "业余无线电"},
          {"expandedCenter.line.text", "守听中"},
          {"expandedCenter.line.color.opacity", 0.5},
          {"expandedBottom.callSign", "BG5ABC"},
          {"expandedBottom.person.symbol", "person.fill"},
          {"expandedBottom.badge.label", "守听中"},
          {"expandedBottom.badge.color.tint", "cyan"},
          {"expandedBottom.badge.fill.opacity", 0.15}}},
        {"listening with three online",
         {PTTLiveStatus::listening, std::nullopt, 0, 3},
         {{"lockScreen.trailing.kind", "count"},
          {"lockScreen.trailing.value", "3"},
          {"lockScreen.trailing.caption", "在线"},
          {"expandedTrailing.kind", "count"},
          {"expandedTrailing.value", "3"},
          {"expandedTrailing.caption", "在线"},
          {"expandedTrailing.captionColor.tint", "secondary"}}},
        {"receiving a station",
         {PTTLiveStatus::receiving, QStringLiteral("BD4XYZ-7"), 0, 2},
         {{"lockScreen.icon.outerDisc", true},
          {"lockScreen.icon.outerFill.tint", "orange"},
          {"lockScreen.icon.outerFill.opacity", 0.15},
          {"lockScreen.icon.ring.tint", "orange"},
          {"lockScreen.icon.ring.opacity", 0.4},
          {"lockScreen.icon.innerFill.tint", "orange"},
          {"lockScreen.icon.innerFill.opacity", 1},
          {"lockScreen.icon.symbol.symbol", "speaker.wave.2.fill"},
          {"lockScreen.statusLine.kind", "speaker"},
          {"lockScreen.statusLine.text", "BD4XYZ-7"},  // not shortened here
          {"lockScreen.statusLine.bars", true},
          {"lockScreen.statusLine.color.tint", "orange"},
          {"lockScreen.trailing.value", "2"},
          {"lockScreen.background.kind", "gradient"},
          {"lockScreen.background.from.tint", "orange"},
          {"lockScreen.background.from.opacity", 0.1},
          {"compactLeading.disc", true},
          {"compactLeading.discFill.tint", "orange"},
          {"compactLeading.discFill.opacity", 0.3},
          {"compactLeading.discSize", 20},
          {"compactTrailing.kind", "speaker"},
          {"compactTrailing.text", "BD4XYZ"},
          {"compactTrailing.color.tint", "orange"},
          {"minimal.disc", true},
          {"minimal.symbol.symbol", "speaker.wave.2.fill"},
          {"expandedCenter.line.kind", "speaker"},
          {"expandedCenter.line.text", "BD4XYZ"},
          {"expandedCenter.line.color.tint", "orange"},
          {"expandedBottom.badge.label", "接收中"},
          {"expandedBottom.badge.color.tint", "orange"}}},
        {"transmitting for 45 s",
         {PTTLiveStatus::transmitting, std::nullopt, 45, 3},
         {{"lockScreen.icon.outerFill.tint", "red"},
          {"lockScreen.icon.innerFill.tint", "red"},
          {"lockScreen.icon.symbol.symbol", "mic.fill"},
          {"lockScreen.statusLine.kind", "transmitting"},
          {"lockScreen.statusLine.text", "发射中"},
          {"lockScreen.statusLine.color.tint", "red"},
          {"lockScreen.trailing.kind", "duration"},
          {"lockScreen.trailing.value", "0:45"},
          {"lockScreen.trailing.caption", "发射"},
          {"lockScreen.trailing.captionColor.opacity", 0.7},
          {"lockScreen.background.from.tint", "red"},
          {"lockScreen.background.from.opacity", 0.15},
          {"compactLeading.discFill.tint", "red"},
          {"compactTrailing.kind", "duration"},
          {"compactTrailing.text", "45s"},
          {"compactTrailing.monospaced", true},
          {"expandedTrailing.kind", "duration"},
          {"expandedTrailing.value", "0:45"},
          {"expandedTrailing.caption", "发射"},
          {"expandedCenter.line.kind", "transmitting"},
          {"expandedCenter.line.text", "发射中"},
          {"expandedBottom.badge.label", "发射中"},
          {"expandedBottom.badge.color.tint", "red"}}},
        {"transmitting for 75 min",
         {PTTLiveStatus::transmitting, std::nullopt, 4500, 3},
         {{"lockScreen.trailing.value", "75:00"},
          {"compactTrailing.text", "75:00"},
          {"expandedTrailing.value", "75:00"}}},
        {"transmitting, clock not yet ticked",
         {PTTLiveStatus::transmitting, std::nullopt, 0, 3},
         {{"lockScreen.statusLine.kind", "transmitting"},
          {"lockScreen.trailing.kind", "count"},
          {"compactTrailing.kind", "tx"},
          {"compactTrailing.text", "TX"},
          {"compactTrailing.color.tint", "red"},
          {"expandedTrailing.kind", "count"},
          {"expandedCenter.line.text", "发射中"}}},
        {"transmitting, nobody online",
         {PTTLiveStatus::transmitting, std::nullopt, 0, 0},
         {{"lockScreen.trailing.kind", "none"}, {"expandedTrailing.kind", "none"}}},
        {"a speaker while listening (never sent, still drawn)",
         {PTTLiveStatus::listening, QStringLiteral("BD4XYZ-7"), 0, 0},
         {{"lockScreen.statusLine.kind", "speaker"},
          {"lockScreen.statusLine.color.tint", "cyan"},
          {"compactTrailing.kind", "speaker"},
          {"compactTrailing.color.tint", "orange"},
          {"expandedCenter.line.text", "BD4XYZ"}}},
        {"a negative duration while transmitting",
         {PTTLiveStatus::transmitting, std::nullopt, -5, -1},
         {{"lockScreen.trailing.kind", "none"}, {"compactTrailing.kind", "tx"}, {"expandedTrailing.kind", "none"}}},
    };
    for (const auto& c : cases) {
        const QJsonObject views = describe(kAttributes, c.state);
        for (const auto& [path, expected] : c.expected) {
            // The case name and the path go into the message, because all cases share this one
            // line and a failure does not stop the loop.
            EXPECT_EQ(at(views, QString::fromLatin1(path)), expected) << c.name << ": " << path;
        }
    }
}

TEST(Describe, ColoursCarryTheirOpacity) {
    // The colour strings put alpha first, as #AARRGGBB. Opacity is scaled to 255 and rounded: 0.15
    // gives 38.25, so 38 or 26 in hex; 0.1 gives 25.5, so 26 or 1a; 0.4 gives 102 or 66.
    const QJsonObject views = describe(kAttributes, {PTTLiveStatus::receiving, QStringLiteral("A-1"), 0, 0});
    EXPECT_EQ(at(views, "lockScreen.icon.outerFill.color"), "#26ff9f0a");   // orange at 15 %
    EXPECT_EQ(at(views, "lockScreen.background.from.color"), "#1aff9f0a");  // orange at 10 %
    // The gradient ends in full transparency, so its alpha is zero as well.
    EXPECT_EQ(at(views, "lockScreen.background.to.color"), "#00000000");
    EXPECT_EQ(at(views, "expandedBottom.callSignColor.color"), "#66ffffff");  // white at 40 %
}

TEST(Describe, OwnCallSignWithoutHyphenShowsWhole) {
    const PTTActivityAttributes attributes{QStringLiteral("g"), 1, QStringLiteral("BG5ABC")};
    // The state is left at its defaults because the own call sign comes from the attributes alone.
    EXPECT_EQ(at(describe(attributes, {}), "expandedBottom.callSign"), "BG5ABC");
}

TEST(ActivityViewModel, AppliesLinesInOrderAndRefusesBadOnesWithoutChange) {
    ActivityViewModel model;
    EXPECT_THROW(
        model.apply(
            R"({"event":"update","content":{"state":{"status":"listening","speakingDuration":0,"onlineCount":0}}})"),
        DecodingError);  // nothing started yet
    // The two literals join into a single line of JSON, with no newline between them.
    model.apply(R"({"event":"start","id":"A","attributes":{"channelName":"g","channelId":1,"myCallSign":"me-1"},)"
                R"("content":{"state":{"status":"transmitting","speakingDuration":5,"onlineCount":1}}})");
    EXPECT_EQ(model.views().value("compactTrailing").toMap().value("text"), "5s");
    // The capital in "Receiving" makes the state undecodable. The check after it shows that a
    // refused line leaves the earlier views in place, so a caller may catch the error and carry on
    // with the next line.
    EXPECT_THROW(
        model.apply(
            R"({"event":"update","content":{"state":{"status":"Receiving","speakingDuration":0,"onlineCount":0}}})"),
        DecodingError);
    EXPECT_EQ(model.views().value("compactTrailing").toMap().value("text"), "5s");

    // This end has neither an id nor a content. It applies to the activity on show, and the last
    // state stays in the views, hence "5s" again below.
    model.apply(R"({"event":"end","dismissalPolicy":"default"})");
    EXPECT_TRUE(model.ended());
    EXPECT_TRUE(model.cardVisible());  // shown until the host closes the input
    EXPECT_EQ(model.views().value("compactTrailing").toMap().value("text"), "5s");

    // A second model, since the first has already ended. With the immediate policy the card goes
    // at once, even though this end brings a final content.
    ActivityViewModel immediate;
    immediate.apply(R"({"event":"start","id":"A","attributes":{"channelName":"g","channelId":1,"myCallSign":"me-1"},)"
                    R"("content":{"state":{"status":"listening","speakingDuration":0,"onlineCount":1}}})");
    immediate.apply(
        R"({"event":"end","content":{"state":{"status":"listening","speakingDuration":0,"onlineCount":0}},"dismissalPolicy":"immediate"})");
    EXPECT_FALSE(immediate.cardVisible());
}

// Builds a start line for a listening state without a stale date. The id and the channel are
// pasted in without JSON escaping, so they must not contain quotes, backslashes or percent signs
// followed by digits.
QByteArray startOf(const char* id, const char* channel, int count) {
    return QStringLiteral(R"({"event":"start","id":"%1","attributes":{"channelName":"%2","channelId":1,)"
                          R"("myCallSign":"me-1"},"content":{"state":{"status":"listening","speakingDuration":0,)"
                          R"("onlineCount":%3}}})")
        .arg(QString::fromUtf8(id), QString::fromUtf8(channel))
        .arg(count)
        .toUtf8();
}

TEST(ActivityViewModel, ANewActivityReplacesTheShownOneInPlace) {
    ActivityViewModel model;
    // Connected before the first line is applied, so that the count at the end includes the card's
    // first appearance.
    QSignalSpy visibility(&model, &ActivityViewModel::cardVisibleChanged);
    model.apply(startOf("A", "一组", 2));
    EXPECT_TRUE(model.cardVisible());
    // The room switch: the new activity starts, then the old one ends.
    model.apply(startOf("B", "二组", 3));
    // Both late lines carry the id "A" while "B" is shown, so they must have no effect. If the end
    // were applied, the card would vanish during the switch; if the update were, the trailing
    // value would turn from the count "3" into a talk time.
    model.apply(R"({"event":"end","id":"A","dismissalPolicy":"immediate"})");
    model.apply(
        R"({"event":"update","id":"A","content":{"state":{"status":"transmitting","speakingDuration":9,"onlineCount":9}}})");
    EXPECT_EQ(model.activityId(), "B");
    EXPECT_EQ(model.views().value("lockScreen").toMap().value("title"), QStringLiteral("二组"));
    EXPECT_EQ(model.views().value("lockScreen").toMap().value("trailing").toMap().value("value"), "3");
    EXPECT_FALSE(model.ended());
    EXPECT_TRUE(model.cardVisible());
    EXPECT_EQ(visibility.count(), 1);  // shown once, never hidden in between
}

TEST(ActivityViewModel, TheCardHidesWhileTheAppIsActiveAndAfterADismissal) {
    ActivityViewModel model;
    // The flag arrives before any activity exists and has to be remembered, so that the start that
    // follows is taken in but not shown.
    model.apply(R"({"event":"appActive","active":true})");
    model.apply(startOf("A", "g", 1));
    EXPECT_FALSE(model.cardVisible());
    model.apply(R"({"event":"appActive","active":false})");
    // The card appears without another start or update: the activity was kept while the app was
    // active.
    EXPECT_TRUE(model.cardVisible());

    QSignalSpy dismissed(&model, &ActivityViewModel::dismissed);
    model.dismiss();
    EXPECT_FALSE(model.cardVisible());
    // Has to stop the test on failure, because the next line reads the first recorded signal. Its
    // argument is the id of the dismissed activity.
    ASSERT_EQ(dismissed.count(), 1);
    EXPECT_EQ(dismissed.at(0).at(0).toString(), "A");
    // The next activity shows again.
    model.apply(startOf("B", "g", 1));
    // A dismissal holds for one activity only and must not keep its successor hidden.
    EXPECT_TRUE(model.cardVisible());
}

TEST(ActivityViewModel, AContentThatArrivesStaleShowsTheLinkLost) {
    // The clock is passed in and stands still at 1000, so staleness depends on the dates in the
    // lines and not on when the test runs.
    ActivityViewModel model([] { return 1000.0; });
    // This start has no stale date, and a content without one does not count as stale.
    model.apply(startOf("A", "g", 2));
    EXPECT_FALSE(model.stale());
    // The stale date equals the clock's time, and that already counts as stale; 1030 further down
    // lies ahead of it and does not.
    model.apply(R"({"event":"update","id":"A","content":{"state":{"status":"listening","speakingDuration":0,)"
                R"("onlineCount":0},"staleDate":1000}})");
    EXPECT_TRUE(model.stale());
    // The state still says "listening", yet staleness takes precedence over it in the status line
    // and in the badge.
    const QVariantMap lock = model.views().value("lockScreen").toMap();
    EXPECT_EQ(lock.value("statusLine").toMap().value("text"), QStringLiteral("未连接"));
    EXPECT_EQ(lock.value("trailing").toMap().value("kind"), "none");
    EXPECT_EQ(model.views().value("expandedBottom").toMap().value("badge").toMap().value("label"),
              QStringLiteral("未连接"));
    // A fresh content (stale date ahead) is the link back.
    model.apply(R"({"event":"update","id":"A","content":{"state":{"status":"listening","speakingDuration":0,)"
                R"("onlineCount":2},"staleDate":1030}})");
    EXPECT_FALSE(model.stale());
    EXPECT_EQ(model.views().value("lockScreen").toMap().value("statusLine").toMap().value("text"),
              QStringLiteral("守听中"));
}

TEST(ActivityViewModel, WindowCyclesThePresentationsAndReportsOneDismissal) {
    ActivityViewModel model;
    // The list begins with the presentation a new model has, so four steps have to lead through
    // the other three and back to it.
    QStringList seen{model.presentation()};
    for (int i = 0; i < 4; ++i) {
        model.showNext();
        seen.append(model.presentation());
    }
    EXPECT_EQ(seen, (QStringList{"lockScreen", "expanded", "compact", "minimal", "lockScreen"}));
    // An unknown name is refused and changes nothing; the source checked next still belongs to the
    // lock screen.
    EXPECT_FALSE(model.setPresentation("widget"));
    EXPECT_EQ(model.presentationSource(), QUrl("qrc:/glintcard/LockScreenView.qml"));

    QSignalSpy dismissed(&model, &ActivityViewModel::dismissed);
    model.dismiss();
    EXPECT_EQ(dismissed.count(), 0);  // nothing shown, nothing to dismiss
    model.apply(startOf("A", "g", 1));
    model.dismiss();
    // The second call finds the card already dismissed and must not report it again, or the host
    // would hear of one dismissal twice.
    model.dismiss();
    EXPECT_EQ(dismissed.count(), 1);

    // Quitting on its own closes the window too; that is no dismissal.
    ActivityViewModel leaving;
    QSignalSpy leavingDismissed(&leaving, &ActivityViewModel::dismissed);
    leaving.apply(startOf("A", "g", 1));
    // After leave(), the dismiss() that a closing window brings must stay silent, although an
    // activity is still on show.
    leaving.leave();
    leaving.dismiss();
    EXPECT_EQ(leavingDismissed.count(), 0);
}

// Tests that need fonts or windows share one offscreen application, kept for
// the rest of the program.
class GuiTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Each suite runs this set-up, but a process can hold only one application object, so an
        // existing one is reused.
        if (QGuiApplication::instance()) return;
        // The platform is read when the application is constructed, and the graphics API has to be
        // chosen before the first Quick window exists, so both come ahead of the constructor.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        // Static because QGuiApplication keeps a reference to argc and uses argv for as long as it
        // lives, which is longer than this function runs.
        static int argc = 1;
        static char name[] = "glintcard_tests";
        static char* argv[] = {name, nullptr};
        new QGuiApplication(argc, argv);
    }
};

// An item or other object of the scene by objectName.
QObject* findObject(QObject* from, const QString& name) {
    if (!from) return nullptr;
    // The object itself is tested before its descendants, and the first match in depth-first order
    // wins.
    if (from->objectName() == name) return from;
    for (QObject* child : from->children()) {
        if (QObject* hit = findObject(child, name)) return hit;
    }
    // A Quick item's visual children need not be its QObject children, so both trees are walked.
    // An item found in both is visited twice, which costs time but does not change the result.
    if (auto* item = qobject_cast<QQuickItem*>(from)) {
        for (QQuickItem* child : item->childItems()) {
            if (QObject* hit = findObject(child, name)) return hit;
        }
    }
    return nullptr;
}

// Frames the window draws while the event loop runs for `ms`.
int framesWithin(QQuickWindow& window, int ms) {
    int frames = 0;
    const auto connection = QObject::connect(&window, &QQuickWindow::frameSwapped, [&frames] { ++frames; });
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < ms) {
        // processEvents() returns as soon as nothing is pending, so the short sleep keeps the loop
        // from spinning until the time is up.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(5);
    }
    // The lambda refers to the local counter; left connected, it would write to a dead variable at
    // the next frame.
    QObject::disconnect(connection);
    return frames;
}

TEST_F(GuiTest, TheCardIsAFramelessToolWindowThatFollowsTheModel) {
    // Declared before the engine so that it is destroyed after it; the scene's bindings refer to
    // the model until then.
    ActivityViewModel model;
    QQmlApplicationEngine engine;
    bool warned = false;
    // Connected before the load, so warnings from loading Main.qml itself are caught too.
    QObject::connect(&engine, &QQmlEngine::warnings, [&](const QList<QQmlError>&) { warned = true; });
    // Both context properties have to be set before the load, because the bindings look them up
    // when the scene is created.
    engine.rootContext()->setContextProperty("activity", &model);
    engine.rootContext()->setContextProperty("rendering", false);
    engine.load(QUrl("qrc:/glintcard/Main.qml"));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    // testFlags() is true only if every one of these flags is set; testing for a single common bit
    // would let a missing one through.
    EXPECT_TRUE(window->flags().testFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                          Qt::WindowDoesNotAcceptFocus));
    EXPECT_FALSE(window->isVisible());  // nothing to show yet

    model.apply(
        R"({"event":"start","id":"A","attributes":{"channelName":"g","channelId":1,"myCallSign":"me-1"},)"
        R"("content":{"state":{"status":"receiving","speaker":"BD4XYZ-7","speakingDuration":0,"onlineCount":1}}})");
    // No events are processed between apply() and this check, so the window has to follow the
    // model at once.
    EXPECT_TRUE(window->isVisible());
    // Every presentation loads without a binding error.
    for (int i = 0; i < 4; ++i) {
        model.showNext();
        // Gives work queued by the switch a chance to run, so that warnings it causes arrive
        // before the flag is checked.
        QCoreApplication::processEvents();
    }
    EXPECT_FALSE(warned);

    model.apply(R"({"event":"appActive","active":true})");
    EXPECT_FALSE(window->isVisible());
    model.apply(R"({"event":"appActive","active":false})");
    EXPECT_TRUE(window->isVisible());

    EXPECT_NE(findObject(window->contentItem(), "dismissButton"), nullptr);
    model.dismiss();
    EXPECT_FALSE(window->isVisible());
}

TEST_F(GuiTest, TransitionsDrawOnlyWhileAChangeIsUnderWay) {
    ActivityViewModel model;
    QQmlApplicationEngine engine;
    engine.rootContext()->setContextProperty("activity", &model);
    engine.rootContext()->setContextProperty("rendering", false);
    engine.load(QUrl("qrc:/glintcard/Main.qml"));
    ASSERT_EQ(engine.rootObjects().size(), 1);
    auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
    ASSERT_NE(window, nullptr);
    model.apply(startOf("A", "g", 3));
    ASSERT_TRUE(window->isVisible());
    // Lets the frames of the first appearance pass, so that the next count sees only a card at
    // rest.
    framesWithin(*window, 300);
    EXPECT_EQ(framesWithin(*window, 300), 0);  // a still card draws nothing

    // The count goes up: its digit rolls for a moment, then all is still.
    model.apply(R"({"event":"update","id":"A","content":{"state":{"status":"listening","speakingDuration":0,)"
                R"("onlineCount":4}}})");
    // More than two frames tell a running transition from a plain redraw. The 400 ms also have to
    // outlast the roll, since the next line expects no frame at all.
    EXPECT_GT(framesWithin(*window, 400), 2);
    EXPECT_EQ(framesWithin(*window, 300), 0);
}

TEST_F(GuiTest, TwoNamesThatDifferInWhatDrawsNothingReadApartOnEveryPresentation) {
    const QString longName = QStringLiteral("深圳中继互联一个很长很长的群组名称");
    const QString feff(QChar(0xFEFF));
    // Each pair differs by a single invisible character: a zero width space at the end, the same
    // after the fourth character, or a byte order mark in front.
    const std::pair<QString, QString> twins[] = {
        {longName, longName + QChar(0x200B)},
        {longName, longName.left(4) + QChar(0x200B) + longName.mid(4)},
        {QStringLiteral("前导BOM"), feff + QStringLiteral("前导BOM")},
    };
    // The name serves as channel and as speaker. While receiving, the compact view shows the
    // speaker cut at the first hyphen, so the added "-7" is dropped there and the bare name is
    // left.
    const auto start = [](const QString& channel, const QString& speaker) {
        const QJsonObject line{
            {"event", "start"},
            {"id", "A"},
            {"attributes", QJsonObject{{"channelName", channel}, {"channelId", 1}, {"myCallSign", "BG5ABC-106"}}},
            {"content", QJsonObject{{"state", QJsonObject{{"status", "receiving"},
                                                          {"speaker", speaker + "-7"},
                                                          {"speakingDuration", 3},
                                                          {"onlineCount", 2}}}}}};
        // As the app writes its lines: Qt's writer, each character as it is.
        return QJsonDocument(line).toJson(QJsonDocument::Compact);
    };
    // The card as drawn: two names read apart when their pictures differ.
    const auto drawn = [&](const QString& name, const QString& presentation) {
        // Model and engine are new for each picture, so nothing from an earlier name or a running
        // transition can cause a difference.
        ActivityViewModel model;
        QQmlApplicationEngine engine;
        engine.rootContext()->setContextProperty("activity", &model);
        engine.rootContext()->setContextProperty("rendering", true);
        model.setPresentation(presentation);
        model.apply(start(name, name));
        engine.load(QUrl("qrc:/glintcard/Main.qml"));
        auto* window = qobject_cast<QQuickWindow*>(engine.rootObjects().value(0));
        // A scene that failed to load gives a null image, which the caller asserts against before
        // comparing.
        if (!window) return QImage();
        window->show();
        QCoreApplication::processEvents();
        return window->grabWindow();
    };
    for (const auto& [one, other] : twins) {
        SCOPED_TRACE(other.toStdString());
        // The minimal view is not drawn here; the cases above give it a symbol and a disc, but no
        // text.
        for (const char* presentation : {"lockScreen", "expanded", "compact"}) {
            SCOPED_TRACE(presentation);
            const QImage a = drawn(one, QString::fromLatin1(presentation));
            const QImage b = drawn(other, QString::fromLatin1(presentation));
            ASSERT_FALSE(a.isNull() || b.isNull());
            // Compares pixels. Equal pictures would mean that a reader cannot tell the two names
            // apart.
            EXPECT_NE(a, b);
        }
    }
}

TEST_F(GuiTest, EveryShownSymbolHasAGlyphInTheIconFont) {
    QFont font(QString::fromLatin1(kIconFontFamily));
    // Qt silently substitutes another family when the requested one is missing. QFontInfo reports
    // the font really in use, so the glyph checks below cannot run against a fallback.
    ASSERT_EQ(QFontInfo(font).family(), QString::fromLatin1(kIconFontFamily)) << "the icon font is not installed";
    const QFontMetrics metrics(font);
    for (const char* symbol : {"antenna.radiowaves.left.and.right", "speaker.wave.2.fill", "mic.fill", "person.fill"}) {
        const QString glyph = glyphFor(QString::fromLatin1(symbol));
        // The glyph has to be a single UTF-16 unit, because the next line takes its first unit as
        // the whole code point.
        ASSERT_EQ(glyph.size(), 1) << symbol;
        EXPECT_TRUE(metrics.inFontUcs4(glyph.at(0).unicode())) << symbol;
    }
    // A symbol without a mapping gives an empty string, not a placeholder glyph.
    EXPECT_TRUE(glyphFor("star.fill").isEmpty());
}

}  // namespace
}  // namespace glintcard
