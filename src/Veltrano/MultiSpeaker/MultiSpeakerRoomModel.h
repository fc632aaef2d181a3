#pragma once

// The multi-speaker room screen's model: the header's values, the session
// clock, the speaker tiles, the local mute and the room switch, over the
// room's seam (SpeakerRoom) and the app's clock.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <QCoroTask>

#include <memory>

#include "Veltrano/MultiSpeaker/MultiSpeakerRules.h"
#include "Veltrano/MultiSpeaker/SpeakerTileList.h"

namespace ptt {
class AppClock;
class AppTimer;
}  // namespace ptt

namespace ptt::multispeaker {

class SpeakerRoom;

class MultiSpeakerRoomModel : public QObject {
    Q_OBJECT
    // The room's name as the platform gives it: the rooms' top bar
    // (ConferenceTopBarModel) shows it.
    Q_PROPERTY(QString groupName READ groupName NOTIFY headerChanged)
    Q_PROPERTY(QString channelText READ channelText NOTIFY headerChanged)
    Q_PROPERTY(int onlineCount READ onlineCount NOTIFY headerChanged)
    // The current group's id, or undefined without one.
    Q_PROPERTY(QVariant currentGroupId READ currentGroupId NOTIFY headerChanged)
    // The groups the header's room picker offers: {id, name, type,
    // memberCount, onlineCount}.
    Q_PROPERTY(QVariantList groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(QVariant latency READ latency NOTIFY latencyChanged)
    // The speaker panel: the station heard (hasSpeaker also for an empty
    // name), this station's transmission and its "CALL-SSID", both as shown
    // (shownStationKey).
    Q_PROPERTY(QString speaker READ speaker NOTIFY speakerPanelChanged)
    Q_PROPERTY(bool hasSpeaker READ hasSpeaker NOTIFY speakerPanelChanged)
    Q_PROPERTY(bool isTalking READ isTalking NOTIFY speakerPanelChanged)
    Q_PROPERTY(QString myCallsign READ myCallsign NOTIFY speakerPanelChanged)
    Q_PROPERTY(int sessionDuration READ sessionDuration NOTIFY sessionDurationChanged)
    Q_PROPERTY(ptt::multispeaker::SpeakerTileList* speakers READ speakers CONSTANT)
    Q_PROPERTY(bool isEmpty READ isEmpty NOTIFY isEmptyChanged)
    Q_PROPERTY(bool isSwitchingRoom READ isSwitchingRoom NOTIFY isSwitchingRoomChanged)
    Q_PROPERTY(QString modeBadgeTitle READ modeBadgeTitle CONSTANT)
    Q_PROPERTY(QString modeBadgeCodec READ modeBadgeCodec CONSTANT)
    // The session's notice (the keyring did not keep the remembered login).
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

public:
    static constexpr std::chrono::milliseconds kSessionTick{1000};

    MultiSpeakerRoomModel(SpeakerRoom& room, std::shared_ptr<AppClock> clock, QObject* parent = nullptr);
    ~MultiSpeakerRoomModel() override;

    QString groupName() const { return header_.groupName; }
    QString channelText() const { return header_.channelText; }
    int onlineCount() const { return header_.onlineCount; }
    QVariant currentGroupId() const;
    QVariantList groups() const { return groups_; }
    QVariant latency() const;
    int sessionDuration() const { return sessionDuration_; }
    QString speaker() const;
    bool hasSpeaker() const { return speaker_.has_value(); }
    bool isTalking() const { return isTalking_; }
    QString myCallsign() const;
    SpeakerTileList* speakers() const { return tiles_; }
    bool isEmpty() const { return tiles_->count() == 0; }
    bool isSwitchingRoom() const { return switching_; }
    QString modeBadgeTitle() const { return QString::fromUtf8(kModeBadgeTitle); }
    QString modeBadgeCodec() const { return QString::fromUtf8(kModeBadgeCodec); }
    bool isSessionClockRunning() const;
    const QString& notice() const { return notice_; }

    // The screen appeared: the clock starts over from now (one clock only,
    // however often it appears). The shown duration keeps its value until
    // the first tick.
    Q_INVOKABLE void appear();
    // The screen went away: the clock stops.
    Q_INVOKABLE void disappear();
    // The tile's menu: mute or unmute that speaker here.
    Q_INVOKABLE void toggleMute(const QString& speakerId);
    // The notice's close control.
    Q_INVOKABLE void dismissNotice();
    // The header's room picker: join the group with that id, then re-read
    // the group detail. Ignored while a switch runs, for the current group
    // and for an id not among the groups.
    Q_INVOKABLE void switchRoom(qint64 groupId);
    // The grid's columns and column width for a grid `width` wide.
    Q_INVOKABLE int gridColumns(double width) const { return gridMetrics(width).columns; }
    Q_INVOKABLE double gridCellWidth(double width) const { return gridMetrics(width).cellWidth; }

signals:
    void headerChanged();
    void groupsChanged();
    void latencyChanged();
    void speakerPanelChanged();
    void sessionDurationChanged();
    void isEmptyChanged();
    void isSwitchingRoomChanged();
    void noticeChanged();
    // A switch from the header ended; `joined` false when the join failed.
    void roomSwitchFinished(bool joined, const QString& error);

private:
    void readSpeakers();
    void readRoom();
    void updateHeader();
    void tick();
    void stopClock();
    QCoro::Task<void> runSwitch(PttGroup group);

    SpeakerRoom& room_;
    std::shared_ptr<AppClock> clock_;
    SpeakerTileList* tiles_;
    RoomHeader header_;
    QVariantList groups_;
    QList<PttGroup> groupRecords_;
    std::optional<int> latency_;
    std::optional<QString> speaker_;
    bool isTalking_ = false;
    QString myCallsign_;
    double joinTime_ = 0;
    int sessionDuration_ = 0;
    std::shared_ptr<AppTimer> sessionTimer_;
    bool switching_ = false;
    QString notice_;
};

}  // namespace ptt::multispeaker
