/*
 * Runs a pulseaudio process as a child in a temporary folder, points this process's environment at
 * it, and undoes both at the end. launch() makes the folder and the environment once, then calls
 * spawn(); restart() goes to spawn() directly, so a new server gets the same socket path and
 * settings. pid_ ties the methods together: it is above zero while a child is still to be reaped,
 * and -1 otherwise. Questions about streams go through a short-lived client connection made for
 * each call.
 */
#include "support/PulseAudioServer.h"

#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <pulse/pulseaudio.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

// Handed to posix_spawn, so the child inherits the variables launch() has set.
extern char** environ;

namespace ptt::test {

namespace {

// The first match in the order of PATH wins; with no PATH set, two usual folders are searched.
std::optional<std::filesystem::path> findProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        if (dir.empty()) continue;
        auto candidate = std::filesystem::path(dir) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return std::nullopt;
}

// Connects and hangs up at once. A socket file alone proves nothing, as it can outlast its server;
// a connection that succeeds shows that something listens.
bool acceptsConnections(const std::filesystem::path& socketPath) {
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    const std::string p = socketPath.string();
    // The address holds the path in a fixed array, closing zero included. A path too long for it
    // answers false every time, so a very deep TMPDIR makes the start run into its time-out.
    if (p.size() >= sizeof(addr.sun_path)) return false;
    std::memcpy(addr.sun_path, p.c_str(), p.size() + 1);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
    ::close(fd);
    return ok;
}

// Takes the raw status from waitpid: an exit(1) reads "exited with status 1", a SIGKILL "was
// killed by signal 9".
std::string describeExit(int status) {
    if (WIFEXITED(status)) return "exited with status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status)) return "was killed by signal " + std::to_string(WTERMSIG(status));
    return "ended";
}


// A short-lived client of the server on a loop of its own, for asking it
// and telling it things; every wait is bounded.
class ServerClient {
public:
    // Returns once the context is ready or has failed. It reports failure through ready() and
    // failure(), so callers must check ready() before they use the context.
    explicit ServerClient(const std::filesystem::path& socketPath) {
        loop_ = pa_mainloop_new();
        context_ = pa_context_new(pa_mainloop_get_api(loop_), "veltrano-test-control");
        // The address is given outright, so the client reaches this server whatever PULSE_SERVER
        // says.
        if (context_ == nullptr || pa_context_connect(context_, ("unix:" + socketPath.string()).c_str(),
                                                      PA_CONTEXT_NOFLAGS, nullptr) < 0) {
            failure_ = "cannot connect to the server";
            return;
        }
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            const pa_context_state_t state = pa_context_get_state(context_);
            if (state == PA_CONTEXT_READY) break;
            if (!PA_CONTEXT_IS_GOOD(state) || std::chrono::steady_clock::now() > deadline) {
                failure_ = "the server did not take the connection";
                return;
            }
            // Does not block for events, so the deadline is looked at on every turn; the short
            // sleep keeps the loop from spinning.
            pa_mainloop_iterate(loop_, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ready_ = true;
    }
    // The context goes first, because it works through the loop's API.
    ~ServerClient() {
        if (context_ != nullptr) {
            pa_context_disconnect(context_);
            pa_context_unref(context_);
        }
        if (loop_ != nullptr) pa_mainloop_free(loop_);
    }
    ServerClient(const ServerClient&) = delete;
    ServerClient& operator=(const ServerClient&) = delete;

    bool ready() const { return ready_; }
    const std::string& failure() const { return failure_; }
    pa_context* context() const { return context_; }

    // Runs the loop until the operation is done; false when it was not
    // within the time limit.
    bool finish(pa_operation* operation) {
        // The library answers null when it could not even send the request.
        if (operation == nullptr) return false;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (pa_operation_get_state(operation) == PA_OPERATION_RUNNING &&
               std::chrono::steady_clock::now() < deadline) {
            pa_mainloop_iterate(loop_, 0, nullptr);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // A cancelled operation also stops running, so only DONE counts. It means that the server
        // answered, not that it agreed: that comes through the callback. The reference is dropped
        // here either way, so callers must not use the operation again.
        const bool done = pa_operation_get_state(operation) == PA_OPERATION_DONE;
        pa_operation_unref(operation);
        return done;
    }

private:
    pa_mainloop* loop_ = nullptr;
    pa_context* context_ = nullptr;
    bool ready_ = false;
    std::string failure_;
};

// Both kinds of stream info have an index, so one template serves both lists. The library calls it
// for each stream with eol at 0; the closing call has eol set and adds nothing.
template <typename Info>
void noteIndex(pa_context*, const Info* info, int eol, void* indexes) {
    if (eol == 0 && info != nullptr) static_cast<std::vector<uint32_t>*>(indexes)->push_back(info->index);
}

// Only ever turns the flag to false, so the caller must start it at true.
void noteSuccess(pa_context*, int success, void* all) {
    if (success == 0) *static_cast<bool*>(all) = false;
}

std::optional<std::vector<uint32_t>> listStreams(ServerClient& client, PulseAudioServer::Streams which,
                                                 std::string& whyNot) {
    // The callback fills this while finish() turns the loop on this same thread, so no lock is
    // needed. An empty list is a valid answer, distinct from nullopt.
    std::vector<uint32_t> indexes;
    pa_operation* listing =
        which == PulseAudioServer::Streams::playback
            ? pa_context_get_sink_input_info_list(client.context(), &noteIndex<pa_sink_input_info>, &indexes)
            : pa_context_get_source_output_info_list(client.context(), &noteIndex<pa_source_output_info>, &indexes);
    if (!client.finish(listing)) {
        whyNot = "the server did not list its streams";
        return std::nullopt;
    }
    return indexes;
}

}  // namespace

std::unique_ptr<PulseAudioServer> PulseAudioServer::start(std::string& whyNot) { return start(whyNot, Options{}); }

std::unique_ptr<PulseAudioServer> PulseAudioServer::start(std::string& whyNot, Options options) {
    // The constructor is private, which rules out make_unique.
    std::unique_ptr<PulseAudioServer> server(new PulseAudioServer(std::move(options)));
    if (!server->launch(whyNot)) return nullptr;  // the destructor cleans up what was made
    return server;
}

bool PulseAudioServer::launch(std::string& whyNot) {
    // Checked before the folder and the environment are touched. spawn() looks again for itself,
    // since restart() does not come through here.
    const auto program = findProgram("pulseaudio");
    if (!program) {
        whyNot = "the pulseaudio program is not installed";
        return false;
    }

    const char* tmp = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset. mkdtemp writes the chosen name over the X's, so it needs a
    // string it may change.
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/veltrano-pulse.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        whyNot = "cannot create a temporary folder: " + std::string(std::strerror(errno));
        return false;
    }
    // From here on the destructor removes the folder, whichever later step fails.
    root_ = pattern;
    home_ = root_ / "home";
    const auto runtime = root_ / "run";
    socket_ = runtime / "pulse" / "native";
    logFile_ = root_ / "pulse.log";
    std::error_code ec;
    std::filesystem::create_directories(home_ / ".config", ec);
    std::filesystem::create_directories(runtime / "pulse", ec);
    if (ec) {
        whyNot = "cannot prepare " + root_.string() + ": " + ec.message();
        return false;
    }
    ::chmod(runtime.c_str(), 0700);
    ::chmod((runtime / "pulse").c_str(), 0700);
    {
        std::ofstream asoundrc(home_ / ".asoundrc");
        asoundrc << "pcm.!default { type pulse }\nctl.!default { type pulse }\n";
        if (!asoundrc) {
            whyNot = "cannot write the asoundrc";
            return false;
        }
    }

    // The server and every client of this process find each other through
    // these. ALSA reads the asoundrc alone: the machine's own configuration
    // (its cards, an /etc/asound.conf, a zoo of plugins that PortAudio would
    // probe one by one) stays out of the test.
    setEnvironment("HOME", home_.string());
    setEnvironment("ALSA_CONFIG_PATH", (home_ / ".asoundrc").string());
    setEnvironment("XDG_RUNTIME_DIR", runtime.string());
    setEnvironment("XDG_CONFIG_HOME", (home_ / ".config").string());
    setEnvironment("PULSE_SERVER", "unix:" + socket_.string());

    // Comes last, because the child takes its copy of the environment when it is spawned.
    return spawn(whyNot);
}

// Needs the paths set by launch(), and no child still recorded in pid_, which would be
// overwritten; restart() kills the old one first.
bool PulseAudioServer::spawn(std::string& whyNot) {
    const auto program = findProgram("pulseaudio");
    if (!program) {
        whyNot = "the pulseaudio program is not installed";
        return false;
    }
    std::vector<std::string> args = {
        program->string(),
        "-n",  // no default script: only the modules below
        "--daemonize=false",  // a child of ours: stopped by its pid and reaped here
        "--exit-idle-time=-1",
        "--use-pid-file=false",
        "--high-priority=false",
        "--realtime=false",
        "--log-target=file:" + logFile_.string(),
        "--load=module-null-sink sink_name=" + options_.sinkName + " rate=48000 channels=1",
        "--load=module-native-protocol-unix socket=" + socket_.string() + " auth-anonymous=1",
    };
    // These pointers lead into the strings of args, which must stay unchanged until the spawn; the
    // null at the end marks where the list stops.
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // What the program prints outside its own logging, such as a complaint about an argument,
    // lands in the log file too.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, logFile_.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
    // The actions run in the order added, so stderr must be copied after stdout has been opened.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    pid_t pid = -1;
    const int rc = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error number, so the message is made from rc and not from errno.
    if (rc != 0) {
        whyNot = "cannot start pulseaudio: " + std::string(std::strerror(rc));
        return false;
    }
    pid_ = pid;

    const auto deadline = std::chrono::steady_clock::now() + options_.startTimeout;
    while (!acceptsConnections(socket_)) {
        int status = 0;
        // A server that dies early is reported at once with its log, not after the whole time-out.
        // The call has reaped it, so pid_ is cleared: the number may pass to another process,
        // which must not be signalled.
        if (::waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            whyNot = "pulseaudio " + describeExit(status) + "; its log:\n" + log();
            return false;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            // The child may still be running. pid_ keeps hold of it, so the destructor or a later
            // kill() ends it.
            whyNot = "pulseaudio did not accept connections within the start time-out; its log:\n" + log();
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Gives an empty text when there is no log file yet.
std::string PulseAudioServer::log() const {
    std::ifstream in(logFile_);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void PulseAudioServer::setEnvironment(const char* name, const std::string& value) {
    const char* old = std::getenv(name);
    // The old value is copied before setenv, which may invalidate the pointer from getenv. nullopt
    // marks a variable that was not set, as distinct from an empty one.
    savedEnvironment_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    ::setenv(name, value.c_str(), 1);
}

// Leaves the folder and the environment in place, ready for restart().
void PulseAudioServer::kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    // Blocks until the child is gone; SIGKILL cannot be caught, and without this wait a zombie
    // would remain.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    // A killed server leaves its socket behind; the next one makes its own.
    std::error_code ec;
    std::filesystem::remove(socket_, ec);
}

bool PulseAudioServer::restart(std::string& whyNot) {
    kill();
    return spawn(whyNot);
}

// The asking client opens no stream itself, so it does not show up in the answer.
std::optional<std::vector<uint32_t>> PulseAudioServer::clientStreams(Streams which, std::string& whyNot) const {
    ServerClient client(socket_);
    if (!client.ready()) {
        whyNot = client.failure();
        return std::nullopt;
    }
    return listStreams(client, which, whyNot);
}

// Works from one listing, so a stream opened after it is left alone. It stops at the first
// failure, and the streams before that one have then already been ended.
std::optional<std::vector<uint32_t>> PulseAudioServer::endClientStreams(Streams which, std::string& whyNot) {
    ServerClient client(socket_);
    if (!client.ready()) {
        whyNot = client.failure();
        return std::nullopt;
    }
    auto indexes = listStreams(client, which, whyNot);
    if (!indexes) return std::nullopt;
    for (const uint32_t index : *indexes) {
        // Two things must hold for each stream: finish() says that the answer came, and this flag
        // that the server did not refuse.
        bool ended = true;
        pa_operation* end = which == Streams::playback
                                ? pa_context_kill_sink_input(client.context(), index, &noteSuccess, &ended)
                                : pa_context_kill_source_output(client.context(), index, &noteSuccess, &ended);
        if (!client.finish(end) || !ended) {
            whyNot = "the server did not end stream " + std::to_string(index);
            return std::nullopt;
        }
    }
    return indexes;
}

// Asks with SIGTERM first and allows three seconds for an orderly exit, then kills. Does nothing
// when no child is left, as after kill().
void PulseAudioServer::stop() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    int status = 0;
    // waitpid answers 0 while the child still runs; once it answers otherwise there is nothing
    // left to wait for.
    while (::waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pid_ = -1;
}

PulseAudioServer::~PulseAudioServer() {
    // The server goes first, since its log and socket lie in the folder removed below.
    stop();
    // Undone from the last change to the first, so that a name set twice ends at its oldest value:
    // saved as a, then b, it is put back to b, then a.
    for (auto it = savedEnvironment_.rbegin(); it != savedEnvironment_.rend(); ++it) {
        if (it->second)
            ::setenv(it->first.c_str(), it->second->c_str(), 1);
        else
            ::unsetenv(it->first.c_str());
    }
    // Empty when no folder was made. The error code is ignored, as a destructor must not throw
    // over a leftover file.
    if (!root_.empty()) {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
}

}  // namespace ptt::test
