// The record stores' files and the writer: golden round trips, damaged
// files, text that is not UTF-8, the text store's journal, how writes are
// ordered, placed, coalesced and appended, and what a full disk leaves.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "PTTInfra/Storage/PrivateFiles.h"
#include "Veltrano/Stores/RecordFiles.h"
#include "Veltrano/Stores/StoreWriter.h"
#include "Veltrano/Stores/TextJournal.h"
#include "support/SmallFileSystem.h"

using namespace ptt;
using nlohmann::json;

namespace {

// Before any thread: the small file systems below are this process's own.
const bool kPrivateMounts = ptt::test::enterPrivateMounts();

// As an earlier build wrote them: dates as seconds since 2001, Base64 audio,
// upper-case ids, a record from before the codec key (G.711).
const char* const kGoldenHistory = R"([
 {"id":"6F1C2B0A-3D4E-4F50-8A9B-0C1D2E3F4A5B","callSign":"BG5ABC","ssid":7,"startTime":787654321.25,
  "endTime":787654323.75,"isSelf":false,"groupId":12,"audioData":"1dXV1Q==","codec":"opus",
  "transcription":"你好"},
 {"id":"0A1B2C3D-4E5F-4061-8273-8495A6B7C8D9","callSign":"BG1XYZ","ssid":106,"startTime":787650000.0,
  "endTime":787650001.5,"isSelf":true,"groupId":0,"audioData":"VVVV"}
])";

const char* const kGoldenTexts = R"([
 {"id":"11111111-2222-4333-8444-555555555555","sender":"BG5ABC","ssid":7,"content":"73 de BG5ABC",
  "timestamp":787654400.5,"isSelf":false,"groupId":12},
 {"id":"AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE","sender":"BG1XYZ","ssid":106,"content":"QSL",
  "timestamp":787654300.0,"isSelf":true,"groupId":-1}
])";

class StoreFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    void write(const QString& p, const QByteArray& bytes) {
        QFile f(p);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    static QByteArray read(const QString& p) {
        QFile f(p);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
};

TEST_F(StoreFiles, GoldenFilesReadAndWriteBackTheSame) {
    write(path("call_history.json"), kGoldenHistory);
    auto history = loadCallRecordsFile(path("call_history.json"), 1.7e9);
    ASSERT_EQ(history.outcome, LoadedRecords<CallRecord>::Outcome::loaded);
    ASSERT_EQ(history.records.size(), 2u);
    EXPECT_TRUE(history.failures.empty());
    const CallRecord& first = history.records[0];
    EXPECT_EQ(first.id(), "6F1C2B0A-3D4E-4F50-8A9B-0C1D2E3F4A5B");
    EXPECT_EQ(first.codec(), AudioCodec::opus);
    EXPECT_EQ(first.audioData(), (Bytes{0xD5, 0xD5, 0xD5, 0xD5}));
    EXPECT_DOUBLE_EQ(first.duration(), 2.5);
    EXPECT_EQ(first.transcription(), "你好");
    EXPECT_EQ(history.records[1].codec(), AudioCodec::g711);
    EXPECT_EQ(history.records[1].transcription(), std::nullopt);

    // Written back: the same values, the codec now explicit, no pretty printing.
    const QByteArray encoded = encodeCallRecords(history.records);
    EXPECT_FALSE(encoded.contains('\n'));
    json expected = json::parse(kGoldenHistory);
    expected[1]["codec"] = "g711";
    EXPECT_EQ(json::parse(encoded.toStdString()), expected);
    // The history's shared records give the same bytes.
    std::vector<std::shared_ptr<const CallRecord>> shared;
    for (const CallRecord& r : history.records) shared.push_back(std::make_shared<const CallRecord>(r));
    EXPECT_EQ(encodeCallRecords(shared), encoded);
    EXPECT_EQ(encodeCallRecords(std::vector<std::shared_ptr<const CallRecord>>{}), QByteArray("[]"));

    write(path("text_messages.json"), kGoldenTexts);
    auto texts = loadTextMessagesFile(path("text_messages.json"), 1.7e9);
    ASSERT_EQ(texts.records.size(), 2u);
    EXPECT_EQ(texts.records[1].groupId(), -1);
    EXPECT_EQ(json::parse(encodeTextMessages(texts.records).toStdString()), json::parse(kGoldenTexts));
}

TEST_F(StoreFiles, AnUndecodableElementLosesNothingElse) {
    json history = json::parse(kGoldenHistory);
    history.insert(history.begin() + 1, json{{"id", "X"}, {"callSign", 5}});
    history.push_back("not a record");
    write(path("call_history.json"), QByteArray::fromStdString(history.dump()));
    auto loaded = loadCallRecordsFile(path("call_history.json"), 1.7e9);
    ASSERT_EQ(loaded.outcome, LoadedRecords<CallRecord>::Outcome::loaded);
    ASSERT_EQ(loaded.records.size(), 2u);
    EXPECT_EQ(loaded.records[0].callSign(), "BG5ABC");
    EXPECT_EQ(loaded.records[1].callSign(), "BG1XYZ");
    EXPECT_EQ(loaded.failures.size(), 2u);
}

TEST_F(StoreFiles, AFileThatIsNoArrayIsMovedAsideUntouched) {
    // Well-formed JSON of the wrong shape too: an array of which nothing is
    // a record would otherwise be saved back as [].
    QByteArray numbers = "[0";
    for (int i = 1; i < 200000; ++i) numbers += "," + QByteArray::number(i);
    numbers += "]";
    const QByteArray cases[] = {"{\"records\":[]}", "[{\"id\":", "\xff\xfe garbage", "42", "[[],[{}],{\"id\":1}]",
                                numbers};
    for (const QByteArray& bytes : cases) {
        SCOPED_TRACE(bytes.left(40).toStdString());
        write(path("text_messages.json"), bytes);
        auto loaded = loadTextMessagesFile(path("text_messages.json"), 1700000000.9);
        EXPECT_EQ(loaded.outcome, LoadedRecords<TextMessage>::Outcome::unreadable);
        EXPECT_EQ(loaded.movedTo, path("text_messages.json.unreadable-1700000000"));
        EXPECT_FALSE(QFile::exists(path("text_messages.json")));
        EXPECT_EQ(read(loaded.movedTo), bytes);
        EXPECT_EQ(loaded.failures.size(), 1u);
        QFile::remove(loaded.movedTo);
    }
    // No file at all is no failure.
    auto missing = loadTextMessagesFile(path("text_messages.json"), 1.0);
    EXPECT_EQ(missing.outcome, LoadedRecords<TextMessage>::Outcome::missing);
    EXPECT_TRUE(missing.failures.empty());
}

// ---- the text store's journal

QByteArray journalOf(const std::vector<TextMessage>& added, const std::vector<std::string>& removed = {}) {
    TextJournalQueue queue(1000);
    for (const TextMessage& t : added) queue.add(t);
    if (!removed.empty()) queue.remove(removed);
    return TextJournalQueue::lines(queue.take());
}

std::vector<std::string> contents(const std::vector<TextMessage>& texts) {
    std::vector<std::string> out;
    for (const TextMessage& t : texts) out.push_back(t.content());
    return out;
}

// Read back as the next start reads it, whether or not a crash came between
// the store's replace and the journal's.
TEST_F(StoreFiles, AJournalGivesTheSameTextsWhetherOrNotTheStoreHoldsItAlready) {
    std::vector<TextMessage> t;
    for (int i = 0; i < 4; ++i) t.emplace_back("BG" + std::to_string(i), i, "t" + std::to_string(i), 1000.0 + i, i == 2, 7);
    const QByteArray t1t2 = journalOf({t[1], t[2]});
    QByteArray torn = journalOf({t[3]});
    torn.chop(torn.size() / 2);
    struct Case {
        const char* name;
        std::optional<std::vector<TextMessage>> store;  // newest first; none: no store file
        QByteArray journal;
        std::vector<std::string> expected;
        size_t failures = 0;
    };
    const Case cases[] = {
        {"texts added go on top, the last line newest", std::vector{t[0]}, t1t2, {"t2", "t1", "t0"}},
        {"a journal the store already holds", std::vector{t[2], t[1], t[0]}, t1t2, {"t2", "t1", "t0"}},
        {"removed texts go, stored or journaled", std::vector{t[1], t[0]}, journalOf({t[2], t[3]}, {t[0].id(), t[3].id()}),
         {"t2", "t1"}},
        {"removed texts stay gone once the store holds the removal", std::vector{t[2], t[1]},
         journalOf({t[2], t[3]}, {t[0].id(), t[3].id()}), {"t2", "t1"}},
        {"a last line cut short by a crash is ignored", std::vector{t[0]}, t1t2 + torn, {"t2", "t1", "t0"}},
        {"a line cut short, then lines of the next run", std::vector{t[0]}, torn + "\n" + t1t2, {"t2", "t1", "t0"}, 1},
        {"a damaged line loses nothing else", std::vector{t[0]}, journalOf({t[1]}) + "{\"add\":{\"id\":5}}\nnot json\n" +
                                                                     journalOf({t[2]}),
         {"t2", "t1", "t0"}, 2},
        {"no store yet", std::nullopt, t1t2, {"t2", "t1"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(path("text_messages.json"));
        if (c.store) write(path("text_messages.json"), encodeTextMessages(*c.store));
        write(path("text_messages.json.journal"), c.journal);
        const LoadedTextStore loaded = loadTextStore(path("text_messages.json"), 1.7e9, 200);
        EXPECT_TRUE(loaded.journalFound);
        EXPECT_FALSE(loaded.journalStuck);
        EXPECT_EQ(contents(loaded.texts), c.expected);
        EXPECT_EQ(loaded.journalFailures.size(), c.failures);
        for (const TextMessage& kept : loaded.texts) {
            const auto same = std::find_if(t.begin(), t.end(), [&](const TextMessage& x) { return x.id() == kept.id(); });
            ASSERT_NE(same, t.end());
            EXPECT_EQ(kept, *same) << "every field as added";
        }
    }
}

TEST_F(StoreFiles, AJournalKeepsTheNewestTextsAsTheListDoes) {
    std::vector<TextMessage> stored;
    for (int i = 0; i < 250; ++i) stored.emplace_back("S", 1, "s" + std::to_string(249 - i), 1.0, false, 0);
    write(path("text_messages.json"), encodeTextMessages(stored));
    // Texts added: the newest 200 stay.
    std::vector<TextMessage> added;
    for (int i = 0; i < 5; ++i) added.emplace_back("A", 1, "a" + std::to_string(i), 2.0, false, 0);
    write(path("text_messages.json.journal"), journalOf(added));
    auto loaded = loadTextStore(path("text_messages.json"), 1.7e9, 200);
    ASSERT_EQ(loaded.texts.size(), 200u);
    EXPECT_EQ(loaded.texts.front().content(), "a4");
    EXPECT_EQ(loaded.texts.back().content(), "s55");
    // A removal alone shortens an earlier version's longer store by that text only.
    write(path("text_messages.json.journal"), journalOf({}, {stored[0].id()}));
    loaded = loadTextStore(path("text_messages.json"), 1.7e9, 200);
    ASSERT_EQ(loaded.texts.size(), 249u);
    EXPECT_EQ(loaded.texts.front().content(), "s248");

    // The queue behind it keeps the newest of what it holds, and says when
    // it was empty (the disk queue is to be asked then).
    TextJournalQueue queue(3);
    EXPECT_TRUE(queue.add(added[0]));
    for (int i = 1; i < 5; ++i) EXPECT_FALSE(queue.add(added[static_cast<size_t>(i)]));
    EXPECT_FALSE(queue.remove({"X"}));
    write(path("text_messages.json.journal"), TextJournalQueue::lines(queue.take()));
    QFile::remove(path("text_messages.json"));
    loaded = loadTextStore(path("text_messages.json"), 1.7e9, 200);
    EXPECT_EQ(contents(loaded.texts), (std::vector<std::string>{"a4", "a3", "a2"}));
    EXPECT_TRUE(queue.add(added[0]));
}

// A journal of which nothing can be read is kept aside as a store is; the
// store's texts load. A store kept aside leaves the journal's texts.
TEST_F(StoreFiles, AnUnreadableJournalOrStoreIsMovedAsideAndTheOtherLoads) {
    const std::vector<TextMessage> stored{TextMessage("S", 1, "stored", 1.0, false, 0)};
    const QByteArray garbage = "\xff\xfe garbage\nmore\n";
    write(path("text_messages.json"), encodeTextMessages(stored));
    write(path("text_messages.json.journal"), garbage);
    auto loaded = loadTextStore(path("text_messages.json"), 1700000000.5, 200);
    EXPECT_EQ(contents(loaded.texts), (std::vector<std::string>{"stored"}));
    EXPECT_FALSE(loaded.journalStuck);
    EXPECT_FALSE(QFile::exists(path("text_messages.json.journal")));
    EXPECT_EQ(read(path("text_messages.json.journal.unreadable-1700000000")), garbage);

    write(path("text_messages.json"), "{\"not\":\"an array\"}");
    write(path("text_messages.json.journal"), journalOf({TextMessage("J", 1, "journaled", 2.0, false, 0)}));
    loaded = loadTextStore(path("text_messages.json"), 1700000001.0, 200);
    EXPECT_EQ(loaded.store.outcome, LoadedRecords<TextMessage>::Outcome::unreadable);
    EXPECT_EQ(read(path("text_messages.json.unreadable-1700000001")), "{\"not\":\"an array\"}");
    EXPECT_EQ(contents(loaded.texts), (std::vector<std::string>{"journaled"}));
}

TEST_F(StoreFiles, TextThatIsNotUtf8IsWrittenWithReplacementCharacters) {
    const std::vector<TextMessage> texts{TextMessage("BG\xff", 1, "ok \xc3", 1.0, false, 0)};
    QByteArray bytes;
    ASSERT_NO_THROW(bytes = encodeTextMessages(texts));
    const json parsed = json::parse(bytes.toStdString());
    EXPECT_EQ(parsed[0]["sender"], "BG\xEF\xBF\xBD");
    EXPECT_EQ(parsed[0]["content"], "ok \xEF\xBF\xBD");
}

// ---- the writer

struct WriteLog {
    std::mutex mutex;
    std::vector<StoreWriter::Written> writes;
    void add(const StoreWriter::Written& w) {
        std::lock_guard lock(mutex);
        writes.push_back(w);
    }
    std::vector<StoreWriter::Written> all() {
        std::lock_guard lock(mutex);
        return writes;
    }
};

TEST_F(StoreFiles, WritesRunOffTheCallersThreadInRequestOrderAndTheLastRequestWins) {
    WriteLog log;
    const QString a = path("sub/a.json");
    const QString b = path("sub/b.json");
    {
        StoreWriter writer(Runtime::system(), Logger("test", "store"));
        writer.setObserver([&](const StoreWriter::Written& w) { log.add(w); });
        // A slow first write holds the queue, so the later requests pile up.
        std::atomic<bool> started{false};
        std::atomic<bool> release{false};
        writer.save(a, [&] {
            started = true;
            while (!release) std::this_thread::yield();
            return QByteArray("a1");
        }, "fail: ");
        while (!started) std::this_thread::yield();
        const uint64_t a2 = writer.save(a, [] { return QByteArray("a2"); }, "fail: ");
        const uint64_t b1 = writer.save(b, [] { return QByteArray("b1"); }, "fail: ");
        const uint64_t a3 = writer.save(a, [] { return QByteArray("a3"); }, "fail: ");
        release = true;
        // Waits for the disk queue itself: a flush may write on the caller's
        // thread, which is what a flush is for.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (log.all().size() < 3 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        const auto writes = log.all();
        ASSERT_EQ(writes.size(), 3u);
        EXPECT_EQ(writes[0].path, a);
        EXPECT_EQ(writes[1].path, a);
        EXPECT_EQ(writes[1].request, a3);  // a2 folded into a3
        EXPECT_NE(writes[1].request, a2);
        EXPECT_EQ(writes[2].path, b);
        EXPECT_EQ(writes[2].request, b1);
        for (const auto& w : writes) {
            EXPECT_NE(w.thread, std::this_thread::get_id());
            EXPECT_TRUE(w.ok);
        }
        // Every write came from the one disk thread.
        EXPECT_EQ(writes[0].thread, writes[2].thread);
        writer.save(b, [] { return QByteArray("b2"); }, "fail: ");
    }  // the destructor writes what is pending
    EXPECT_EQ(read(a), "a3");
    EXPECT_EQ(read(b), "b2");
    EXPECT_TRUE(QDir(path("sub")).entryList(QDir::Files | QDir::Hidden).size() == 2);  // no temporary left
}

TEST_F(StoreFiles, AFailedWriteIsLoggedAndTheNextWritesWhole) {
    ScopedLogCapture capture;
    WriteLog log;
    StoreWriter writer(Runtime::system(), Logger("com.morvane.veltrano", "ViewModel"));
    writer.setObserver([&](const StoreWriter::Written& w) { log.add(w); });
    writer.save(path("t.json"), []() -> QByteArray { throw std::runtime_error("encoder broke"); }, "保存文本消息失败: ");
    writer.flush();
    EXPECT_TRUE(capture->contains("保存文本消息失败: encoder broke"));
    // A folder in the file's place makes the atomic replace fail.
    QDir().mkpath(path("blocked.json"));
    writer.save(path("blocked.json"), [] { return QByteArray("x"); }, "保存通话记录失败: ");
    writer.flush();
    EXPECT_TRUE(capture->containsSubstring("保存通话记录失败: "));
    writer.save(path("t.json"), [] { return QByteArray("[]"); }, "保存文本消息失败: ");
    writer.flush();
    EXPECT_EQ(read(path("t.json")), "[]");
    const auto writes = log.all();
    ASSERT_EQ(writes.size(), 3u);
    EXPECT_FALSE(writes[0].ok);
    EXPECT_FALSE(writes[1].ok);
    EXPECT_TRUE(writes[2].ok);
}

TEST_F(StoreFiles, AFloodOfSavesCostsAFewWritesASecond) {
    SimulatedRuntime runtime;
    WriteLog log;
    StoreWriter writer(runtime, Logger("test", "store"));
    writer.setObserver([&](const StoreWriter::Written& w) { log.add(w); });
    uint64_t last = 0;
    // 10,000 saves over 10 s.
    for (int i = 0; i < 10'000; ++i) {
        last = writer.save(path("flood.json"), [i] { return QByteArray::number(i); }, "fail: ");
        runtime.advance(std::chrono::milliseconds(1));
    }
    runtime.advance(std::chrono::seconds(1));
    const auto writes = log.all();
    EXPECT_LE(writes.size(), 45u);
    EXPECT_GE(writes.size(), 35u);
    EXPECT_EQ(writes.back().request, last);
    EXPECT_EQ(read(path("flood.json")), "9999");
}

// A paced file: a burst of changes is one write, and a large file changed
// without pause costs no more than its byte rate (plus one file); what waits
// is written by a flush at once, whatever the pace says.
TEST_F(StoreFiles, APacedFileWritesABurstOnceAndKeepsToItsByteRate) {
    SimulatedRuntime runtime;
    WriteLog log;
    const QString file = path("paced.json");
    const QString other = path("other.json");
    StoreWriter writer(runtime, Logger("test", "store"));
    writer.setObserver([&](const StoreWriter::Written& w) { log.add(w); });
    constexpr uint64_t rate = 32 * 1024;
    writer.setPace(file, {.settle = std::chrono::milliseconds(500), .bytesPerSecond = rate});

    // A burst: 50 saves within 200 ms.
    uint64_t last = 0;
    for (int i = 0; i < 50; ++i) {
        last = writer.save(file, [i] { return QByteArray::number(i); }, "fail: ");
        runtime.advance(std::chrono::milliseconds(4));
    }
    runtime.advance(std::chrono::seconds(1));
    auto writes = log.all();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].request, last);
    EXPECT_EQ(read(file), "49");

    // A file of 400 kB changed every 50 ms for a minute: a few writes, the
    // bytes within the rate (and one file for the write the minute ends on).
    const QByteArray big(400 * 1024, 'x');
    const auto start = runtime.clock().now();
    for (int i = 0; i < 1200; ++i) {
        writer.save(file, [&big] { return big; }, "fail: ");
        // Another file keeps its own (unpaced) writes meanwhile.
        if (i % 200 == 0) writer.save(other, [i] { return QByteArray::number(i); }, "fail: ");
        runtime.advance(std::chrono::milliseconds(50));
    }
    const double seconds = std::chrono::duration<double>(runtime.clock().now() - start).count();
    uint64_t bytes = 0;
    int bigWrites = 0;
    int otherWrites = 0;
    for (const auto& w : log.all()) {
        if (w.path == other) ++otherWrites;
        if (w.path != file || w.at < start) continue;
        bytes += w.bytes;
        ++bigWrites;
    }
    EXPECT_GE(bigWrites, 2);
    EXPECT_LE(bytes, static_cast<uint64_t>(rate * seconds) + static_cast<uint64_t>(big.size()));
    EXPECT_EQ(otherWrites, 6);
    // The last change waits for its turn; a flush (the app's exit) writes
    // it at once.
    writer.save(file, [] { return QByteArray("final"); }, "fail: ");
    writer.flush();
    EXPECT_EQ(read(file), "final");
}

// A journaled store: a burst of small changes is one append, a whole write
// puts what it must find into the journal before the store is replaced,
// and leaves in the journal only what was appended after its snapshot.
TEST_F(StoreFiles, AJournaledStoreAppendsABurstOnceAndAWholeWriteEmptiesTheJournal) {
    SimulatedRuntime runtime;
    WriteLog log;
    const QString store = path("texts.json");
    const QString journal = path("texts.json.journal");
    StoreWriter writer(runtime, Logger("test", "store"));
    writer.setObserver([&](const StoreWriter::Written& w) { log.add(w); });
    writer.setPace(store, {.settle = std::chrono::milliseconds(500), .bytesPerSecond = 16 * 1024,
                           .maxQuiet = std::chrono::seconds(2)});
    writer.setJournal(store, {.path = journal});

    for (int i = 0; i < 5; ++i) {
        writer.append(store, [i] { return "a" + QByteArray::number(i) + "\n"; }, "fail: ");
        runtime.advance(std::chrono::milliseconds(20));
    }
    runtime.advance(std::chrono::seconds(1));
    ASSERT_EQ(log.all().size(), 1u);
    EXPECT_EQ(log.all()[0].appended, 15u);
    EXPECT_EQ(log.all()[0].bytes, 0u);
    EXPECT_EQ(read(journal), "a0\na1\na2\na3\na4\n");
    EXPECT_FALSE(QFile::exists(store));

    QByteArray journalWhenEncoded;
    writer.save(store, [&] {
        journalWhenEncoded = read(journal);
        return QByteArray("[snapshot]");
    }, "fail: ", [] { return QByteArray("removed\n"); });
    writer.append(store, [] { return QByteArray("after\n"); }, "fail: ");
    runtime.advance(std::chrono::seconds(3));
    EXPECT_EQ(journalWhenEncoded, "a0\na1\na2\na3\na4\nremoved\n");
    EXPECT_EQ(read(store), "[snapshot]");
    EXPECT_EQ(read(journal), "after\n");

    writer.save(store, [] { return QByteArray("[all]"); }, "fail: ");
    runtime.advance(std::chrono::seconds(3));
    EXPECT_EQ(read(store), "[all]");
    EXPECT_FALSE(QFile::exists(journal));

    // A line cut short by a crash: what is appended next starts a line of
    // its own.
    write(journal, "{\"add\":{\"id\":");
    writer.append(store, [] { return QByteArray("next\n"); }, "fail: ");
    writer.flush();
    EXPECT_EQ(read(journal), "{\"add\":{\"id\":\nnext\n");
}

// The tester's case at the writer: after a large write, a change waits no
// more than the longest quiet, whatever the byte rate says (a megabyte at
// 16 KiB a second would be more than a minute).
TEST_F(StoreFiles, AChangeAfterALargeWriteWaitsNoLongerThanTheLongestQuiet) {
    SimulatedRuntime runtime;
    WriteLog log;
    const QString store = path("texts.json");
    StoreWriter writer(runtime, Logger("test", "store"));
    writer.setObserver([&](const StoreWriter::Written& w) { log.add(w); });
    const auto maxQuiet = std::chrono::seconds(2);
    writer.setPace(store, {.settle = std::chrono::milliseconds(500), .bytesPerSecond = 16 * 1024, .maxQuiet = maxQuiet});
    writer.setJournal(store, {.path = path("texts.json.journal")});
    const QByteArray big(1200 * 1000, 'x');
    writer.save(store, [&big] { return big; }, "fail: ");
    runtime.advance(std::chrono::seconds(1));
    ASSERT_EQ(log.all().size(), 1u);
    runtime.advance(std::chrono::milliseconds(100));
    const auto asked = runtime.clock().now();
    const uint64_t request = writer.append(store, [] { return QByteArray("short\n"); }, "fail: ");
    runtime.advanceUntil([&] { return log.all().back().request == request; }, std::chrono::seconds(120));
    ASSERT_EQ(log.all().back().request, request);
    EXPECT_LE(log.all().back().at - asked, maxQuiet);
}

// A failed append or whole write loses nothing on disk and asks for a
// whole write; a journal grown to twice its store asks for one too, once.
TEST_F(StoreFiles, AJournalAsksForAWholeWriteWhenItOutgrowsItsStoreOrAWriteFailed) {
    ScopedLogCapture capture;
    SimulatedRuntime runtime;
    const QString store = path("texts.json");
    const QString journal = path("texts.json.journal");
    write(store, QByteArray(1000, 'x'));
    StoreWriter writer(runtime, Logger("test", "store"));
    writer.setJournal(store, {.path = journal, .foldRatio = 2.0, .foldFloor = 100});
    writer.append(store, [] { return QByteArray(1500, 'a') + "\n"; }, "fail: ");
    runtime.advance(std::chrono::seconds(1));
    EXPECT_FALSE(writer.journalOutgrown(store));
    writer.append(store, [] { return QByteArray(600, 'b') + "\n"; }, "fail: ");
    runtime.advance(std::chrono::seconds(1));
    EXPECT_TRUE(writer.journalOutgrown(store));
    writer.save(store, [] { return QByteArray("[whole]"); }, "fail: ");
    EXPECT_FALSE(writer.journalOutgrown(store)) << "one whole write at a time";
    runtime.advance(std::chrono::seconds(1));
    EXPECT_FALSE(writer.journalOutgrown(store));
    EXPECT_FALSE(QFile::exists(journal));

    // The store cannot be replaced: the journal keeps what it took.
    QFile::remove(store);
    QDir().mkpath(store);
    writer.append(store, [] { return QByteArray("kept\n"); }, "fail: ");
    writer.save(store, [] { return QByteArray("[lost]"); }, "fail: ", [] { return QByteArray("first\n"); });
    runtime.advance(std::chrono::seconds(3));
    EXPECT_TRUE(capture->containsSubstring("fail: "));
    EXPECT_EQ(read(journal), "first\nkept\n");
    EXPECT_TRUE(writer.journalOutgrown(store));
    QDir(store).removeRecursively();
    writer.save(store, [] { return QByteArray("[again]"); }, "fail: ");
    runtime.advance(std::chrono::seconds(3));
    EXPECT_EQ(read(store), "[again]");
    EXPECT_FALSE(writer.journalOutgrown(store));

    // The journal cannot be appended to: a whole write is asked for.
    QFile::remove(journal);
    QDir().mkpath(journal);
    writer.append(store, [] { return QByteArray("lost\n"); }, "fail: ");
    runtime.advance(std::chrono::seconds(3));
    EXPECT_TRUE(writer.journalOutgrown(store));

    // Nor is another asked for while one is being written on the disk queue.
    const QString other = path("other.json");
    StoreWriter threaded(Runtime::system(), Logger("test", "store"));
    threaded.setJournal(other, {.path = path("other.json.journal"), .foldRatio = 2.0, .foldFloor = 1});
    threaded.append(other, [] { return QByteArray("line\n"); }, "fail: ");
    threaded.flush();
    ASSERT_TRUE(threaded.journalOutgrown(other));
    std::atomic<bool> started{false};
    std::atomic<bool> release{false};
    threaded.save(other, [&] {
        started = true;
        while (!release) std::this_thread::yield();
        return QByteArray("[]");
    }, "fail: ");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!started && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(started);
    EXPECT_FALSE(threaded.journalOutgrown(other));
    release = true;
    threaded.flush();
    EXPECT_FALSE(threaded.journalOutgrown(other));
}

// ---- a full disk

// A write that meets a full disk half way fails with the system's reason
// and leaves the file as it was, and nothing beside it; once there is
// room, the same write goes through whole.
TEST_F(StoreFiles, AWriteThatMeetsAFullDiskLeavesTheFileAsItWas) {
    ptt::test::SmallFileSystem disk(path("small").toStdString(), 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why() << (kPrivateMounts ? "" : " (no private mounts)");
    const QString folder = QString::fromStdString(disk.folder());
    const QString file = folder + QStringLiteral("/store.json");
    const QByteArray large(48 * 1024, 'x');
    struct Case {
        const char* name;
        QByteArray before;  // the file as it is
        bool append;
        QByteArray after;   // once there is room
    };
    const Case cases[] = {
        {"a whole write", "[\"before\"]", false, large},
        {"an append", "line 1\nline 2\n", true, "line 1\nline 2\n" + large},
        {"an append after a line cut short", "line 1\nli", true, "line 1\nli\n" + large},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(file, c.before);
        ASSERT_TRUE(disk.fillLeaving(16 * 1024));
        private_files::WriteFailure failure;
        const bool written = c.append ? private_files::append(file, large, true, &failure)
                                      : private_files::write(file, large, &failure);
        EXPECT_FALSE(written);
        EXPECT_EQ(failure.code, ENOSPC);
        EXPECT_TRUE(failure.text.contains(file)) << failure.text.toStdString();
        EXPECT_EQ(read(file), c.before);
        EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), (QStringList{".filler", "store.json"}))
            << "nothing left beside it";
        disk.freeUp();
        ASSERT_TRUE(c.append ? private_files::append(file, large, true, &failure)
                             : private_files::write(file, large, &failure))
            << failure.text.toStdString();
        EXPECT_EQ(read(file), c.after);
        QFile::remove(file);
    }
}

// A journaled store on a full disk: what was on disk stays readable as it
// was, the writer says the store is behind until a whole write has gone
// through, and lines that must be in the journal before the store is
// replaced keep it from being replaced until they are.
TEST_F(StoreFiles, AJournaledStoreOnAFullDiskStaysAsItWasUntilAWholeWriteCatchesUp) {
    ptt::test::SmallFileSystem disk(path("small").toStdString(), 256 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    const QString folder = QString::fromStdString(disk.folder());
    const QString store = folder + QStringLiteral("/texts.json");
    const QString journal = store + QStringLiteral(".journal");
    ScopedLogCapture capture;
    SimulatedRuntime runtime;
    WriteLog log;
    StoreWriter writer(runtime, Logger("test", "store"));
    writer.setObserver([&](const StoreWriter::Written& w) { log.add(w); });
    writer.setJournal(store, {.path = journal});
    const auto last = [&] { return log.all().back(); };
    const auto step = [&] { runtime.advance(std::chrono::seconds(1)); };

    writer.save(store, [] { return QByteArray("[old]"); }, "fail: ");
    writer.append(store, [] { return QByteArray("a\n"); }, "fail: ");
    step();
    ASSERT_TRUE(last().ok);
    EXPECT_FALSE(last().behind);
    EXPECT_EQ(read(journal), "a\n");

    // An append larger than the room left.
    ASSERT_TRUE(disk.fillLeaving(8 * 1024));
    writer.append(store, [] { return QByteArray(32 * 1024, 'L') + "\n"; }, "fail: ");
    step();
    EXPECT_FALSE(last().ok);
    EXPECT_TRUE(last().behind);
    EXPECT_EQ(last().errorCode, ENOSPC);
    EXPECT_EQ(read(journal), "a\n");
    EXPECT_TRUE(writer.journalOutgrown(store)) << "a whole write is asked for";
    // A short one fits, but the store stays behind: the long one is not on disk.
    writer.append(store, [] { return QByteArray("b\n"); }, "fail: ");
    step();
    EXPECT_TRUE(last().ok);
    EXPECT_TRUE(last().behind);
    // A whole write larger than the room: the store and its journal as they were.
    writer.save(store, [] { return QByteArray(64 * 1024, 'W'); }, "fail: ");
    step();
    EXPECT_FALSE(last().ok);
    EXPECT_TRUE(last().behind);
    EXPECT_EQ(read(store), "[old]");
    EXPECT_EQ(read(journal), "a\nb\n");
    // Logged once for each reason while it keeps failing.
    writer.save(store, [] { return QByteArray(64 * 1024, 'W'); }, "fail: ");
    step();
    EXPECT_EQ(capture->count("fail: cannot write " + store.toStdString() + ": " + std::strerror(ENOSPC)), 1u);

    // Room again, but the journal cannot take the lines the store's replace
    // needs there first (a folder in its place): the store is not replaced.
    disk.freeUp();
    ASSERT_TRUE(QFile::remove(journal));
    ASSERT_TRUE(QDir().mkpath(journal));
    writer.save(store, [] { return QByteArray("[new]"); }, "fail: ", [] { return QByteArray("removed\n"); });
    step();
    EXPECT_FALSE(last().ok);
    EXPECT_TRUE(last().behind);
    EXPECT_EQ(read(store), "[old]");
    // Once it can, they go in first, then the store.
    ASSERT_TRUE(QDir(journal).removeRecursively());
    QByteArray journalWhenEncoded;
    writer.save(store, [&] {
        journalWhenEncoded = read(journal);
        return QByteArray("[all]");
    }, "fail: ");
    step();
    EXPECT_TRUE(last().ok);
    EXPECT_FALSE(last().behind);
    EXPECT_EQ(journalWhenEncoded, "removed\n");
    EXPECT_EQ(read(store), "[all]");
    EXPECT_FALSE(QFile::exists(journal));
    EXPECT_FALSE(writer.journalOutgrown(store));
}

}  // namespace
