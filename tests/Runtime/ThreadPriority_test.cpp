// The registry of the audio threads' scheduling: threads noted before a way
// to raise them is installed are raised at the install, later ones at once,
// each outcome is logged once, and the summary tells what each role got.

#include <gtest/gtest.h>

#include <sched.h>
#include <sys/resource.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/ThreadPriority.h"

using namespace ptt;

namespace {

// Grants each role what the test says and records every call.
class ScriptedPriority final : public ThreadPriority {
public:
    std::map<ThreadRole, ThreadPriorityOutcome> answers{
        {ThreadRole::audioIo, {ThreadPriorityGrant::realtime, "scripted real time"}},
        {ThreadRole::audioWork, {ThreadPriorityGrant::raisedNice, "scripted nice"}}};

    ThreadPriorityOutcome raise(pid_t tid, ThreadRole role) override {
        std::lock_guard lock(mutex);
        calls.emplace_back(tid, role);
        return answers.at(role);
    }

    std::mutex mutex;
    std::vector<std::pair<pid_t, ThreadRole>> calls;
};

// Runs `body` on a new thread and answers its id.
template <typename F>
pid_t onThread(F body) {
    pid_t tid = 0;
    std::thread([&] {
        tid = currentThreadId();
        body();
    }).join();
    return tid;
}

TEST(ThreadPriorityRegistry, ThreadsNotedBeforeTheInstallAreRaisedByItAndLaterOnesAtOnce) {
    ThreadPriorityRegistry registry;
    auto way = std::make_shared<ScriptedPriority>();
    ThreadPriorityOutcome early;
    const pid_t first = onThread([&] { early = registry.noteCurrentThread(ThreadRole::audioWork); });
    EXPECT_EQ(early.grant, ThreadPriorityGrant::normal);
    EXPECT_EQ(registry.summary().waiting, 1);

    registry.install(way);
    ASSERT_EQ(way->calls.size(), 1u);
    EXPECT_EQ(way->calls[0], std::make_pair(first, ThreadRole::audioWork));

    ThreadPriorityOutcome late;
    const pid_t second = onThread([&] { late = registry.noteCurrentThread(ThreadRole::audioIo); });
    EXPECT_EQ(late.grant, ThreadPriorityGrant::realtime);
    ASSERT_EQ(way->calls.size(), 2u);
    EXPECT_EQ(way->calls[1], std::make_pair(second, ThreadRole::audioIo));

    // Installing again raises nobody twice.
    registry.install(way);
    EXPECT_EQ(way->calls.size(), 2u);

    const auto summary = registry.summary();
    EXPECT_EQ(summary.realtime, 1);
    EXPECT_EQ(summary.raisedNice, 1);
    EXPECT_EQ(summary.waiting, 0);
    EXPECT_NE(summary.text.find("audio I/O: 1 real-time (scripted real time)"), std::string::npos) << summary.text;
    EXPECT_NE(summary.text.find("audio work: 1 raised nice level (scripted nice)"), std::string::npos)
        << summary.text;

    // An ended thread is forgotten: a later install does not raise its id.
    registry.forgetThread(first);
    registry.forgetThread(second);
    EXPECT_EQ(registry.summary().realtime + registry.summary().raisedNice, 0);
}

// Eight pool threads refused alike say so in one line, which tells that
// they run normally; a different outcome gets a line of its own.
TEST(ThreadPriorityRegistry, EachOutcomeIsLoggedOnce) {
    ScopedLogCapture capture;
    ThreadPriorityRegistry registry;
    auto way = std::make_shared<ScriptedPriority>();
    way->answers[ThreadRole::audioWork] = {ThreadPriorityGrant::normal, "nice -11: Permission denied"};
    registry.install(way);
    for (int i = 0; i < 8; ++i) onThread([&] { registry.noteCurrentThread(ThreadRole::audioWork); });
    onThread([&] { registry.noteCurrentThread(ThreadRole::audioIo); });
    onThread([&] { registry.noteCurrentThread(ThreadRole::audioIo); });

    std::vector<std::string> lines;
    for (const LogEntry& e : capture->entries())
        if (e.category == "ThreadPriority") lines.push_back(e.message);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "audio work threads: normal (nice -11: Permission denied); they run at normal priority");
    EXPECT_EQ(lines[1], "audio I/O threads: real-time (scripted real time)");
    EXPECT_EQ(registry.summary().normal, 8);
}

// The fallback asks the kernel itself: where the process may lower nice
// values the thread gets its level, elsewhere the answer says why not.
TEST(NiceThreadPriority, GrantsTheRolesLevelWhereTheProcessMay) {
    for (ThreadRole role : {ThreadRole::audioIo, ThreadRole::audioWork}) {
        const int wanted = role == ThreadRole::audioIo ? NiceThreadPriority::ioNice : NiceThreadPriority::workNice;
        ThreadPriorityOutcome outcome;
        int niceAfter = 0;
        bool permitted = false;
        onThread([&] {
            const pid_t self = currentThreadId();
            // Whether this process may: try directly on this thread first.
            permitted = ::setpriority(PRIO_PROCESS, static_cast<id_t>(self), wanted) == 0;
            if (permitted) (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(self), 0);
            outcome = NiceThreadPriority().raise(self, role);
            errno = 0;
            niceAfter = ::getpriority(PRIO_PROCESS, static_cast<id_t>(self));
        });
        if (permitted) {
            EXPECT_EQ(outcome.grant, ThreadPriorityGrant::raisedNice) << outcome.detail;
            EXPECT_EQ(niceAfter, wanted);
            EXPECT_EQ(outcome.detail, "nice " + std::to_string(wanted));
        } else {
            EXPECT_EQ(outcome.grant, ThreadPriorityGrant::normal);
            EXPECT_EQ(outcome.detail.rfind("nice " + std::to_string(wanted) + ": ", 0), 0u) << outcome.detail;
        }
    }
}

// Without a broker, an I/O thread gets SCHED_RR where the process may set
// it, with the process's real-time CPU time bounded first; a work thread
// never gets real time. Where the kernel refuses, the nice level answers.
TEST(DirectThreadPriority, RealTimeForIoThreadsWhereTheProcessMayBoundedAndNiceOtherwise) {
    for (ThreadRole role : {ThreadRole::audioIo, ThreadRole::audioWork}) {
        SCOPED_TRACE(toString(role));
        ThreadPriorityOutcome outcome;
        int policy = -1;
        bool mayRealtime = false;
        onThread([&] {
            const pid_t self = currentThreadId();
            sched_param param{};
            param.sched_priority = DirectThreadPriority::ioPriority;
            mayRealtime = ::sched_setscheduler(self, SCHED_RR, &param) == 0;
            param.sched_priority = 0;
            if (mayRealtime) (void)::sched_setscheduler(self, SCHED_OTHER, &param);
            outcome = DirectThreadPriority().raise(self, role);
            policy = ::sched_getscheduler(self) & ~SCHED_RESET_ON_FORK;
        });
        if (role == ThreadRole::audioIo && mayRealtime) {
            EXPECT_EQ(outcome.grant, ThreadPriorityGrant::realtime) << outcome.detail;
            EXPECT_EQ(policy, SCHED_RR);
            rlimit bound{};
            ASSERT_EQ(::getrlimit(RLIMIT_RTTIME, &bound), 0);
            EXPECT_LE(bound.rlim_max, static_cast<rlim_t>(DirectThreadPriority::rtTimeBoundUs));
        } else {
            EXPECT_NE(outcome.grant, ThreadPriorityGrant::realtime) << outcome.detail;
            EXPECT_EQ(policy, SCHED_OTHER);
        }
    }
}

}  // namespace
