// A remote radio interface on the local voice server, for trying the radio
// panel without a transceiver:
//
//   veltrano_radio_peer --voice-port PORT [--callsign RADIO] [--ssid 9]
//                       [--behaviour normal|silent|wrong-types|flood]
//
// It joins the voice server on 127.0.0.1 like any station and answers the
// panel's radio-control texts until it is interrupted.

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>

#include "support/RadioInterfacePeer.h"

namespace {

int usage() {
    std::fprintf(stderr,
                 "usage: veltrano_radio_peer --voice-port PORT [--callsign CALL] [--ssid N]\n"
                 "                           [--behaviour normal|silent|wrong-types|flood]\n");
    return 2;
}

bool parseNumber(const std::string& text, unsigned long max, unsigned long& out) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 6) return false;
    out = std::stoul(text);
    return out <= max;
}

}  // namespace

int main(int argc, char** argv) {
    using ptt::test::RadioInterfacePeer;
    RadioInterfacePeer::Options options;
    const std::map<std::string, RadioInterfacePeer::Behaviour> behaviours{
        {"normal", RadioInterfacePeer::Behaviour::normal},
        {"silent", RadioInterfacePeer::Behaviour::silent},
        {"wrong-types", RadioInterfacePeer::Behaviour::wrongTypes},
        {"flood", RadioInterfacePeer::Behaviour::flood}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        const std::string value = argv[++i];
        unsigned long n = 0;
        if (arg == "--voice-port" && parseNumber(value, 65535, n) && n > 0) {
            options.serverPort = static_cast<uint16_t>(n);
        } else if (arg == "--ssid" && parseNumber(value, 255, n)) {
            options.ssid = static_cast<uint8_t>(n);
        } else if (arg == "--callsign" && !value.empty() && value.size() <= 6) {
            options.callSign = value;
        } else if (arg == "--behaviour" && behaviours.contains(value)) {
            options.behaviour = behaviours.at(value);
        } else {
            return usage();
        }
    }
    if (options.serverPort == 0) return usage();

    // Waits for the end signal on this thread; the peer's thread must not
    // take it.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    RadioInterfacePeer peer(options);
    std::printf("Radio interface %s on the voice server 127.0.0.1:%u\n", peer.stationKey().c_str(),
                static_cast<unsigned>(options.serverPort));
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    std::printf("Radio interface: %zu radio messages received, %llu texts sent\n", peer.receivedCount(),
                static_cast<unsigned long long>(peer.sentTotal()));
    return 0;
}
