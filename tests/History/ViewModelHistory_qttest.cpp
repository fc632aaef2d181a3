// The view model's call history, texts, received-text routing, playback
// indication, captions and the stores behind them: read at start off the
// window's thread, and on a full disk.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

#include <QFileInfo>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QThread>

#include <nlohmann/json.hpp>
#include <thread>

#include "PTTInfra/Runtime/DateTime.h"
#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/History/HistoryFormatting.h"
#include "Veltrano/History/LocationText.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Stores/TextJournal.h"
#include "Veltrano/support/SampleGroups.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/SmallFileSystem.h"

using namespace ptt;
using namespace ptt::test;
using nlohmann::json;
using std::chrono::milliseconds;

namespace {

// Before any thread: the small file systems below are this process's own.
const bool kPrivateMounts = enterPrivateMounts();

CallRecord turn(const std::string& callSign, int64_t ssid, double seconds, bool isSelf = false,
                Bytes audio = Bytes(16, 0xD5), AudioCodec codec = AudioCodec::g711) {
    return CallRecord(callSign, ssid, 1000.0, 1000.0 + seconds, isSelf, std::move(audio), 99, codec);
}

TextMessage text(const std::string& sender, int64_t ssid, const std::string& content, bool isSelf = false) {
    return TextMessage(sender, ssid, content, 2000.0, isSelf, 99);
}

// Mostly Chinese, as a station sending whole datagrams of it does: each is
// cut to the bound on receipt, some 6 kB of UTF-8 kept.
std::string chineseText(size_t bytes) {
    std::string out;
    for (int line = 0; out.size() < bytes; ++line) out += "第" + std::to_string(line) + "行：洪水测试的中文文本，一行又一行。\n";
    return out;
}

// The number a flood's text starts with.
int floodIndex(const TextMessage& t) {
    return std::stoi(t.content().substr(0, t.content().find(' ')));
}

class ViewModelHistory : public ViewModelFixture {
protected:
    json storedArray(const char* name) {
        vm->flushStores();
        const QByteArray bytes = readDataFile(QString::fromLatin1(name));
        return bytes.isEmpty() ? json() : json::parse(bytes.toStdString());
    }

    // What a start right after the process was killed now would read: the
    // text store and its journal as they are on disk, read as a start reads
    // them (a copy: reading may move a damaged file aside).
    std::vector<TextMessage> textsOnDiskNow() {
        QTemporaryDir crash;
        for (const char* name : {"text_messages.json", "text_messages.json.journal"})
            QFile::copy(paths.dataFile(QString::fromLatin1(name)), crash.filePath(QString::fromLatin1(name)));
        const LoadedTextStore loaded = loadTextStore(crash.filePath(QStringLiteral("text_messages.json")), 1.7e9,
                                                     HistoryModel::maxTextMessageCount);
        EXPECT_NE(loaded.store.outcome, LoadedRecords<TextMessage>::Outcome::unreadable);
        EXPECT_TRUE(loaded.store.failures.empty());
        EXPECT_TRUE(loaded.journalFailures.empty());
        return loaded.texts;
    }

    // Both clocks on: the store writer's runtime and the view model's.
    void pass(SimulatedRuntime& simulated, std::chrono::milliseconds d) {
        settle();
        simulated.advance(d);
        clock->advance(d);
        settle();
    }
    // Ends the view model before a runtime of the test's own that its
    // store writer uses, however the test ends (a failed assertion too).
    struct EndsFirst {
        std::unique_ptr<PTTViewModel>& vm;
        ~EndsFirst() { vm.reset(); }
    };

    // The same in steps, so that what a timer of one clock asks of the
    // other runs on the way.
    void passInSteps(SimulatedRuntime& simulated, std::chrono::milliseconds d) {
        for (auto done = milliseconds(0); done < d; done += milliseconds(100)) pass(simulated, milliseconds(100));
    }
};

TEST_F(ViewModelHistory, FinishedTurnsAreKeptFromHalfASecondWithFreshIdsAndTheGroup) {
    start();
    const CallRecord shortTurn = turn("BG1AA", 1, 0.49);
    const CallRecord exact = turn("BG1AA", 1, 0.5);
    vm->setCurrentGroup(sample::group(42, 0));
    voice->raiseSpeaker(std::string("BG1AA-1"));
    settle();
    ASSERT_TRUE(vm->currentSpeaker());
    voice->raiseCallEnded(shortTurn);
    settle();
    EXPECT_TRUE(vm->callHistory().empty());
    EXPECT_TRUE(vm->currentSpeaker());  // nothing happened at all
    voice->raiseCallEnded(exact);
    settle();
    ASSERT_EQ(vm->callHistory().size(), 1u);
    const CallRecord& kept = *vm->callHistory()[0];
    EXPECT_NE(kept.id(), exact.id());
    EXPECT_EQ(kept.id().size(), 36u);
    EXPECT_EQ(QString::fromStdString(kept.id()), QString::fromStdString(kept.id()).toUpper());
    EXPECT_EQ(kept.groupId(), 42);
    EXPECT_EQ(kept.audioData(), exact.audioData());
    EXPECT_FALSE(vm->currentSpeaker());

    // Stamped with the group of the moment: none gives 0, the DMR room -1.
    vm->setCurrentGroup(std::nullopt);
    voice->raiseCallEnded(turn("BG2BB", 2, 1.0));
    settle();
    vm->joinKZVDMR();
    voice->raiseText(text("BG2BB", 2, "hi"));
    settle();
    EXPECT_EQ(vm->callHistory()[0]->groupId(), 0);
    EXPECT_EQ(vm->textMessages()[0].groupId(), -1);
}

TEST_F(ViewModelHistory, ListsKeepTheNewestUpToTheirCaps) {
    start();
    for (int i = 0; i < 501; ++i) voice->raiseCallEnded(turn("C" + std::to_string(i), 1, 1.0));
    for (int i = 0; i < 201; ++i) voice->raiseText(text("T" + std::to_string(i), 1, "m" + std::to_string(i)));
    settle();
    ASSERT_EQ(vm->callHistory().size(), 500u);
    EXPECT_EQ(vm->callHistory().front()->callSign(), "C500");
    EXPECT_EQ(vm->callHistory().back()->callSign(), "C1");
    ASSERT_EQ(vm->textMessages().size(), 200u);
    EXPECT_EQ(vm->textMessages().front().content(), "m200");
    EXPECT_EQ(vm->textMessages().back().content(), "m1");
    EXPECT_EQ(storedArray("call_history.json").size(), 500u);
    EXPECT_EQ(storedArray("text_messages.json").size(), 200u);
}

TEST_F(ViewModelHistory, ReceivedTextsAreRoutedByTheirPrefix) {
    start();
    std::vector<std::string> radio;
    std::vector<std::tuple<QString, int64_t, double, double>> positions;
    vm->yaesuMessageHandler = [&](const TextMessage& m) { radio.push_back(m.content()); };
    vm->onPeerLocationReceived = [&](const QString& c, int64_t s, std::optional<double> lat, std::optional<double> lon) {
        positions.emplace_back(c, s, lat.value_or(1e9), lon.value_or(1e9));
    };
    struct Case {
        std::string content;
        bool stored;
        std::optional<std::pair<double, double>> position;
    };
    const Case cases[] = {
        {"[loc]31.230416,121.473701", false, std::pair{31.230416, 121.473701}},
        {"[loc]1,,2", false, std::pair{1.0, 2.0}},
        {"[loc],1,2,", false, std::pair{1.0, 2.0}},
        {"[loc]31.2, 121.4", false, std::nullopt},
        {"[loc]1,2,3", false, std::nullopt},
        {"[loc]north,121.4", false, std::nullopt},
        {"[loc]91,0", false, std::nullopt},
        {"[loc]0,-180.5", false, std::nullopt},
        {"[loc]nan,1", false, std::nullopt},
        {"LOC:31,121", false, std::nullopt},
        {"[json]{\"cmd\":\"freq\"}", false, std::nullopt},
        {"[LOC]31,121", true, std::nullopt},
        {" [loc]31,121", true, std::nullopt},
        {"73 de BG5ABC", true, std::nullopt},
    };
    size_t expectedStored = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.content);
        positions.clear();
        voice->raiseText(text("BG5ABC", 7, c.content));
        settle();
        if (c.stored) ++expectedStored;
        EXPECT_EQ(vm->textMessages().size(), expectedStored);
        if (c.position) {
            ASSERT_EQ(positions.size(), 1u);
            EXPECT_EQ(positions[0], std::make_tuple(QString("BG5ABC"), int64_t{7}, c.position->first, c.position->second));
        } else {
            EXPECT_TRUE(positions.empty());
        }
    }
    // The radio panel sees every text, in order, whatever became of it.
    ASSERT_EQ(radio.size(), std::size(cases));
    EXPECT_EQ(radio[10], "[json]{\"cmd\":\"freq\"}");
}

TEST_F(ViewModelHistory, SendingTexts) {
    start();
    vm->sendText("");
    EXPECT_EQ(vm->errorMessage(), "未连接到服务器");
    vm->clearError();
    vm->sendText("hello");
    EXPECT_EQ(vm->errorMessage(), "未连接到服务器");
    EXPECT_TRUE(voice->calls().sentTexts.empty());

    voice->raiseState(PTTServiceState::connected());
    settle();
    vm->clearError();
    vm->sendText("");
    vm->sendText(QString::fromStdString(formatLocationText(31.2304, 121.4737)));
    vm->sendText("CQ CQ");
    vm->sendRadioText("[json]{}");
    const auto calls = voice->calls();
    EXPECT_EQ(calls.sentCompactTexts, std::vector<std::string>{"[loc]31.230400,121.473700"});
    EXPECT_EQ(calls.sentTexts, (std::vector<std::string>{"CQ CQ", "[json]{}"}));
    ASSERT_EQ(vm->textMessages().size(), 1u);
    EXPECT_EQ(vm->textMessages()[0].content(), "CQ CQ");
    EXPECT_TRUE(vm->textMessages()[0].isSelf());
    EXPECT_EQ(vm->textMessages()[0].ssid(), 106);
    EXPECT_FALSE(vm->errorMessage());
}

TEST_F(ViewModelHistory, GroupViewsAndBlockingHideButNeverDelete) {
    start();
    vm->setCurrentGroup(sample::group(5, 0));
    voice->raiseCallEnded(turn("BG1AA", 1, 1.0));
    voice->raiseText(text("BG1AA", 1, "from AA"));
    voice->raiseCallEnded(turn("BG1AA", 1, 1.0, true));  // own entry with that call sign
    settle();
    vm->setCurrentGroup(sample::group(6, 0));
    voice->raiseText(text("BG2BB", 2, "other group"));
    settle();

    EXPECT_EQ(vm->currentGroupTextMessages().size(), 1u);
    vm->setCurrentGroup(sample::group(5, 0));
    EXPECT_EQ(vm->currentGroupCallHistory().size(), 2u);
    vm->blockUser("BG1AA");
    EXPECT_TRUE(vm->isUserBlocked("BG1AA"));
    EXPECT_FALSE(vm->isUserBlocked("bg1aa"));
    ASSERT_EQ(vm->currentGroupCallHistory().size(), 1u);
    EXPECT_TRUE(vm->currentGroupCallHistory()[0]->isSelf());
    EXPECT_TRUE(vm->currentGroupTextMessages().empty());
    EXPECT_EQ(vm->callHistory().size(), 2u);
    EXPECT_EQ(defaults().stringArray("ptt_blocked_callsigns"), QStringList{"BG1AA"});
    vm->setCurrentGroup(std::nullopt);
    EXPECT_EQ(vm->currentGroupTextMessages().size(), 1u);  // BG2BB's
    vm->unblockUser("BG1AA");
    EXPECT_EQ(vm->currentGroupTextMessages().size(), 2u);
    EXPECT_EQ(defaults().stringArray("ptt_blocked_callsigns"), QStringList{});
}

// The recent lists are the per-group views' first entries, newest first,
// ten at most, read the same way (group, blocked stations).
TEST_F(ViewModelHistory, RecentListsAreTheHeadsOfTheGroupViews) {
    start();
    vm->setCurrentGroup(sample::group(5, 0));
    for (int i = 0; i < 14; ++i) {
        voice->raiseCallEnded(turn(i % 2 ? "BG1AA" : "BG2BB", 1, 1.0));
        voice->raiseText(text(i % 2 ? "BG1AA" : "BG2BB", 1, "t" + std::to_string(i)));
    }
    settle();
    vm->setCurrentGroup(sample::group(6, 0));
    voice->raiseText(text("BG3CC", 1, "other group"));
    settle();
    vm->setCurrentGroup(sample::group(5, 0));
    vm->blockUser("BG1AA");
    HistoryModel& history = *vm->history();
    const auto heads = [](const QVariantList& all) { return all.mid(0, HistoryModel::recentEntryCount); };
    EXPECT_EQ(history.recentTextMessageList().size(), 7);
    EXPECT_EQ(history.recentTextMessageList(), heads(history.currentGroupTextMessageList()));
    EXPECT_EQ(history.recentCallHistoryList(), heads(history.currentGroupCallHistoryList()));
    vm->unblockUser("BG1AA");
    EXPECT_EQ(history.recentTextMessageList().size(), HistoryModel::recentEntryCount);
    EXPECT_EQ(history.recentTextMessageList(), heads(history.currentGroupTextMessageList()));
    EXPECT_EQ(history.recentTextMessageList().front().toMap().value("content"), "t13");
    EXPECT_EQ(history.recentCallHistoryList(), heads(history.currentGroupCallHistoryList()));
}

TEST_F(ViewModelHistory, DeletingAndClearing) {
    start();
    vm->setCurrentGroup(sample::group(1, 0));
    voice->raiseCallEnded(turn("A", 1, 1.0));
    voice->raiseText(text("A", 1, "a"));
    settle();
    vm->setCurrentGroup(sample::group(2, 0));
    voice->raiseCallEnded(turn("B", 1, 1.0));
    voice->raiseText(text("B", 1, "b"));
    settle();
    vm->setIsMultiSelectMode(true);
    vm->setSelectedRecordIds({QString::fromStdString(vm->callHistory()[1]->id()),
                              QString::fromStdString(vm->textMessages()[0].id())});
    vm->deleteSelectedRecords();
    EXPECT_FALSE(vm->isMultiSelectMode());
    EXPECT_TRUE(vm->selectedRecordIds().isEmpty());
    ASSERT_EQ(vm->callHistory().size(), 1u);
    EXPECT_EQ(vm->callHistory()[0]->callSign(), "B");
    ASSERT_EQ(vm->textMessages().size(), 1u);
    EXPECT_EQ(vm->textMessages()[0].sender(), "A");

    vm->clearCurrentGroupHistory();  // group 2
    EXPECT_TRUE(vm->callHistory().empty());
    EXPECT_EQ(vm->textMessages().size(), 1u);
    vm->setCurrentGroup(std::nullopt);
    vm->clearCurrentGroupHistory();
    EXPECT_TRUE(vm->textMessages().empty());
    EXPECT_EQ(storedArray("text_messages.json"), json::array());
    EXPECT_EQ(storedArray("call_history.json"), json::array());
}

TEST_F(ViewModelHistory, PlaybackIndicationFollowsTheRecordsLength) {
    start();
    voice->raiseCallEnded(turn("A", 1, 5.0, false, Bytes(16000, 0xD5)));
    voice->raiseCallEnded(turn("B", 1, 3.0, false, Bytes(40, 1), AudioCodec::opus));
    voice->raiseCallEnded(turn("C", 1, 1.0, false, Bytes{}));
    settle();
    const QString g711 = QString::fromStdString(vm->callHistory()[2]->id());
    const QString opus = QString::fromStdString(vm->callHistory()[1]->id());
    const QString silent = QString::fromStdString(vm->callHistory()[0]->id());

    vm->playRecord(g711);  // 16000 bytes of G.711: 2.0 s
    EXPECT_EQ(vm->playingRecordId(), g711);
    clock->advance(milliseconds(1999));
    EXPECT_EQ(vm->playingRecordId(), g711);
    clock->advance(milliseconds(1));
    EXPECT_FALSE(vm->playingRecordId());

    vm->playRecord(opus);  // Opus: its timestamps, 3 s
    clock->advance(milliseconds(2500));
    vm->playRecord(g711);  // another record stops the first
    EXPECT_EQ(vm->playingRecordId(), g711);
    clock->advance(milliseconds(600));
    EXPECT_EQ(vm->playingRecordId(), g711);  // the Opus timer does not end it
    vm->playRecord(g711);  // touching it again stops it
    EXPECT_FALSE(vm->playingRecordId());

    vm->playRecord(silent);
    EXPECT_FALSE(vm->playingRecordId());
    const auto calls = voice->calls();
    ASSERT_EQ(calls.playedRecords.size(), 3u);
    EXPECT_EQ(calls.playedRecords[1].second, AudioCodec::opus);
    EXPECT_EQ(calls.stopRecordPlaybackCount, 5);  // every touch stops what plays first

    // A new remote speaker ends the indication.
    vm->playRecord(g711);
    voice->raiseSpeaker(std::string("D-1"));
    settle();
    EXPECT_FALSE(vm->playingRecordId());
}

// A caption is told by its recognition session: a late final text lands in
// the record of its own turn, not in the speaker's newest record nor in
// another speaker's.
TEST_F(ViewModelHistory, CaptionsLandOnlyInTheirOwnTurn) {
    start();
    const Uuid aFirst = Uuid::random(), aSecond = Uuid::random(), b = Uuid::random(), own = Uuid::random();
    auto captioned = [](CallRecord r, const Uuid& session) {
        r.setRecognitionSessionId(session);
        return r;
    };
    voice->raiseCallEnded(captioned(turn("BG1AA", 3, 1.0), aFirst));
    voice->raiseCallEnded(captioned(turn("BG1AA", 3, 1.0, true), own));  // own: never captioned
    voice->raiseCallEnded(turn("BG1AA", 3, 1.0));                        // no recognition
    voice->raiseCallEnded(captioned(turn("BG1AA", 3, 1.0), aSecond));
    voice->raiseCallEnded(captioned(turn("BG2BB", 1, 1.0), b));
    settle();
    vm->syncSettingsToService();
    // History newest first: BB-1, AA-3 (second), AA-3 (none), own AA-3, AA-3 (first).
    voice->raiseTranscription("BG1AA-3", aFirst, "partial", false);
    settle();
    EXPECT_EQ(vm->currentTranscription(), "partial");
    EXPECT_EQ(vm->transcriptionSpeaker(), "BG1AA-3");
    for (const auto& r : vm->callHistory()) EXPECT_FALSE(r->transcription());

    voice->raiseTranscription("BG1AA-3", aFirst, "你好 final", true);
    voice->raiseTranscription("BG1AA-3", own, "own", true);
    voice->raiseTranscription("BG1AA-3", Uuid::random(), "unknown session", true);
    voice->raiseTranscription("BG2BB-1", b, "B said", true);
    settle();
    EXPECT_EQ(vm->callHistory()[4]->transcription(), "你好 final");
    EXPECT_FALSE(vm->callHistory()[3]->transcription());
    EXPECT_FALSE(vm->callHistory()[2]->transcription());
    EXPECT_FALSE(vm->callHistory()[1]->transcription());  // A's newest turn is another recognition's
    EXPECT_EQ(vm->callHistory()[0]->transcription(), "B said");
    json stored = storedArray("call_history.json");
    EXPECT_EQ(stored[4]["transcription"], "你好 final");
    EXPECT_FALSE(stored[1].contains("transcription"));
    EXPECT_FALSE(stored[0].contains("recognitionSessionId"));

    // The caption clears 2 s after a final update, unless another
    // recognition's caption took over, also one of the same speaker.
    EXPECT_EQ(vm->transcriptionSpeaker(), "BG2BB-1");
    clock->advance(milliseconds(1999));
    EXPECT_EQ(vm->currentTranscription(), "B said");
    clock->advance(milliseconds(1));
    EXPECT_EQ(vm->currentTranscription(), "");
    EXPECT_FALSE(vm->transcriptionSpeaker());

    voice->raiseTranscription("BG1AA-3", aFirst, "late again", true);
    settle();
    clock->advance(milliseconds(1000));
    voice->raiseTranscription("BG1AA-3", aSecond, "next turn", false);
    settle();
    clock->advance(milliseconds(1000));
    EXPECT_EQ(vm->currentTranscription(), "next turn");
    EXPECT_EQ(vm->transcriptionSpeaker(), "BG1AA-3");
}

TEST_F(ViewModelHistory, LoadingKeepsWhatIsReadableAndRewritesOnlyWhenSomethingWasDropped) {
    ScopedLogCapture capture;
    json history = json::array();
    history.push_back(turn("SHORT", 1, 0.3).toJson());
    history.push_back(turn("LONG", 1, 5.0).toJson());
    history.push_back(json{{"callSign", "broken"}});
    writeDataFile("call_history.json", QByteArray::fromStdString(history.dump()));
    json texts = json::array({text("A", 1, "kept").toJson()});
    writeDataFile("text_messages.json", QByteArray::fromStdString(texts.dump()));
    start();
    ASSERT_EQ(vm->callHistory().size(), 1u);
    EXPECT_EQ(vm->callHistory()[0]->callSign(), "LONG");
    EXPECT_EQ(vm->callHistory()[0]->id(), history[1]["id"]);  // loaded records keep their ids
    EXPECT_EQ(storedArray("call_history.json"), json::array({history[1]}));
    EXPECT_TRUE(capture->containsSubstring("加载通话记录失败: "));
    ASSERT_EQ(vm->textMessages().size(), 1u);
    // A clean file is left as it was.
    EXPECT_EQ(readDataFile("text_messages.json"), QByteArray::fromStdString(texts.dump()));
}

TEST_F(ViewModelHistory, AFileThatIsNoArrayIsKeptAsideAndTheListStartsEmpty) {
    writeDataFile("text_messages.json", "{\"not\":\"an array\"}");
    start();
    EXPECT_TRUE(vm->textMessages().empty());
    const QStringList aside = QDir(paths.dataDirectory).entryList({"text_messages.json.unreadable-*"});
    ASSERT_EQ(aside.size(), 1);
    EXPECT_EQ(aside[0], QString("text_messages.json.unreadable-%1")
                            .arg(static_cast<qint64>(ReferenceDate::toUnixSeconds(clock->now()))));
    voice->raiseText(text("A", 1, "new"));
    settle();
    EXPECT_EQ(storedArray("text_messages.json").size(), 1u);
    EXPECT_EQ(QFile(paths.dataFile(aside[0])).size(), 18);
}

TEST_F(ViewModelHistory, StoreWritesRunOffTheMainThread) {
    start();
    std::mutex m;
    std::vector<std::thread::id> threads;
    vm->storeWriter().setObserver([&](const StoreWriter::Written& w) {
        std::lock_guard lock(m);
        threads.push_back(w.thread);
    });
    voice->raiseText(text("A", 1, "x"));
    voice->raiseCallEnded(turn("A", 1, 1.0));
    settle();
    // Waits for the disk queue rather than flushing: a flush writes on the
    // caller's thread when the queue is idle.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        {
            std::lock_guard lock(m);
            if (threads.size() >= 2 || std::chrono::steady_clock::now() > deadline) break;
        }
        std::this_thread::yield();
    }
    // The exit writes the text store whole, when this test's list is gone.
    vm->storeWriter().setObserver(nullptr);
    std::lock_guard lock(m);
    ASSERT_EQ(threads.size(), 2u);
    for (auto t : threads) EXPECT_NE(t, std::this_thread::get_id());
}

TEST_F(ViewModelHistory, AFloodOfTextsKeepsTheCapAndFewWrites) {
    SimulatedRuntime simulated;
    runtime = &simulated;
    start();
    std::atomic<int> writes{0};
    vm->storeWriter().setObserver([&](const StoreWriter::Written&) { ++writes; });
    // 10,000 texts within 10 s, raised from a service thread in bursts.
    for (int burst = 0; burst < 100; ++burst) {
        std::thread([&, burst] {
            for (int i = 0; i < 100; ++i) voice->raiseText(text("F", 1, std::to_string(burst * 100 + i)));
        }).join();
        settle();
        simulated.advance(milliseconds(100));
        clock->advance(milliseconds(100));
    }
    simulated.advance(std::chrono::seconds(1));
    ASSERT_EQ(vm->textMessages().size(), 200u);
    EXPECT_EQ(vm->textMessages().front().content(), "9999");
    EXPECT_LT(writes.load(), 50);
    const json stored = storedArray("text_messages.json");
    ASSERT_EQ(stored.size(), 200u);
    EXPECT_EQ(stored[0]["content"], "9999");
    EXPECT_EQ(stored[199]["content"], "9800");
    vm.reset();  // before the runtime its store writer uses
}

// A station sending whole datagrams of text for a minute: each is kept cut
// to the bound (and marked), the store's writes come to about what is kept
// (each text appended once, the store written whole once its journal holds
// twice the store) whatever arrives, and an exit writes what still waits.
TEST_F(ViewModelHistory, AFloodOfLargeTextsIsCutAndTheStoreKeepsToItsByteRate) {
    SimulatedRuntime simulated;
    runtime = &simulated;
    start();
    std::mutex m;
    uint64_t written = 0;
    vm->storeWriter().setObserver([&](const StoreWriter::Written& w) {
        if (!w.path.endsWith(QLatin1String("text_messages.json"))) return;
        std::lock_guard lock(m);
        written += w.bytes + w.appended;
    });
    std::string large;
    while (large.size() < 64000) large += "第" + std::to_string(large.size()) + "行 line of a flood\n";
    // 20 texts a second for 60 s, in bursts a frame apart.
    constexpr int kTexts = 1200;
    for (int i = 0; i < kTexts; ++i) {
        voice->raiseText(text("F", 1, std::to_string(i) + " " + large));
        if (i % 20 == 19) {
            settle();
            simulated.advance(std::chrono::seconds(1));
            clock->advance(std::chrono::seconds(1));
        }
    }
    settle();
    // The exit's writes come after this test's counts.
    vm->storeWriter().setObserver(nullptr);
    ASSERT_EQ(vm->textMessages().size(), 200u);
    const QString newest = QString::fromStdString(vm->textMessages().front().content());
    EXPECT_LE(newest.size(), kReceivedTextMaxLength);
    EXPECT_TRUE(newest.startsWith(QStringLiteral("1199 第")));
    EXPECT_TRUE(newest.endsWith(receivedTextCutMark()));
    {
        std::lock_guard lock(m);
        // What was kept, as the store holds it: some 7 MB in the minute
        // (with 77 MB received), written about one and a half times over.
        const uint64_t kept = kTexts * static_cast<uint64_t>(encodeTextMessages({vm->textMessages().front()}).size());
        const auto storeSize = static_cast<uint64_t>(QFileInfo(paths.dataFile(QStringLiteral("text_messages.json"))).size());
        EXPECT_GT(storeSize, 400'000u);
        EXPECT_LE(written, 2 * kept + storeSize);
        EXPECT_GE(written, kept) << "every text went to disk";
    }
    // The last texts wait for the store's turn; the exit writes them, and
    // the store whole.
    vm.reset();
    const QByteArray bytes = readDataFile(QStringLiteral("text_messages.json"));
    const json stored = json::parse(bytes.toStdString());
    ASSERT_EQ(stored.size(), 200u);
    EXPECT_EQ(QString::fromStdString(stored[0]["content"].get<std::string>()), newest);
    EXPECT_FALSE(QFile::exists(paths.dataFile(QStringLiteral("text_messages.json.journal"))));
}

// The tester's first case: a store full of cut texts from an earlier flood
// (more than a megabyte), 20 large texts, and 3 s later 5 short ones: the
// short ones are on disk within the bound, not after the time a whole
// store's bytes take at the byte rate.
TEST_F(ViewModelHistory, ShortTextsAfterABurstOfLargeOnesAreOnDiskWithinTheBound) {
    SimulatedRuntime simulated;
    runtime = &simulated;
    const std::string large = chineseText(65000);
    json earlier = json::array();
    for (int i = 0; i < HistoryModel::maxTextMessageCount; ++i)
        earlier.push_back(text("BG9OLD", 1, boundReceivedText(std::to_string(i) + " " + large)).toJson());
    writeDataFile("text_messages.json", QByteArray::fromStdString(earlier.dump()));
    ASSERT_GT(QFileInfo(paths.dataFile(QStringLiteral("text_messages.json"))).size(), 1'000'000);
    start();

    for (int i = 0; i < 20; ++i) voice->raiseText(text("BG1AA", 1, std::to_string(i) + " " + large));
    pass(simulated, std::chrono::seconds(3));
    for (int i = 0; i < 5; ++i) voice->raiseText(text("BG2BB", 2, std::to_string(100 + i) + " short"));
    pass(simulated, HistoryModel::textStoreMaxWait);

    const std::vector<TextMessage> onDisk = textsOnDiskNow();
    ASSERT_EQ(onDisk.size(), 200u);
    for (int i = 0; i < 5; ++i) EXPECT_EQ(onDisk[static_cast<size_t>(i)].content(), std::to_string(104 - i) + " short");
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(onDisk[static_cast<size_t>(5 + i)].sender(), "BG1AA");
        EXPECT_EQ(floodIndex(onDisk[static_cast<size_t>(5 + i)]), 19 - i);
    }
    EXPECT_EQ(onDisk[25].sender(), "BG9OLD");
    vm.reset();
}

// The tester's second case: killed at any moment of a flood of large texts
// (20 a second for 12 s), a start finds every text that came more than the
// bound before, as the list held them, and a store it can read.
TEST_F(ViewModelHistory, KilledAtAnyMomentOfAFloodOnlyTheLastSecondsAreLost) {
    SimulatedRuntime simulated;
    runtime = &simulated;
    start();
    const std::string large = chineseText(65000);
    std::vector<TimePoint> addedAt;
    for (int i = 0; i < 240; ++i) {
        voice->raiseText(text("BG1AA", 1, std::to_string(i) + " " + large));
        settle();
        addedAt.push_back(simulated.now());
        pass(simulated, milliseconds(50));
        if (i % 5 != 4) continue;
        SCOPED_TRACE("killed after text " + std::to_string(i));
        const std::vector<TextMessage> onDisk = textsOnDiskNow();
        int due = -1;  // the newest text added at least the bound ago
        for (int j = 0; j <= i; ++j)
            if (simulated.now() - addedAt[static_cast<size_t>(j)] >= HistoryModel::textStoreMaxWait) due = j;
        const int newest = onDisk.empty() ? -1 : floodIndex(onDisk.front());
        EXPECT_GE(newest, due);
        ASSERT_EQ(onDisk.size(), static_cast<size_t>(std::min(newest + 1, HistoryModel::maxTextMessageCount)));
        for (size_t k = 0; k < onDisk.size(); ++k) ASSERT_EQ(floodIndex(onDisk[k]), newest - static_cast<int>(k));
    }
    vm.reset();
}

// A flood faster than the store holds (200 large texts a second) costs at
// most some 200 texts' worth every few seconds: the newest ones, not every
// one that came.
TEST_F(ViewModelHistory, AFloodFasterThanTheStoreHoldsCostsAtMostAStoreEveryFewSeconds) {
    SimulatedRuntime simulated;
    runtime = &simulated;
    start();
    std::mutex m;
    uint64_t written = 0;
    vm->storeWriter().setObserver([&](const StoreWriter::Written& w) {
        if (!w.path.endsWith(QLatin1String("text_messages.json"))) return;
        std::lock_guard lock(m);
        written += w.bytes + w.appended;
    });
    const std::string large = chineseText(65000);
    constexpr int kSeconds = 30;
    for (int i = 0; i < 200 * kSeconds; ++i) {
        voice->raiseText(text("BG1AA", 1, std::to_string(i) + " " + large));
        if (i % 10 == 9) pass(simulated, milliseconds(50));
    }
    vm->storeWriter().setObserver(nullptr);
    const uint64_t fullStore = encodeTextMessages(vm->textMessages()).size();
    ASSERT_EQ(vm->textMessages().size(), 200u);
    {
        std::lock_guard lock(m);
        // A store's worth appended every longest quiet, and a whole write
        // for every two of those.
        const double windows = kSeconds / std::chrono::duration<double>(HistoryModel::textStoreMaxWait).count() + 1;
        EXPECT_LE(static_cast<double>(written), 1.6 * windows * static_cast<double>(fullStore));
    }
    // Still, a start finds the newest texts of the flood but the last seconds'.
    const std::vector<TextMessage> onDisk = textsOnDiskNow();
    ASSERT_EQ(onDisk.size(), 200u);
    EXPECT_GE(floodIndex(onDisk.front()), 200 * kSeconds - 1 - 200 * 2);
    vm.reset();
}

// A start after a crash reads what the journal held (own texts too), keeps
// a removal that reached the disk, and writes it all into the store, which
// leaves no journal.
TEST_F(ViewModelHistory, AStartAfterACrashReadsTheJournalIntoTheStore) {
    SimulatedRuntime simulated;
    runtime = &simulated;
    json earlier = json::array({text("BG9OLD", 1, "earlier").toJson()});
    writeDataFile("text_messages.json", QByteArray::fromStdString(earlier.dump()));
    start();
    voice->raiseState(PTTServiceState::connected());
    for (const char* content : {"a", "b", "c"}) voice->raiseText(text("BG1AA", 1, content));
    settle();
    vm->sendText("own");
    pass(simulated, HistoryModel::textStoreMaxWait);
    vm->deleteTextMessage(QString::fromStdString(vm->textMessages()[2].id()));  // "b"
    pass(simulated, HistoryModel::textStoreMaxWait);
    voice->raiseText(text("BG1AA", 1, "d"));
    pass(simulated, HistoryModel::textStoreMaxWait);
    const std::vector<std::string> expected{"d", "own", "c", "a", "earlier"};
    ASSERT_TRUE(QFile::exists(paths.dataFile(QStringLiteral("text_messages.json.journal"))));

    // Killed here: the files as they are, a line cut short at the end.
    QTemporaryDir crash;
    for (const char* name : {"text_messages.json", "text_messages.json.journal"})
        ASSERT_TRUE(QFile::copy(paths.dataFile(QString::fromLatin1(name)), crash.filePath(QString::fromLatin1(name))));
    {
        QFile journal(crash.filePath(QStringLiteral("text_messages.json.journal")));
        ASSERT_TRUE(journal.open(QIODevice::Append));
        journal.write("{\"add\":{\"id\":\"CUT");
    }
    vm.reset();
    for (const char* name : {"text_messages.json", "text_messages.json.journal"}) {
        QFile::remove(paths.dataFile(QString::fromLatin1(name)));
        ASSERT_TRUE(QFile::copy(crash.filePath(QString::fromLatin1(name)), paths.dataFile(QString::fromLatin1(name))));
    }

    ScopedLogCapture capture;
    start();
    std::vector<std::string> loaded;
    for (const TextMessage& t : vm->textMessages()) loaded.push_back(t.content());
    EXPECT_EQ(loaded, expected);
    EXPECT_TRUE(vm->textMessages()[1].isSelf());
    EXPECT_FALSE(capture->containsSubstring("加载文本消息失败")) << "a line cut short is no failure";
    simulated.advance(std::chrono::seconds(3));
    EXPECT_FALSE(QFile::exists(paths.dataFile(QStringLiteral("text_messages.json.journal"))));
    const json stored = json::parse(readDataFile(QStringLiteral("text_messages.json")).toStdString());
    ASSERT_EQ(stored.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(stored[i]["content"], expected[i]);
    vm.reset();
}

// A removal reaches the journal before the store is replaced: a crash
// after the store's replace (here: a store that cannot be replaced at all)
// brings back no text the user removed.
TEST_F(ViewModelHistory, ARemovedTextStaysRemovedWhenTheStoreCannotBeReplaced) {
    SimulatedRuntime simulated;
    runtime = &simulated;
    start();
    for (const char* content : {"a", "b", "c"}) voice->raiseText(text("BG1AA", 1, content));
    pass(simulated, HistoryModel::textStoreMaxWait);
    ASSERT_EQ(textsOnDiskNow().size(), 3u);
    // A folder in the store's place: its replace fails.
    ASSERT_TRUE(QDir().mkpath(paths.dataFile(QStringLiteral("text_messages.json/in the way"))));
    vm->deleteTextMessage(QString::fromStdString(vm->textMessages()[1].id()));  // "b"
    pass(simulated, HistoryModel::textStoreMaxWait);
    std::vector<std::string> onDisk;
    for (const TextMessage& t : textsOnDiskNow()) onDisk.push_back(t.content());
    EXPECT_EQ(onDisk, (std::vector<std::string>{"c", "a"}));
    vm.reset();
}

// A store written before texts were cut on receipt is cut as it loads
// (received texts only; own texts are the user's) and written back.
TEST_F(ViewModelHistory, AStoreOfWholeDatagramsIsCutAsItLoads) {
    const std::string large(60000, 'x');
    json texts = json::array();
    texts.push_back(text("BG1AA", 1, large).toJson());
    texts.push_back(text("BG7ME", 7, large, true).toJson());
    texts.push_back(text("BG2BB", 2, "short").toJson());
    writeDataFile("text_messages.json", QByteArray::fromStdString(texts.dump()));
    start();
    ASSERT_EQ(vm->textMessages().size(), 3u);
    EXPECT_EQ(vm->textMessages()[0].id(), texts[0]["id"].get<std::string>()) << "kept its id";
    EXPECT_EQ(QString::fromStdString(vm->textMessages()[0].content()).size(), kReceivedTextMaxLength);
    EXPECT_EQ(vm->textMessages()[1].content(), large);
    EXPECT_EQ(vm->textMessages()[2].content(), "short");
    const json stored = storedArray("text_messages.json");
    ASSERT_EQ(stored.size(), 3u);
    EXPECT_EQ(stored[0]["content"].get<std::string>(), vm->textMessages()[0].content());
}

// Controls and direction overrides in a station's text go where it enters,
// before the cut (so the cut counts what stays); line breaks and
// right-to-left letters stay. A store written before keeps them no longer:
// its received texts are taken in as they load, own texts are the user's.
TEST_F(ViewModelHistory, ControlsAndOverridesLeaveReceivedTextsOnReceiptAndFromAnOldStore) {
    const std::string RLO = "\u202E", PDF = "\u202C";
    const std::string hebrew = "שלום עולם";
    std::vector<std::string> radio;
    struct Case {
        std::string received;
        std::string kept;
    };
    const std::string overrideLong = "x" + RLO + std::string(2100, 'a');
    const Case cases[] = {
        {"file " + RLO + "gnp.exe" + PDF + " ok", "file gnp.exe ok"},
        {std::string("a\0b\x1b[1mc\x07", 9) + "\x7F" + "\u0085d\r\ne", "ab[1mc\nd\ne"},
        {hebrew + "\t" + RLO + "73", hebrew + "\t73"},
    };
    json old = json::array();
    for (const Case& c : cases) old.push_back(text("BG1AA", 1, c.received).toJson());
    old.push_back(text("BG7ME", 7, "mine " + RLO + "kept", true).toJson());
    old.push_back(text("BG1AA", 1, "plain").toJson());
    writeDataFile("text_messages.json", QByteArray::fromStdString(old.dump()));
    start();
    ASSERT_EQ(vm->textMessages().size(), 5u);
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vm->textMessages()[i].content(), cases[i].kept);
        EXPECT_EQ(vm->textMessages()[i].id(), old[i]["id"].get<std::string>()) << "kept its id";
    }
    EXPECT_EQ(vm->textMessages()[3].content(), "mine " + RLO + "kept");
    EXPECT_EQ(storedArray("text_messages.json")[0]["content"].get<std::string>(), cases[0].kept) << "written back";

    vm->yaesuMessageHandler = [&](const TextMessage& m) { radio.push_back(m.content()); };
    for (const Case& c : cases) voice->raiseText(text("BG2BB", 2, c.received));
    voice->raiseText(text("BG2BB", 2, overrideLong));
    settle();
    ASSERT_EQ(vm->textMessages().size(), 9u);
    const QString cutOne = QString::fromStdString(vm->textMessages()[0].content());
    EXPECT_EQ(cutOne, QString::fromStdString("x" + std::string(1993, 'a')) + receivedTextCutMark())
        << "the override is gone before the cut";
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(vm->textMessages()[std::size(cases) - i].content(), cases[i].kept);
        EXPECT_EQ(radio[i], cases[i].kept) << "the radio session sees what is kept";
    }
    const json stored = storedArray("text_messages.json");
    EXPECT_EQ(stored[1]["content"].get<std::string>(), cases[2].kept);
}

TEST_F(ViewModelHistory, CacheSizeAndDurationTexts) {
    start();
    // The start-up writes the default server node; the sizes below are ours.
    QFile::remove(paths.dataFile(QStringLiteral("server_nodes.json")));
    EXPECT_EQ(vm->getCacheSize(), "0 B");
    writeDataFile("call_history.json", QByteArray(1000, ' '));
    writeDataFile("server_nodes.json", QByteArray(23, ' '));
    EXPECT_EQ(vm->getCacheSize(), "1023 B");
    writeDataFile("custom_servers.json", QByteArray(1, ' '));
    EXPECT_EQ(vm->getCacheSize(), "1.0 KB");
    writeDataFile("text_messages.json", QByteArray(1048576 - 1024, ' '));
    EXPECT_EQ(vm->getCacheSize(), "1.0 MB");
    writeDataFile("other.json", QByteArray(5000, ' '));  // not a store
    EXPECT_EQ(vm->getCacheSize(), "1.0 MB");
    EXPECT_EQ(vm->formatDuration(75), "1:15");
}

// ---- the stores read at start, off the window's thread

// The stores are read on the disk queue. Held there (as a starved thread on
// a busy machine holds it), the window's thread goes on: texts and calls
// come in, the user deletes and clears; once read, the stored entries join
// the lists below the new ones, less what was cleared, and the stores
// are written with all of it (no whole write before: it would lose what
// was still being read).
TEST_F(ViewModelHistory, TheStoresAreReadOnTheDiskQueueAndJoinWhatCameMeanwhile) {
    struct Case {
        const char* name;
        bool journal;  // a journal beside the store, which a start folds in anyway
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"a store and its journal", true, {"new 3", "journaled", "stored 2", "stored 0"}},
        {"a store alone", false, {"new 3", "stored 2", "stored 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const char* name : {"text_messages.json", "text_messages.json.journal", "call_history.json"})
            QFile::remove(paths.dataFile(QString::fromLatin1(name)));
        SimulatedRuntime simulated;
        runtime = &simulated;
        EndsFirst endsFirst{vm};
        simulated.holdQueue("com.morvane.veltrano.diskIO");
        vm = std::make_unique<PTTViewModel>(services());
        // The stores are there before the disk queue runs but after the
        // window's thread made the view model: a start that read them on
        // that thread would show none of them.
        json texts = json::array();
        for (int i = 3; i >= 0; --i)
            texts.push_back(TextMessage("BG9OLD", 1, "stored " + std::to_string(i), 1000.0 + i, false, i % 2 ? 5 : 6).toJson());
        writeDataFile("text_messages.json", QByteArray::fromStdString(texts.dump()));
        if (c.journal)
            writeDataFile("text_messages.json.journal",
                          TextJournalQueue::lines(TextJournalQueue::Batch{
                              TextJournalQueue::Change{TextMessage("BG9OLD", 1, "journaled", 1005.0, false, 6), {}}}));
        json calls = json::array({turn("BG9OLD", 1, 3.0).toJson(), turn("BG9OLD", 2, 4.0).toJson()});
        writeDataFile("call_history.json", QByteArray::fromStdString(calls.dump()));
        for (int i = 0; i < 20; ++i) {
            settle();
            simulated.advance(milliseconds(100));
            clock->advance(milliseconds(100));
        }
        EXPECT_FALSE(vm->isStartupFinished());
        EXPECT_TRUE(vm->textMessages().empty());
        EXPECT_TRUE(vm->callHistory().empty());
        // Meanwhile, in group 5.
        vm->history()->setCurrentGroupId(5);
        voice->raiseText(text("BG1AA", 1, "new 1"));
        voice->raiseText(text("BG1AA", 1, "new 2"));
        voice->raiseCallEnded(turn("BG1AA", 1, 2.0));
        settle();
        vm->deleteTextMessage(QString::fromStdString(vm->textMessages()[0].id()));  // "new 2"
        vm->clearCurrentGroupHistory();  // group 5: "new 1", the call, "stored 1" and "stored 3"
        voice->raiseText(text("BG1AA", 1, "new 3"));
        voice->raiseCallEnded(turn("BG1AA", 1, 2.5));
        vm->history()->setCurrentGroupId(std::nullopt);
        settle();

        simulated.releaseQueue("com.morvane.veltrano.diskIO");
        ASSERT_TRUE(pumpUntil([&] {
            simulated.runUntilIdle();
            return vm->isStartupFinished();
        }));
        std::vector<std::string> shown;
        for (const TextMessage& t : vm->textMessages()) shown.push_back(t.content());
        EXPECT_EQ(shown, c.expected);
        ASSERT_EQ(vm->callHistory().size(), 3u);
        EXPECT_DOUBLE_EQ(vm->callHistory()[0]->duration(), 2.5);
        // On disk without an exit's flush: the store holds all of it.
        pass(simulated, HistoryModel::textStoreMaxWait);
        std::vector<std::string> onDisk;
        for (const TextMessage& t : textsOnDiskNow()) onDisk.push_back(t.content());
        EXPECT_EQ(onDisk, c.expected);
        EXPECT_FALSE(QFile::exists(paths.dataFile(QStringLiteral("text_messages.json.journal"))));
        const json storedCalls = json::parse(readDataFile(QStringLiteral("call_history.json")).toStdString());
        EXPECT_EQ(storedCalls.size(), 3u);
    }
}

// A journal that a loop of crashes left long: read off the window's thread,
// and folded into the store at once, which leaves no journal.
TEST_F(ViewModelHistory, ALongJournalIsFoldedIntoTheStoreOnceRead) {
    json stored = json::array({text("BG9OLD", 1, "stored").toJson()});
    writeDataFile("text_messages.json", QByteArray::fromStdString(stored.dump()));
    TextJournalQueue queue(1'000'000);
    for (int i = 0; i < 20'000; ++i) queue.add(TextMessage("BG1AA", 1, std::to_string(i), 2000.0 + i, false, 0));
    writeDataFile("text_messages.json.journal", TextJournalQueue::lines(queue.take()));
    start();
    ASSERT_EQ(vm->textMessages().size(), 200u);
    EXPECT_EQ(vm->textMessages().front().content(), "19999");
    EXPECT_EQ(vm->textMessages().back().content(), "19800");
    const QString journal = paths.dataFile(QStringLiteral("text_messages.json.journal"));
    ASSERT_TRUE(pumpUntil([&] { return !QFile::exists(journal); }, std::chrono::seconds(30)));
    const json store = json::parse(readDataFile(QStringLiteral("text_messages.json")).toStdString());
    ASSERT_EQ(store.size(), 200u);
    EXPECT_EQ(store[0]["content"], "19999");
    vm.reset();
}

// ---- a full disk

// The sentence follows what cannot be saved and why.
TEST(StorageNotice, SaysWhatCannotBeSavedWhyAndThatItGoes) {
    EXPECT_EQ(storageNoticeText(false, false, ENOSPC), "");
    struct Case {
        bool texts;
        bool calls;
        int code;
        const char* expected;
    };
    const Case cases[] = {
        {true, false, ENOSPC, "磁盘空间已满，文本消息暂时无法保存（仍在列表中）；腾出空间后会自动补存，此提示随之消失。"},
        {false, true, EDQUOT, "磁盘配额已用完，通话记录暂时无法保存（仍在列表中）；腾出空间后会自动补存，此提示随之消失。"},
        {true, true, EROFS,
         "数据文件夹所在的磁盘是只读的，文本消息和通话记录暂时无法保存（仍在列表中）；能写入后会自动补存，此提示随之消失。"},
        {true, false, EACCES, "没有写入数据文件夹的权限，文本消息暂时无法保存（仍在列表中）；能写入后会自动补存，此提示随之消失。"},
        {true, false, EIO, "磁盘读写出错，文本消息暂时无法保存（仍在列表中）；能写入后会自动补存，此提示随之消失。"},
    };
    for (const Case& c : cases) EXPECT_EQ(storageNoticeText(c.texts, c.calls, c.code), QString::fromUtf8(c.expected));
    // Any other reason is named as the system names it.
    EXPECT_TRUE(storageNoticeText(true, false, EFBIG).contains(QString::fromLocal8Bit(std::strerror(EFBIG))));
}

// The tester's case: the data folder on a file system with some 120 kB
// free, a peer sending 60 texts of 6 kB (20 a second). Every text shows;
// those that did not fit stay in the list, the screen says so once, and
// once there is room again they reach the disk by themselves (nothing else
// comes to ask for a write), and the sentence goes. Then the same for
// call records and their sound.
TEST_F(ViewModelHistory, OnAFullDiskWhatCannotBeSavedWaitsAndIsSavedWhenThereIsRoom) {
    QDir().mkpath(paths.dataDirectory);
    SmallFileSystem disk(paths.dataDirectory.toStdString(), 4 * 1024 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why() << (kPrivateMounts ? "" : " (no private mounts)");
    SimulatedRuntime simulated;
    runtime = &simulated;
    EndsFirst endsFirst{vm};
    ScopedLogCapture capture;
    start();
    QSignalSpy notices(vm.get(), &PTTViewModel::storageNoticeChanged);
    ASSERT_TRUE(disk.fillLeaving(120 * 1024));

    const std::string body = chineseText(6000);
    for (int i = 0; i < 60; ++i) {
        voice->raiseText(text("BG1AA", 1, std::to_string(i) + " " + body));
        pass(simulated, milliseconds(50));
    }
    pass(simulated, std::chrono::seconds(3));
    ASSERT_EQ(vm->textMessages().size(), 60u);
    const size_t written = textsOnDiskNow().size();  // what is on disk reads back whole
    EXPECT_LT(written, 60u) << "the disk was not full";
    EXPECT_GT(written, 0u);
    EXPECT_EQ(vm->storageNotice(), storageNoticeText(true, false, ENOSPC));
    EXPECT_EQ(notices.count(), 1) << "said once";
    EXPECT_TRUE(capture->containsSubstring("保存文本消息失败: "));

    // Room again; the clock alone brings the rest to disk.
    disk.freeUp();
    for (int i = 0; i < 300 && textsOnDiskNow().size() < 60; ++i) pass(simulated, milliseconds(100));
    const std::vector<TextMessage> onDisk = textsOnDiskNow();
    ASSERT_EQ(onDisk.size(), 60u);
    for (size_t k = 0; k < onDisk.size(); ++k) EXPECT_EQ(floodIndex(onDisk[k]), 59 - static_cast<int>(k));
    pass(simulated, std::chrono::seconds(1));
    EXPECT_EQ(vm->storageNotice(), "");
    EXPECT_EQ(notices.count(), 2);

    // Call records with their sound: 12 turns of 40 kB of audio each.
    ASSERT_TRUE(disk.fillLeaving(120 * 1024));
    for (int i = 0; i < 12; ++i) {
        voice->raiseCallEnded(turn("BG1AA", 1, 2.0 + i, false, Bytes(40 * 1024, static_cast<uint8_t>(i))));
        pass(simulated, milliseconds(500));
    }
    pass(simulated, std::chrono::seconds(1));
    ASSERT_EQ(vm->callHistory().size(), 12u);
    const auto callsOnDisk = [&] {
        const auto loaded = loadCallRecordsFile(paths.dataFile(QStringLiteral("call_history.json")), 1.7e9);
        EXPECT_NE(loaded.outcome, LoadedRecords<CallRecord>::Outcome::unreadable);
        return loaded.records;
    };
    EXPECT_LT(callsOnDisk().size(), 12u) << "the disk was not full";
    EXPECT_EQ(vm->storageNotice(), storageNoticeText(false, true, ENOSPC));
    EXPECT_TRUE(capture->containsSubstring("保存通话记录失败: "));
    disk.freeUp();
    for (int i = 0; i < 300 && callsOnDisk().size() < 12; ++i) pass(simulated, milliseconds(100));
    const auto calls = callsOnDisk();
    ASSERT_EQ(calls.size(), 12u);
    for (size_t k = 0; k < calls.size(); ++k) EXPECT_EQ(calls[k].audioData(), vm->callHistory()[k]->audioData());
    pass(simulated, std::chrono::seconds(1));
    EXPECT_EQ(vm->storageNotice(), "");
    vm.reset();
}

// Said once: dismissed, the sentence stays away while it says the same;
// it comes back when it would say something else, or after the stores
// were saved and failed again.
TEST_F(ViewModelHistory, TheStorageNoticeOnceDismissedComesBackOnlyWithNews) {
    QDir().mkpath(paths.dataDirectory);
    SmallFileSystem disk(paths.dataDirectory.toStdString(), 512 * 1024);
    if (!disk.mounted()) GTEST_SKIP() << disk.why();
    SimulatedRuntime simulated;
    runtime = &simulated;
    EndsFirst endsFirst{vm};
    start();
    ASSERT_TRUE(disk.fillLeaving(0));
    const std::string body = chineseText(6000);
    voice->raiseText(text("BG1AA", 1, "0 " + body));
    passInSteps(simulated, std::chrono::seconds(3));
    ASSERT_EQ(vm->storageNotice(), storageNoticeText(true, false, ENOSPC));
    vm->dismissStorageNotice();
    EXPECT_EQ(vm->storageNotice(), "");
    voice->raiseText(text("BG1AA", 1, "1 " + body));
    passInSteps(simulated, std::chrono::seconds(10));
    EXPECT_EQ(vm->storageNotice(), "") << "nothing new";
    voice->raiseCallEnded(turn("BG1AA", 1, 2.0, false, Bytes(40 * 1024, 1)));
    passInSteps(simulated, std::chrono::seconds(3));
    EXPECT_EQ(vm->storageNotice(), storageNoticeText(true, true, ENOSPC)) << "call records too now";
    disk.freeUp();
    passInSteps(simulated, std::chrono::seconds(20));
    EXPECT_EQ(vm->storageNotice(), "");
    ASSERT_TRUE(disk.fillLeaving(0));
    voice->raiseText(text("BG1AA", 1, "2 " + body));
    passInSteps(simulated, std::chrono::seconds(3));
    EXPECT_EQ(vm->storageNotice(), storageNoticeText(true, false, ENOSPC)) << "failing again is news";
    disk.freeUp();
    vm.reset();
}

}  // namespace
