// Stands in for the app in the test that kills it: starts one activity of the
// widget program given as the first argument, prints the program's process
// id on a line of its own and waits to be killed.

#include "Veltrano/LiveActivity/ProcessActivityHost.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) return 2;
    ptt::ProcessActivityHost host(QString::fromLocal8Bit(argv[1]));
    try {
        const auto activity = host.request(
            {QStringLiteral("probe"), 1, QStringLiteral("PROBE-1")},
            {ptt::ActivityContentState{ptt::PTTLiveStatus::listening, std::nullopt, 0, 1}, std::nullopt, 0});
        std::printf("%lld\n", static_cast<long long>(host.programProcessId()));
        std::fflush(stdout);
    } catch (const ptt::ActivityRequestError& e) {
        std::fprintf(stderr, "probe: %s\n", e.what());
        return 1;
    }
    return QCoreApplication::exec();
}
