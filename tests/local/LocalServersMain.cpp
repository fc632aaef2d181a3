// The local demo on 127.0.0.1 for trying the app:
//
//   veltrano_local_servers [--voice-port PORT] [--ready-file FILE]
//                          [--no-radio-interface]
//
// Prints how to log in; with --ready-file also writes the platform origin,
// the voice port and the password there, one per line, then "key=value"
// lines for the rest, once listening. A remote radio interface (RADIO-9)
// joins the voice server in the first group unless --no-radio-interface.

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <memory>

#include "support/RadioInterfacePeer.h"
#include "support/qt/DemoPlatform.h"
#include "support/qt/LocalDemoServers.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("The local demo servers on 127.0.0.1; every part is on unless "
                                                    "switched off."));
    parser.addHelpOption();
    const QCommandLineOption voicePort("voice-port", "UDP port of the voice server (0: any).", "PORT", "0");
    const QCommandLineOption readyFile("ready-file", "Write origin, port, password and the rest here.", "FILE");
    const QCommandLineOption radioInterface("radio-interface", "(The default) a remote radio interface joins.");
    const QCommandLineOption noRadioInterface("no-radio-interface", "No remote radio interface.");
    parser.addOptions({voicePort, readyFile, radioInterface, noRadioInterface});
    parser.process(app);

    bool ok = false;
    const uint port = parser.value(voicePort).toUInt(&ok);
    if (!ok || port > 65535) {
        std::fprintf(stderr, "veltrano_local_servers: bad voice port\n");
        return 2;
    }
    ptt::test::LocalDemoServers servers(
        ptt::test::LocalDemoServers::Options{.voicePort = static_cast<uint16_t>(port), .keepVoiceRecords = false});
    if (!servers.platform().isListening()) {
        std::fprintf(stderr, "veltrano_local_servers: the platform could not listen on 127.0.0.1\n");
        return 1;
    }
    using ptt::test::DemoPlatform;
    std::unique_ptr<ptt::test::RadioInterfacePeer> radio;
    if (!parser.isSet(noRadioInterface)) {
        radio = std::make_unique<ptt::test::RadioInterfacePeer>(ptt::test::RadioInterfacePeer::Options{
            .serverPort = servers.voicePort(), .callSign = DemoPlatform::kRadioCallsign, .ssid = DemoPlatform::kRadioSsid});
        servers.demo().setOnline(DemoPlatform::kRadioCallsign, DemoPlatform::kRadioSsid, true);
        std::printf("Radio interface %s on the voice server, in the first group\n", radio->stationKey().c_str());
    }
    std::fputs(qPrintable(servers.describe()), stdout);
    std::fflush(stdout);
    if (parser.isSet(readyFile) && !servers.writeReadyFile(parser.value(readyFile))) {
        std::fprintf(stderr, "veltrano_local_servers: the ready file could not be written\n");
        return 1;
    }
    return QCoreApplication::exec();
}
