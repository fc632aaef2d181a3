// The local demo on 127.0.0.1 for trying the app (every part on unless
// switched off):
//
//   veltrano_local_servers [--voice-port PORT] [--ready-file FILE] [--data-dir DIR]
//       [--no-bridge] [--no-station] [--no-radio-interface] [--no-maker-site]
//       [--station-groups ID,ID] [--station-every SECONDS] [--bridge-call-every SECONDS]
//       [--newer-version]
//
// Prints how to log in and where each part is; with --ready-file also
// writes the platform origin, the voice port and the password there, one
// per line, then "key=value" lines for the rest (admin, site, bridge,
// station, radio), once listening. With --data-dir the accounts and their
// password are kept in DIR from one start to the next (scripts/run.sh
// --local keeps them in the user's data folder), one demo at a time: while
// one runs it holds DIR/servers.lock, and another start on DIR says so and
// ends. Without it each start makes a new password. What keeps the servers
// from starting is said in one line on stderr, with what to do.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <exception>
#include <memory>

#include "support/qt/LocalDemoServers.h"

namespace {

bool readSeconds(const QString& text, std::chrono::milliseconds& out) {
    bool ok = false;
    const double seconds = text.toDouble(&ok);  // QString parses without the locale
    if (!ok || seconds < 0 || seconds > 86400) return false;
    out = std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000));
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("The local demo servers on 127.0.0.1; every part is on unless switched off."));
    parser.addHelpOption();
    const QCommandLineOption voicePort("voice-port", "UDP port of the voice server (0: any).", "PORT", "0");
    const QCommandLineOption readyFile("ready-file", "Write origin, port, password and the rest here.", "FILE");
    const QCommandLineOption dataDir("data-dir",
                                     "Keep the accounts and their password in DIR across starts (else a new "
                                     "password each start).",
                                     "DIR");
    const QCommandLineOption noBridge("no-bridge", "No DMR bridge.");
    const QCommandLineOption noStation("no-station", "No demo station talking, texting and moving.");
    const QCommandLineOption noRadio("no-radio-interface", "No remote radio interface.");
    const QCommandLineOption radio("radio-interface", "The remote radio interface (on by default).");
    const QCommandLineOption noSite("no-maker-site", "No maker site (update check, legal pages).");
    const QCommandLineOption stationGroups("station-groups", "The groups the station talks in (default 4,5).", "IDS",
                                           "4,5");
    const QCommandLineOption stationEvery("station-every", "Seconds between the station's phrases (0: never).",
                                          "SECONDS", "20");
    const QCommandLineOption bridgeEvery("bridge-call-every", "Seconds between the bridge's calls (0: never).",
                                         "SECONDS", "45");
    const QCommandLineOption newer("newer-version", "The version file offers a newer build.");
    parser.addOptions({voicePort, readyFile, dataDir, noBridge, noStation, noRadio, radio, noSite, stationGroups,
                       stationEvery, bridgeEvery, newer});
    parser.process(app);

    auto options = ptt::test::LocalDemoServers::Options::fullDemo();
    bool ok = false;
    const uint port = parser.value(voicePort).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "veltrano_local_servers: bad voice port\n");
        return 2;
    }
    options.voicePort = static_cast<uint16_t>(port);
    options.stationGroups.clear();
    for (const QString& id : parser.value(stationGroups).split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        options.stationGroups.append(id.trimmed().toLongLong(&ok));
        if (!ok || options.stationGroups.size() > 8) {
            std::fprintf(stderr, "veltrano_local_servers: bad station groups (up to 8 group ids, comma-separated)\n");
            return 2;
        }
    }
    if (!readSeconds(parser.value(stationEvery), options.stationPhraseInterval) ||
        !readSeconds(parser.value(bridgeEvery), options.bridgeCallInterval)) {
        std::fprintf(stderr, "veltrano_local_servers: bad interval (seconds, 0 to 86400)\n");
        return 2;
    }
    options.bridge = !parser.isSet(noBridge);
    options.station = !parser.isSet(noStation);
    options.radioInterface = !parser.isSet(noRadio);
    options.makerSite = !parser.isSet(noSite);
    options.newerVersion = parser.isSet(newer);
    options.dataDir = parser.value(dataDir);

    // A part that cannot open its socket (a voice port in use, ...) throws.
    std::unique_ptr<ptt::test::LocalDemoServers> servers;
    try {
        servers = std::make_unique<ptt::test::LocalDemoServers>(options);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "veltrano_local_servers: the servers could not start: %s\n", e.what());
        return 1;
    }
    if (!servers->platform().isListening()) {
        std::fprintf(stderr, "veltrano_local_servers: the platform could not listen on 127.0.0.1\n");
        return 1;
    }
    std::fputs(qPrintable(servers->describe()), stdout);
    std::fflush(stdout);
    if (parser.isSet(readyFile) && !servers->writeReadyFile(parser.value(readyFile))) {
        std::fprintf(stderr, "veltrano_local_servers: the ready file could not be written\n");
        return 1;
    }
    return QCoreApplication::exec();
}
