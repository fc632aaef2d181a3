/*
 * Carries a log line from a Logger to the process-wide sink, on the calling thread. The Logger
 * stamps the entry with the wall time; LogRouter copies the sink's pointer under its lock and
 * writes after letting go of it. The default sink is a FloodGuardLogSink, which decides what to
 * pass on, hold or summarise before standard error sees it. No timer runs here: the guard's
 * windows are closed by later writes or by flush(). The router's debug flag mirrors the installed
 * sink's answer and is renewed with each swap.
 */
#include "Log.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Clock.h"
#include "DateTime.h"

namespace ptt {

const char* toString(LogLevel level) noexcept {
    switch (level) {
        case LogLevel::debug: return "debug";
        case LogLevel::info: return "info";
        case LogLevel::notice: return "notice";
        case LogLevel::error: return "error";
        case LogLevel::fault: return "fault";
    }
    // Reached only by a value that is none of the enumerators.
    return "info";
}

StderrLogSink::StderrLogSink() {
    // Read once, so wantsDebug() keeps giving the same answer and write() can test the flag
    // without the lock.
    const char* env = std::getenv("VELTRANO_LOG");
    showDebug_ = env != nullptr && std::strcmp(env, "debug") == 0;
}

void StderrLogSink::write(const LogEntry& e) {
    if (e.level == LogLevel::debug && !showDebug_) return;
    // Built before the lock is taken, then written by a single call under it: lines of different
    // threads do not mix, and formatting holds nobody up.
    const std::string line = ReferenceDate::clockText(e.timestamp) + " [" + e.subsystem + ":" + e.category + "] " +
                             toString(e.level) + " " + e.message + "\n";
    std::lock_guard lock(mutex_);
    std::fwrite(line.data(), 1, line.size(), stderr);
}

void CapturingLogSink::write(const LogEntry& entry) {
    std::lock_guard lock(mutex_);
    entries_.push_back(entry);
}

// Returns a copy, so the caller can walk it while other threads go on logging.
std::vector<LogEntry> CapturingLogSink::entries() const {
    std::lock_guard lock(mutex_);
    return entries_;
}

std::vector<std::string> CapturingLogSink::messages() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    out.reserve(entries_.size());
    for (const auto& e : entries_) out.push_back(e.message);
    return out;
}

std::vector<std::string> CapturingLogSink::messages(std::string_view category) const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> out;
    for (const auto& e : entries_)
        if (e.category == category) out.push_back(e.message);
    return out;
}

// Takes no lock itself: count() does, and the mutex is not recursive.
bool CapturingLogSink::contains(std::string_view message) const { return count(message) > 0; }

size_t CapturingLogSink::count(std::string_view message) const {
    std::lock_guard lock(mutex_);
    return static_cast<size_t>(
        std::count_if(entries_.begin(), entries_.end(), [&](const LogEntry& e) { return e.message == message; }));
}

bool CapturingLogSink::containsSubstring(std::string_view fragment) const {
    std::lock_guard lock(mutex_);
    return std::any_of(entries_.begin(), entries_.end(),
                       [&](const LogEntry& e) { return e.message.find(fragment) != std::string::npos; });
}

void CapturingLogSink::clear() {
    std::lock_guard lock(mutex_);
    entries_.clear();
}

FloodGuardLogSink::FloodGuardLogSink(std::shared_ptr<LogSink> target)
    : FloodGuardLogSink(std::move(target), SystemClock::instance(), Options{}) {}

// The clock is kept by reference and must outlive the guard; the destructor still reads it through
// flush().
FloodGuardLogSink::FloodGuardLogSink(std::shared_ptr<LogSink> target, const Clock& clock, Options options)
    : target_(std::move(target)), clock_(clock), options_(options) {}

FloodGuardLogSink::~FloodGuardLogSink() { flush(); }

// A separator belongs to a number only with a digit on both sides: "port 80: 1,024." becomes "port
// #: #.", keeping the colon and the final point.
std::string FloodGuardLogSink::shapeOf(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    for (size_t i = 0; i < text.size();) {
        if (!digit(text[i])) {
            out += text[i++];
            continue;
        }
        // A number: digits, with single separators between digits.
        while (i < text.size()) {
            if (digit(text[i])) {
                ++i;
            } else if ((text[i] == '.' || text[i] == ',' || text[i] == ':') && i + 1 < text.size() &&
                       digit(text[i + 1])) {
                ++i;
            } else {
                break;
            }
        }
        out += '#';
    }
    return out;
}

// Ends a window that is over, or any window if forced, and starts the next at `now`. With a burst
// of 3, ten equal lines give 3 written and "repeated 7 times"; 10 > 3 keeps `flooding` set, so two
// more in the next window are both held. That one closes with "repeated 2 times", and since 2 <= 3
// the flood ends and the line may be forgotten.
bool FloodGuardLogSink::closeWindowLocked(Line& line, TimePoint now, bool force) {
    if (!force && now - line.windowStart < options_.window) return false;
    if (line.held > 0) {
        LogEntry summary = line.last;
        // Held texts that may differ are named by their kind or shape; otherwise the last text is
        // exact for all of them.
        if (!summary.kind.empty()) {
            summary.message = summary.kind;
        } else if (line.varied) {
            summary.message = line.shape;
        }
        summary.message += " ... repeated " + std::to_string(line.held) + " times";
        target_->write(summary);
    }
    // A window that stayed within the burst ends the flood.
    line.flooding = line.count > options_.burst;
    line.windowStart = now;
    line.count = 0;
    line.held = 0;
    line.varied = false;
    return !line.flooding;
}

bool FloodGuardLogSink::closeSourceWindowLocked(Source& source, TimePoint now, bool force) {
    if (!force && now - source.windowStart < options_.window) return false;
    if (source.held > 0) {
        LogEntry summary = source.last;
        // The last held entry lends only its source and time, since the held lines can be of
        // different kinds and levels.
        summary.kind.clear();
        summary.level = LogLevel::notice;
        summary.message = "... " + std::to_string(source.held) + " more lines held back";
        target_->write(summary);
    }
    // Taken before the counter is reset: a source may be forgotten only after a window in which it
    // wrote nothing.
    const bool quiet = source.written == 0;
    source.windowStart = now;
    source.written = 0;
    source.held = 0;
    return quiet;
}

void FloodGuardLogSink::sweepLocked(TimePoint now, bool force) {
    for (auto it = lines_.begin(); it != lines_.end();) {
        // The close call comes first in the condition so that the summary is written even when
        // `force` erases the entry regardless.
        if (closeWindowLocked(it->second, now, force) || force)
            it = lines_.erase(it);
        else
            ++it;
    }
    for (auto it = sources_.begin(); it != sources_.end();) {
        if (closeSourceWindowLocked(it->second, now, force) || force)
            it = sources_.erase(it);
        else
            ++it;
    }
    lastSweep_ = now;
}

// Spends one line of the source's budget. With a limit of 50, sixty different lines in a window
// give 50 written and "... 10 more lines held back". Summaries go straight to the target and use
// none of it.
bool FloodGuardLogSink::admitLocked(const LogEntry& entry, TimePoint now) {
    auto [it, fresh] = sources_.try_emplace(SourceKey{entry.subsystem, entry.category});
    Source& source = it->second;
    if (fresh) source.windowStart = now;
    closeSourceWindowLocked(source, now, false);
    if (source.written < options_.sourceBurst) {
        ++source.written;
        return true;
    }
    ++source.held;
    source.last = entry;
    return false;
}

// The target is called with mutex_ held, so a target must not log back into this guard.
void FloodGuardLogSink::write(const LogEntry& entry) {
    if (!target_) return;
    const TimePoint now = clock_.now();
    std::lock_guard lock(mutex_);
    // Other lines' windows close here too, so their summaries are not held
    // back for long; at most once a window, so a flood costs a lookup.
    if (now - lastSweep_ >= options_.window) sweepLocked(now, false);
    const bool byKind = !entry.kind.empty();
    std::string shape = byKind ? std::string() : shapeOf(entry.message);
    auto [it, fresh] = lines_.try_emplace(Key{entry.subsystem, entry.category, entry.level, byKind,
                                               byKind ? entry.kind : shape});
    Line& line = it->second;
    if (fresh) line.windowStart = now;
    // Each line's window starts with its own first entry, so it can be over when no sweep was due.
    closeWindowLocked(line, now, false);
    ++line.count;
    if (!line.flooding && line.count <= options_.burst) {
        line.last = entry;
        // A line refused here is counted by its source, not in line.held, so no summary counts it
        // twice.
        if (admitLocked(entry, now)) target_->write(entry);
        return;
    }
    // Compared only once something is held: before that, `last` is a line already written. After
    // "a 1", "a 2" and "a 3" are written, a single held "a 4" is still summarised by its exact
    // text.
    if (line.held > 0 && !byKind && line.last.message != entry.message) line.varied = true;
    line.flooding = true;
    ++line.held;
    line.last = entry;
    if (!byKind) line.shape = std::move(shape);
}

// Empties both maps, so the next line starts with a fresh burst. Without a target write() records
// nothing, so there is no summary to write to it.
void FloodGuardLogSink::flush() {
    std::lock_guard lock(mutex_);
    sweepLocked(clock_.now(), true);
}

namespace {
// Never destroyed: threads may still log while statics are torn down at exit
// (the worker pool's threads outlive main; a task there may drop a service's
// last owner then). So is every logger kept in a function-local static:
// `static const Logger& log = *new Logger(...)`.
std::mutex& routerMutex() {
    static auto* m = new std::mutex;
    return *m;
}
std::shared_ptr<LogSink> defaultSink() {
    return std::make_shared<FloodGuardLogSink>(std::make_shared<StderrLogSink>());
}
std::atomic<bool> routerWantsDebug{true};
// Call with routerMutex() held: the reference is to the shared pointer that setSink() swaps.
std::shared_ptr<LogSink>& routerSink() {
    static auto* sink = [] {
        auto* s = new std::shared_ptr<LogSink>(defaultSink());
        routerWantsDebug.store((*s)->wantsDebug(), std::memory_order_relaxed);
        return s;
    }();
    return *sink;
}
}  // namespace

// The returned copy keeps the sink alive for a write in progress even if another thread replaces
// it meanwhile.
std::shared_ptr<LogSink> LogRouter::sink() {
    std::lock_guard lock(routerMutex());
    return routerSink();
}

std::shared_ptr<LogSink> LogRouter::setSink(std::shared_ptr<LogSink> sink) {
    if (!sink) sink = defaultSink();
    // Asked before the lock: a sink may log, or ask the router, to answer.
    const bool wantsDebug = sink->wantsDebug();
    std::lock_guard lock(routerMutex());
    // The flag is stored after the swap because the first routerSink() call makes the default sink
    // and sets the flag to that sink's answer. The replaced sink leaves in `sink`, so if it is
    // destroyed, that happens outside the lock.
    std::swap(routerSink(), sink);
    routerWantsDebug.store(wantsDebug, std::memory_order_relaxed);
    return sink;
}

bool LogRouter::wantsDebug() noexcept {
    // Making the default sink sets the flag: made on the first question.
    static const bool ready = (sink(), true);
    (void)ready;
    return routerWantsDebug.load(std::memory_order_relaxed);
}

void LogRouter::dispatch(LogEntry entry) {
    auto target = sink();
    target->write(entry);
}

// A capturing sink keeps the base class's wantsDebug(), so debug lines are captured whatever the
// environment says.
ScopedLogCapture::ScopedLogCapture() : sink_(std::make_shared<CapturingLogSink>()) {
    previous_ = LogRouter::setSink(sink_);
}

// Guards must end in the reverse order of their creation, or an older sink is put back over a
// newer one.
ScopedLogCapture::~ScopedLogCapture() { LogRouter::setSink(previous_); }

void Logger::log(LogLevel level, std::string message) const {
    if (level == LogLevel::debug && !LogRouter::wantsDebug()) return;
    LogRouter::dispatch(LogEntry{subsystem_, category_, level, std::move(message),
                                 SystemClock::instance().wallSecondsSinceReferenceDate(), {}});
}

// Both texts are strings, so swapped arguments compile: the kind comes first, and only the message
// is shown unless the flood guard summarises.
void Logger::log(LogLevel level, std::string kind, std::string message) const {
    if (level == LogLevel::debug && !LogRouter::wantsDebug()) return;
    LogRouter::dispatch(LogEntry{subsystem_, category_, level, std::move(message),
                                 SystemClock::instance().wallSecondsSinceReferenceDate(), std::move(kind)});
}

}  // namespace ptt
