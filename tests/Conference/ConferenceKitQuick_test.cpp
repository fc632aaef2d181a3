// The kit's components, each alone in an offscreen window over the room's
// dark backing: touches go through the window (the talk button's press,
// move and lift, the top bar's buttons, the switcher's rows, the audio
// row's buttons and slider), every QML warning fails the test, and the
// pictures land in build/<preset>/screenshots/conference at 390x844 and
// 1280x800.
#include <gtest/gtest.h>

#include <set>

#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>

#include <array>
#include <functional>
#include <memory>
#include <vector>

#include "Conference/support/ConferenceTestSupport.h"
#include "Conference/support/FakeConferenceActions.h"
#include "Veltrano/Conference/ConferenceAudioPanelModel.h"
#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonLayerItem.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/Conference/ParticleFieldItem.h"
#include "Veltrano/support/ManualClock.h"
#include "support/qt/QmlWarnings.h"
#include "support/qt/QuickItems.h"

using namespace ptt;
using namespace ptt::conference;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

using Calls = std::vector<std::string>;

const QSize kSizes[] = {{390, 844}, {1280, 800}};

// The manual clock, counting the timer runs it makes: the wake-ups a rule costs.
class CountingClock final : public AppClock {
public:
    double now() const override { return inner.now(); }
    int64_t monotonicMs() const override { return inner.monotonicMs(); }
    std::shared_ptr<AppTimer> singleShot(std::chrono::milliseconds delay, QObject* context,
                                         std::function<void()> fn) override {
        return inner.singleShot(delay, context, [this, fn = std::move(fn)] {
            ++runs;
            fn();
        });
    }
    std::shared_ptr<AppTimer> repeating(std::chrono::milliseconds period, QObject* context,
                                        std::function<void()> fn) override {
        return inner.repeating(period, context, [this, fn = std::move(fn)] {
            ++runs;
            fn();
        });
    }
    void advance(std::chrono::milliseconds d) { inner.advance(d); }
    size_t activeTimers() const { return inner.activeTimers(); }

    ManualClock inner{800'000'000.0};
    size_t runs = 0;
};

QString shotPath(const QString& name, QSize size) {
    const QString dir = QStringLiteral(CONFERENCE_SCREENSHOT_DIR);
    QDir().mkpath(dir);
    return dir + QStringLiteral("/%1-%2x%3.png").arg(name).arg(size.width()).arg(size.height());
}

// Where a component sits in its host window.
enum class Place { centre, top, fill, bottomCentre };

class ConferenceKitQuick : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        ensureConferenceApplication();
        failOnQmlWarnings();
    }

    void SetUp() override {
        screens::addModuleImportPath(engine);
        window = std::make_unique<QQuickWindow>();
        window->setColor(QColor(0x0D, 0x0D, 0x1A));
        window->resize(kSizes[0]);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        delete item;
        item = nullptr;
        window.reset();
        pump(50ms);
    }

    void show(const QString& file, const QVariantMap& properties, Place place) {
        delete item;
        item = nullptr;
        QQmlComponent component(&engine, componentUrl(file));
        ASSERT_TRUE(component.isReady()) << component.errorString().toStdString();
        item = qobject_cast<QQuickItem*>(component.createWithInitialProperties(properties));
        ASSERT_NE(item, nullptr) << component.errorString().toStdString();
        item->setParentItem(window->contentItem());
        place_ = place;
        fit();
    }
    void resize(QSize size) {
        window->resize(size);
        fit();
    }
    void fit() {
        const QSizeF area = window->size();
        const QSizeF natural(item->implicitWidth(), item->implicitHeight());
        switch (place_) {
            case Place::fill:
                item->setPosition({0, 0});
                item->setSize(area);
                break;
            case Place::top:
                item->setPosition({0, 0});
                item->setSize({area.width(), natural.height()});
                break;
            case Place::centre:
                item->setSize(natural);
                item->setPosition({(area.width() - natural.width()) / 2, (area.height() - natural.height()) / 2});
                break;
            case Place::bottomCentre:
                item->setSize(natural);
                item->setPosition({(area.width() - natural.width()) / 2, area.height() - natural.height() - 60});
                break;
        }
        pump(30ms);
    }
    static void pump(std::chrono::milliseconds ms) {
        QDeadlineTimer deadline(ms);
        while (!deadline.hasExpired()) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    // Runs the event loop until `done` holds or `limit` passes.
    static bool pumpUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        QDeadlineTimer deadline(limit);
        while (!done()) {
            if (deadline.hasExpired()) return false;
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        return true;
    }
    QImage shoot(const QString& name) {
        pump(60ms);
        QImage image = window->grabWindow();
        EXPECT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(shotPath(name, window->size()))) << name.toStdString();
        return image;
    }
    template <class T = QQuickItem>
    T* named(const QString& name) {
        return qobject_cast<T*>(findNamed(window->contentItem(), name));
    }
    // The centre of a named item in window coordinates.
    QPoint centreOf(const QString& name) {
        QQuickItem* target = named(name);
        EXPECT_NE(target, nullptr) << name.toStdString();
        if (!target) return {};
        return target->mapToScene(QPointF(target->width() / 2, target->height() / 2)).toPoint();
    }
    void click(const QString& name) { QTest::mouseClick(window.get(), Qt::LeftButton, {}, centreOf(name)); }
    QString textOf(const QString& name) {
        QQuickItem* t = named(name);
        return t ? t->property("text").toString() : QStringLiteral("<missing>");
    }
    bool shown(const QString& name) {
        QQuickItem* t = named(name);
        return t && t->isVisible() && t->opacity() > 0;
    }

    // The models outlive the components that show them.
    QObject owner;
    QQmlEngine engine;
    std::unique_ptr<QQuickWindow> window;
    QQuickItem* item = nullptr;
    Place place_ = Place::centre;
    std::shared_ptr<FakeConferenceActions> actions = std::make_shared<FakeConferenceActions>();
};

TEST_F(ConferenceKitQuick, NeonButtonLooksForIdleTalkingAndReceiving) {
    auto& model = *new NeonTalkButtonModel(actions, &owner);
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("NeonTalkButton.qml"), {{"model", QVariant::fromValue(&model)}}, Place::centre));
    struct Case {
        const char* name;
        bool talking;
        bool heard;
        float level;
        const char* label;
        const char* icon;
        bool waves;
    };
    const Case cases[] = {
        {"neon-idle", false, false, 0.0f, "PTT", "mic.fill", false},
        {"neon-receiving", false, true, 0.5f, "PTT", "mic.fill", false},
        {"neon-talking", true, false, 0.8f, "01:05", "waveform", true},
    };
    model.setTalkingDuration(65);
    for (const QSize size : kSizes) {
        resize(size);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            model.setTalking(c.talking);
            model.setHasSpeaker(c.heard);
            model.setLevel(0.0f);
            model.setLevel(c.level);
            EXPECT_EQ(textOf("neonLabel"), QString::fromLatin1(c.label));
            EXPECT_EQ(textOf("neonIcon"), ConferenceUi().glyph(QString::fromLatin1(c.icon)));
            EXPECT_EQ(shown("neonWaves"), c.waves);
            pump(120ms);  // the ring's level settles
            auto* ring = named<NeonLayerItem>("neonRing");
            ASSERT_NE(ring, nullptr);
            EXPECT_EQ(litSegmentCount(static_cast<float>(ring->level())), litSegmentCount(c.level));
            const QImage image = shoot(QString::fromLatin1(c.name));
            // The top segment of the ring: lit cyan while a level shows,
            // the dim backing otherwise.
            const QPoint top = item->mapToScene(QPointF(item->width() / 2 + 10, item->height() / 2 - 117)).toPoint();
            const QColor px = image.pixelColor(top * image.devicePixelRatio());
            if (c.level > 0) {
                EXPECT_GT(px.blue(), 200) << c.name;
                EXPECT_GT(px.green(), 150) << c.name;
            } else {
                EXPECT_LT(px.blue(), 120) << c.name;
            }
        }
    }
}

TEST_F(ConferenceKitQuick, NeonButtonHoldAndToggleThroughTheWindow) {
    auto& model = *new NeonTalkButtonModel(actions, &owner);
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("NeonTalkButton.qml"), {{"model", QVariant::fromValue(&model)}}, Place::centre));
    const QPoint c = centreOf(QStringLiteral("neonTouch"));
    // Press, wander far outside the button, lift: one start, one stop.
    QTest::mousePress(window.get(), Qt::LeftButton, {}, c);
    EXPECT_TRUE(model.pressed());
    for (int dx = 10; dx <= 300; dx += 40) QTest::mouseMove(window.get(), c + QPoint(dx, dx / 2));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, c + QPoint(300, 150));
    EXPECT_FALSE(model.pressed());
    EXPECT_EQ(actions->calls, (Calls{"pttDown", "pttUp"}));

    // Toggle: each touch toggles, lifts do nothing.
    actions->calls.clear();
    model.setPttMode(QStringLiteral("toggle"));
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, c);
    QTest::mouseClick(window.get(), Qt::LeftButton, {}, c);
    EXPECT_EQ(actions->calls, (Calls{"pttTap", "pttTap"}));
}

// The halo turns and the glow breathes for as long as the button is shown,
// idle too: the glow is a picture painted once that only fades, the halo
// rewrites its line in place (never a turned picture, which the software
// renderer blends again over its whole bounding box); a hidden window stops
// both. A new colour paints the glow's picture once again.
TEST_F(ConferenceKitQuick, NeonButtonTurnsAndBreathesWhileShown) {
    auto& model = *new NeonTalkButtonModel(actions, &owner);
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("NeonTalkButton.qml"), {{"model", QVariant::fromValue(&model)}}, Place::centre));
    auto* halo = named<NeonLayerItem>(QStringLiteral("neonHalo"));
    auto* pulse = named<NeonLayerItem>(QStringLiteral("neonPulse"));
    ASSERT_NE(halo, nullptr);
    ASSERT_NE(pulse, nullptr);
    pump(200ms);
    const int haloPaints = halo->paintCount();
    const int pulsePaints = pulse->paintCount();
    std::set<int> angles;
    std::set<int> glows;
    for (int i = 0; i < 10; ++i) {
        pump(100ms);
        angles.insert(qRound(halo->angle()));
        glows.insert(qRound(pulse->opacity() * 100));
    }
    EXPECT_GE(angles.size(), 5u) << "idle, the halo turns";
    EXPECT_GE(glows.size(), 3u) << "idle, the glow breathes";
    EXPECT_GT(halo->paintCount(), haloPaints) << "each step draws the line where it now is";
    EXPECT_DOUBLE_EQ(halo->rotation(), 0.0) << "the halo's square is never turned";
    EXPECT_EQ(pulse->paintCount(), pulsePaints) << "breathing repaints nothing";

    model.setTalking(true);  // red
    pump(200ms);
    EXPECT_EQ(pulse->paintCount(), pulsePaints + 1);
    model.setTalking(false);

    // A hidden window: the clock stands.
    window->hide();
    pump(100ms);
    const double still = halo->angle();
    pump(400ms);
    EXPECT_DOUBLE_EQ(halo->angle(), still);
}

TEST_F(ConferenceKitQuick, BackgroundDrawsTheGradientAndDots) {
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("ConferenceBackground.qml"), {}, Place::fill));
    auto* field = qobject_cast<ParticleFieldItem*>(item);
    ASSERT_NE(field, nullptr);
    EXPECT_TRUE(field->isTicking());
    // A clock that stands: dot 2 built at y = 0.1 sits at half the height at t = 10.
    auto clock = std::make_shared<ManualClock>(20.0 * 1000 + 10.0);
    field->setClock(clock);
    field->setParticles(makeParticles([](double from, double to) { return to == 1.0 ? 0.1 : from; }));
    const PixelSquare dot = field->squares()[2];
    const qreal dpr = window->effectiveDevicePixelRatio();
    EXPECT_NEAR((dot.y + dot.side / 2.0) / dpr, 0.5 * field->height(), 1.0);
    EXPECT_NEAR((dot.x + dot.side / 2.0) / dpr, 0.4 * field->width(), 1.0);

    for (const QSize size : kSizes) {
        resize(size);
        // Not the fixed positions only: a random set for the picture.
        field->setParticles(makeParticles([](double from, double to) { return from + (to - from) * 0.5; }));
        const QImage image = shoot(QStringLiteral("background"));
        const qreal imageDpr = image.devicePixelRatio();
        const QColor corner = image.pixelColor(QPoint(1, 1) * imageDpr);
        EXPECT_NEAR(corner.red(), 0x0D, 3);
        EXPECT_NEAR(corner.blue(), 0x1A, 3);
        // The middle of the diagonal is the lighter blue stop's side.
        const QColor middle = image.pixelColor(QPoint(size.width() * 2 / 3, size.height() * 2 / 3) * imageDpr);
        EXPECT_GT(middle.blue(), corner.blue());
        // Each dot is drawn where its square says: its middle is greener
        // (cyan over the dark blue) than the backdrop beside the square.
        for (const PixelSquare& s : field->squares()) {
            if (s.x < 4 || s.y < 0 || s.y + s.side > image.height()) continue;
            const QColor dotColor = image.pixelColor(s.x + s.side / 2, s.y + s.side / 2);
            const QColor beside = image.pixelColor(s.x - 3, s.y + s.side / 2);
            EXPECT_GT(dotColor.green(), beside.green() + 5) << s.x << "," << s.y;
        }
    }
}

TEST_F(ConferenceKitQuick, BackgroundAsksForAFrameOnlyWhenADotCrossesAPixel) {
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("ConferenceBackground.qml"), {}, Place::fill));
    auto* field = qobject_cast<ParticleFieldItem*>(item);
    ASSERT_NE(field, nullptr);
    // The clock at 0 of its 20-second turn; every dot alike, half a device
    // pixel a second: a new row at 1 s, then every 2 s.
    auto clock = std::make_shared<CountingClock>();
    field->setClock(clock);
    const qreal dpr = window->effectiveDevicePixelRatio();
    std::array<Particle, kParticleCount> slow{};
    for (Particle& p : slow) p = Particle{0.5, 0.5, 2, 0.5 / (field->height() * dpr), 0.5};
    int frames = 0;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, field, [&frames] { ++frames; });
    // The frame of the new set is drawn before the count starts: a loaded
    // machine draws it late, and it must not be taken for a later one.
    field->setParticles(slow);
    pumpUntil([&] { return frames > 0; }, 10s);
    pump(60ms);
    frames = 0;
    const int moves = field->moveCount();
    struct Step {
        std::chrono::milliseconds advance;
        int moves;  // since the start
    };
    const Step steps[] = {{900ms, 0}, {200ms, 1}, {1800ms, 1}, {200ms, 2}, {1000ms, 2}, {6000ms, 5}};
    int lastMoves = 0;
    for (const Step& step : steps) {
        const size_t wakeups = clock->runs;
        for (auto left = step.advance; left > 0ms; left -= 100ms) clock->advance(std::min(left, 100ms));
        // A step with a move waits for its frame (late on a loaded machine),
        // so that it is not counted in the next step.
        if (step.moves > lastMoves) pumpUntil([&] { return frames > 0; }, 10s);
        pump(40ms);
        EXPECT_EQ(field->moveCount() - moves, step.moves) << step.advance.count();
        // It sleeps until the crossing: one wake-up for it, none in between.
        EXPECT_LE(clock->runs - wakeups, static_cast<size_t>(step.moves - lastMoves)) << step.advance.count();
        // A frame per move at most, none in a stretch without one.
        if (step.moves == lastMoves) {
            EXPECT_EQ(frames, 0) << step.advance.count();
        }
        EXPECT_LE(frames, step.moves - lastMoves) << step.advance.count();
        EXPECT_EQ(clock->activeTimers(), 1u);  // one wake-up pending, no ticker
        frames = 0;
        lastMoves = step.moves;
    }

    // The real dots at phone size cross rows hundreds of times a second:
    // they share frames, one at most on each boundary of the voice screens'
    // frame grid, where the talk button's halo steps too (so that the two
    // share frames rather than each asking for its own).
    resize(kSizes[0]);
    field->setParticles(makeParticles([](double from, double to) { return from + (to - from) * 0.3; }));
    std::vector<int64_t> movedAt;
    for (int ms = 0; ms < 1000; ++ms) {
        const int before = field->moveCount();
        clock->advance(1ms);
        if (field->moveCount() != before) movedAt.push_back(clock->monotonicMs());
    }
    EXPECT_LE(movedAt.size(), 20u);
    EXPECT_GE(movedAt.size(), 18u);
    for (const int64_t at : movedAt) EXPECT_EQ(at % ptt::voice::liveFrameIntervalMs, 0) << at;
}

TEST_F(ConferenceKitQuick, BackgroundStandsStillWhereNobodySeesIt) {
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("ConferenceBackground.qml"), {}, Place::fill));
    auto* field = qobject_cast<ParticleFieldItem*>(item);
    ASSERT_NE(field, nullptr);
    auto clock = std::make_shared<ManualClock>(800'000'000.0);
    field->setClock(clock);
    QQuickWindow* w = window.get();
    struct Case {
        const char* name;
        std::function<void()> hide;
        std::function<void()> restore;
    };
    const Case cases[] = {
        {"not running", [field] { field->setRunning(false); }, [field] { field->setRunning(true); }},
        {"item hidden", [field] { field->setVisible(false); }, [field] { field->setVisible(true); }},
        {"no size", [field] { field->setSize({0, 0}); }, [field, w] { field->setSize(w->size()); }},
        {"window hidden", [w] { w->hide(); }, [w] { w->show(); }},
        {"window minimised", [w] { w->showMinimized(); }, [w] { w->showNormal(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.hide();
        pump(30ms);
        EXPECT_EQ(clock->activeTimers(), 0u);
        const int moves = field->moveCount();
        clock->advance(10s);
        pump(30ms);
        EXPECT_EQ(field->moveCount(), moves);
        c.restore();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(w));
        pump(30ms);
        EXPECT_TRUE(field->isTicking());
        // The dots catch up with the clock at once, then wait for the next row.
        EXPECT_EQ(field->moveCount(), moves + 1);
        EXPECT_EQ(clock->activeTimers(), 1u);
    }
}

TEST_F(ConferenceKitQuick, SpeakerPanelShowsWhoHoldsTheFloor) {
    struct Case {
        const char* name;
        bool hasSpeaker;
        const char* speaker;
        bool talking;
        const char* mode;
        const char* title;
        const char* subtitle;
    };
    const Case cases[] = {
        {"speaker-remote", true, "BG1XYZ-7", true, "hold", "BG1XYZ-7", "正在发言"},
        {"speaker-self", false, "", true, "toggle", "BG7ABC-106", "我正在发言"},
        {"speaker-idle", false, "", false, "hold", "会议进行中", "按住下方按钮发言"},
        {"speaker-idle-toggle", false, "", false, "toggle", "会议进行中", "点击下方按钮发言"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("ConferenceSpeakerPanel.qml"),
             {{"hasSpeaker", c.hasSpeaker},
              {"speaker", QString::fromUtf8(c.speaker)},
              {"isTalking", c.talking},
              {"pttMode", QString::fromLatin1(c.mode)},
              {"myCallsign", QStringLiteral("BG7ABC-106")}},
             Place::centre));
        const bool dot = c.hasSpeaker || c.talking;
        EXPECT_EQ(textOf(dot ? "speakerName" : "speakerIdleTitle"), QString::fromUtf8(c.title));
        EXPECT_EQ(shown("speakerName"), dot);
        EXPECT_EQ(textOf("speakerSubtitle"), QString::fromUtf8(c.subtitle));
        for (const QSize size : kSizes) {
            resize(size);
            shoot(QString::fromLatin1(c.name));
        }
    }
}

QVariantMap group(qint64 id, int type, const char* name, int online, int members) {
    return {{QStringLiteral("id"), id},
            {QStringLiteral("type"), type},
            {QStringLiteral("name"), QString::fromUtf8(name)},
            {QStringLiteral("onlineCount"), online},
            {QStringLiteral("memberCount"), members}};
}

QVariantList someGroups() {
    return {group(12, 1, "中继互联 华北", 0, 9), group(3, 7, "周三技术例会", 5, 12), group(7, 7, "应急通信演练会议室", 2, 30),
            group(10, 10, "全双工 讨论", 1, 4), group(1, 0, "公共大厅", 42, 318)};
}

TEST_F(ConferenceKitQuick, TopBarOpensThePickerWhichClosesBeforeTheSwitch) {
    auto& bar = *new ConferenceTopBarModel(&owner);
    bar.setGroupName(QStringLiteral("应急通信演练会议室"));
    bar.setChannelNumber(channelText(7));
    bar.setOnlineCount(2);
    bar.setSessionDuration(90189);
    bar.setGroups(someGroups());
    bar.setCurrentGroupId(7);
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("ConferenceTopBar.qml"), {{"model", QVariant::fromValue(&bar)}, {"topInset", 20}}, Place::top));
    EXPECT_EQ(textOf("topBarClock"), QStringLiteral("25:03:09"));
    EXPECT_EQ(textOf("topBarChannel"), QStringLiteral("CH-7"));
    EXPECT_EQ(textOf("topBarOnline"), QStringLiteral("2"));
    EXPECT_FALSE(shown("topBarLatency"));
    for (const QSize size : kSizes) {
        resize(size);
        shoot(QStringLiteral("topbar"));
    }
    bar.setLatency(72);
    EXPECT_TRUE(shown("topBarLatency"));
    shoot(QStringLiteral("topbar-latency"));

    QSignalSpy exits(&bar, &ConferenceTopBarModel::exitRequested);
    click(QStringLiteral("topBarBack"));
    EXPECT_EQ(exits.count(), 1);

    std::vector<std::pair<qint64, bool>> switched;
    QObject::connect(&bar, &ConferenceTopBarModel::switchRoom, [&](const QVariantMap& g) {
        switched.emplace_back(g.value("id").toLongLong(), bar.showRoomPicker());
    });
    click(QStringLiteral("topBarRoom"));
    ASSERT_TRUE(bar.showRoomPicker());
    pump(50ms);
    ASSERT_NE(named(QStringLiteral("topBarPicker")), nullptr);
    shoot(QStringLiteral("topbar-picker"));
    // The sheet takes the keyboard: Escape closes it as a swipe down does.
    window->requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    QTest::keyClick(window.get(), Qt::Key_Escape);
    pump(50ms);
    EXPECT_FALSE(bar.showRoomPicker());
    EXPECT_TRUE(switched.empty());
    click(QStringLiteral("topBarRoom"));
    ASSERT_TRUE(bar.showRoomPicker());
    pump(50ms);
    click(QStringLiteral("roomRow7"));  // the current room: nothing
    EXPECT_TRUE(switched.empty());
    EXPECT_TRUE(bar.showRoomPicker());
    click(QStringLiteral("roomRow10"));
    ASSERT_EQ(switched.size(), 1u);
    EXPECT_EQ(switched[0], std::make_pair(qint64{10}, false));
    pump(50ms);
    EXPECT_EQ(named(QStringLiteral("topBarPicker")), nullptr);
}

TEST_F(ConferenceKitQuick, RoomPickerAloneListsByIdAndMarksTheCurrentRoom) {
    auto& picker = *new ConferenceRoomPickerModel(&owner);
    picker.setGroups(someGroups());
    picker.setCurrentGroupId(3);
    QSignalSpy picks(&picker, &ConferenceRoomPickerModel::selected);
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("ConferenceRoomPicker.qml"), {{"model", QVariant::fromValue(&picker)}}, Place::fill));
    EXPECT_EQ(textOf("roomPickerTitle"), QStringLiteral("切换会议房间"));
    // Rows stand in id order, top to bottom.
    double lastY = -1;
    for (const char* id : {"roomRow1", "roomRow3", "roomRow7", "roomRow10", "roomRow12"}) {
        QQuickItem* row = named(QString::fromLatin1(id));
        ASSERT_NE(row, nullptr) << id;
        const double y = row->mapToScene({0, 0}).y();
        EXPECT_GT(y, lastY) << id;
        lastY = y;
    }
    EXPECT_FALSE(named(QStringLiteral("roomRow3"))->isEnabled());
    click(QStringLiteral("roomRow3"));
    EXPECT_EQ(picks.count(), 0);
    click(QStringLiteral("roomRow12"));
    ASSERT_EQ(picks.count(), 1);
    EXPECT_EQ(picks[0][0].toMap().value("id").toLongLong(), 12);
    for (const QSize size : kSizes) {
        resize(size);
        shoot(QStringLiteral("picker"));
    }
    // An empty list: the title over nothing.
    picker.setGroups({});
    EXPECT_EQ(named(QStringLiteral("roomRow12")), nullptr);
}

TEST_F(ConferenceKitQuick, AudioPanelPopupsAndSliderThroughTheWindow) {
    auto& panel = *new ConferenceAudioPanelModel(actions, &owner);
    ASSERT_NO_FATAL_FAILURE(show(QStringLiteral("ConferenceAudioPanel.qml"), {{"model", QVariant::fromValue(&panel)}}, Place::bottomCentre));
    EXPECT_EQ(textOf("audioCodec"), QStringLiteral("G711"));
    EXPECT_FALSE(shown("audioPopup_speaker"));
    for (const QSize size : kSizes) {
        resize(size);
        shoot(QStringLiteral("audio-closed"));
    }
    EXPECT_TRUE(actions->calls.empty());

    // The pop-ups fade in and out in 0.18 s of wall-clock animation, which
    // a loaded machine draws late: each is checked where its fade ends.
    const auto fadedIn = [&](const char* name) {
        return pumpUntil([&] { return named(QString::fromLatin1(name))->opacity() == 1.0; }, 10s);
    };
    const auto fadedOut = [&](const char* name) {
        return pumpUntil([&] { return !shown(QString::fromLatin1(name)); }, 10s);
    };
    click(QStringLiteral("audioButton_speaker"));
    EXPECT_TRUE(fadedIn("audioPopup_speaker"));
    click(QStringLiteral("audioButton_mic"));
    EXPECT_TRUE(fadedOut("audioPopup_speaker"));
    EXPECT_TRUE(fadedIn("audioPopup_mic"));

    // A touch on the track sets its value; a drag above its top edge keeps
    // 100%, below its bottom edge 0%.
    QQuickItem* track = named(QStringLiteral("audioTrack_mic"));
    ASSERT_NE(track, nullptr);
    const QPoint middle = track->mapToScene(QPointF(track->width() / 2, track->height() / 2)).toPoint();
    QTest::mousePress(window.get(), Qt::LeftButton, {}, middle);
    EXPECT_NEAR(panel.micVolume(), 0.5, 0.02);
    QTest::mouseMove(window.get(), middle - QPoint(0, 60));
    EXPECT_EQ(textOf("audioPercent_mic"), QStringLiteral("100%"));
    QTest::mouseMove(window.get(), middle - QPoint(0, 70));  // still 1: no call
    QTest::mouseMove(window.get(), middle + QPoint(0, 200));
    QTest::mouseRelease(window.get(), Qt::LeftButton, {}, middle + QPoint(0, 200));
    EXPECT_EQ(textOf("audioPercent_mic"), QStringLiteral("0%"));
    ASSERT_EQ(actions->calls.size(), 3u);
    EXPECT_EQ(actions->calls[1], "setMicVolume 1");
    EXPECT_EQ(actions->calls[2], "setMicVolume 0");

    QTest::mouseClick(window.get(), Qt::LeftButton, {}, middle - QPoint(0, 24));  // 80% for the picture
    click(QStringLiteral("audioMute"));
    EXPECT_EQ(named(QStringLiteral("audioMuteIcon"))->property("text").toString(),
              ConferenceUi().glyph(QStringLiteral("speaker.slash.fill")));
    for (const QSize size : kSizes) {
        resize(size);
        shoot(QStringLiteral("audio-open"));
    }
    click(QStringLiteral("audioButton_mic"));
    EXPECT_TRUE(fadedOut("audioPopup_mic"));
}

}  // namespace
