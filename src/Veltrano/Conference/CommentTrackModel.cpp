#include "Veltrano/Conference/CommentTrackModel.h"

#include <algorithm>
#include <cmath>

#include "Veltrano/Conference/ConferenceScreenRules.h"
#include "Veltrano/History/TextBounds.h"

namespace ptt::conference {

CommentTrackModel::Row CommentTrackModel::rowFor(const TextMessage& message) {
    Row row;
    row.id = QString::fromStdString(message.id());
    row.timeText = commentTimeText(message.timestamp());
    row.sender = shownPeerName(peerTextFromUtf8(message.sender()));
    row.content = commentShownText(peerTextFromUtf8(message.content()));
    row.travelMs = static_cast<int>(std::lround(commentTravelSeconds(perceivedLength(row.content)) * 1000.0));
    return row;
}

void CommentTrackModel::setMessages(const std::vector<TextMessage>& newestFirst) {
    const size_t shown = std::min(newestFirst.size(), static_cast<size_t>(kMaxCommentTracks));
    std::vector<QString> target;
    target.reserve(shown);
    for (size_t i = 0; i < shown; ++i) target.push_back(QString::fromStdString(newestFirst[i].id()));
    const int before = count();

    // Rows whose message is no longer among the shown ones leave, one by one.
    for (size_t i = rows_.size(); i-- > 0;) {
        if (std::find(target.begin(), target.end(), rows_[i].id) != target.end()) continue;
        const int row = static_cast<int>(i);
        beginRemoveRows({}, row, row);
        rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(i));
        endRemoveRows();
    }
    // Then each track gets its message: a row already there moves, a new
    // message gets a new row.
    for (size_t i = 0; i < shown; ++i) {
        if (i < rows_.size() && rows_[i].id == target[i]) continue;
        const auto at = rows_.begin() + static_cast<std::ptrdiff_t>(i);
        const auto found = std::find_if(at, rows_.end(), [&](const Row& r) { return r.id == target[i]; });
        const int to = static_cast<int>(i);
        if (found != rows_.end()) {
            const int from = static_cast<int>(found - rows_.begin());
            beginMoveRows({}, from, from, {}, to);
            Row row = std::move(*found);
            rows_.erase(found);
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i), std::move(row));
            endMoveRows();
        } else {
            beginInsertRows({}, to, to);
            rows_.insert(at, rowFor(newestFirst[i]));
            endInsertRows();
        }
    }
    // The tracks follow the rows' places.
    if (!rows_.empty()) emit dataChanged(index(0), index(count() - 1), {TrackRole});
    if (count() != before) emit countChanged();
}

int CommentTrackModel::blockHeight() const {
    return count() * kCommentTrackHeight;
}

QStringList CommentTrackModel::ids() const {
    QStringList out;
    for (const Row& r : rows_) out << r.id;
    return out;
}

double CommentTrackModel::startX(double containerWidth, int track) const {
    return commentStartX(containerWidth, track);
}

double CommentTrackModel::textMaxWidth(double containerWidth, double timeWidth) const {
    return commentTextMaxWidth(containerWidth, timeWidth);
}

int CommentTrackModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : count();
}

QVariant CommentTrackModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= count()) return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    switch (role) {
    case MessageIdRole: return row.id;
    case TimeTextRole: return row.timeText;
    case SenderRole: return row.sender;
    case ContentRole: return row.content;
    case TrackRole: return index.row();
    case TravelMsRole: return row.travelMs;
    case FadeDelayMsRole: return std::max(0, row.travelMs - static_cast<int>(kCommentFadeSeconds * 1000));
    default: return {};
    }
}

QHash<int, QByteArray> CommentTrackModel::roleNames() const {
    return {{MessageIdRole, "messageId"}, {TimeTextRole, "timeText"}, {SenderRole, "sender"},
            {ContentRole, "content"},     {TrackRole, "track"},       {TravelMsRole, "travelMs"},
            {FadeDelayMsRole, "fadeDelayMs"}};
}

}  // namespace ptt::conference
