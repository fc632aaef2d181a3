/*
 * Starts the running test program again with a filter that selects the current test alone, then
 * turns what that child printed and returned into a failure, a skip or a pass of the parent's
 * test. The function runs on both sides: an environment variable holding the test's full name
 * tells the child what it is, and it returns at once. The parent blocks until the child ends, then
 * looks at its exit status, its exit code and GoogleTest's result lines, in that order.
 */
#include "support/qt/OwnProcess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <sys/prctl.h>

#include <csignal>
#include <iostream>

namespace ptt::test {

namespace {
constexpr const char* kMarker = "VELTRANO_TEST_OWN_PROCESS";
}

OwnProcessOutcome runInAProcessOfItsOwn() {
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    const QString name = QString::fromUtf8(info->test_suite_name()) + u'.' + QString::fromUtf8(info->name());
    OwnProcessOutcome outcome;
    // Without this return the child would start a child of its own, and so on without end.
    if (qEnvironmentVariable(kMarker) == name) {
        outcome.inOwnProcess = true;
        return outcome;
    }

    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QString::fromLatin1(kMarker), name);
    child.setProcessEnvironment(environment);
    child.setProgram(QCoreApplication::applicationFilePath());
    // Colour codes would separate the result tag from the test name and break the searches below.
    child.setArguments({QStringLiteral("--gtest_filter=") + name, QStringLiteral("--gtest_color=no")});
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // A parent ended by a time limit takes its child with it.
    child.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
    child.start();
    if (!child.waitForStarted(30'000)) {
        ADD_FAILURE() << "the test's own process did not start: " << child.errorString().toStdString();
        return outcome;
    }
    // The test's own limits (and ctest's) bound the wait.
    child.waitForFinished(-1);
    const std::string output = child.readAllStandardOutput().toStdString();
    std::cout << output << std::flush;

    if (child.exitStatus() != QProcess::NormalExit) {
        ADD_FAILURE() << "the test's own process ended abnormally (" << child.errorString().toStdString() << ")";
    } else if (child.exitCode() != 0) {
        ADD_FAILURE() << "the test failed in its own process (its output above)";
    } else if (output.find("[  SKIPPED ] " + name.toStdString()) != std::string::npos) {
        // A skipped test also exits with code 0, so only the printed line tells it from a pass.
        outcome.skipped = true;
        // GoogleTest prints "<file>:<line>: Skipped" and the reason on the
        // lines after it.
        const std::string mark = ": Skipped\n";
        const size_t at = output.find(mark);
        const size_t from = at == std::string::npos ? output.size() : at + mark.size();
        // The reason ends before the next line that opens with "[": ": Skipped\nno bus\n[  SKIPPED
        // ]" gives "no bus". With no such line, substr takes the rest.
        outcome.skipReason = "in its own process: " + output.substr(from, output.find("\n[", from) - from);
    } else if (output.find("[       OK ] " + name.toStdString()) == std::string::npos) {
        ADD_FAILURE() << "the test's own process ran no such test (its output above)";
    }
    return outcome;
}

}  // namespace ptt::test
