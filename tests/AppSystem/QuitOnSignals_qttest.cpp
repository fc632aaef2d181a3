// The session's stop signals end the event loop as a quit from the window
// does (so the app's objects are destroyed in order and the stores write
// what they held back), and get their default action back afterwards.
#include <gtest/gtest.h>

#include <signal.h>

#include <QCoreApplication>
#include <QTimer>

#include "Veltrano/System/QuitOnSignals.h"

namespace {

bool hasDefaultAction(int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now.sa_handler == SIG_DFL;
}

TEST(QuitOnSignals, AStopSignalQuitsTheEventLoopAndTheDefaultComesBackAfter) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        {
            ptt::QuitOnSignals quit;
            ASSERT_TRUE(quit.installed());
            // Raised before the loop runs, as a log-out during start-up
            // would: the loop still ends at its first turn.
            ::raise(signal);
            // A loop that does not end within a minute ends with 7.
            QTimer guard;
            guard.setSingleShot(true);
            QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(7); });
            guard.start(60000);
            EXPECT_EQ(QCoreApplication::exec(), 0);
        }
        EXPECT_TRUE(hasDefaultAction(signal));
    }
}

}  // namespace
