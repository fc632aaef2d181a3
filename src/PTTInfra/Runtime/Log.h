#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "PTTInfra/Runtime/Clock.h"

namespace ptt {

enum class LogLevel { debug, info, notice, error, fault };

const char* toString(LogLevel level) noexcept;

struct LogEntry {
    std::string subsystem;
    std::string category;
    LogLevel level = LogLevel::info;
    std::string message;
    double timestamp = 0;  // seconds since 2001-01-01 UTC
    // The kind of line for lines whose text carries outside input (a size,
    // a type, a name): the flood guard counts them by kind, not by text.
    // Empty: the text is the kind.
    std::string kind;
};

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void write(const LogEntry& entry) = 0;
    // Whether debug lines are written anywhere: when not, a logger skips
    // them before they are formatted (some come with every datagram). Asked
    // once, when the sink is installed: the answer must not change.
    virtual bool wantsDebug() const { return true; }
};

// Writes "HH:mm:ss.SSS [subsystem:category] level message" to standard error.
// Debug lines are shown only when VELTRANO_LOG=debug.
class StderrLogSink final : public LogSink {
public:
    StderrLogSink();
    void write(const LogEntry& entry) override;
    bool wantsDebug() const override { return showDebug_; }

private:
    std::mutex mutex_;
    bool showDebug_;
};

// Keeps every entry for tests to assert exact texts on.
class CapturingLogSink final : public LogSink {
public:
    void write(const LogEntry& entry) override;

    std::vector<LogEntry> entries() const;
    std::vector<std::string> messages() const;
    // Messages of one category only.
    std::vector<std::string> messages(std::string_view category) const;
    bool contains(std::string_view message) const;
    size_t count(std::string_view message) const;
    bool containsSubstring(std::string_view fragment) const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::vector<LogEntry> entries_;
};

// Passes lines on to another sink, except a flood: outside input can make a
// component write the same line thousands of times a second. Per line (same
// subsystem, category, level and text, or kind where the entry names one:
// "忽略无效的语音帧 (N 字节)" with every N one line), the first `burst` within one
// `window` are written; further ones are counted, and once the window is
// over one line "<text> ... repeated N times" stands for them. Texts that
// differ only in their numbers (counts, values, ids) are one line: the
// summary then shows the text with each number as "#". A line that keeps
// flooding is then only summarised, once per window, until a window passes
// in which it came no more than `burst` times. Beside that, each source
// (subsystem and category) writes at most `sourceBurst` lines a window,
// whatever their texts; the rest is counted and summarised as
// "... N more lines held back". The summary of a window is written by the
// next line of any kind after it (or by flush()).
// Thread safe. Time comes from `clock` (the machine's by default).
class FloodGuardLogSink final : public LogSink {
public:
    struct Options {
        int burst = 3;
        Duration window = std::chrono::seconds(1);
        int sourceBurst = 50;
    };

    explicit FloodGuardLogSink(std::shared_ptr<LogSink> target);
    FloodGuardLogSink(std::shared_ptr<LogSink> target, const Clock& clock, Options options);
    ~FloodGuardLogSink() override;

    void write(const LogEntry& entry) override;
    bool wantsDebug() const override { return target_ && target_->wantsDebug(); }
    // Writes the summaries still held back.
    void flush();
    const std::shared_ptr<LogSink>& target() const noexcept { return target_; }

    // The text with every run of digits (with the points, commas and colons
    // between them) as "#": "hz=14074000 s=9" and "hz=7 s=12" share a shape.
    static std::string shapeOf(std::string_view text);

private:
    // Subsystem, category, level, whether keyed by kind, and the kind or shape.
    using Key = std::tuple<std::string, std::string, LogLevel, bool, std::string>;
    struct Line {
        TimePoint windowStart;
        int count = 0;        // seen in the current window
        uint64_t held = 0;    // not written in the current window
        bool flooding = false;
        bool varied = false;  // the held texts were not all the same
        LogEntry last;        // for the summary's subsystem, level and time
        std::string shape;
    };
    using SourceKey = std::pair<std::string, std::string>;
    struct Source {
        TimePoint windowStart;
        int written = 0;
        uint64_t held = 0;
        LogEntry last;
    };
    // Closes every window that is over; answers whether `line` may be forgotten.
    bool closeWindowLocked(Line& line, TimePoint now, bool force);
    bool closeSourceWindowLocked(Source& source, TimePoint now, bool force);
    void sweepLocked(TimePoint now, bool force);
    // Whether the source may write one more line now.
    bool admitLocked(const LogEntry& entry, TimePoint now);

    const std::shared_ptr<LogSink> target_;
    const Clock& clock_;
    const Options options_;
    std::mutex mutex_;
    std::map<Key, Line> lines_;
    std::map<SourceKey, Source> sources_;
    TimePoint lastSweep_{};
};

// Process-wide sink. Thread safe; never call from the real-time audio thread
// (formatting allocates and the sink may block).
class LogRouter {
public:
    static std::shared_ptr<LogSink> sink();
    // Installs a sink and returns the one it replaces; null restores the
    // default: standard error behind a FloodGuardLogSink.
    static std::shared_ptr<LogSink> setSink(std::shared_ptr<LogSink> sink);
    static void dispatch(LogEntry entry);
    // The installed sink's wantsDebug(), kept at setSink: no lock to ask.
    static bool wantsDebug() noexcept;
};

// Installs a capturing sink for the lifetime of the guard.
class ScopedLogCapture {
public:
    ScopedLogCapture();
    ~ScopedLogCapture();
    ScopedLogCapture(const ScopedLogCapture&) = delete;
    ScopedLogCapture& operator=(const ScopedLogCapture&) = delete;

    CapturingLogSink& sink() { return *sink_; }
    CapturingLogSink* operator->() { return sink_.get(); }

private:
    std::shared_ptr<CapturingLogSink> sink_;
    std::shared_ptr<LogSink> previous_;
};

// A named logger in the style of the system logger: one per subsystem and
// category, cheap to copy.
class Logger {
public:
    Logger(std::string subsystem, std::string category)
        : subsystem_(std::move(subsystem)), category_(std::move(category)) {}

    void log(LogLevel level, std::string message) const;
    void debug(std::string message) const { log(LogLevel::debug, std::move(message)); }
    // For a debug line that costs something to build: build it only when true.
    static bool debugEnabled() noexcept { return LogRouter::wantsDebug(); }
    void info(std::string message) const { log(LogLevel::info, std::move(message)); }
    void notice(std::string message) const { log(LogLevel::notice, std::move(message)); }
    void error(std::string message) const { log(LogLevel::error, std::move(message)); }
    void fault(std::string message) const { log(LogLevel::fault, std::move(message)); }
    // A line whose text carries outside input, counted by `kind` (its fixed
    // part, e.g. "[WS] 忽略无效的语音帧") by the flood guard.
    void log(LogLevel level, std::string kind, std::string message) const;

    const std::string& subsystem() const noexcept { return subsystem_; }
    const std::string& category() const noexcept { return category_; }

private:
    std::string subsystem_;
    std::string category_;
};

}  // namespace ptt
