// The pieces that keep a flood from peers away from the window: the frame
// gate (one notice a frame, in simulated time), the bounded inbox (oldest
// dropped and counted, one event per turn) and the keyed list (rows change
// by what changed, never a reset).
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSignalSpy>

#include <deque>
#include <thread>
#include <vector>

#include "Veltrano/Core/KeyedListModel.h"
#include "Veltrano/Seams/BoundedInbox.h"
#include "Veltrano/Seams/FrameGate.h"
#include "Veltrano/support/ManualClock.h"

using namespace ptt;
using namespace ptt::test;
using namespace std::chrono_literals;

namespace {

// Simulated time moves only through advance(), so the frame length is pinned to the millisecond:
// after the first run at 0 ms the pending one is still held back at 15 ms and comes at 16 ms.
TEST(FrameGate, TellsAtOnceAfterAQuietFrameAndFoldsTheRestIntoOneRunAtTheFrameEnd) {
    auto clock = std::make_shared<ManualClock>();
    QObject context;
    int runs = 0;
    FrameGate gate(clock, &context, [&] { ++runs; });

    gate.request();
    EXPECT_EQ(runs, 1);  // a lone change shows without delay
    for (int i = 0; i < 1000; ++i) gate.request();
    EXPECT_EQ(runs, 1);
    EXPECT_TRUE(gate.isPending());
    clock->advance(15ms);
    EXPECT_EQ(runs, 1);
    clock->advance(1ms);
    EXPECT_EQ(runs, 2);  // the thousand as one
    EXPECT_FALSE(gate.isPending());

    // A steady flood: one run a frame, however many requests.
    for (int frame = 0; frame < 10; ++frame) {
        // The run that ends one frame also opens the next, so even the first of these hundred
        // requests waits. Ten frames add ten runs to the two before, which makes 12.
        for (int i = 0; i < 100; ++i) gate.request();
        clock->advance(16ms);
    }
    EXPECT_EQ(runs, 12);

    // Cancel drops the pending run; flush runs it now.
    gate.request();
    gate.cancel();
    clock->advance(100ms);
    EXPECT_EQ(runs, 12);
    // The last run is more than a frame ago, so this request runs at once. The one after it falls
    // into the frame just opened and stays pending until the flush.
    gate.request();
    EXPECT_EQ(runs, 13);
    gate.request();
    gate.flush();
    EXPECT_EQ(runs, 14);
    // The flush has to use up the pending run: were it still scheduled, the count would reach 15
    // here.
    clock->advance(100ms);
    EXPECT_EQ(runs, 14);
}

// If a request made inside the run were served at once, the calls would nest and runs would be 3
// right after the first request. Instead the runs come at 0, 16 and 32 ms, and the third asks for
// no more.
TEST(FrameGate, ARequestFromTheRunItselfWaitsForTheNextFrame) {
    auto clock = std::make_shared<ManualClock>();
    QObject context;
    int runs = 0;
    FrameGate* self = nullptr;
    FrameGate gate(clock, &context, [&] {
        if (++runs < 3) self->request();
    });
    // The callback reaches the gate through this pointer, so it must be set before the first
    // request.
    self = &gate;
    gate.request();
    EXPECT_EQ(runs, 1);
    clock->advance(16ms);
    EXPECT_EQ(runs, 2);
    clock->advance(16ms);
    EXPECT_EQ(runs, 3);
    clock->advance(100ms);
    EXPECT_EQ(runs, 3);
}

TEST(BoundedInbox, AFloodFromAnotherThreadKeepsTheNewestUpToTheCapAndCountsTheRest) {
    QObject receiver;
    auto poster = std::make_shared<MainThreadPoster>(&receiver);
    std::vector<int> taken;
    uint64_t dropped = 0;
    int drains = 0;
    // Drains happen in the main thread, where the posted event is delivered, so these locals need
    // no lock. The second argument is the loss to add for this drain.
    auto inbox = std::make_shared<BoundedInbox<int>>(100, poster, [&](std::deque<int>& items, uint64_t lost) {
        ++drains;
        dropped += lost;
        taken.insert(taken.end(), items.begin(), items.end());
    });
    std::thread sender([&] {
        for (int i = 0; i < 10000; ++i) inbox->push(i);
    });
    // The main thread handles no events while the sender runs, so nothing is drained before the
    // join and the numbers are exact: of 0 to 9999 the last hundred stay, 9900 to 9999, and 9900
    // are dropped.
    sender.join();
    EXPECT_EQ(inbox->waiting(), 100u);
    QCoreApplication::processEvents();
    QCoreApplication::sendPostedEvents();
    // One posted event for the whole flood, holding the newest hundred.
    EXPECT_EQ(drains, 1);
    ASSERT_EQ(taken.size(), 100u);
    EXPECT_EQ(taken.front(), 9900);
    EXPECT_EQ(taken.back(), 9999);
    EXPECT_EQ(dropped, 9900u);
    // The inbox's own total outlives the drain that reported the loss.
    EXPECT_EQ(inbox->droppedTotal(), 9900u);

    // Later items post again; a closed poster posts nothing.
    inbox->push(1);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(drains, 2);
    poster->close();
    inbox->push(2);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(drains, 2);
}

using Rows = std::vector<KeyedListModel::Row>;

Rows rowsOf(std::initializer_list<std::pair<const char*, int>> entries) {
    Rows rows;
    for (const auto& [key, value] : entries)
        rows.emplace_back(QString::fromLatin1(key), QVariantMap{{QStringLiteral("v"), value}});
    return rows;
}

// Gives value and key together, such as "1a". The value comes through data(), as a view reads it,
// and the key from rows(), so the two must agree row by row.
QStringList keysOf(const KeyedListModel& model) {
    QStringList keys;
    for (int row = 0; row < model.rowCount(); ++row)
        keys << model.data(model.index(row), Qt::UserRole + 1).toMap().value("v").toString() + model.rows()[static_cast<size_t>(row)].first;
    return keys;
}

TEST(KeyedListModel, ChangesRowsByWhatChangedAndNeverResets) {
    struct Case {
        const char* name;
        Rows before;
        Rows after;
        KeyedListModel::Changes expected;
    };
    // The expected counts stand in the order inserted, removed, moved, changed. Rows that only
    // shift because another moved do not count: taking c to the front of a, b, c is one move.
    // Reversing takes two: c to the front gives c, a, b, then b ahead of a gives c, b, a.
    const Case cases[] = {
        {"one new at the end", rowsOf({{"a", 1}, {"b", 1}}), rowsOf({{"a", 1}, {"b", 1}, {"c", 1}}), {1, 0, 0, 0}},
        {"oldest falls off the cap", rowsOf({{"a", 1}, {"b", 1}, {"c", 1}}), rowsOf({{"b", 1}, {"c", 1}, {"d", 1}}),
         {1, 1, 0, 0}},
        {"one value changes", rowsOf({{"a", 1}, {"b", 1}}), rowsOf({{"a", 1}, {"b", 2}}), {0, 0, 0, 1}},
        {"nothing changes", rowsOf({{"a", 1}, {"b", 1}}), rowsOf({{"a", 1}, {"b", 1}}), {0, 0, 0, 0}},
        {"a station moves ahead", rowsOf({{"a", 1}, {"b", 1}, {"c", 1}}), rowsOf({{"c", 2}, {"a", 1}, {"b", 1}}),
         {0, 0, 1, 1}},
        {"reversed", rowsOf({{"a", 1}, {"b", 1}, {"c", 1}}), rowsOf({{"c", 1}, {"b", 1}, {"a", 1}}), {0, 0, 2, 0}},
        {"all go", rowsOf({{"a", 1}, {"b", 1}}), Rows{}, {0, 2, 0, 0}},
        {"a repeated key keeps its first row", Rows{}, rowsOf({{"a", 1}, {"a", 2}}), {1, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        KeyedListModel model;
        model.setRows(c.before);
        // The spies are attached after the first fill, so they see only the signals of the step
        // from before to after.
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        QSignalSpy moved(&model, &QAbstractItemModel::rowsMoved);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        Rows after = c.after;
        model.setRows(after);
        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(model.lastChanges().inserted, c.expected.inserted);
        EXPECT_EQ(model.lastChanges().removed, c.expected.removed);
        EXPECT_EQ(model.lastChanges().moved, c.expected.moved);
        EXPECT_EQ(model.lastChanges().changed, c.expected.changed);
        EXPECT_EQ(changed.count(), c.expected.changed);
        EXPECT_EQ(moved.count(), c.expected.moved);
        // The model ends as the rows given, whatever the steps.
        QStringList want;
        // Repeated keys are folded here the way the model must do it: a with 1, then a with 2,
        // leaves just "1a".
        QSet<QString> seen;
        for (const auto& [key, value] : c.after) {
            if (seen.contains(key)) continue;
            seen.insert(key);
            want << value.value("v").toString() + key;
        }
        EXPECT_EQ(keysOf(model), want);
    }
}

}  // namespace
