/*
 * Runs ProcessActivityHost against real child processes and checks what the program receives and
 * what the host reports back. In most tests a small shell script in a temporary directory takes
 * the widget program's place; several copy their input to a file, which is read back as one JSON
 * object per line. Some tests drive the host through its ActivityHandle, others through
 * GlintcardService on top of it. Process exits and timers arrive through the event loop, so the
 * tests wait with waitUntil() or runTask() before they look at such results.
 */
#include "Veltrano/LiveActivity/ProcessActivityHost.h"

#include "LiveActivity/FakeActivityHost.h"
#include "Veltrano/LiveActivity/GlintcardService.h"
#include "support/qt/TaskRunner.h"

#include <gtest/gtest.h>

#include <QDeadlineTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <signal.h>

#include <functional>

namespace ptt {
namespace {

using ptt::test::runTask;
using test::ManualClock;

// Runs the event loop until `done` holds or a minute passes: the card
// program is a Qt Quick program, which a loaded machine starts (and so
// notices its ending input) many times slower than an idle one.
bool waitUntil(const std::function<bool()>& done) {
    QDeadlineTimer deadline(60000);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        // Reports from the child process and Qt timers are delivered here; without this call the
        // awaited state might never change. The short sleep after it keeps the loop from taking a
        // whole processor.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

// A process that has exited, also one left unreaped (its parent gone).
bool processGone(qint64 pid) {
    // Linux removes this entry once the process is reaped, so failing to open it counts as gone.
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return true;
    const QByteArray text = stat.readAll();
    // The command name stands in parentheses and may itself contain spaces or a closing
    // parenthesis, so the last one is searched for. In "1234 (sh) Z 1" it is at index 8 and the
    // state letter two places on, at 10. Z means exited but not yet reaped. Text without a
    // parenthesis gives false, so a caller that waits tries again.
    const qsizetype close = text.lastIndexOf(')');
    return close >= 0 && text.mid(close + 2, 1) == "Z";
}

QStringList readLines(const QString& path) {
    QFile file(path);
    // A file that doesn't exist yet gives the same empty list as an empty one, so tests that index
    // the lines check their number first.
    if (!file.open(QIODevice::ReadOnly)) return {};
    QStringList lines;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (!line.isEmpty()) lines.append(QString::fromUtf8(line));
    }
    return lines;
}

class ProcessActivityHostTest : public ::testing::Test {
protected:
    // A stand-in widget program: a shell script with the given body.
    QString script(const QString& name, const QString& body) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(("#!/bin/sh\n" + body + "\n").toUtf8());
        // Closing writes out the buffered text and must come before the script is run: Linux
        // refuses to execute a file that is still open for writing.
        file.close();
        file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

    static ActivityContent content(PTTLiveStatus status, std::optional<double> staleDate = std::nullopt) {
        return ActivityContent{ActivityContentState{status, std::nullopt, 0, 1}, staleDate, 0.0};
    }

    static PTTActivityAttributes attributes() {
        return {QStringLiteral("业余无线电"), 12, QStringLiteral("BG5ABC-106")};
    }

    QTemporaryDir dir;
};

TEST_F(ProcessActivityHostTest, WithoutTheProgramActivitiesAreNotEnabled) {
    ManualClock clock;
    // No path, a path that doesn't exist and a directory must all count as no program. The
    // directory is the subtle one: it exists and normally has execute permission, so a check for
    // either alone would accept it.
    for (const QString& program : {QString(), dir.filePath("missing"), dir.path()}) {
        ProcessActivityHost host(program);
        EXPECT_FALSE(host.areActivitiesEnabled()) << program.toStdString();
        EXPECT_THROW(host.request(attributes(), content(PTTLiveStatus::listening)), ActivityRequestError);
        GlintcardService service(host, clock);
        EXPECT_FALSE(service.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 0));
        // After the refused start the service still has to take updates and ends without failing,
        // though it has no activity.
        service.updateListening(0);
        EXPECT_TRUE(runTask(service.endAll()).succeeded());
        EXPECT_FALSE(service.isActive());
    }

    ProcessActivityHost host(script("widget", "cat >/dev/null"));
    EXPECT_TRUE(host.areActivitiesEnabled());
    host.setActivitiesEnabled(false);
    EXPECT_FALSE(host.areActivitiesEnabled());
}

TEST_F(ProcessActivityHostTest, FindsTheProgramNamedByTheEnvironment) {
    const QString program = script("glintcard", "cat >/dev/null");
    qputenv("VELTRANO_GLINTCARD_PROGRAM", program.toLocal8Bit());
    EXPECT_EQ(ProcessActivityHost::findProgram(), program);
    qputenv("VELTRANO_GLINTCARD_PROGRAM", dir.filePath("missing").toLocal8Bit());
    EXPECT_TRUE(ProcessActivityHost::findProgram().isEmpty());
    qunsetenv("VELTRANO_GLINTCARD_PROGRAM");
}

TEST_F(ProcessActivityHostTest, TheSharedControllerRunsTheProgramFoundAtFirstUse) {
    const QString received = dir.filePath("received");
    qputenv("VELTRANO_GLINTCARD_PROGRAM", script("glintcard", "cat > '" + received + "'").toLocal8Bit());
    GlintcardService& service = GlintcardService::shared();
    // The variable is needed only while the first call sets up the service, so it is removed at
    // once and can't reach other tests. This has to be the first use of shared() in the process.
    qunsetenv("VELTRANO_GLINTCARD_PROGRAM");
    EXPECT_EQ(&GlintcardService::shared(), &service);

    ASSERT_TRUE(service.start(QStringLiteral("g"), 1, QStringLiteral("me-1"), 2));
    ASSERT_TRUE(runTask(service.endAll()).succeeded());
    EXPECT_FALSE(service.isActive());
    // Read without a further wait, so the test needs endAll() to complete only after the script
    // has written everything it received.
    const QStringList lines = readLines(received);
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].startsWith(R"({"event":"appActive")"));
    EXPECT_TRUE(lines[1].startsWith(R"({"event":"start")"));
    EXPECT_TRUE(lines[2].startsWith(R"({"event":"end")"));
}

TEST_F(ProcessActivityHostTest, WritesOneLinePerMessageInOrderAndEndsByClosingTheInput) {
    const QString received = dir.filePath("received");
    ProcessActivityHost host(script("widget", "cat > '" + received + "'"));
    const auto activity = host.request(attributes(), content(PTTLiveStatus::listening));
    std::vector<ActivityState> states;
    // Connected after the request, so the list holds later changes and not the state the activity
    // began with.
    QObject::connect(activity.get(), &ActivityHandle::stateChanged, [&](ActivityState s) { states.push_back(s); });
    ASSERT_EQ(host.activities().size(), 1);

    activity->update(content(PTTLiveStatus::transmitting));
    activity->update(content(PTTLiveStatus::receiving));
    const ActivityContent finalContent = content(PTTLiveStatus::listening);
    ASSERT_TRUE(runTask(activity->end(finalContent, DismissalPolicy::immediate)).succeeded());
    // Once ended nothing more is written.
    activity->update(content(PTTLiveStatus::transmitting));

    // The script stops when its input is closed. Waiting for process id 0 makes sure it has
    // written everything before the file is read.
    ASSERT_TRUE(waitUntil([&] { return host.programProcessId() == 0; }));
    const QStringList lines = readLines(received);
    // One appActive, one start, two updates and one end make five; the update sent after the end
    // would be a sixth.
    ASSERT_EQ(lines.size(), 5);
    const auto event = [&](int i) { return QJsonDocument::fromJson(lines[i].toUtf8()).object(); };
    // The program first learns whether the app's window is active.
    EXPECT_EQ(event(0)["event"].toString(), "appActive");
    EXPECT_EQ(event(1)["event"].toString(), "start");
    EXPECT_EQ(event(1)["id"].toString(), activity->id());
    EXPECT_EQ(event(1)["attributes"].toObject()["channelName"].toString(), QStringLiteral("业余无线电"));
    EXPECT_EQ(event(2)["content"].toObject()["state"].toObject()["status"].toString(), "transmitting");
    EXPECT_EQ(event(2)["id"].toString(), activity->id());
    EXPECT_EQ(event(3)["content"].toObject()["state"].toObject()["status"].toString(), "receiving");
    EXPECT_EQ(event(4)["event"].toString(), "end");
    EXPECT_EQ(event(4)["id"].toString(), activity->id());
    EXPECT_EQ(event(4)["dismissalPolicy"].toString(), "immediate");
    EXPECT_EQ(states, std::vector<ActivityState>{ActivityState::ended});
    EXPECT_TRUE(host.activities().isEmpty());
}

TEST_F(ProcessActivityHostTest, ReportsWhatBecomesOfTheProgram) {
    const struct {
        const char* name;
        const char* body;
        // The first script skips the appActive line, cuts the id out of the start line, reports an
        // unknown id before its own and then reads until its input closes. The unknown id must
        // have no effect. The other two exit by themselves, and the exit code, 3 or 0, makes no
        // difference to the state.
        ActivityState expected;
    } cases[] = {
        // The user closed the window.
        {"dismissed",
         "read active; read line; id=$(echo \"$line\" | sed 's/.*\"id\":\"\\([^\"]*\\)\".*/\\1/'); "
         "echo dismissed other; echo \"dismissed $id\"; cat >/dev/null",
         ActivityState::dismissed},
        // The program died on its own.
        {"crashed", "read line; exit 3", ActivityState::ended},
        // Endless output without a line end is not a report.
        {"chatty", "read line; head -c 100000 /dev/zero; exit 0", ActivityState::ended},
    };
    for (const auto& c : cases) {
        ProcessActivityHost host(script(c.name, c.body));
        const auto activity = host.request(attributes(), content(PTTLiveStatus::listening));
        std::vector<ActivityState> states;
        QObject::connect(activity.get(), &ActivityHandle::stateChanged, [&](ActivityState s) { states.push_back(s); });
        // The state can change while the program still runs, so both are awaited. Comparing the
        // whole list afterwards also catches a second report, such as ended following dismissed.
        ASSERT_TRUE(waitUntil([&] { return !states.empty() && host.programProcessId() == 0; })) << c.name;
        EXPECT_EQ(states, std::vector<ActivityState>{c.expected}) << c.name;
        EXPECT_TRUE(host.activities().isEmpty()) << c.name;
    }
}

TEST_F(ProcessActivityHostTest, ARoomSwitchGoesToTheRunningProgramAndTheLastEndClosesIt) {
    const QString received = dir.filePath("received");
    ProcessActivityHost host(script("widget", "cat > '" + received + "'"));
    ManualClock clock;
    GlintcardService service(host, clock);
    host.setAppActive(true);
    ASSERT_TRUE(service.start(QStringLiteral("一组"), 1, QStringLiteral("me-1"), 2));
    const qint64 pid = host.programProcessId();
    ASSERT_NE(pid, 0);
    const QString first = service.currentActivity()->id();

    // The room switch: a new activity, the old one ended from the event loop.
    ASSERT_TRUE(service.start(QStringLiteral("二组"), 2, QStringLiteral("me-1"), 3));
    const QString second = service.currentActivity()->id();
    // For a moment both activities exist. The wait lets the event loop end the first one, so that
    // its end line is written before the appActive change below.
    ASSERT_TRUE(waitUntil([&] { return host.activities().size() == 1; }));
    EXPECT_EQ(host.programProcessId(), pid);
    EXPECT_EQ(host.programStarts(), 1);
    host.setAppActive(false);

    ASSERT_TRUE(runTask(service.end(true)).succeeded());
    ASSERT_TRUE(waitUntil([&] { return processGone(pid); }));
    EXPECT_EQ(host.programProcessId(), 0);
    QStringList events;
    for (const QString& line : readLines(received)) {
        const QJsonObject object = QJsonDocument::fromJson(line.toUtf8()).object();
        const QString id = object["id"].toString();
        // Each line becomes a short text: the event, then 1 or 2 for the activity it belongs to,
        // then yes or no if it carries an active flag. An appActive line with active set to true
        // gives "appActive yes", the second activity's start gives "start 2".
        events.append(object["event"].toString() + (id == first ? " 1" : id == second ? " 2" : "") +
                      (object.contains("active") ? (object["active"].toBool() ? " yes" : " no") : ""));
    }
    EXPECT_EQ(events, (QStringList{"appActive yes", "start 1", "start 2", "end 1", "appActive no", "end 2"}));

    // The next activity starts a program again.
    ASSERT_TRUE(service.start(QStringLiteral("二组"), 2, QStringLiteral("me-1"), 3));
    EXPECT_EQ(host.programStarts(), 2);
    ASSERT_TRUE(runTask(service.endAll()).succeeded());
}

TEST_F(ProcessActivityHostTest, AContentGoesStaleAtItsStaleDateAndANewOneRevivesIt) {
    ProcessActivityHost host(script("widget", "cat >/dev/null"));
    // Stale dates are absolute seconds on this clock, so the first one lies a tenth of a second of
    // real time ahead.
    const ptt::Clock& clock = ptt::SystemClock::instance();
    const auto activity =
        host.request(attributes(), content(PTTLiveStatus::listening, clock.wallSecondsSinceReferenceDate() + 0.1));
    std::vector<ActivityState> states;
    QObject::connect(activity.get(), &ActivityHandle::stateChanged, [&](ActivityState s) { states.push_back(s); });
    ASSERT_TRUE(waitUntil([&] { return !states.empty(); }));
    EXPECT_EQ(activity->activityState(), ActivityState::stale);

    activity->update(content(PTTLiveStatus::receiving, clock.wallSecondsSinceReferenceDate() + 3600));
    // No events are run between the update and this check, so the change back to active has to be
    // signalled inside update() itself.
    EXPECT_EQ(states, (std::vector<ActivityState>{ActivityState::stale, ActivityState::active}));
    ASSERT_TRUE(runTask(activity->end(std::nullopt, DismissalPolicy::immediate)).succeeded());
}

TEST_F(ProcessActivityHostTest, DefaultDismissalKeepsTheProgramForTheLingerTime) {
    ProcessHostTiming timing;
    timing.defaultDismissalLinger = std::chrono::milliseconds(300);
    ProcessActivityHost host(script("widget", "cat >/dev/null"), ptt::SystemClock::instance(), timing);
    const auto activity = host.request(attributes(), content(PTTLiveStatus::listening));
    ASSERT_TRUE(runTask(activity->end(content(PTTLiveStatus::listening), DismissalPolicy::systemDefault)).succeeded());
    EXPECT_EQ(activity->activityState(), ActivityState::ended);
    // For the host the activity is over at once, while its program keeps running until the linger
    // time of 300 ms has passed. A finished end() therefore doesn't mean a finished process.
    EXPECT_TRUE(host.activities().isEmpty());
    EXPECT_NE(host.programProcessId(), 0);  // still shown
    ASSERT_TRUE(waitUntil([&] { return host.programProcessId() == 0; }));
}

#ifdef GLINTCARD_PROGRAM
TEST_F(ProcessActivityHostTest, TheRealProgramShowsTheUpdatesInOrderAndEnds) {
    const QString trace = dir.filePath("trace");
    // Ample time to exit on a loaded machine: a kill would cut the trace.
    ProcessHostTiming timing;
    timing.exitGrace = std::chrono::seconds(30);
    ProcessActivityHost host(QStringLiteral(GLINTCARD_PROGRAM), ptt::SystemClock::instance(), timing);
    // Set before the service starts its first activity, because that start launches the program.
    host.setProgramArguments({QStringLiteral("--trace"), trace});
    ManualClock clock;
    GlintcardService service(host, clock);
    ASSERT_TRUE(service.start(QStringLiteral("业余无线电"), 12, QStringLiteral("BG5ABC-106"), 3));
    const qint64 pid = host.programProcessId();
    ASSERT_NE(pid, 0);

    // A transmission with its talk clock, then a received turn.
    for (int second = 1; second <= 3; ++second) {
        // The clock moves before each update so that it agrees with the second passed in; the
        // trace then shows durations of 1, 2 and 3.
        clock.advance(1.0);
        service.updateTransmitting(second, 3);
    }
    service.updateListening(3);
    service.updateSpeaker(QStringLiteral("BD4XYZ-7"), 3);
    service.updateSpeaker(std::nullopt, 3);
    test::drainEvents();  // the updates reach the program
    // A room switch: the same program shows the new group.
    ASSERT_TRUE(service.start(QStringLiteral("二组"), 13, QStringLiteral("BG5ABC-106"), 2));
    ASSERT_TRUE(waitUntil([&] { return host.activities().size() == 1; }));
    EXPECT_EQ(host.programProcessId(), pid);
    ASSERT_TRUE(runTask(service.end(true)).succeeded());
    ASSERT_TRUE(waitUntil([&] { return processGone(pid); }));

    QStringList shown;
    for (const QString& line : readLines(trace)) {
        const QJsonObject entry = QJsonDocument::fromJson(line.toUtf8()).object();
        const QJsonObject state = entry["state"].toObject();
        if (entry["event"].toString() == "appActive") continue;
        // The speaker follows a space even when there is none, so a listening update ends in a
        // blank: "update listening 0 ". A hidden card adds its word after that, which gives the
        // two spaces in "end listening 0  hidden".
        shown.append(entry["event"].toString() + " " + state["status"].toString() + " " +
                     QString::number(state["speakingDuration"].toInteger()) + " " + state["speaker"].toString() +
                     (entry["visible"].toBool() ? "" : " hidden"));
    }
    // The old group's end after the switch changes nothing shown.
    EXPECT_EQ(shown.join(" | ").toStdString(),
              QStringList({"start listening 0 ", "update transmitting 1 ", "update transmitting 2 ",
                           "update transmitting 3 ", "update listening 0 ", "update receiving 0 BD4XYZ-7",
                           "update listening 0 ", "start listening 0 ", "end listening 0  hidden"})
                  .join(" | ")
                  .toStdString());
}
#endif

#if defined(GLINTCARD_PROGRAM) && defined(LIVEACTIVITY_PROBE)
TEST_F(ProcessActivityHostTest, KillingTheAppClosesTheProgram) {
    QProcess app;
    app.start(QStringLiteral(LIVEACTIVITY_PROBE), {QStringLiteral(GLINTCARD_PROGRAM)});
    ASSERT_TRUE(app.waitForStarted(5000));
    // Ends the wait early if the probe quits without printing. The line is then empty, reads as 0
    // and fails the check for a positive id.
    ASSERT_TRUE(waitUntil([&] { return app.canReadLine() || app.state() == QProcess::NotRunning; }));
    const qint64 pid = app.readLine().trimmed().toLongLong();
    ASSERT_GT(pid, 0);
    // The program has to be alive before the kill, or its absence afterwards would prove nothing.
    ASSERT_FALSE(processGone(pid));

    ::kill(static_cast<pid_t>(app.processId()), SIGKILL);
    // SIGKILL can't be caught, so the app runs no clean-up. The kernel closes the app's end of the
    // pipe, and the program has to exit without being told to.
    ASSERT_TRUE(app.waitForFinished(5000));
    EXPECT_TRUE(waitUntil([&] { return processGone(pid); }));
}
#endif

}  // namespace
}  // namespace ptt
