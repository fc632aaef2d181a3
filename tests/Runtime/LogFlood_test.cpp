// The flood guard in front of the log: repeated lines are summarised, every
// other line passes unchanged.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"

using namespace ptt;

namespace {

class LogFloodTest : public ::testing::Test {
protected:
    SimulatedRuntime rt;
    std::shared_ptr<CapturingLogSink> out = std::make_shared<CapturingLogSink>();
    FloodGuardLogSink guard{out, rt.clock(), FloodGuardLogSink::Options{}};

    void line(const std::string& text, LogLevel level = LogLevel::notice, const std::string& category = "PTTService") {
        guard.write(LogEntry{"com.morvane.veltrano.native", category, level, text, 0, {}});
    }
};

TEST_F(LogFloodTest, AFewRepeatsASecondPassUnchanged) {
    for (int second = 0; second < 5; ++second) {
        for (int i = 0; i < 3; ++i) line("[JitterBuffer] ⏰ 降级检查定时器已启动");
        rt.advance(1s);
    }
    guard.flush();
    EXPECT_EQ(out->messages(), std::vector<std::string>(15, "[JitterBuffer] ⏰ 降级检查定时器已启动"));
}

// A line repeated 1000 times a second for 10 s: its first three, then one
// summary a second. Lines of other texts, levels or categories in between
// are not held back.
TEST_F(LogFloodTest, AFloodIsSummarisedOnceASecondAndOtherLinesPass) {
    const std::string flood = "[Codec] 编码切换: g711 → opus";
    for (int ms = 0; ms < 10000; ++ms) {
        line(flood);
        if (ms % 2500 == 0) line(flood, LogLevel::error);
        if (ms % 2500 == 1) line(flood, LogLevel::notice, "KeepAlive");
        if (ms % 2500 == 2) line("✅ 已连接");
        rt.advance(1ms);
    }
    guard.flush();
    const auto entries = out->entries();
    size_t written = 0, summarised = 0, other = 0;
    uint64_t repeats = 0;
    for (const auto& e : entries) {
        if (e.message == flood && e.level == LogLevel::notice && e.category == "PTTService") {
            ++written;
        } else if (e.message.starts_with(flood + " ... repeated ")) {
            ++summarised;
            repeats += std::stoull(e.message.substr(flood.size() + 13));
            EXPECT_EQ(e.level, LogLevel::notice);
            EXPECT_EQ(e.category, "PTTService");
        } else {
            ++other;
        }
    }
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(written + repeats, 10000u);
    EXPECT_GE(summarised, 9u);
    EXPECT_LE(summarised, 11u);
    EXPECT_EQ(other, 12u);  // four of each, all written
    EXPECT_LT(entries.size(), 40u);
}

// The summary says how many lines it stands for, once the window is over;
// after a quiet window the line is written as it comes again.
TEST_F(LogFloodTest, TheSummaryComesAfterItsWindowAndACalmLineIsWrittenAgain) {
    for (int i = 0; i < 10; ++i) line("⚠️ Send failed");
    EXPECT_EQ(out->messages().size(), 3u);
    rt.advance(1s);
    line("✅ 已连接");  // any line closes the windows that are over
    EXPECT_EQ(out->messages(), (std::vector<std::string>{"⚠️ Send failed", "⚠️ Send failed", "⚠️ Send failed",
                                                          "⚠️ Send failed ... repeated 7 times", "✅ 已连接"}));
    rt.advance(1s);
    line("⚠️ Send failed");
    EXPECT_EQ(out->messages().back(), "⚠️ Send failed");
    EXPECT_EQ(out->messages().size(), 6u);
}

// Lines whose text carries outside input (a size, a type) are counted by
// their kind: a peer that varies the input gets the same three lines a
// second and one summary, not a line per message. Lines of another kind,
// and plain lines that happen to have the kind's text, are counted apart.
TEST_F(LogFloodTest, LinesOfAKindAreCountedTogetherWhateverTheirText) {
    const std::string kind = "[WS] 忽略无效的语音帧";
    for (int ms = 0; ms < 5000; ++ms) {
        guard.write(LogEntry{"com.ptt.kzvdmr", "WSVoiceClient", LogLevel::notice,
                             kind + " (" + std::to_string(ms % 977) + " 字节)", 0, kind});
        if (ms % 1000 == 0) line(kind, LogLevel::notice, "WSVoiceClient");
        rt.advance(1ms);
    }
    guard.flush();
    size_t varying = 0, summaries = 0, plain = 0;
    uint64_t held = 0;
    for (const auto& e : out->entries()) {
        if (e.message.starts_with(kind + " ... repeated ")) {
            ++summaries;
            held += std::stoull(e.message.substr(kind.size() + 13));
        } else if (e.message == kind) {
            ++plain;
        } else {
            EXPECT_TRUE(e.message.starts_with(kind + " (")) << e.message;
            ++varying;
        }
    }
    EXPECT_EQ(varying, 3u);
    EXPECT_EQ(varying + held, 5000u);
    EXPECT_GE(summaries, 4u);
    EXPECT_LE(summaries, 6u);
    EXPECT_EQ(plain, 5u);
}

// A peer's values change with every message: lines that differ only in
// their numbers are one line (the summary shows them as "#"), and a source
// whose texts differ in words too writes at most its budget a second. Other
// sources, and lines of the same shape but another level, pass.
TEST_F(LogFloodTest, ChangingValuesAndChangingWordsAreHeldBackAlike) {
    struct Case {
        const char* name;
        std::function<std::string(int)> text;
        std::string summaryStart;
        size_t maxWrittenPerSecond;
    };
    const Case cases[] = {
        {"numbers", [](int i) { return "YaesuVM: state hz=" + std::to_string(14000000 + i) + " swr=1." + std::to_string(i % 10); },
         "YaesuVM: state hz=# swr=# ... repeated ", 3 + 1},
        {"words", [](int i) { return "YaesuVM: event " + std::string(1, static_cast<char>('a' + i % 26)) + std::string(1, static_cast<char>('a' + (i / 26) % 26)); },
         "... ", 50 + 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        out->clear();
        for (int ms = 0; ms < 3000; ++ms) {
            line(c.text(ms), LogLevel::notice, "YaesuVM");
            if (ms % 1000 == 500) line("✅ 已连接");
            if (ms % 1000 == 501) line(c.text(ms), LogLevel::error, "YaesuVM");
            rt.advance(1ms);
        }
        guard.flush();
        rt.advance(2s);
        size_t fromSource = 0, summaries = 0, other = 0;
        for (const auto& e : out->entries()) {
            if (e.category != "YaesuVM") {
                ++other;
                continue;
            }
            ++fromSource;
            if (e.message.starts_with(c.summaryStart)) ++summaries;
        }
        EXPECT_EQ(other, 3u);  // the other source is never held back
        EXPECT_GE(summaries, 2u);
        EXPECT_LE(fromSource, 3 * c.maxWrittenPerSecond + 3);
    }
    EXPECT_EQ(FloodGuardLogSink::shapeOf("tx 12 of 3.5 at 08:15:00, id 7f"), "tx # of # at #, id #f");
}

namespace {
class DebugDecliningSink final : public LogSink {
public:
    void write(const LogEntry& entry) override { entries.push_back(entry); }
    bool wantsDebug() const override { return false; }
    std::vector<LogEntry> entries;
};
}  // namespace

// Debug lines that nobody writes are dropped before they reach the sink (and
// loggers may skip building them); a sink that writes them, such as a test's
// capture, gets them all, and the router follows whichever sink is installed.
TEST_F(LogFloodTest, DebugLinesReachOnlyASinkThatWritesThem) {
    const Logger log("com.morvane.veltrano.native", "PTTService");
    auto declining = std::make_shared<DebugDecliningSink>();
    const std::shared_ptr<void> restore(nullptr, [previous = LogRouter::setSink(std::make_shared<FloodGuardLogSink>(
                                                     declining))](void*) { LogRouter::setSink(previous); });
    EXPECT_FALSE(Logger::debugEnabled());
    log.debug("📥 RX 12:00:00.000");
    log.log(LogLevel::debug, "kind", "with a kind");
    log.notice("📥 RX - 恢复在线");
    ASSERT_EQ(declining->entries.size(), 1u);
    EXPECT_EQ(declining->entries[0].message, "📥 RX - 恢复在线");
    {
        ScopedLogCapture capture;
        EXPECT_TRUE(Logger::debugEnabled());
        log.debug("📥 RX 12:00:00.020");
        EXPECT_TRUE(capture->contains("📥 RX 12:00:00.020"));
    }
    EXPECT_FALSE(Logger::debugEnabled());
}

TEST_F(LogFloodTest, TheDefaultSinkOfTheRouterIsGuarded) {
    auto previous = LogRouter::setSink(nullptr);
    EXPECT_NE(std::dynamic_pointer_cast<FloodGuardLogSink>(LogRouter::sink()), nullptr);
    LogRouter::setSink(previous);
}

}  // namespace
