// Floods from peers through the real receive path: the view model and the
// voice service on a KZV21 test server on loopback, the location service
// wired as the app wires it with the map tab's lists over it, the history
// list over the texts and the radio session attached. Texts too large or of
// too many lines to show take the same path into the store and the rows. Frames pass on the
// manual clock while the events are pumped. What is checked is boundedness
// (caps, drops counted, rows changed rather than the list reset, notices at
// most once a frame), never timing.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QFile>

#include <algorithm>
#include <functional>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Radio/RadioTestSupport.h"
#include "Veltrano/Conference/CommentTrackModel.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Location/LocationWiring.h"
#include "Veltrano/Map/MapTabModel.h"
#include "Veltrano/Radio/YaesuViewModel.h"
#include "Veltrano/Seams/FrameGate.h"
#include "Veltrano/Voice/RadioVoiceRules.h"
#include "Veltrano/Voice/VoiceControls.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "Location/ScriptedPositionSource.h"
#include "support/KZV21TestCodec.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"
#include "support/qt/PumpWithQtEvents.h"

using namespace ptt;
using namespace ptt::test;
using namespace ptt::location;
using namespace std::chrono_literals;

namespace {

class PeerFloods : public ViewModelFixture {
protected:
    SimulatedRuntime simulated;
    KZV21TestPeer voiceServer;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    std::shared_ptr<PTTVoiceService> realVoice;
    std::unique_ptr<UserDefaults> store;
    std::unique_ptr<LocationService> location;
    std::unique_ptr<map::MapTabModel> mapTab;
    voice::VoiceHistoryModel historyList;
    std::unique_ptr<YaesuViewModel> radio;
    int frames = 0;

    void SetUp() override {
        realVoice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
        AppServices s = services();
        s.voice = realVoice;
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
        callWhilePumping(simulated, [&] { station->service->connect(configFor(voiceServer, "BG5ME", 7)); });
        // Connected, and the server has heard the client on its own thread:
        // a flood sent to all before that would reach nobody.
        ASSERT_TRUE(pump([&] { return vm->isConnected() && !voiceServer.clients().empty(); }));
        store = std::make_unique<UserDefaults>(paths.settingsFile);
        location = std::make_unique<LocationService>(clock, std::make_shared<ScriptedPositionSource>(), *store);
        wireLocation(*vm, *location);
        mapTab = std::make_unique<map::MapTabModel>(*location, *store, clock, std::string("BG5ME-7"),
                                                    [](QUrl) -> QCoro::Task<map::LaunchOutcome> {
                                                        co_return map::LaunchOutcome{true, {}};
                                                    });
        // The voice tab's list follows the history as the screen wires it.
        QObject::connect(vm.get(), &PTTViewModel::textMessagesChanged, &historyList, [this] {
            historyList.setSources(vm->currentGroupCallHistory(), vm->currentGroupTextMessages());
        });
        radio = std::make_unique<YaesuViewModel>();
        radio->attach(vm.get());
    }
    void TearDown() override {
        radio.reset();
        mapTab.reset();
        location.reset();
        vm.reset();
    }

    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = 20s) {
        return pumpWithQtEvents(simulated, done, limit);
    }
    // Pumps with a frame of simulated time passing on each round.
    bool pumpFrames(const std::function<bool()>& done) {
        return pump([&] {
            clock->advance(FrameGate::defaultFrame);
            ++frames;
            return done();
        });
    }
};

struct Flood {
    const char* name;
    int count;
    // Sent in bursts of this many, a frame apart.
    int burst;
    // The i-th text's sender and content; the last text (count - 1) is the
    // marker the test waits for.
    std::function<std::pair<std::string, std::string>(int)> text;
    // Whether the marker has been handled; what else holds afterwards.
    std::function<bool()> shown;
    std::function<void()> check;
};

TEST_F(PeerFloods, FloodsStayBoundedAndReachTheScreensByTheRowsThatChanged) {
    // The stations whose positions got through to the location service, as
    // its input sees them (heartbeats without a position aside): datagrams
    // may be lost on a loaded machine, and the cap is judged against what
    // came.
    std::set<QString> stationsIn;
    vm->onPeerLocationReceived = [&stationsIn, wired = vm->onPeerLocationReceived](
                                     const QString& callSign, int64_t ssid, std::optional<double> latitude,
                                     std::optional<double> longitude) {
        if (latitude && longitude) stationsIn.insert(callSign + QLatin1Char('-') + QString::number(ssid));
        wired(callSign, ssid, latitude, longitude);
    };
    int frequencyBefore = 0;
    QSignalSpy frequencyNotices(radio.get(), &YaesuViewModel::frequencyHzChanged);
    const Flood floods[] = {
        {"texts from one station", 3000, 100,
         [](int i) { return std::pair{std::string("BG1AA"), "m" + std::to_string(i)}; },
         [&] {
             return !vm->textMessages().empty() && vm->textMessages().front().content() == "m2999" &&
                    historyList.count() == static_cast<int>(vm->currentGroupTextMessages().size());
         },
         [&] {
             EXPECT_EQ(vm->textMessages().size(), static_cast<size_t>(HistoryModel::maxTextMessageCount));
             EXPECT_EQ(historyList.count(), HistoryModel::maxTextMessageCount);
         }},
        {"positions of made-up stations", 2500, 100,
         [](int i) { return std::pair{"S" + std::to_string(i), std::string("[loc]30.1,120.1")}; },
         [&] { return location->peers().contains("S2499-1"); },
         [&] {
             // The cap holds whatever number of stations got through, and
             // each one beyond it forgot one station, counted.
             const size_t kept = std::min(stationsIn.size(), LocationService::kMaxPeers);
             EXPECT_EQ(location->peers().size(), kept) << stationsIn.size() << " stations got through";
             EXPECT_EQ(location->forgottenPeers(), stationsIn.size() - kept);
             for (const auto& [key, track] : location->tracks()) EXPECT_LE(track->heldSlots(), 2u) << key;
         }},
        {"radio state texts", 5000, 5000,
         [](int i) {
             return std::pair{std::string("RADIO"), R"([json]{"kind":"radio","op":"state","hz":)" +
                                                        std::to_string(14000000 + i) + R"(,"smeter":)" +
                                                        std::to_string(i % 16) + "}"};
         },
         [&] { return radio->frequencyHz() == 14004999u; },
         [&] {
             EXPECT_EQ(radio->connection(), YaesuViewModel::ConnectionState::connected);
             EXPECT_LT(frequencyNotices.count() - frequencyBefore, 2500);
         }},
    };
    QSignalSpy historyResets(&historyList, &QAbstractItemModel::modelReset);
    QSignalSpy pinResets(mapTab->pinModel(), &QAbstractItemModel::modelReset);
    QSignalSpy tagResets(mapTab->tagModel(), &QAbstractItemModel::modelReset);
    QSignalSpy textNotices(vm.get(), &PTTViewModel::textMessagesChanged);
    QSignalSpy peerNotices(location.get(), &LocationService::peersChanged);
    QSignalSpy batches(radio.get(), &YaesuViewModel::batchAnnounced);

    for (const Flood& flood : floods) {
        SCOPED_TRACE(flood.name);
        frames = 0;
        const int textNoticesBefore = static_cast<int>(textNotices.count());
        const int peerNoticesBefore = static_cast<int>(peerNotices.count());
        frequencyBefore = static_cast<int>(frequencyNotices.count());
        const uint64_t mapRefreshesBefore = mapTab->refreshCount();
        const auto [lastSender, lastText] = flood.text(flood.count - 1);
        for (int i = 0; i < flood.count; ++i) {
            const auto [sender, text] = flood.text(i);
            voiceServer.sendToAll(kzv21::text(sender, 1, text));
            if (i % flood.burst == flood.burst - 1) {
                const int next = frames + 1;
                pumpFrames([&] { return frames >= next; });
            }
        }
        // Waits for the marker; datagrams may be lost on the way, so it is
        // sent again until it shows.
        ASSERT_TRUE(pumpFrames([&, &lastSender = lastSender, &lastText = lastText] {
            const bool shown = flood.shown();
            if (!shown && frames % 50 == 49) voiceServer.sendToAll(kzv21::text(lastSender, 1, lastText));
            return shown;
        }));
        // The last frame's notices go out.
        const int lastFrame = frames + 2;
        pumpFrames([&] { return frames >= lastFrame; });

        // Caps, and the lists changed row by row.
        EXPECT_LE(vm->textMessages().size(), static_cast<size_t>(HistoryModel::maxTextMessageCount));
        EXPECT_LE(location->peers().size(), LocationService::kMaxPeers);
        EXPECT_LE(mapTab->pinModel()->count(), static_cast<int>(LocationService::kMaxPeers) + 1);
        EXPECT_EQ(historyResets.count(), 0);
        EXPECT_EQ(pinResets.count(), 0);
        EXPECT_EQ(tagResets.count(), 0);
        // The screens hear at most once a frame (and once more at once).
        EXPECT_LE(textNotices.count() - textNoticesBefore, frames + 1);
        EXPECT_LE(peerNotices.count() - peerNoticesBefore, frames + 1);
        EXPECT_LE(static_cast<int>(mapTab->refreshCount() - mapRefreshesBefore), frames + 1);
        // Radio texts are read in batches, each property told once a batch.
        EXPECT_LE(frequencyNotices.count() - frequencyBefore, batches.count());
        flood.check();
    }
}

// What a station may send in one text datagram, through the receive path
// into the store and every row that shows texts: kept cut to the bound and
// marked, the rows a few lines (the classic bubble) or one line (the radio
// screen's cards, the conference's comments) of it. Texts the app acts on
// (positions, radio control) arrive whole.
TEST_F(PeerFloods, LargeAndManyLineTextsAreCutOnReceiptAndRowsShowAFewLines) {
    conference::CommentTrackModel comments;
    const auto repeat = [](const std::string& piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    const std::string lineSeparator = "\u2028";
    struct Case {
        const char* name;
        std::string content;
        // What shows in the list: the text kept whole, cut, or nothing.
        enum { whole, cut, none } kept;
        int bubbleLines;  // lines of the bubble's text
        bool bubbleCut;   // the bubble leaves part of it out
    };
    const Case cases[] = {
        {"65 kB of ASCII", std::string(65000, 'a'), Case::cut, 1, true},
        {"65 kB of mixed scripts and lines", repeat("Hello 你好 Привет Γειά 📻 ok\n", 1500), Case::cut, 6, true},
        {"10,000 lines", repeat("line\n", 10000), Case::cut, 6, true},
        {"10,000 line separators between words", repeat("w" + lineSeparator, 10000), Case::cut, 6, true},
        {"three lines of mixed scripts", "第一行 first\nВторая строка\nΤρίτη γραμμή 🙂", Case::whole, 3, false},
        {"line breaks only", repeat("\n", 5000), Case::none, 0, false},
        {"carriage returns and line feeds only", repeat("\r\n", 3000), Case::none, 0, false},
        {"line separators only", repeat(lineSeparator, 5000), Case::cut, 6, true},
        {"a position", "[loc]31.230416,121.473701", Case::none, 0, false},
        {"a radio greeting", R"([json]{"kind":"radio","op":"hello","radio_model":"FT-991A"})", Case::none, 0, false},
    };
    int marker = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case ends with a short marker text, so that a text that shows
        // nothing is known to be handled.
        const std::string done = "done " + std::to_string(++marker);
        const auto newest = [&] { return vm->textMessages().empty() ? std::string() : vm->textMessages().front().content(); };
        const size_t before = vm->textMessages().size();
        voiceServer.sendToAll(kzv21::text("BG1AA", 1, c.content));
        voiceServer.sendToAll(kzv21::text("BG1AA", 1, done));
        ASSERT_TRUE(pumpFrames([&] {
            if (newest() != done && frames % 50 == 49) voiceServer.sendToAll(kzv21::text("BG1AA", 1, done));
            return newest() == done;
        }));
        pumpFrames([&, last = frames + 2] { return frames >= last; });
        // A loaded machine may have needed the marker sent again: every copy
        // that came is on top, the case's text (if kept) right below them.
        size_t markers = 0;
        while (markers < vm->textMessages().size() && vm->textMessages()[markers].content() == done) ++markers;
        if (c.kept == Case::none) {
            EXPECT_EQ(vm->textMessages().size(), before + markers) << "only the marker";
            continue;
        }
        ASSERT_GE(vm->textMessages().size(), markers + 1);
        const TextMessage& kept = vm->textMessages()[markers];
        const QString content = QString::fromStdString(kept.content());
        EXPECT_LE(content.size(), kReceivedTextMaxLength);
        if (c.kept == Case::whole) {
            EXPECT_EQ(kept.content(), c.content);
        } else {
            EXPECT_TRUE(content.endsWith(receivedTextCutMark()));
            EXPECT_TRUE(QString::fromStdString(c.content).startsWith(content.chopped(receivedTextCutMark().size())));
        }

        // The store holds what the list holds.
        vm->flushStores();
        QFile file(paths.dataFile(QStringLiteral("text_messages.json")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto stored = nlohmann::json::parse(file.readAll().toStdString());
        ASSERT_GE(stored.size(), markers + 1);
        EXPECT_EQ(stored[markers]["content"].get<std::string>(), kept.content());

        // The classic history's bubble: its first lines.
        const QString id = QString::fromStdString(kept.id());
        int row = -1;
        for (int i = 0; i < historyList.count(); ++i)
            if (historyList.entryIdAt(i) == id) row = i;
        ASSERT_GE(row, 0);
        const QString bubble = historyList.data(historyList.index(row), voice::VoiceHistoryModel::ContentRole).toString();
        EXPECT_EQ(bubble.count(QLatin1Char('\n')) + 1, c.bubbleLines);
        EXPECT_LE(bubble.size(), voice::textBubbleMaxLength);
        EXPECT_EQ(historyList.data(historyList.index(row), voice::VoiceHistoryModel::ContentCutRole).toBool(),
                  c.bubbleCut);

        // The radio screen's card and the conference's comment: one line.
        const QVariantList cards = voice::miniHistoryCards(vm->currentGroupCallHistoryList(), vm->currentGroupTextMessageList());
        const int at = static_cast<int>(markers);
        ASSERT_GE(cards.size(), at + 1);
        const QString card = cards[at].toMap().value(QStringLiteral("content")).toString();
        comments.setMessages(vm->currentGroupTextMessages());
        ASSERT_GE(comments.count(), at + 1);
        const QString comment = comments.data(comments.index(at), conference::CommentTrackModel::ContentRole).toString();
        for (const QString& line : {card, comment}) {
            EXPECT_LE(line.size(), 200);
            for (QChar ch : line) EXPECT_FALSE(isLineBreak(ch)) << "one line";
        }
    }
}

// A hostile station's texts through the real receive path: controls and
// direction overrides never reach the store, the radio session or a row;
// the cut counts what stays; a right-to-left text is a run of its own
// wherever a row sets the app's words beside it.
TEST_F(PeerFloods, OverridesAndControlsFromAStationReachNeitherTheStoreNorTheRows) {
    conference::CommentTrackModel comments;
    const std::string RLO = "\u202E", PDF = "\u202C", LRE = "\u202A", RLE = "\u202B", LRO = "\u202D";
    const std::string LRI = "\u2066", RLI = "\u2067", FSI = "\u2068", PDI = "\u2069";
    const QChar isolateStart(0x2068), isolateEnd(0x2069);
    std::string hebrewLines;
    for (int i = 0; i < 300; ++i) hebrewLines += "שלום עולם\n";
    struct Case {
        const char* name;
        std::string sent;
        std::string kept;  // empty: the cut is checked instead
        bool rightToLeft;
    };
    const Case cases[] = {
        {"a file name turned round", "file " + RLO + "gnp.exe" + PDF + " ok", "file gnp.exe ok", false},
        {"every embedding, override and isolate", "a" + LRE + "b" + RLE + "c" + LRO + "d" + LRI + "e" + RLI + "f" + FSI + "g" + PDI + "h",
         "abcdefgh", false},
        {"NUL, ESC, BEL, DEL and C1 inside", std::string("a\0b\x1b[5mc\x07", 9) + "d\x7F" + "e\u009Bf", "ab[5mcdef", false},
        {"line breaks and tabs stay", "one\r\ntwo\rthree\tfour", "one\ntwo\nthree\tfour", false},
        {"Arabic", "مرحبا بالعالم", "مرحبا بالعالم", true},
        {"Hebrew with an override inside", "שלום " + RLO + "עולם", "שלום עולם", true},
        {"the tester's text: x, an override, more than the bound", "x" + RLO + std::string(2500, 'a'), "", false},
        {"right-to-left lines over the bound", hebrewLines, "", true},
    };
    int marker = 0;
    std::vector<std::string> radioTexts;
    vm->yaesuMessageHandler = [&, previous = vm->yaesuMessageHandler](const TextMessage& m) {
        radioTexts.push_back(m.content());
        if (previous) previous(m);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string done = "done " + std::to_string(++marker);
        const auto newest = [&] { return vm->textMessages().empty() ? std::string() : vm->textMessages().front().content(); };
        voiceServer.sendToAll(kzv21::text("BG1AA", 1, c.sent));
        voiceServer.sendToAll(kzv21::text("BG1AA", 1, done));
        ASSERT_TRUE(pumpFrames([&] {
            if (newest() != done && frames % 50 == 49) voiceServer.sendToAll(kzv21::text("BG1AA", 1, done));
            return newest() == done;
        }));
        pumpFrames([&, last = frames + 2] { return frames >= last; });
        size_t markers = 0;
        while (markers < vm->textMessages().size() && vm->textMessages()[markers].content() == done) ++markers;
        ASSERT_GE(vm->textMessages().size(), markers + 1);
        const TextMessage& kept = vm->textMessages()[markers];
        const QString content = QString::fromStdString(kept.content());
        for (QChar ch : content) {
            EXPECT_FALSE(ch.category() == QChar::Other_Control && ch != QLatin1Char('\n') && ch != QLatin1Char('\t'))
                << "control " << int(ch.unicode());
            EXPECT_FALSE((ch.unicode() >= 0x202A && ch.unicode() <= 0x202E) || (ch.unicode() >= 0x2066 && ch.unicode() <= 0x2069))
                << "direction character " << int(ch.unicode());
        }
        if (!c.kept.empty()) {
            EXPECT_EQ(kept.content(), c.kept);
        } else {
            EXPECT_EQ(content.size(), kReceivedTextMaxLength) << "the cut counts what stays";
            EXPECT_TRUE(content.endsWith(receivedTextCutMark()));
        }
        EXPECT_TRUE(std::find(radioTexts.begin(), radioTexts.end(), kept.content()) != radioTexts.end())
            << "the radio session sees what is kept";
        vm->flushStores();
        QFile file(paths.dataFile(QStringLiteral("text_messages.json")));
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const auto stored = nlohmann::json::parse(file.readAll().toStdString());
        EXPECT_EQ(stored[markers]["content"].get<std::string>(), kept.content());

        // The rows: a bubble, the whole text's sheet, a card, a comment.
        const QString id = QString::fromStdString(kept.id());
        int row = -1;
        for (int i = 0; i < historyList.count(); ++i)
            if (historyList.entryIdAt(i) == id) row = i;
        ASSERT_GE(row, 0);
        const QString bubble = historyList.data(historyList.index(row), voice::VoiceHistoryModel::ContentRole).toString();
        const QString whole = historyList.fullText(id)->content;
        const QVariantList cards = voice::miniHistoryCards(vm->currentGroupCallHistoryList(), vm->currentGroupTextMessageList());
        ASSERT_GE(cards.size(), static_cast<qsizetype>(markers) + 1);
        const QString card = cards[static_cast<qsizetype>(markers)].toMap().value(QStringLiteral("content")).toString();
        comments.setMessages(vm->currentGroupTextMessages());
        const QString comment =
            comments.data(comments.index(static_cast<int>(markers)), conference::CommentTrackModel::ContentRole).toString();
        if (content.endsWith(receivedTextCutMark())) {
            EXPECT_TRUE(whole.endsWith(shownCutMark()));
            EXPECT_TRUE(bubble.endsWith(QChar(0x2026)));
        }
        if (c.rightToLeft) {
            // The card and the comment follow a name: always a run.
            EXPECT_TRUE(card.startsWith(isolateStart)) << card.toStdString();
            EXPECT_TRUE(comment.startsWith(isolateStart)) << comment.toStdString();
            for (const QString& shown : {bubble, whole}) {
                // Alone in its place, or a run with the app's words after it.
                if (shown.startsWith(isolateStart)) {
                    EXPECT_EQ(shown.count(isolateEnd), 1);
                    const QString after = shown.mid(shown.lastIndexOf(isolateEnd) + 1);
                    EXPECT_TRUE(after == QString(QChar(0x2026)) || after == shownCutMark()) << after.toStdString();
                } else {
                    EXPECT_FALSE(shown.endsWith(QChar(0x2026))) << "nothing of the app's after a bare text";
                }
            }
        } else {
            for (const QString& shown : {bubble, whole, card, comment}) EXPECT_FALSE(shown.contains(isolateStart));
        }
    }
}

}  // namespace
