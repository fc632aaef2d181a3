// A process receiving a flood of large texts, killed (SIGKILL) in the
// middle of it: the next start reads a store (and journal) that holds every
// text that came more than a few seconds before the kill. The process is
// tests/History/child; real time, so the margin is generous (the store of
// an earlier build held texts back for more than a minute).
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Stores/RecordFiles.h"
#include "Veltrano/Stores/TextJournal.h"

using namespace ptt;

namespace {

long long monotonicMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

int floodIndex(const TextMessage& t) {
    return std::stoi(t.content().substr(0, t.content().find(' ')));
}

TEST(TextStoreCrash, AProcessKilledMidFloodKeepsAllButItsLastSeconds) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A store full of cut texts from an earlier flood: more than a megabyte,
    // which an earlier build took over a minute to write again.
    std::string large;
    for (int line = 0; large.size() < 65000; ++line) large += "第" + std::to_string(line) + "行：早先的洪水。\n";
    std::vector<TextMessage> earlier;
    for (int i = 0; i < HistoryModel::maxTextMessageCount; ++i)
        earlier.emplace_back("BG9OLD", 1, boundReceivedText(large), 1.0, false, 0);
    const QString data = dir.filePath(QStringLiteral("data"));
    QDir().mkpath(data);
    const QString store = data + QStringLiteral("/text_messages.json");
    {
        QFile file(store);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(encodeTextMessages(earlier));
    }
    ASSERT_GT(QFile(store).size(), 1'000'000);

    QProcess child;
    child.start(QStringLiteral(HISTORY_FLOOD_CHILD), {dir.path(), QStringLiteral("20")});
    ASSERT_TRUE(child.waitForStarted(10000));
    // Texts the child has in its list, and when.
    std::vector<long long> addedAt;
    QByteArray pending;
    const auto readLines = [&] {
        pending += child.readAllStandardOutput();
        for (qsizetype end; (end = pending.indexOf('\n')) >= 0; pending.remove(0, end + 1)) {
            const QList<QByteArray> fields = pending.left(end).split(' ');
            ASSERT_EQ(fields.size(), 2);
            ASSERT_EQ(fields[0].toInt(), static_cast<int>(addedAt.size()));
            addedAt.push_back(fields[1].toLongLong());
        }
    };
    // Killed once it has taken texts for 14 s.
    constexpr long long kFloodMs = 14'000;
    constexpr long long kMarginMs = 10'000;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (addedAt.empty() || addedAt.back() - addedAt.front() < kFloodMs) {
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "the child took " << addedAt.size() << " texts";
        ASSERT_EQ(child.state(), QProcess::Running) << child.readAllStandardError().toStdString();
        child.waitForReadyRead(1000);
        readLines();
    }
    const long long killedAt = monotonicMs();
    ASSERT_EQ(::kill(static_cast<pid_t>(child.processId()), SIGKILL), 0);
    ASSERT_TRUE(child.waitForFinished(30000));
    readLines();

    const LoadedTextStore loaded = loadTextStore(store, 1.7e9, HistoryModel::maxTextMessageCount);
    ASSERT_EQ(loaded.store.outcome, LoadedRecords<TextMessage>::Outcome::loaded);
    EXPECT_TRUE(loaded.store.failures.empty());
    EXPECT_TRUE(loaded.journalFailures.empty()) << "a line cut short by the kill is no failure";
    int due = -1;
    for (size_t i = 0; i < addedAt.size(); ++i)
        if (killedAt - addedAt[i] >= kMarginMs) due = static_cast<int>(i);
    ASSERT_GE(due, 0);
    ASSERT_FALSE(loaded.texts.empty());
    ASSERT_EQ(loaded.texts.front().sender(), "BG1AA") << "none of the flood on disk";
    const int newest = floodIndex(loaded.texts.front());
    EXPECT_GE(newest, due) << addedAt.size() << " texts taken; the last " << addedAt.size() - 1 - static_cast<size_t>(newest)
                           << " lost";
    ASSERT_EQ(loaded.texts.size(), static_cast<size_t>(HistoryModel::maxTextMessageCount));
    for (size_t k = 0; k <= static_cast<size_t>(newest) && k < loaded.texts.size(); ++k)
        EXPECT_EQ(floodIndex(loaded.texts[k]), newest - static_cast<int>(k));
}

}  // namespace
