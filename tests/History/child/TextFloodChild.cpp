// Receives a flood of large texts into the history as the app does (cut on
// receipt, routed, stored), for the test that kills it mid-flood:
//   history_flood_child <folder> <texts a second>
// <folder> holds the settings and the stores. Each text is about 65 kB of
// Chinese, "<n> " first; once it is in the list the program prints
// "<n> <monotonic ms>" on a line of its own. It runs until it is killed.
#include <time.h>

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "PTTInfra/Runtime/Runtime.h"
#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Settings/UserDefaults.h"

namespace {

long long monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 3) return 2;
    const int perSecond = std::atoi(argv[2]);
    if (perSecond <= 0) return 2;
    const ptt::AppPaths paths = ptt::AppPaths::under(QString::fromLocal8Bit(argv[1]));
    ptt::UserDefaults defaults(paths.settingsFile);
    ptt::HistoryModel::Session session{
        .isConnected = [] { return true; },
        .callSign = [] { return QStringLiteral("BG5ME"); },
        .ssid = [] { return int64_t{7}; },
        .showError = [](const QString&) {},
        .turnRecorded = [] {},
        .radioText = [](const ptt::TextMessage&) {},
        .peerPosition = [](const QString&, int64_t, double, double) {},
    };
    auto clock = std::make_shared<ptt::QtAppClock>();
    ptt::HistoryModel history(nullptr, clock, paths, ptt::Runtime::system(), defaults, session);
    history.loadStores();

    std::string large;
    for (int line = 0; large.size() < 65000; ++line) large += "第" + std::to_string(line) + "行：洪水中的一行中文。\n";
    int next = 0;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        const std::string content = ptt::boundReceivedText(std::to_string(next) + " " + large);
        history.routeReceivedText(ptt::TextMessage("BG1AA", 1, content, clock->now(), false, 0));
        std::printf("%d %lld\n", next, monotonicMs());
        std::fflush(stdout);
        ++next;
    });
    timer.start(1000 / perSecond);
    return QCoreApplication::exec();
}
