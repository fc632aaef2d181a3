/*
 * Turns a termination signal into an orderly end of the Qt event loop. The handler only writes a
 * byte to a pipe; the notifier on its other end then calls onSignal() from the event loop, where
 * logging and quitting are allowed. The handler reaches the pipe through globals, so one instance
 * at a time can serve.
 */
#include "Veltrano/System/QuitOnSignals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSocketNotifier>

#include <atomic>

#include "PTTInfra/Runtime/Log.h"

namespace ptt {
namespace {

constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
std::atomic<int> g_pipe{-1};
// Only the constructor resets it, so each signal after the first takes the default path.
std::atomic<int> g_received{0};

// Async-signal-safe: one byte into the pipe; a second signal while the first
// is still being handled restores the default and raises it again.
extern "C" void onQuitSignal(int signal) {
    if (g_received.fetch_add(1) > 0) {
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    const int fd = g_pipe.load();
    if (fd >= 0) {
        const char byte = static_cast<char>(signal);
        [[maybe_unused]] const auto n = ::write(fd, &byte, 1);
    }
}

}  // namespace

QuitOnSignals::QuitOnSignals(QObject* parent) : QObject(parent) {
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        Logger("com.morvane.veltrano", "App").error("the quit signals keep their default: no pipe");
        pipe_[0] = pipe_[1] = -1;
        return;
    }
    g_received = 0;
    // Published before the handlers are installed, so the first signal finds the pipe.
    g_pipe = pipe_[1];
    notifier_ = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &QuitOnSignals::onSignal);
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    action.sa_flags = SA_RESTART;
    ::sigemptyset(&action.sa_mask);
    for (int s : kSignals) ::sigaction(s, &action, nullptr);
}

QuitOnSignals::~QuitOnSignals() {
    if (notifier_) {
        // The handlers go first, so none can write to a closed descriptor.
        for (int s : kSignals) ::signal(s, SIG_DFL);
        g_pipe = -1;
    }
    for (int fd : pipe_)
        if (fd >= 0) ::close(fd);
}

void QuitOnSignals::onSignal() {
    char drain[16];
    // The pipe doesn't block, so read() fails once it is empty and ends the loop.
    while (::read(pipe_[0], drain, sizeof drain) > 0) {
    }
    Logger("com.morvane.veltrano", "App").notice("asked to stop: quitting");
    QCoreApplication::quit();
}

}  // namespace ptt
