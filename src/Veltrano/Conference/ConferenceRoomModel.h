#pragma once

// The conference screen's state as the screen binds it: the room header
// (title, channel, online count, session clock), the floor (who is heard),
// the floating comments and the caption, the member strip, the comment
// input and the audio controls. Everything it shows comes from the session;
// everything it does goes through it. The model is the app's one; the
// screen says when it is shown and hidden, and each showing starts afresh:
// the clock at 0, the audio controls at the voice side's current values,
// the input closed, and one reload of the room's devices.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>

#include <memory>

#include "Veltrano/Conference/CommentTrackModel.h"
#include "Veltrano/Conference/ConferenceActions.h"
#include "Veltrano/Conference/ConferenceAudioPanelModel.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"

namespace ptt {
class AppClock;
class AppTimer;
}  // namespace ptt

namespace ptt::conference {

class ConferenceSession;

class ConferenceRoomModel : public QObject {
    Q_OBJECT
    // The header: the room's name ("会议" without one), "CH-<id>", the
    // platform's online count, the current room's id (none: undefined) and
    // the rooms to switch to (the view model's group maps).
    Q_PROPERTY(QString title READ title NOTIFY roomChanged)
    Q_PROPERTY(QString channelText READ channelTextValue NOTIFY roomChanged)
    Q_PROPERTY(int onlineCount READ onlineCount NOTIFY roomChanged)
    Q_PROPERTY(QVariant currentGroupId READ currentGroupId NOTIFY roomChanged)
    Q_PROPERTY(QVariantList groups READ groups NOTIFY roomChanged)
    Q_PROPERTY(int sessionDuration READ sessionDuration NOTIFY sessionDurationChanged)
    Q_PROPERTY(QVariant latency READ latency NOTIFY floorChanged)
    Q_PROPERTY(bool isSwitchingRoom READ isSwitchingRoom NOTIFY isSwitchingRoomChanged)

    // The floor: whether a station is heard and its name (an empty name
    // still counts), this station transmitting, and the own key "CALL-SSID".
    Q_PROPERTY(bool hasSpeaker READ hasSpeaker NOTIFY floorChanged)
    Q_PROPERTY(QString speakerName READ speakerName NOTIFY floorChanged)
    Q_PROPERTY(bool isTalking READ isTalking NOTIFY floorChanged)
    Q_PROPERTY(QString myCallsign READ myCallsign NOTIFY stationChanged)

    Q_PROPERTY(ptt::conference::CommentTrackModel* comments READ comments CONSTANT)
    Q_PROPERTY(QString caption READ caption NOTIFY captionChanged)
    // The session's notice (the keyring did not keep the remembered login).
    Q_PROPERTY(QString notice READ notice NOTIFY noticeChanged)

    // The member strip: shown only once the room's devices are loaded; one
    // entry per online device in strip order: {deviceId, key, label (the key
    // as shown), prefix (its disc's letters as shown), isSpeaking, isMe,
    // color, borderWidth}.
    Q_PROPERTY(bool hasMembers READ hasMembers NOTIFY membersChanged)
    Q_PROPERTY(QVariantList members READ members NOTIFY membersChanged)

    // The comment input.
    Q_PROPERTY(bool showInput READ showInput WRITE setShowInput NOTIFY inputChanged)
    Q_PROPERTY(QString draftText READ draftText WRITE setDraftText NOTIFY inputChanged)
    Q_PROPERTY(bool inputFocused READ inputFocused WRITE setInputFocused NOTIFY inputChanged)

    // The kit's parts, fed from the session: the header, the talk button
    // and the audio controls (which start where the voice side is).
    Q_PROPERTY(ptt::conference::ConferenceTopBarModel* topBar READ topBar CONSTANT)
    Q_PROPERTY(ptt::conference::NeonTalkButtonModel* talkButton READ talkButton CONSTANT)
    Q_PROPERTY(ptt::conference::ConferenceAudioPanelModel* audioPanel READ audioPanel CONSTANT)

public:
    // `actions` carries the talk button's and the audio controls' calls.
    ConferenceRoomModel(ConferenceSession& session, std::shared_ptr<ConferenceActions> actions,
                        std::shared_ptr<AppClock> clock, QObject* parent = nullptr);
    ~ConferenceRoomModel() override;

    // The room's name as shown (shownPeerName).
    QString title() const;
    QString channelTextValue() const;
    int onlineCount() const;
    QVariant currentGroupId() const;
    QVariantList groups() const;
    int sessionDuration() const { return sessionDuration_; }
    QVariant latency() const;
    bool isSwitchingRoom() const { return switching_; }

    bool hasSpeaker() const;
    // The speaker and the own station as shown (shownStationKey).
    QString speakerName() const;
    bool isTalking() const;
    QString myCallsign() const;

    CommentTrackModel* comments() { return &comments_; }
    QString caption() const;
    QString notice() const;
    // The notice's close control.
    Q_INVOKABLE void dismissNotice();

    bool hasMembers() const;
    QVariantList members() const;

    bool showInput() const { return showInput_; }
    void setShowInput(bool show);
    const QString& draftText() const { return draftText_; }
    void setDraftText(const QString& text);
    bool inputFocused() const { return inputFocused_; }
    void setInputFocused(bool focused);

    ConferenceTopBarModel* topBar() const { return topBar_; }
    NeonTalkButtonModel* talkButton() const { return talkButton_; }
    ConferenceAudioPanelModel* audioPanel() const { return audioPanel_; }

    // The screen came on screen / left it.
    Q_INVOKABLE void shown();
    Q_INVOKABLE void hidden();
    bool isShown() const { return static_cast<bool>(sessionTimer_); }

    // The room picked in the switcher (its id); ignored while a switch runs.
    Q_INVOKABLE void switchToRoom(const QVariant& groupId);
    // The send button and the field's submit key.
    Q_INVOKABLE void sendComment();
    // The comment button opens the input with the keyboard on it; the cross
    // closes it and drops the text.
    Q_INVOKABLE void openInput();
    Q_INVOKABLE void closeInput();
    // The back button.
    Q_INVOKABLE void exit();

signals:
    void roomChanged();
    void sessionDurationChanged();
    void isSwitchingRoomChanged();
    void floorChanged();
    void stationChanged();
    void captionChanged();
    void noticeChanged();
    void membersChanged();
    void inputChanged();
    void exitRequested();

private:
    // The room's name as the platform gives it (the top bar shows it).
    QString roomName() const;
    // "CALL-SSID" of the own station as the members are keyed.
    QString ownKey() const;
    void restartClock();
    void tick();
    void setSwitching(bool switching);
    void refreshComments();
    void feedTopBar();
    void feedTalkButton();

    ConferenceSession& session_;
    std::shared_ptr<AppClock> clock_;
    CommentTrackModel comments_;
    std::shared_ptr<AppTimer> sessionTimer_;
    int64_t joinMs_ = 0;
    int sessionDuration_ = 0;
    bool switching_ = false;
    bool showInput_ = false;
    QString draftText_;
    bool inputFocused_ = false;
    ConferenceTopBarModel* topBar_;
    NeonTalkButtonModel* talkButton_;
    ConferenceAudioPanelModel* audioPanel_;
};

}  // namespace ptt::conference
