#pragma once

// The classic screen's history list as a Qt list model: the merged entries
// (ascending, calls before texts on ties) with the texts each row shows.
// Selection, playback and multi-select stay the view model's state; the list
// binds them per row by the entry's id.

#include <QAbstractListModel>
#include <QSet>

#include <memory>
#include <optional>
#include <vector>

#include "Veltrano/Voice/VoiceHistory.h"

namespace ptt::voice {

class VoiceHistoryModel : public QAbstractListModel {
    Q_OBJECT
    Q_PROPERTY(int count READ count NOTIFY countChanged)

public:
    enum Role {
        EntryIdRole = Qt::UserRole + 1,
        IsVoiceRole,
        IsSelfRole,
        StationRole,       // another station's "CALL-SSID"; empty for own entries
        TimeTextRole,      // "HH:mm:ss", local time
        DurationTextRole,  // calls only
        DurationRole,      // seconds, calls only
        IsOpusRole,
        ContentRole,        // texts only: what the bubble shows (its first lines)
        ContentCutRole,     // texts only: the bubble leaves part of the text out
        TranscriptionRole,  // calls only; empty when none
        IsSelectedRole,     // the id is in the view model's selection
        IsPlayingRole,      // calls only: the record being played back
    };

    explicit VoiceHistoryModel(QObject* parent = nullptr);

    // Replaces the entries from the view model's per-group lists (newest first).
    void setSources(std::vector<std::shared_ptr<const CallRecord>> calls, std::vector<TextMessage> texts);

    int count() const { return static_cast<int>(entries_.size()); }
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    const std::vector<HistoryEntry>& entries() const { return entries_; }

    // The view model's selection and playing record, shown per row.
    void setSelection(QSet<QString> selected);
    void setPlayingId(QString playingId);
    // The signed-in account's call sign: which stored own entries are its.
    void setSignedInCallSign(QString callSign);
    Q_INVOKABLE QString entryIdAt(int row) const;
    // The whole text of a text row, with its station and time; nothing for
    // a call or an unknown id.
    struct FullText {
        QString station;  // "CALL-SSID", or "我" for the signed-in account's own text
        QString timeText;
        QString content;
    };
    std::optional<FullText> fullText(const QString& entryId) const;

    // "HH:mm:ss" of a time in seconds since 2001-01-01 UTC, in local time.
    static QString timeText(double referenceSeconds);

signals:
    void countChanged();

private:
    // An entry stored as sent, from `station`, is the signed-in account's own.
    bool isOwn(bool storedAsSent, const std::string& station) const;

    std::vector<std::shared_ptr<const CallRecord>> calls_;
    std::vector<TextMessage> texts_;
    std::vector<HistoryEntry> entries_;
    QSet<QString> selected_;
    QString playingId_;
    QString signedInCallSign_;
};

}  // namespace ptt::voice
