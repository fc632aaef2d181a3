#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ptt::test {

// A private PulseAudio server for integration tests: one null sink (48000 Hz,
// mono) whose monitor is the server's default source, so that a duplex stream
// on the default devices records what it plays. The server runs in a
// temporary folder with its own HOME and runtime folder; ALSA's default device
// is pointed at it by an asoundrc in that HOME, which is also all the ALSA
// configuration the process reads, so PortAudio reaches the server through
// ALSA's pulse plugin and sees no other device.
//
// The process environment (HOME, XDG_RUNTIME_DIR, XDG_CONFIG_HOME,
// PULSE_SERVER, ALSA_CONFIG_PATH) is switched to the private server while the
// object lives. ALSA reads its configuration
// once per process, so start the server before anything in the process
// touches ALSA (each ctest test runs in a process of its own).
class PulseAudioServer {
public:
    struct Options {
        std::string sinkName = "veltrano_test_sink";
        std::chrono::milliseconds startTimeout{10000};
    };

    // Starts the server and waits until it accepts connections. Answers null,
    // with the reason in `whyNot`, when this machine cannot run one (no
    // pulseaudio program, or the server does not come up).
    static std::unique_ptr<PulseAudioServer> start(std::string& whyNot);
    static std::unique_ptr<PulseAudioServer> start(std::string& whyNot, Options options);

    // Stops the server by its pid, restores the environment and removes the
    // temporary folder.
    ~PulseAudioServer();
    PulseAudioServer(const PulseAudioServer&) = delete;
    PulseAudioServer& operator=(const PulseAudioServer&) = delete;

    // Kills the server (SIGKILL, by its pid), as a crash would.
    void kill();
    // Kills it if it runs and starts a new one on the same socket, with the
    // same sink; answers false with the reason when it does not come up.
    bool restart(std::string& whyNot);

    enum class Streams { playback, capture };
    // The server's streams of that direction (sink inputs, source outputs),
    // by index; nothing, with the reason, when it cannot be asked.
    std::optional<std::vector<uint32_t>> clientStreams(Streams which, std::string& whyNot) const;
    // The server ends every stream of that direction, as it does when a
    // stream's device goes away for good; the clients stay connected. Answers
    // the indexes it ended; nothing, with the reason, when it could not.
    std::optional<std::vector<uint32_t>> endClientStreams(Streams which, std::string& whyNot);

    pid_t pid() const noexcept { return pid_; }
    const std::string& sinkName() const noexcept { return options_.sinkName; }
    std::string monitorSourceName() const { return options_.sinkName + ".monitor"; }
    const std::filesystem::path& home() const noexcept { return home_; }
    const std::filesystem::path& socketPath() const noexcept { return socket_; }
    // What the server wrote to its log so far.
    std::string log() const;

private:
    explicit PulseAudioServer(Options options) : options_(std::move(options)) {}
    bool launch(std::string& whyNot);
    bool spawn(std::string& whyNot);
    void stop();
    void setEnvironment(const char* name, const std::string& value);

    Options options_;
    std::filesystem::path root_;
    std::filesystem::path home_;
    std::filesystem::path socket_;
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    std::vector<std::pair<std::string, std::optional<std::string>>> savedEnvironment_;
};

}  // namespace ptt::test
