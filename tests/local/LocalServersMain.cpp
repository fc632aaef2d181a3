// A local platform and voice server on 127.0.0.1 for trying the app:
//
//   veltrano_local_servers [--voice-port PORT] [--ready-file FILE] [--radio-interface]
//
// Prints how to log in; with --ready-file also writes the platform origin,
// the voice port and the password there, one per line, once listening.
// With --radio-interface a remote radio interface (RADIO-9) joins the voice
// server, for the radio panel without a transceiver.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "support/RadioInterfacePeer.h"
#include "support/qt/LocalDemoServers.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption voicePort("voice-port", "UDP port of the voice server (0: any).", "PORT", "0");
    const QCommandLineOption readyFile("ready-file", "Write origin, port and password here.", "FILE");
    const QCommandLineOption radioInterface("radio-interface", "Let a remote radio interface join the voice server.");
    parser.addOptions({voicePort, readyFile, radioInterface});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(voicePort).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "veltrano_local_servers: bad voice port\n");
        return 2;
    }
    ptt::test::LocalDemoServers servers(static_cast<uint16_t>(port));
    if (!servers.platform().isListening()) {
        std::fprintf(stderr, "veltrano_local_servers: the platform could not listen on 127.0.0.1\n");
        return 1;
    }
    std::unique_ptr<ptt::test::RadioInterfacePeer> radio;
    if (parser.isSet(radioInterface)) {
        radio = std::make_unique<ptt::test::RadioInterfacePeer>(
            ptt::test::RadioInterfacePeer::Options{.serverPort = servers.voicePort()});
        std::printf("Radio interface %s on the voice server\n", radio->stationKey().c_str());
    }
    std::fputs(qPrintable(servers.describe()), stdout);
    std::fflush(stdout);
    if (parser.isSet(readyFile) && !servers.writeReadyFile(parser.value(readyFile))) {
        std::fprintf(stderr, "veltrano_local_servers: the ready file could not be written\n");
        return 1;
    }
    return QCoreApplication::exec();
}
