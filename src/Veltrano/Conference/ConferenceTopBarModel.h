#pragma once

// The room's header strip: the way back to the groups, the room's name with
// its channel and online count (which opens the room switcher), and the
// session clock with an optional latency readout. The hosting screen hands
// in every value and decides what leaving and switching mean; the bar only
// keeps whether the switcher is open, and closes it before it hands a pick
// on.

#include <QObject>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <optional>

#include "Veltrano/Conference/ConferenceRoomPickerModel.h"

namespace ptt::conference {

class ConferenceTopBarModel : public QObject {
    Q_OBJECT
    // Inputs.
    Q_PROPERTY(QString groupName READ groupName WRITE setGroupName NOTIFY groupNameChanged)
    Q_PROPERTY(QString channelNumber READ channelNumber WRITE setChannelNumber NOTIFY channelNumberChanged)
    Q_PROPERTY(int onlineCount READ onlineCount WRITE setOnlineCount NOTIFY onlineCountChanged)
    Q_PROPERTY(int sessionDuration READ sessionDuration WRITE setSessionDuration NOTIFY sessionDurationChanged)
    // Milliseconds, or null/undefined to hide the readout.
    Q_PROPERTY(QVariant latency READ latencyValue WRITE setLatency NOTIFY latencyChanged)
    Q_PROPERTY(QVariantList groups READ groups WRITE setGroups NOTIFY groupsChanged)
    Q_PROPERTY(QVariant currentGroupId READ currentGroupId WRITE setCurrentGroupId NOTIFY currentGroupIdChanged)
    // What the bar shows.
    Q_PROPERTY(QString onlineText READ onlineText NOTIFY onlineCountChanged)
    Q_PROPERTY(QString clockText READ clockText NOTIFY sessionDurationChanged)
    Q_PROPERTY(bool hasLatency READ hasLatency NOTIFY latencyChanged)
    Q_PROPERTY(QString latencyText READ latencyText NOTIFY latencyChanged)
    Q_PROPERTY(QString latencyColor READ latencyColor NOTIFY latencyChanged)
    Q_PROPERTY(bool showRoomPicker READ showRoomPicker NOTIFY showRoomPickerChanged)
    Q_PROPERTY(ptt::conference::ConferenceRoomPickerModel* roomPicker READ roomPicker CONSTANT)

public:
    explicit ConferenceTopBarModel(QObject* parent = nullptr);

    // The room's name as shown (shownPeerName); set as the platform names it.
    QString groupName() const;
    void setGroupName(const QString& name);
    QString channelNumber() const { return channelNumber_; }
    void setChannelNumber(const QString& text);
    int onlineCount() const { return onlineCount_; }
    void setOnlineCount(int count);
    int sessionDuration() const { return sessionDuration_; }
    void setSessionDuration(int seconds);
    QVariant latencyValue() const { return latency_ ? QVariant(*latency_) : QVariant(); }
    std::optional<int> latency() const { return latency_; }
    void setLatency(const QVariant& latency);
    QVariantList groups() const { return picker_->groups(); }
    void setGroups(const QVariantList& groups);
    QVariant currentGroupId() const { return picker_->currentGroupIdValue(); }
    void setCurrentGroupId(const QVariant& id);

    QString onlineText() const { return QString::number(onlineCount_); }
    QString clockText() const;
    bool hasLatency() const { return latency_.has_value(); }
    QString latencyText() const;
    QString latencyColor() const;
    bool showRoomPicker() const { return showRoomPicker_; }
    ConferenceRoomPickerModel* roomPicker() const { return picker_; }

    // The back button.
    Q_INVOKABLE void exit();
    // The room button opens the switcher; swiping it away closes it
    // without a pick.
    Q_INVOKABLE void openRoomPicker();
    Q_INVOKABLE void closeRoomPicker();

signals:
    void groupNameChanged();
    void channelNumberChanged();
    void onlineCountChanged();
    void sessionDurationChanged();
    void latencyChanged();
    void groupsChanged();
    void currentGroupIdChanged();
    void showRoomPickerChanged();
    // Leave the room.
    void exitRequested();
    // A room was picked (the switcher is already closed).
    void switchRoom(const QVariantMap& group);

private:
    void setShowRoomPicker(bool shown);

    QString groupName_;
    QString channelNumber_;
    int onlineCount_ = 0;
    int sessionDuration_ = 0;
    std::optional<int> latency_;
    bool showRoomPicker_ = false;
    ConferenceRoomPickerModel* picker_;
};

}  // namespace ptt::conference
