// The merged history list, taps, long presses, selection and blocking.

#include <gtest/gtest.h>

#include <cmath>

#include "Veltrano/Voice/VoiceHistory.h"

using namespace ptt;
using namespace ptt::voice;

namespace {
std::shared_ptr<const CallRecord> call(const char* sign, double start, bool self = false) {
    return std::make_shared<const CallRecord>(sign, 5, start, start + 2, self, Bytes{}, 1);
}
TextMessage text(const char* sender, double at) { return TextMessage(sender, 5, "hello", at, false, 1); }

// "c<n>" for calls and "t<n>" for texts, by their index in the inputs.
std::string order(const std::vector<HistoryEntry>& entries) {
    std::string s;
    for (const HistoryEntry& e : entries)
        s += (s.empty() ? "" : " ") + std::string(e.isVoice ? "c" : "t") + std::to_string(e.sourceIndex);
    return s;
}
}  // namespace

TEST(VoiceHistory, MergesAscendingWithCallsBeforeTextsOnTies) {
    // Sources arrive newest first, as the view model keeps them.
    const std::vector calls{call("A", 300), call("B", 200), call("C", 100)};
    const std::vector texts{text("X", 250), text("Y", 200), text("Z", 50)};
    const auto merged = mergeHistory(calls, texts);
    EXPECT_EQ(order(merged), "t2 c2 c1 t1 t0 c0");
    EXPECT_EQ(merged[1].id, QString::fromStdString(calls[2]->id()));
    EXPECT_DOUBLE_EQ(merged[1].timestamp, 100);

    // Equal times keep the order of their source lists: calls first, then
    // within a kind as given.
    const std::vector sameCalls{call("A", 10), call("B", 10)};
    const std::vector sameTexts{text("X", 10), text("Y", 10)};
    EXPECT_EQ(order(mergeHistory(sameCalls, sameTexts)), "c0 c1 t0 t1");

    EXPECT_TRUE(mergeHistory({}, {}).empty());
    // A broken time sorts first instead of breaking the order.
    const std::vector odd{call("A", 5), call("B", std::nan(""))};
    EXPECT_EQ(order(mergeHistory(odd, {text("X", 1)})), "c1 t0 c0");
}

TEST(VoiceHistory, TapsAndLongPressesByMode) {
    EXPECT_EQ(rowTapAction(true, false), RowTapAction::play);
    EXPECT_EQ(rowTapAction(false, false), RowTapAction::nothing);
    EXPECT_EQ(rowTapAction(true, true), RowTapAction::toggleSelection);
    EXPECT_EQ(rowTapAction(false, true), RowTapAction::toggleSelection);
    EXPECT_TRUE(longPressOpensMenu(false));
    EXPECT_FALSE(longPressOpensMenu(true));
}

// A press on a menu's item within the double-click interval after the menu
// opened does not choose it.
TEST(VoiceHistory, AMenuTakesPressesOnceItHasSettled) {
    const struct {
        int64_t opened, now;
        bool takes;
    } rows[] = {{1000, 1000, false}, {1000, 1399, false}, {1000, 1400, true}, {1000, 60000, true}, {1000, 900, false}};
    for (const auto& r : rows) EXPECT_EQ(menuTakesPress(r.opened, r.now), r.takes) << r.now - r.opened << " ms";
}

TEST(VoiceHistory, SelectionToolbarAndBlockToggle) {
    QSet<QString> selected;
    selected = toggledSelection(selected, QStringLiteral("call-1"));
    selected = toggledSelection(selected, QStringLiteral("text-1"));
    EXPECT_EQ(selected, (QSet<QString>{QStringLiteral("call-1"), QStringLiteral("text-1")}));
    selected = toggledSelection(selected, QStringLiteral("call-1"));
    EXPECT_EQ(selected, QSet<QString>{QStringLiteral("text-1")});

    EXPECT_EQ(selectionCountText(0), QStringLiteral("已选择 0 条"));
    EXPECT_EQ(selectionCountText(12), QStringLiteral("已选择 12 条"));
    EXPECT_FALSE(deleteSelectedEnabled(0));
    EXPECT_TRUE(deleteSelectedEnabled(1));

    const QSet<QString> blocked{QStringLiteral("BA1XYZ")};
    EXPECT_EQ(blockActionFor(blocked, QStringLiteral("BA1XYZ")), BlockAction::unblock);
    EXPECT_EQ(blockActionFor(blocked, QStringLiteral("ba1xyz")), BlockAction::block);
    EXPECT_EQ(callStationText(*call("BG7ABC", 0)), QStringLiteral("BG7ABC-5"));
}
