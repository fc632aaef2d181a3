// CPU time per second of wall time of a conference room made of the kit
// (background, top bar, speaker panel, neon talk button, audio row) at phone
// size in an offscreen window with Qt Quick's software renderer: the room
// idle, while another station is heard (the level changing every 66 ms, as
// the view model publishes it), and while this station talks. Each
// iteration runs the event loop for one second; the counter `cpu_per_s` is
// the process's CPU seconds in that second (1.0 is one core kept busy). An
// idle room, whose talk button's halo turns and glow breathes for as long as
// it is shown, is to stay within 0.05 (50 ms of CPU a second).
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>

#include "Veltrano/Conference/ConferenceActions.h"
#include "Veltrano/Conference/ConferenceAudioPanelModel.h"
#include "Veltrano/Conference/ConferenceQml.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "ThreadCpu.h"

using namespace ptt;
using namespace ptt::conference;

namespace {

QGuiApplication& app() {
    static int argc = 1;
    static char name[] = "conference_room_bench";
    static char* argv[] = {name, nullptr};
    static QGuiApplication* instance = [] {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
        auto* a = new QGuiApplication(argc, argv);
        screens::installScreenFonts();
        screens::registerScreenTypes();
        registerConferenceQmlTypes();
        return a;
    }();
    return *instance;
}

class NoActions final : public ConferenceActions {
public:
    QCoro::Task<void> pttDown() override { co_return; }
    QCoro::Task<void> pttUp() override { co_return; }
    QCoro::Task<void> pttTap() override { co_return; }
    void setMuted(bool) override {}
    void setSpeakerVolume(float) override {}
    void setMicVolume(float) override {}
};

const char* kRoom = R"(
import QtQuick
import Veltrano.Conference
Item {
    id: room
    required property NeonTalkButtonModel button
    required property ConferenceTopBarModel bar
    required property ConferenceAudioPanelModel audio
    required property bool heard
    required property bool talking
    ConferenceBackground { anchors.fill: parent }
    ConferenceTopBar { width: parent.width; model: room.bar; topInset: 44 }
    Column {
        anchors.horizontalCenter: parent.horizontalCenter
        anchors.bottom: parent.bottom
        anchors.bottomMargin: 160
        ConferenceSpeakerPanel {
            anchors.horizontalCenter: parent.horizontalCenter
            hasSpeaker: room.heard
            speaker: "BG1XYZ-7"
            isTalking: room.talking
            myCallsign: "BG7ABC-106"
        }
        Item { width: 1; height: 20 }
        NeonTalkButton { anchors.horizontalCenter: parent.horizontalCenter; model: room.button; height: 260 }
        Item { width: 1; height: 20 }
        ConferenceAudioPanel { anchors.horizontalCenter: parent.horizontalCenter; model: room.audio }
    }
}
)";

double processCpuSeconds() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

enum class Mode { idle, receiving, talking };

void runRoom(benchmark::State& state, Mode mode) {
    app();
    QQmlEngine engine;
    screens::addModuleImportPath(engine);
    auto actions = std::make_shared<NoActions>();
    NeonTalkButtonModel button(actions);
    ConferenceTopBarModel bar;
    ConferenceAudioPanelModel audio(actions);
    bar.setGroupName(QStringLiteral("应急通信演练会议室"));
    bar.setChannelNumber(QStringLiteral("CH-7"));
    bar.setOnlineCount(12);
    button.setHasSpeaker(mode == Mode::receiving);
    button.setTalking(mode == Mode::talking);

    QQuickWindow window;
    window.resize(390, 844);
    QQmlComponent component(&engine);
    component.setData(kRoom, QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Conference/BenchRoom.qml")));
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{"button", QVariant::fromValue(&button)},
         {"bar", QVariant::fromValue(&bar)},
         {"audio", QVariant::fromValue(&audio)},
         {"heard", mode == Mode::receiving},
         {"talking", mode == Mode::talking}}));
    auto* item = qobject_cast<QQuickItem*>(root.get());
    if (!item) {
        state.SkipWithError(component.errorString().toStdString().c_str());
        return;
    }
    item->setParentItem(window.contentItem());
    item->setSize(window.size());
    window.show();

    // The view model's level and clocks: a new level every 66 ms while a
    // voice is heard or sent, the session clock every second.
    QTimer level;
    int step = 0;
    QObject::connect(&level, &QTimer::timeout, [&] {
        ++step;
        if (mode != Mode::idle) button.setLevel(static_cast<float>(0.5 + 0.45 * std::sin(step * 0.7)));
        if (step % 15 == 0) {
            bar.setSessionDuration(bar.sessionDuration() + 1);
            if (mode == Mode::talking) button.setTalkingDuration(button.talkingDuration() + 1);
        }
    });
    level.start(66);

    // The event loop sleeps between events, as the app's does.
    auto runFor = [](int ms) {
        QEventLoop loop;
        QTimer::singleShot(ms, &loop, &QEventLoop::quit);
        loop.exec();
    };
    runFor(500);  // settle: first frames, fonts, textures
    int frames = 0;
    QObject::connect(&window, &QQuickWindow::frameSwapped, [&] { ++frames; });
    double cpu = 0;
    double wall = 0;
    frames = 0;
    const auto threads0 = bench::threadTimes();
    for (auto _ : state) {
        const double c0 = processCpuSeconds();
        const auto w0 = std::chrono::steady_clock::now();
        runFor(1000);
        cpu += processCpuSeconds() - c0;
        wall += std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    }
    const bench::ThreadSplit split = bench::threadSplit(threads0, bench::threadTimes(), wall);
    state.counters["cpu_per_s"] = wall > 0 ? cpu / wall : 0;
    state.counters["fps"] = wall > 0 ? frames / wall : 0;
    // Milliseconds of CPU a second by thread, and the main thread's wake-ups a second.
    state.counters["main_ms"] = split.mainMs;
    state.counters["render_ms"] = split.renderMs;
    state.counters["other_ms"] = split.otherMs;
    state.counters["wakeups"] = split.mainWakeups;
}

void BM_ConferenceRoomIdle(benchmark::State& state) { runRoom(state, Mode::idle); }
void BM_ConferenceRoomReceiving(benchmark::State& state) { runRoom(state, Mode::receiving); }
void BM_ConferenceRoomTalking(benchmark::State& state) { runRoom(state, Mode::talking); }

}  // namespace

BENCHMARK(BM_ConferenceRoomIdle)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConferenceRoomReceiving)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ConferenceRoomTalking)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
