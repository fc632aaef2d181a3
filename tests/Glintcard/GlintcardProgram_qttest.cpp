// The widget program itself: what it describes, renders and how it ends.

#include "Glintcard/GlintcardLiveActivity.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#ifdef GLINTCARD_PROGRAM

namespace glintcard {
namespace {

// What one run left behind. An exit code of -1 stands for a run that did not end normally, so a
// crash can't be taken for a success or an expected refusal.
struct ProgramRun {
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
};

// Writes the whole input, closes the channel and waits, so it suits only runs that stop when their
// input does. A failed start or a timeout is recorded as a test failure, yet the function still
// returns what it has.
ProgramRun runProgram(const QStringList& arguments, const QByteArray& input) {
    QProcess process;
    process.start(QStringLiteral(GLINTCARD_PROGRAM), arguments);
    EXPECT_TRUE(process.waitForStarted(5000));
    process.write(input);
    process.closeWriteChannel();
    EXPECT_TRUE(process.waitForFinished(60000));
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAllStandardOutput(),
            process.readAllStandardError()};
}

// One activity line, closed by the newline that separates it from what a test appends. The stale
// date is written as an explicit null.
QByteArray startLine(const ContentState& state) {
    const PTTActivityAttributes attributes{QStringLiteral("业余无线电测试频道"), 12, QStringLiteral("BG5ABC-106")};
    const QJsonObject line{{"event", "start"},
                           {"id", "A"},
                           {"attributes", attributes.toJson()},
                           {"content", QJsonObject{{"state", state.toJson()}, {"staleDate", QJsonValue()}}}};
    return QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
}

// One state per status. The 75 seconds lie past the minute, where the compact form reads "1:15"
// and no longer counts plain seconds.
const ContentState kStates[] = {
    {PTTLiveStatus::listening, std::nullopt, 0, 0},
    {PTTLiveStatus::receiving, QStringLiteral("BD4XYZ-7"), 0, 3},
    {PTTLiveStatus::transmitting, std::nullopt, 75, 3},
};

TEST(GlintcardProgram, DescribesTheLastStateOnItsInput) {
    for (const ContentState& state : kStates) {
        // A start and a later update: the update is what shows.
        ContentState first = state;
        // No entry of kStates has a count of 99, so for the receiving state a start that stayed in
        // place would show 99 where 3 is expected.
        first.onlineCount = 99;
        const QByteArray update =
            QJsonDocument(QJsonObject{{"event", "update"}, {"content", QJsonObject{{"state", state.toJson()}}}})
                .toJson(QJsonDocument::Compact);
        const ProgramRun run = runProgram({"--describe"}, startLine(first) + update + '\n');
        ASSERT_EQ(run.exitCode, 0) << run.err.toStdString();
        // Must equal the attributes in startLine(): the expected tree is built in this process
        // from these, the program's from the line.
        const PTTActivityAttributes attributes{QStringLiteral("业余无线电测试频道"), 12, QStringLiteral("BG5ABC-106")};
        EXPECT_EQ(QJsonDocument::fromJson(run.out).object(), describe(attributes, state))
            << rawValue(state.status).toStdString();
    }
}

TEST(GlintcardProgram, RefusesBadInputWithAReason) {
    // Faults in the input end with exit code 1, faults in the arguments with 2. The reason is
    // looked for within the error output, not compared whole.
    const struct {
        QStringList arguments;
        QByteArray input;
        int exitCode;
        const char* reason;
    } cases[] = {
        {{"--describe"},
         R"({"event":"start","id":"A","attributes":{"channelName":"g","channelId":1,"myCallSign":"m"},"content":{"state":{"status":"Listening","speakingDuration":0,"onlineCount":0}}})",
         1,
         "bad activity line"},
        {{"--describe"}, "", 1, "no activity"},
        {{"--render", "widget", "--out", "/dev/null"}, startLine(kStates[0]), 2, "unknown presentation"},
        {{"--render", "lockScreen"}, startLine(kStates[0]), 2, "--out"},
    };
    for (const auto& c : cases) {
        const ProgramRun run = runProgram(c.arguments, c.input);
        EXPECT_EQ(run.exitCode, c.exitCode) << c.reason;
        EXPECT_TRUE(run.err.contains(c.reason)) << run.err.toStdString();
    }
}

TEST(GlintcardProgram, RendersEveryPresentationForEveryStatus) {
    QTemporaryDir dir;
    for (const ContentState& state : kStates) {
        for (const char* presentation : kPresentations) {
            // Status and presentation both go into the name, so no picture can be taken for that
            // of an earlier run.
            const QString out = dir.filePath(QStringLiteral("%1-%2.png").arg(rawValue(state.status), presentation));
            const ProgramRun run = runProgram({"--render", presentation, "--out", out}, startLine(state));
            ASSERT_EQ(run.exitCode, 0) << presentation << ": " << run.err.toStdString();
            const QImage image(out);
            ASSERT_FALSE(image.isNull()) << presentation;
            // Twice the points, with the window's margin.
            EXPECT_GE(image.width(), 2 * 36) << presentation;
            EXPECT_GE(image.height(), 2 * 36) << presentation;
        }
    }
}

TEST(GlintcardProgram, ExitsWhenItsInputCloses) {
    QProcess process;
    process.start(QStringLiteral(GLINTCARD_PROGRAM), {});
    ASSERT_TRUE(process.waitForStarted(5000));
    process.write(startLine(kStates[1]));
    // With --describe a bad line ends the program with code 1; run without arguments, it must only
    // report the line and still exit normally.
    process.write("this line is not JSON\n");
    process.closeWriteChannel();
    // A loaded machine starts a Qt Quick program many times slower.
    ASSERT_TRUE(process.waitForFinished(60000));
    EXPECT_EQ(process.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(process.exitCode(), 0);
    EXPECT_TRUE(process.readAllStandardError().contains("ignored a bad activity line"));
    EXPECT_TRUE(process.readAllStandardOutput().isEmpty());  // no dismissal
}

}  // namespace
}  // namespace glintcard

#endif
