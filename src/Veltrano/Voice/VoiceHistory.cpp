/*
 * Merges calls and texts into one time-ordered list and holds the small rules for taps, long
 * presses, selection and blocking on it. The functions keep no state: an entry carries only an
 * index into the vectors given to mergeHistory, so it is meaningful only beside those same
 * vectors. The selection functions take the current set and hand back the answer or a new set,
 * which the caller has to store.
 */
#include "Veltrano/Voice/VoiceHistory.h"

#include <algorithm>
#include <cmath>

#include "Veltrano/History/TextBounds.h"

namespace ptt::voice {

namespace {
// NaN compares false with everything, which would break the strict weak ordering std::stable_sort
// requires.
double sortableTime(double t) { return std::isnan(t) ? -INFINITY : t; }
}  // namespace

std::vector<HistoryEntry> mergeHistory(const std::vector<std::shared_ptr<const CallRecord>>& calls,
                                       const std::vector<TextMessage>& texts) {
    std::vector<HistoryEntry> entries;
    entries.reserve(calls.size() + texts.size());
    for (std::size_t i = 0; i < calls.size(); ++i) {
        // Null records get no entry, yet i still counts them, so sourceIndex stays a position in
        // the unfiltered vector.
        if (!calls[i]) continue;
        entries.push_back({QString::fromStdString(calls[i]->id()), calls[i]->startTime(), true, i});
    }
    for (std::size_t i = 0; i < texts.size(); ++i)
        entries.push_back({QString::fromStdString(texts[i].id()), texts[i].timestamp(), false, i});
    // Calls at 30 and 10 with a text at 10 come out as call 10, text 10, call 30, with source
    // indexes 1, 0, 0.
    std::stable_sort(entries.begin(), entries.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
        return sortableTime(a.timestamp) < sortableTime(b.timestamp);
    });
    return entries;
}

RowTapAction rowTapAction(bool isVoice, bool isMultiSelectMode, bool textCut) {
    if (isMultiSelectMode) return RowTapAction::toggleSelection;
    if (isVoice) return RowTapAction::play;
    return textCut ? RowTapAction::showFullText : RowTapAction::nothing;
}

bool longPressOpensMenu(bool isMultiSelectMode) { return !isMultiSelectMode; }

bool menuTakesPress(int64_t openedAtMs, int64_t nowMs) { return nowMs - openedAtMs >= menuSettleMs; }

QSet<QString> toggledSelection(QSet<QString> selected, const QString& id) {
    // remove returns false when the id was absent, and only then is it inserted.
    if (!selected.remove(id)) selected.insert(id);
    return selected;
}

QString selectionCountText(qsizetype count) {
    return QStringLiteral("已选择 ") + QString::number(count) + QStringLiteral(" 条");
}

bool deleteSelectedEnabled(qsizetype count) { return count > 0; }

BlockAction blockActionFor(const QSet<QString>& blocked, const QString& callSign) {
    return blocked.contains(callSign) ? BlockAction::unblock : BlockAction::block;
}

QString callStationText(const CallRecord& record) {
    return stationText(record.callSign(), record.ssid());
}

}  // namespace ptt::voice
