// The audio threads' scheduling through RealtimeKit: a stand-in service on a
// private bus answers as the real one does (its limits as properties, the
// two calls by thread id), granting or refusing.

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Runtime/ThreadPriority.h"
#include "Veltrano/System/RealtimeKitThreadPriority.h"

namespace ptt {
namespace {

// A bus of the test's own: a dbus-daemon with no service activation.
class PrivateBus {
public:
    // A step that fails returns early and leaves address_ empty. SetUp takes an empty address as
    // no bus and skips the test instead of failing it.
    PrivateBus() {
        const QString daemon = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        if (daemon.isEmpty() || !dir_.isValid()) return;
        QFile config(dir_.path() + QStringLiteral("/bus.conf"));
        if (!config.open(QIODevice::WriteOnly)) return;
        // The policy has to open the bus up: by default a daemon refuses to let clients own names
        // or send method calls, so the fake service could neither take its name nor be called. The
        // socket lies in dir_, apart from the machine's own buses.
        config.write(QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                                    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                                    "<busconfig><type>session</type><listen>unix:path=%1/bus</listen>"
                                    "<auth>EXTERNAL</auth><policy context=\"default\">"
                                    "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
                                    "<allow own=\"*\"/></policy></busconfig>\n")
                         .arg(dir_.path())
                         .toUtf8());
        config.close();
        process_.setProgram(daemon);
        // With --nofork the daemon stays the direct child of process_, so the destructor can end
        // it. --print-address=1 makes it write its address to standard output, where the
        // constructor reads it.
        process_.setArguments({QStringLiteral("--config-file=") + config.fileName(), QStringLiteral("--nofork"),
                               QStringLiteral("--print-address=1")});
        process_.setStandardErrorFile(QProcess::nullDevice());
        process_.start();
        if (!process_.waitForStarted(10'000)) return;
        // The address line is printed once the daemon listens, so waiting for it also waits for a
        // usable bus. The wait goes in slices of 100 ms for up to ten seconds; with no output by
        // then, address_ stays empty.
        QElapsedTimer waited;
        waited.start();
        while (!process_.canReadLine() && waited.elapsed() < 10'000) process_.waitForReadyRead(100);
        address_ = QString::fromUtf8(process_.readLine()).trimmed();
    }
    // Asks the daemon to end and kills it if it has not done so within five seconds, so no bus
    // outlives its test.
    ~PrivateBus() {
        if (process_.state() != QProcess::NotRunning) {
            process_.terminate();
            if (!process_.waitForFinished(5'000)) process_.kill();
        }
    }
    const QString& address() const { return address_; }
    // A socket path in the same directory on which nothing listens, so a connection to it fails.
    QString deadAddress() const { return QStringLiteral("unix:path=%1/no-bus").arg(dir_.path()); }

private:
    // Declared before process_ and therefore destroyed after it: the directory with the socket and
    // the configuration stays until the daemon is gone.
    QTemporaryDir dir_;
    QProcess process_;
    QString address_;
};

// One recorded request. level takes the second argument of either call, a real-time priority or a
// nice level; the latter is negative here, hence the signed type.
struct Call {
    std::string method;
    quint64 tid = 0;
    qint64 level = 0;
};

// Answers as the system's service does; `refuse` names the calls it refuses.
class FakeRealtimeKit final : public QDBusVirtualObject {
public:
    // A test sets these before it starts a raise. They carry no lock, unlike calls_.
    int maxRealtimePriority = 20;
    int minNiceLevel = -15;
    qlonglong rtTimeUSecMax = 200'000;
    std::vector<std::string> refuse;

    // Returns a copy taken under the lock, so a test can walk the list without holding it.
    std::vector<Call> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }

    QString introspect(const QString&) const override { return {}; }

    // Matches on member name and argument count, not on the interface. True tells Qt that the
    // message has been answered here, false that it has not been handled.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        const QString member = message.member();
        const QList<QVariant> args = message.arguments();
        if (member == QStringLiteral("Get") && args.size() == 2) {
            // Get of the standard properties interface carries the interface name first and the
            // property name second.
            const QString name = args[1].toString();
            QVariant value;
            if (name == QStringLiteral("MaxRealtimePriority")) value = maxRealtimePriority;
            if (name == QStringLiteral("MinNiceLevel")) value = minNiceLevel;
            if (name == QStringLiteral("RTTimeUSecMax")) value = rtTimeUSecMax;
            // The standard Get returns a D-Bus variant, so the value is wrapped; sent bare, the
            // reply would have the signature of an integer.
            connection.send(message.createReply(QVariant::fromValue(QDBusVariant(value))));
            return true;
        }
        if ((member == QStringLiteral("MakeThreadRealtime") || member == QStringLiteral("MakeThreadHighPriority")) &&
            args.size() == 2) {
            {
                // Recorded before the refusal is decided, so refused calls are listed too. The
                // table below counts on this: with real time refused it expects both the real-time
                // call and the nice call after it.
                std::lock_guard lock(mutex_);
                calls_.push_back({member.toStdString(), args[0].toULongLong(), args[1].toLongLong()});
            }
            if (std::find(refuse.begin(), refuse.end(), member.toStdString()) != refuse.end())
                connection.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.AccessDenied"),
                                                         QStringLiteral("Operation not permitted")));
            else
                connection.send(message.createReply());
            return true;
        }
        return false;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Call> calls_;
};

// Records what it was asked and grants a nice level.
class RecordingFallback final : public ThreadPriority {
public:
    // Atomic because raise() runs on the caller's thread while the test reads the count on its
    // own.
    std::atomic<int> asked{0};
    ThreadPriorityOutcome raise(pid_t, ThreadRole) override {
        asked += 1;
        // The grant is the same as for a nice level from the service, so the grant alone does not
        // tell the two apart; the tests go by asked and by the detail text.
        return {ThreadPriorityGrant::raisedNice, "fallback"};
    }
};

// raise() on a thread of its own, as the audio threads call it, while this
// thread serves the bus.
ThreadPriorityOutcome raiseFromThread(ThreadPriority& way, pid_t tid, ThreadRole role) {
    // Written by the caller's thread and read after the join, so it needs no lock.
    ThreadPriorityOutcome outcome;
    std::atomic<bool> done{false};
    // raise() waits for the service's replies, and the fake service answers through this thread's
    // event loop. Called directly from here, it would block the very loop it waits for.
    std::thread caller([&] {
        outcome = way.raise(tid, role);
        done = true;
    });
    QElapsedTimer waited;
    waited.start();
    // The limit ends the pumping, not the call: the join still waits until raise() has returned.
    while (!done && waited.elapsed() < 10'000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QThread::msleep(1);
    }
    caller.join();
    return outcome;
}

// Service and client are separate connections to the private bus, so a request really crosses the
// daemon. bus_ is declared first and so is destroyed last, after the connections.
class RealtimeKitThreadPriorityTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus_.address().isEmpty()) GTEST_SKIP() << "no dbus-daemon for a private bus";
        // Qt keeps connections by name for the whole process and hands back an existing one for a
        // name it knows. The counter gives each test new names, such as rtkit-client-1 and then
        // rtkit-client-2, so none gets a connection to an earlier test's bus.
        static int count = 0;
        const QString n = QString::number(++count);
        service_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("rtkit-service-") + n);
        client_ = QDBusConnection::connectToBus(bus_.address(), QStringLiteral("rtkit-client-") + n);
        ASSERT_TRUE(service_.isConnected() && client_.isConnected());
    }

    void TearDown() override {
        // libdbus aborts on a private connection dropped unclosed.
        for (const QString& name : {service_.name(), client_.name(), QStringLiteral("rtkit-none")})
            if (!name.isEmpty()) QDBusConnection::disconnectFromBus(name);
    }

    void offerService() {
        // The object is registered before the name is taken, so a client that sees the name also
        // finds the object behind it.
        ASSERT_TRUE(service_.registerVirtualObject(QString::fromLatin1(RealtimeKitThreadPriority::objectPath), &fake_));
        ASSERT_TRUE(service_.registerService(QString::fromLatin1(RealtimeKitThreadPriority::serviceName)));
    }

    // Each call builds a new instance, so nothing an earlier one learnt about the service is
    // carried over.
    std::unique_ptr<RealtimeKitThreadPriority> way(int timeoutMs = 2000) {
        return std::make_unique<RealtimeKitThreadPriority>(client_, fallback_, timeoutMs);
    }

    PrivateBus bus_;
    // Invalid connections with empty names until SetUp has run. TearDown also runs after a skip
    // and passes over the empty names.
    QDBusConnection service_{QString()};
    QDBusConnection client_{QString()};
    FakeRealtimeKit fake_;
    // Shared with the object under test, so the test can still read the count after handing the
    // fallback over.
    std::shared_ptr<RecordingFallback> fallback_ = std::make_shared<RecordingFallback>();
};

// What each role gets from a service with the given limits and refusals:
// the call it makes, the level asked for and the grant.
TEST_F(RealtimeKitThreadPriorityTest, EachRoleAsksForItsLevelWithinTheServicesLimits) {
    struct Case {
        const char* name;
        ThreadRole role;
        int maxPriority;
        int minNice;
        std::vector<std::string> refuse;
        std::vector<std::pair<std::string, qint64>> expectedCalls;
        ThreadPriorityGrant grant;
    };
    // Our own levels are 4 and -11, held within the service's limits. For real time the smaller
    // counts: 4 of 20 stays 4, a maximum of 2 gives 2, and 0 means no real-time call at all. For
    // nice the greater counts: -11 with a minimum of -15 stays -11, with a minimum of -5 it
    // becomes -5.
    const std::vector<Case> cases{
        {"I/O thread, real time granted", ThreadRole::audioIo, 20, -15, {}, {{"MakeThreadRealtime", 4}},
         ThreadPriorityGrant::realtime},
        {"I/O thread, service's maximum below ours", ThreadRole::audioIo, 2, -15, {}, {{"MakeThreadRealtime", 2}},
         ThreadPriorityGrant::realtime},
        {"I/O thread, real time refused: nice", ThreadRole::audioIo, 20, -15, {"MakeThreadRealtime"},
         {{"MakeThreadRealtime", 4}, {"MakeThreadHighPriority", -11}}, ThreadPriorityGrant::raisedNice},
        {"I/O thread, no real time offered: nice within the minimum", ThreadRole::audioIo, 0, -5, {},
         {{"MakeThreadHighPriority", -5}}, ThreadPriorityGrant::raisedNice},
        {"work thread: never real time", ThreadRole::audioWork, 20, -15, {}, {{"MakeThreadHighPriority", -11}},
         ThreadPriorityGrant::raisedNice},
        {"work thread, both refused: the fallback", ThreadRole::audioWork, 20, -15,
         {"MakeThreadRealtime", "MakeThreadHighPriority"}, {{"MakeThreadHighPriority", -11}},
         ThreadPriorityGrant::raisedNice},
    };
    offerService();
    int fallbacks = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fake_.maxRealtimePriority = c.maxPriority;
        fake_.minNiceLevel = c.minNice;
        fake_.refuse = c.refuse;
        // The fake's list grows over the whole table, so a row compares just the calls added since
        // this point.
        const size_t before = fake_.calls().size();
        const pid_t tid = currentThreadId();
        const ThreadPriorityOutcome outcome = raiseFromThread(*way(), tid, c.role);
        EXPECT_EQ(outcome.grant, c.grant) << outcome.detail;
        const std::vector<Call> calls = fake_.calls();
        // An ASSERT, because the loop below indexes by the expected length and would run past the
        // end of a shorter list.
        ASSERT_EQ(calls.size() - before, c.expectedCalls.size()) << outcome.detail;
        for (size_t i = 0; i < c.expectedCalls.size(); ++i) {
            EXPECT_EQ(calls[before + i].method, c.expectedCalls[i].first);
            EXPECT_EQ(calls[before + i].level, c.expectedCalls[i].second);
            EXPECT_EQ(calls[before + i].tid, static_cast<quint64>(tid));
        }
        // Two refusals mark the row where the service grants nothing. asked is not reset between
        // rows, so comparing it with the running count also shows that the other rows left the
        // fallback alone.
        const bool fellBack = c.refuse.size() == 2;
        if (fellBack) ++fallbacks;
        EXPECT_EQ(fallback_->asked.load(), fallbacks);
        if (fellBack) {
            EXPECT_NE(outcome.detail.find("RealtimeKit: "), std::string::npos) << outcome.detail;
        }
    }
}

// Real time is asked for only once the process's threads are bound in the
// CPU time they may take without blocking: the service's own bound.
TEST_F(RealtimeKitThreadPriorityTest, RealTimeComesWithTheServicesCpuTimeBound) {
    // The limit belongs to the whole process, not to one thread, so it is saved here and put back
    // at the end.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &saved), 0);
    offerService();
    // Lower than the fake's default of 200'000, so the checks below fail if the bound were a fixed
    // 200'000 instead of the service's answer. Both sides count in microseconds.
    fake_.rtTimeUSecMax = 150'000;
    const ThreadPriorityOutcome outcome = raiseFromThread(*way(), currentThreadId(), ThreadRole::audioIo);
    EXPECT_EQ(outcome.grant, ThreadPriorityGrant::realtime) << outcome.detail;
    rlimit now{};
    ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &now), 0);
    EXPECT_NE(now.rlim_max, RLIM_INFINITY);
    EXPECT_LE(now.rlim_max, rlim_t{150'000});
    // The kernel sends SIGXCPU at the soft limit and kills the process at the hard one, so a soft
    // limit at or below the hard one keeps the warning first.
    EXPECT_LE(now.rlim_cur, now.rlim_max);
    // Raising the hard limit back needs a privilege the test may lack.
    (void)::setrlimit(RLIMIT_RTTIME, &saved);
}

// Without the service (not on the bus, or no bus at all) every thread gets
// the fallback's answer, with the reason, and the bus is not asked again.
TEST_F(RealtimeKitThreadPriorityTest, WithoutTheServiceTheFallbackAnswers) {
    // One instance for all the raises up to the late offer, since what is tested is what it
    // remembers.
    auto missing = way(500);
    for (ThreadRole role : {ThreadRole::audioIo, ThreadRole::audioWork, ThreadRole::audioIo}) {
        const ThreadPriorityOutcome outcome = raiseFromThread(*missing, currentThreadId(), role);
        EXPECT_EQ(outcome.grant, ThreadPriorityGrant::raisedNice);
        // rfind from position 0 can match just at the start, so this checks that the detail begins
        // with the reason.
        EXPECT_EQ(outcome.detail.rfind("RealtimeKit: ", 0), 0u) << outcome.detail;
    }
    EXPECT_EQ(fallback_->asked.load(), 3);
    // Offered now, it is not looked for again.
    offerService();
    raiseFromThread(*missing, currentThreadId(), ThreadRole::audioIo);
    // The fake is on the bus by now and would have recorded a request, so an empty list shows that
    // none was sent.
    EXPECT_TRUE(fake_.calls().empty());

    RealtimeKitThreadPriority noBus(QDBusConnection::connectToBus(bus_.deadAddress(), QStringLiteral("rtkit-none")),
                                    fallback_);
    // Called directly, without a second thread: with no bus there is no service for this thread to
    // serve.
    const ThreadPriorityOutcome outcome = noBus.raise(currentThreadId(), ThreadRole::audioIo);
    EXPECT_EQ(outcome.grant, ThreadPriorityGrant::raisedNice);
    EXPECT_NE(outcome.detail.find("no system bus"), std::string::npos) << outcome.detail;
}

}  // namespace
}  // namespace ptt
