#pragma once

// The classic screen's history: calls and texts merged into one list in time
// order, what a tap or a long press on a row does, the multi-select toolbar
// and the block toggle of the long-press menu.

#include <QSet>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "PTTInfra/Services/PTTRecords.h"

namespace ptt::voice {

struct HistoryEntry {
    QString id;
    double timestamp = 0;  // seconds since 2001-01-01 UTC
    bool isVoice = false;
    // Index into the call list (isVoice) or the text list given to the merge.
    std::size_t sourceIndex = 0;
};

// Calls then texts, each in the order given (newest first), sorted by time
// ascending with a stable sort: on equal times calls come before texts. A
// time that is not a number sorts as the oldest.
std::vector<HistoryEntry> mergeHistory(const std::vector<std::shared_ptr<const CallRecord>>& calls,
                                       const std::vector<TextMessage>& texts);

enum class RowTapAction { play, toggleSelection, showFullText, nothing };
// `textCut`: the text's bubble leaves part of it out; a tap then shows it
// whole (outside multi-select mode).
RowTapAction rowTapAction(bool isVoice, bool isMultiSelectMode, bool textCut = false);
// A long press opens the menu outside multi-select mode only.
bool longPressOpensMenu(bool isMultiSelectMode);
// Whether a press on an open menu's item chooses it: not within the
// double-click interval after the menu opened. A press that soon belongs to
// the gesture that opened the menu, or was aimed at what lay there before
// the menu could be seen; it goes on to what lies under the menu, so a
// click meant for a control does not delete a text.
inline constexpr int64_t menuSettleMs = 400;
bool menuTakesPress(int64_t openedAtMs, int64_t nowMs);
// The id set after toggling `id`.
QSet<QString> toggledSelection(QSet<QString> selected, const QString& id);

// "已选择 N 条".
QString selectionCountText(qsizetype count);
bool deleteSelectedEnabled(qsizetype count);

enum class BlockAction { block, unblock };
BlockAction blockActionFor(const QSet<QString>& blocked, const QString& callSign);

// The row header's station text of another station's call: callsign, "-",
// SSID (stationText: an odd call sign shows as odd, never reorders the SSID).
QString callStationText(const CallRecord& record);

}  // namespace ptt::voice
