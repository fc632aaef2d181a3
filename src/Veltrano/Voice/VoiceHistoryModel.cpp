#include "Veltrano/Voice/VoiceHistoryModel.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>

#include "Veltrano/Voice/VoiceControls.h"

namespace ptt::voice {

namespace {
// Seconds from 1970-01-01 to 2001-01-01.
constexpr double kReferenceEpoch = 978307200.0;
}  // namespace

VoiceHistoryModel::VoiceHistoryModel(QObject* parent) : QAbstractListModel(parent) {}

void VoiceHistoryModel::setSources(std::vector<std::shared_ptr<const CallRecord>> calls,
                                   std::vector<TextMessage> texts) {
    const int before = count();
    std::vector<HistoryEntry> merged = mergeHistory(calls, texts);
    const bool sameRows = std::equal(merged.begin(), merged.end(), entries_.begin(), entries_.end(),
                                     [](const HistoryEntry& a, const HistoryEntry& b) {
                                         return a.id == b.id && a.isVoice == b.isVoice;
                                     });
    if (sameRows) {
        // The same items in the same order: the rows stay (and so does the
        // list's scroll position); only what they show may have changed.
        calls_ = std::move(calls);
        texts_ = std::move(texts);
        entries_ = std::move(merged);
        if (count() > 0) emit dataChanged(index(0), index(count() - 1));
        return;
    }
    beginResetModel();
    calls_ = std::move(calls);
    texts_ = std::move(texts);
    entries_ = std::move(merged);
    endResetModel();
    if (count() != before) emit countChanged();
}

int VoiceHistoryModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : count(); }

QString VoiceHistoryModel::timeText(double referenceSeconds) {
    if (!std::isfinite(referenceSeconds) || std::abs(referenceSeconds) > 1e11) return QStringLiteral("--:--:--");
    const auto ms = static_cast<qint64>(std::floor((referenceSeconds + kReferenceEpoch) * 1000.0));
    return QDateTime::fromMSecsSinceEpoch(ms).toString(QStringLiteral("HH:mm:ss"));
}

QVariant VoiceHistoryModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const HistoryEntry& e = entries_[static_cast<std::size_t>(index.row())];
    if (role == EntryIdRole) return e.id;
    if (role == IsVoiceRole) return e.isVoice;
    if (role == TimeTextRole) return timeText(e.timestamp);
    if (role == IsSelectedRole) return selected_.contains(e.id);
    if (role == IsPlayingRole) return e.isVoice && !playingId_.isEmpty() && playingId_ == e.id;
    if (e.isVoice) {
        const CallRecord& r = *calls_[e.sourceIndex];
        switch (role) {
            case IsSelfRole: return r.isSelf();
            case StationRole: return r.isSelf() ? QString() : callStationText(r);
            case DurationTextRole: return callDurationText(r.duration());
            case DurationRole: return r.duration();
            case IsOpusRole: return r.codec() == AudioCodec::opus;
            case TranscriptionRole: return QString::fromStdString(r.transcription().value_or(std::string()));
            default: return {};
        }
    }
    const TextMessage& m = texts_[e.sourceIndex];
    switch (role) {
        case IsSelfRole: return m.isSelf();
        case StationRole: return m.isSelf() ? QString() : QString::fromStdString(m.displayName());
        case ContentRole: return QString::fromStdString(m.content());
        default: return {};
    }
}

QHash<int, QByteArray> VoiceHistoryModel::roleNames() const {
    return {{EntryIdRole, "entryId"},         {IsVoiceRole, "isVoice"},     {IsSelfRole, "isSelf"},
            {StationRole, "station"},         {TimeTextRole, "timeText"},   {DurationTextRole, "durationText"},
            {DurationRole, "duration"},       {IsOpusRole, "isOpus"},       {ContentRole, "content"},
            {TranscriptionRole, "transcription"}, {IsSelectedRole, "isSelected"}, {IsPlayingRole, "isPlaying"}};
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

QString VoiceHistoryModel::entryIdAt(int row) const {
    if (row < 0 || row >= count()) return {};
    return entries_[static_cast<std::size_t>(row)].id;
}

}  // namespace ptt::voice
