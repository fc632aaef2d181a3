// CPU per second of the multi-speaker room screen while 8 or 32 speakers
// talk: the screen at phone size (390 x 844) in an offscreen window with Qt
// Quick's software renderer, the room's speaker list republished with new
// levels every 50 ms (as the view model does), tiles updated in place and
// painted. Each iteration is one second of wall time; its CPU time is the
// process's CPU per second of room. The frames drawn in that second are
// reported as "fps"; a run without speakers gives the share of the room's
// other parts, one with silent speakers the idle room's.
#include <benchmark/benchmark.h>

#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <memory>

#include "Veltrano/Conference/ConferenceActions.h"
#include "Veltrano/Conference/ConferenceQml.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerScreens.h"
#include "Veltrano/MultiSpeaker/RingRaster.h"
#include "Veltrano/MultiSpeaker/SpeakerRoom.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Seams/AppClock.h"
#include "ThreadCpu.h"

using namespace ptt;
using namespace ptt::multispeaker;

namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "multispeaker_room_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        auto* a = new QGuiApplication(argc, argv);
        screens::installScreenFonts();
        return a;
    }();
    return *instance;
}

// A room whose speakers all talk, their levels moving like voice; or, not
// `talking`, stay in the room silent (no level, no halo), republished all
// the same.
class TalkingRoom final : public SpeakerRoom {
public:
    TalkingRoom(int speakers, bool talking) : count_(speakers), talking_(talking) { step(); }

    void step() {
        ++tick_;
        speakers_.clear();
        for (int i = 0; i < count_; ++i) {
            const float level =
                talking_ ? 0.05f + 0.15f * static_cast<float>(0.5 + 0.5 * std::sin(0.7 * tick_ + i)) : 0.0f;
            const QString call = QStringLiteral("BG%1ABC").arg(i % 10);
            speakers_.push_back(SpeakerInfo{stationKey(call, i + 1), call, i + 1, level, false, talking_});
        }
        if (onSpeakers_) onSpeakers_();
    }

    std::vector<SpeakerInfo> activeSpeakers() const override { return speakers_; }
    std::optional<PttGroup> currentGroup() const override {
        return PttGroup::make(10, QStringLiteral("全双工测试"), PttGroup::kFullDuplexSFUType, std::nullopt);
    }
    QList<PttGroup> groups() const override { return {*currentGroup()}; }
    std::optional<int> latency() const override { return std::nullopt; }
    // Nobody holds the floor in the silent room (the panel's dot would blink).
    std::optional<QString> currentSpeaker() const override {
        if (!talking_) return std::nullopt;
        return QStringLiteral("BG0ABC-1");
    }
    bool isTalking() const override { return false; }
    QString ownStation() const override { return QStringLiteral("BG5ME-7"); }
    QString notice() const override { return {}; }
    void setOnSpeakersChanged(std::function<void()> handler) override { onSpeakers_ = std::move(handler); }
    void setOnRoomChanged(std::function<void()>) override {}
    void toggleSpeakerMute(const QString&) override {}
    void dismissNotice() override {}
    QCoro::Task<void> joinGroup(PttGroup) override { co_return; }
    QCoro::Task<void> refreshGroupDetail() override { co_return; }

private:
    int count_;
    bool talking_;
    int tick_ = 0;
    std::vector<SpeakerInfo> speakers_;
    std::function<void()> onSpeakers_;
};

class IdleTalk final : public conference::ConferenceActions {
public:
    QCoro::Task<void> pttDown() override { co_return; }
    QCoro::Task<void> pttUp() override { co_return; }
    QCoro::Task<void> pttTap() override { co_return; }
    void setMuted(bool) override {}
    void setSpeakerVolume(float) override {}
    void setMicVolume(float) override {}
};

void BM_MultiSpeakerRoomSecond(benchmark::State& state) {
    app();
    registerMultiSpeakerQmlTypes();
    conference::registerConferenceQmlTypes();
    const bool talking = state.range(1) != 0;
    TalkingRoom room(static_cast<int>(state.range(0)), talking);
    MultiSpeakerRoomModel model(room, std::make_shared<QtAppClock>());
    conference::ConferenceTopBarModel topBar;
    conference::NeonTalkButtonModel talkButton(std::make_shared<IdleTalk>());
    // A station heard: the button's ring and glow run, as in a live room.
    talkButton.setHasSpeaker(talking);
    QQmlEngine engine;
    screens::addModuleImportPath(engine);
    QQuickWindow window;
    window.resize(390, 844);
    QQmlComponent component(&engine, MultiSpeakerScreens::roomUrl());
    std::unique_ptr<QQuickItem> screen(
        qobject_cast<QQuickItem*>(component.createWithInitialProperties({{"room", QVariant::fromValue(&model)},
                                               {"topBar", QVariant::fromValue(&topBar)},
                                               {"talkButton", QVariant::fromValue(&talkButton)}})));
    if (!screen) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    screen->setParentItem(window.contentItem());
    screen->setSize(QSizeF(390, 844));
    window.show();
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    QTimer levels;
    QObject::connect(&levels, &QTimer::timeout, [&] { room.step(); });
    levels.start(50);
    // The event loop sleeps between events, as the app's does.
    const auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    // Let the tiles come in before measuring.
    runFor(800);

    int measuredFrames = 0;
    const auto threads0 = bench::threadTimes();
    const auto wall0 = std::chrono::steady_clock::now();
    for (auto _ : state) {
        frames = 0;
        runFor(1000);
        measuredFrames += frames;
    }
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - wall0).count();
    const bench::ThreadSplit split = bench::threadSplit(threads0, bench::threadTimes(), wall);
    state.counters["speakers"] = static_cast<double>(model.speakers()->count());
    state.counters["fps"] = static_cast<double>(measuredFrames) / static_cast<double>(state.iterations());
    // Milliseconds of CPU a second by thread, and the main thread's wake-ups a second.
    state.counters["main_ms"] = split.mainMs;
    state.counters["render_ms"] = split.renderMs;
    state.counters["other_ms"] = split.otherMs;
    state.counters["wakeups"] = split.mainWakeups;
}

}  // namespace

// {speakers, talking}. 0 speakers: the room's backdrop, bar and talk button
// alone, the baseline the tiles add to; 8 silent speakers: the idle room.
BENCHMARK(BM_MultiSpeakerRoomSecond)
    ->Args({0, 1})
    ->Args({8, 0})
    ->Args({8, 1})
    ->Args({32, 1})
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// One tile's ring redrawn for a new level, as each talking tile does up to
// 20 times a second: the 88-point ring at one and at two pixels a point.
void BM_RingRedraw(benchmark::State& state) {
    const double dpr = static_cast<double>(state.range(0));
    const RingRaster raster(QSize(static_cast<int>(88 * dpr), static_cast<int>(88 * dpr)), 38 * dpr, 3 * dpr, 8 * dpr);
    QImage pixels;
    double sweep = 0;
    for (auto _ : state) {
        sweep = sweep >= 1 ? 0.05 : sweep + 0.137;
        raster.render(pixels, QColor(0x30, 0xD1, 0x58), sweep);
        benchmark::DoNotOptimize(pixels.constBits());
    }
}
BENCHMARK(BM_RingRedraw)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);
