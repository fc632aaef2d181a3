/*
 * Serves the merged history to a Qt view and turns each new pair of source lists into the smallest
 * row changes it can. setSources merges the new lists, compares them with the current rows by key,
 * and then either resets the model or removes, swaps sources, inserts and refreshes, in that
 * order. Entries hold indexes into calls_ and texts_, so the three members have to change
 * together. data reads through those indexes, while selection, playback and the signed-in call
 * sign are kept beside them and only trigger dataChanged for the roles they affect.
 */
#include "Veltrano/Voice/VoiceHistoryModel.h"

#include <QDateTime>
#include <QHash>

#include <algorithm>
#include <cmath>

#include "Veltrano/History/HistoryFormatting.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Voice/VoiceControls.h"

namespace ptt::voice {

namespace {
// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kReferenceEpoch = 978307200.0;
}  // namespace

VoiceHistoryModel::VoiceHistoryModel(QObject* parent) : QAbstractListModel(parent) {}

namespace {
// The first lines of a text, as much as its bubble can show: a text of
// thousands of lines costs a row no more than one of six.
RowText bubbleText(const TextMessage& m) {
    // Both limits apply, the line count and the code unit count; data takes the text and its cut
    // flag from this one function, so the two agree.
    return shownRowLines(peerTextFromUtf8(m.content()), textBubbleMaxLines, textBubbleMaxLength);
}

// The prefix keeps a call and a text with the same id apart when rows are compared.
QString rowKey(const HistoryEntry& e) {
    return (e.isVoice ? QLatin1Char('v') : QLatin1Char('t')) + e.id;
}
}  // namespace

// The rows change by what changed: a new text is one inserted row, the
// oldest one falling off the cap one removed row, so the list keeps its
// delegates and scroll position through a flood.
void VoiceHistoryModel::setSources(std::vector<std::shared_ptr<const CallRecord>> calls,
                                   std::vector<TextMessage> texts) {
    const int before = count();
    std::vector<HistoryEntry> merged = mergeHistory(calls, texts);

    // Raw pointers suffice because they are only compared later, never dereferenced. Old and new
    // records are alive together on entry, so equal addresses mean the same object.
    QHash<QString, const CallRecord*> oldRecords;
    QSet<QString> oldKeys;
    oldKeys.reserve(static_cast<qsizetype>(entries_.size()));
    for (const HistoryEntry& e : entries_) {
        oldKeys.insert(rowKey(e));
        if (e.isVoice) oldRecords.insert(e.id, calls_[e.sourceIndex].get());
    }
    QSet<QString> newKeys;
    newKeys.reserve(static_cast<qsizetype>(merged.size()));
    for (const HistoryEntry& e : merged) newKeys.insert(rowKey(e));

    // The rows on both sides must keep their order; otherwise start afresh.
    std::vector<HistoryEntry> kept;
    // Copied from merged rather than entries_, so the kept rows already carry indexes into the new
    // sources.
    for (const HistoryEntry& e : merged)
        if (oldKeys.contains(rowKey(e))) kept.push_back(e);
    std::size_t k = 0;
    bool sameOrder = true;
    for (const HistoryEntry& e : entries_) {
        // A row that is going away has no say in the order check.
        if (!newKeys.contains(rowKey(e))) continue;
        // Old rows A, B, C against new rows C, B share B and C, but kept starts with C, so the
        // check stops at B and the model is reset.
        if (k >= kept.size() || rowKey(kept[k]) != rowKey(e)) {
            sameOrder = false;
            break;
        }
        ++k;
    }
    // The second test catches a key that occurs more often in the new list than in the old one;
    // the incremental path needs a one-to-one match.
    if (!sameOrder || k != kept.size()) {
        beginResetModel();
        calls_ = std::move(calls);
        texts_ = std::move(texts);
        entries_ = std::move(merged);
        endResetModel();
        if (count() != before) emit countChanged();
        return;
    }

    // Rows gone, bottom up in runs, read from the old sources meanwhile.
    for (int row = count() - 1; row >= 0;) {
        // Going upwards from the last row leaves the numbers of the rows still to be examined
        // unchanged by a removal.
        if (newKeys.contains(rowKey(entries_[static_cast<std::size_t>(row)]))) {
            --row;
            continue;
        }
        int first = row;
        while (first > 0 && !newKeys.contains(rowKey(entries_[static_cast<std::size_t>(first - 1)]))) --first;
        // Qt takes an inclusive range here, whereas erase takes a past-the-end iterator, hence row
        // + 1 below.
        beginRemoveRows({}, first, row);
        entries_.erase(entries_.begin() + first, entries_.begin() + row + 1);
        endRemoveRows();
        row = first - 1;
    }

    // The same rows over the new sources, then the new rows in runs.
    calls_ = std::move(calls);
    texts_ = std::move(texts);
    // The row count and order are the same before and after this assignment, so no row signal is
    // needed; only the indexes and entry data move to the new sources.
    entries_ = std::move(kept);
    // Everything before row already equals merged, so a position in merged is also the insert
    // position. With A, C kept and A, B, C, D merged, B goes in at 1 and then D at 3.
    for (std::size_t row = 0; row < merged.size();) {
        if (oldKeys.contains(rowKey(merged[row]))) {
            ++row;
            continue;
        }
        std::size_t last = row;
        while (last + 1 < merged.size() && !oldKeys.contains(rowKey(merged[last + 1]))) ++last;
        beginInsertRows({}, static_cast<int>(row), static_cast<int>(last));
        entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(row), merged.begin() + static_cast<std::ptrdiff_t>(row),
                        merged.begin() + static_cast<std::ptrdiff_t>(last) + 1);
        endInsertRows();
        row = last + 1;
    }

    // Kept calls whose record was replaced (a caption came) show it anew.
    for (int row = 0; row < count(); ++row) {
        const HistoryEntry& e = entries_[static_cast<std::size_t>(row)];
        if (!e.isVoice) continue;
        const auto it = oldRecords.constFind(e.id);
        // Rows inserted just now are not in oldRecords and need no refresh. This runs last so that
        // the row numbers reported are final.
        if (it != oldRecords.constEnd() && *it != calls_[e.sourceIndex].get()) emit dataChanged(index(row), index(row));
    }
    if (count() != before) emit countChanged();
}

// A flat list: a valid parent is itself a row and has no children.
int VoiceHistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QString VoiceHistoryModel::timeText(double referenceSeconds) {
    // The bound also keeps the cast below in range, as 1e11 seconds is about 1e14 milliseconds.
    if (!std::isfinite(referenceSeconds) || std::abs(referenceSeconds) > 1e11) return QStringLiteral("--:--:--");
    // floor rounds times before 1970 towards the past as well, where a plain cast would round them
    // towards zero. A reference time of 0 gives 978307200000.
    const auto ms = static_cast<qint64>(std::floor((referenceSeconds + kReferenceEpoch) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

bool VoiceHistoryModel::isOwn(bool storedAsSent, const std::string& station) const {
    return isOwnEntry(storedAsSent, QString::fromStdString(station), signedInCallSign_);
}

QVariant VoiceHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const HistoryEntry& e = entries_[static_cast<std::size_t>(index.row())];
    // Roles common to calls and texts are answered first; the rest depend on which source list the
    // entry points into.
    if (role == EntryIdRole) return e.id;
    if (role == IsVoiceRole) return e.isVoice;
    if (role == TimeTextRole) return timeText(e.timestamp);
    if (role == IsSelectedRole) return selected_.contains(e.id);
    if (role == IsPlayingRole) return e.isVoice && !playingId_.isEmpty() && playingId_ == e.id;
    if (e.isVoice) {
        // Safe to dereference because mergeHistory makes no entry for a null record.
        const CallRecord& r = *calls_[e.sourceIndex];
        switch (role) {
            case IsSelfRole: return isOwn(r.isSelf(), r.callSign());
            case StationRole: return isOwn(r.isSelf(), r.callSign()) ? QString() : callStationText(r);
            case DurationTextRole: return callDurationText(r.duration());
            case DurationRole: return r.duration();
            case IsOpusRole: return r.codec() == AudioCodec::opus;
            // A missing transcription and an empty one both reach the view as an empty string.
            case TranscriptionRole: return QString::fromStdString(r.transcription().value_or(std::string()));
            default: return {};
        }
    }
    const TextMessage& m = texts_[e.sourceIndex];
    switch (role) {
        case IsSelfRole: return isOwn(m.isSelf(), m.sender());
        case StationRole: return isOwn(m.isSelf(), m.sender()) ? QString() : stationText(m.sender(), m.ssid());
        case ContentRole: return bubbleText(m).text;
        case ContentCutRole: return bubbleText(m).cut;
        default: return {};
    }
}

QHash<int, QByteArray> VoiceHistoryModel::roleNames() const {
    return {{EntryIdRole, "entryId"},         {IsVoiceRole, "isVoice"},     {IsSelfRole, "isSelf"},
            {StationRole, "station"},         {TimeTextRole, "timeText"},   {DurationTextRole, "durationText"},
            {DurationRole, "duration"},       {IsOpusRole, "isOpus"},       {ContentRole, "content"},
            {ContentCutRole, "contentCut"},
            {TranscriptionRole, "transcription"}, {IsSelectedRole, "isSelected"}, {IsPlayingRole, "isPlaying"}};
}

void VoiceHistoryModel::setSignedInCallSign(QString callSign) {
    if (callSign == signedInCallSign_) return;
    signedInCallSign_ = std::move(callSign);
    // Ownership is worked out on reading, so only the two roles that go through isOwn need
    // refreshing, on every row.
    if (count() > 0) emit dataChanged(index(0), index(count() - 1), {IsSelfRole, StationRole});
}

void VoiceHistoryModel::setSelection(QSet<QString> selected) {
    if (selected == selected_) return;
    selected_ = std::move(selected);
    if (count() > 0) emit dataChanged(index(0), index(count() - 1), {IsSelectedRole});
}

void VoiceHistoryModel::setPlayingId(QString playingId) {
    if (playingId == playingId_) return;
    playingId_ = std::move(playingId);
    if (count() > 0) emit dataChanged(index(0), index(count() - 1), {IsPlayingRole});
}

std::optional<VoiceHistoryModel::FullText> VoiceHistoryModel::fullText(const QString& entryId) const {
    for (const HistoryEntry& e : entries_) {
        // Calls are passed over before the id is compared, so a call sharing the id cannot hide
        // the text.
        if (e.isVoice || e.id != entryId) continue;
        const TextMessage& m = texts_[e.sourceIndex];
        // Named as its row names it: "我" only for the signed-in account's own.
        return FullText{isOwn(m.isSelf(), m.sender()) ? QStringLiteral("我") : stationText(m.sender(), m.ssid()),
                        timeText(e.timestamp), shownWholeText(peerTextFromUtf8(m.content()))};
    }
    return std::nullopt;
}

QString VoiceHistoryModel::entryIdAt(int row) const {
    if (row < 0 || row >= count()) return {};
    return entries_[static_cast<std::size_t>(row)].id;
}

}  // namespace ptt::voice
