// The grid's rows follow the room's list by id: levels update rows in
// place, speakers coming, going and moving change rows, so only those
// animate.
#include <gtest/gtest.h>

#include <QAbstractItemModelTester>

#include <string>
#include <vector>

#include "MultiSpeaker/FakeSpeakerRoom.h"
#include "Veltrano/MultiSpeaker/SpeakerTileList.h"

using namespace ptt;
using namespace ptt::multispeaker;
using namespace ptt::test;

namespace {

// Every row signal of the list, as text.
struct RowLog {
    std::vector<std::string> events;
    int keyChanges = 0;

    explicit RowLog(SpeakerTileList& list) {
        QObject::connect(&list, &QAbstractItemModel::rowsInserted, [this](const QModelIndex&, int first, int last) {
            events.push_back("insert " + std::to_string(first) + "-" + std::to_string(last));
        });
        QObject::connect(&list, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex&, int first, int last) {
            events.push_back("remove " + std::to_string(first) + "-" + std::to_string(last));
        });
        QObject::connect(&list, &QAbstractItemModel::rowsMoved,
                         [this](const QModelIndex&, int from, int, const QModelIndex&, int to) {
                             events.push_back("move " + std::to_string(from) + ">" + std::to_string(to));
                         });
        QObject::connect(&list, &QAbstractItemModel::dataChanged, [this](const QModelIndex& a, const QModelIndex&) {
            events.push_back("data " + std::to_string(a.row()));
        });
        QObject::connect(&list, &SpeakerTileList::layoutKeysChanged, [this] { ++keyChanges; });
    }
};

std::vector<std::string> ids(const SpeakerTileList& list) {
    std::vector<std::string> out;
    for (int i = 0; i < list.rowCount(); ++i)
        out.push_back(list.data(list.index(i), SpeakerTileList::SpeakerIdRole).toString().toStdString());
    return out;
}

TEST(SpeakerTileList, ListChangesBecomeTheFewestRowChanges) {
    const SpeakerInfo a = speaker("BA1AAA", 1), b = speaker("bb2bbb", 2), c = speaker("BC3CCC", 3);
    const SpeakerInfo d = speaker("BD4DDD", 4);
    struct Row {
        const char* name;
        std::vector<SpeakerInfo> from;
        std::vector<SpeakerInfo> to;
        std::vector<std::string> events;
        bool keysChanged;
    };
    SpeakerInfo bLoud = b;
    bLoud.audioLevel = 0.4f;
    bLoud.isCurrentlyTalking = true;
    const Row rows[] = {
        {"same list", {a, b, c}, {a, b, c}, {}, false},
        {"a level only", {a, b, c}, {a, bLoud, c}, {"data 1"}, false},
        {"one joins in the middle", {a, c}, {a, b, c}, {"insert 1-1"}, true},
        {"one leaves", {a, b, c}, {a, c}, {"remove 1-1"}, true},
        {"the last moves first", {a, b, c}, {c, a, b}, {"move 2>0"}, true},
        {"one replaced", {a, b}, {a, d}, {"remove 1-1", "insert 1-1"}, true},
        {"all gone", {a, b}, {}, {"remove 1-1", "remove 0-0"}, true},
        {"a repeated id shows once", {}, {a, b, a}, {"insert 0-0", "insert 1-1"}, true},
    };
    for (const Row& r : rows) {
        SpeakerTileList list;
        QAbstractItemModelTester tester(&list, QAbstractItemModelTester::FailureReportingMode::Fatal);
        list.setSpeakers(r.from);
        RowLog log(list);
        EXPECT_EQ(list.setSpeakers(r.to), r.keysChanged) << r.name;
        EXPECT_EQ(log.events, r.events) << r.name;
        EXPECT_EQ(log.keyChanges, r.keysChanged ? 1 : 0) << r.name;
        std::vector<std::string> want;
        for (const SpeakerInfo& s : r.to) {
            if (std::find(want.begin(), want.end(), s.id.toStdString()) == want.end()) want.push_back(s.id.toStdString());
        }
        EXPECT_EQ(ids(list), want) << r.name;
    }
}

TEST(SpeakerTileList, RowsCarryTheTileLook) {
    SpeakerTileList list;
    SpeakerInfo muted = speaker("bg5abc", 3, 0.5f, true);
    list.setSpeakers({speaker("BH9LOUD", 1, 0.1f), muted});
    const auto at = [&](int row, int role) { return list.data(list.index(row), role); };
    EXPECT_EQ(at(0, SpeakerTileList::PrefixRole).toString(), "LOUD");
    EXPECT_NEAR(at(0, SpeakerTileList::ArcEndRole).toDouble(), 0.5, 1e-6);
    EXPECT_EQ(at(0, SpeakerTileList::BadgeSymbolRole).toString(), "waveform");
    EXPECT_EQ(at(1, SpeakerTileList::SpeakerIdRole).toString(), "BG5ABC-3");
    EXPECT_EQ(at(1, SpeakerTileList::CallsignRole).toString(), "bg5abc");
    EXPECT_DOUBLE_EQ(at(1, SpeakerTileList::ArcEndRole).toDouble(), 0);
    EXPECT_EQ(at(1, SpeakerTileList::StateColorRole).value<QColor>(), QColor(0xFF, 0x45, 0x3A));
    EXPECT_EQ(at(1, SpeakerTileList::MenuTextRole).toString(), "取消屏蔽");
    EXPECT_FALSE(at(2, SpeakerTileList::SpeakerIdRole).isValid());
}

}  // namespace
