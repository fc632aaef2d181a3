#pragma once

// The radio-style voice screen for QML: its presentation state (message
// text, the two volume popovers, the keyboard height), the periodic group
// refresh of each screen instance, and the screen's decisions as invokables
// the QML binds with the values of the view model and its feature objects
// (groups, history, volumes). Actions reach the view model
// through RadioScreenActions; the app hands that seam and its clock to the
// screens as one RadioVoiceHost (the screen's required property "host").

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <memory>

#include "PTTInfra/Audio/AudioCodec.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Voice/VoiceScreenActions.h"
#include "Veltrano/Voice/VolumePopovers.h"

namespace ptt::voice {

class RadioRefreshTask;

// What every radio screen instance shares: the actions, the clock and the
// bottom safe-area inset (none on the desktop).
class RadioVoiceHost : public QObject {
    Q_OBJECT
public:
    RadioVoiceHost(RadioScreenActions& actions, std::shared_ptr<AppClock> clock, QObject* parent = nullptr);

    RadioScreenActions& actions() const { return actions_; }
    const std::shared_ptr<AppClock>& clock() const { return clock_; }
    // The bottom inset, read afresh each time; 0 unless a provider is set.
    double bottomSafeArea() const { return bottomInset_ ? bottomInset_() : 0.0; }
    void setBottomSafeAreaProvider(std::function<double()> provider) { bottomInset_ = std::move(provider); }

    // Whether the talk tab shows the radio screen for the stored style.
    Q_INVOKABLE static bool showsRadio(const QString& voiceUIStyle);

private:
    RadioScreenActions& actions_;
    std::shared_ptr<AppClock> clock_;
    std::function<double()> bottomInset_;
};

class RadioVoiceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(QObject* host READ hostObject WRITE setHostObject NOTIFY hostChanged)
    Q_PROPERTY(QString messageText READ messageText WRITE setMessageText NOTIFY messageTextChanged)
    Q_PROPERTY(bool showSpeakerSlider READ showSpeakerSlider WRITE setShowSpeakerSlider NOTIFY showSpeakerSliderChanged)
    Q_PROPERTY(bool showMicSlider READ showMicSlider WRITE setShowMicSlider NOTIFY showMicSliderChanged)
    Q_PROPERTY(double keyboardHeight READ keyboardHeight NOTIFY keyboardHeightChanged)
    // The padding under the screen: keyboard height less the bottom inset.
    Q_PROPERTY(double keyboardLift READ keyboardLift NOTIFY keyboardHeightChanged)
    Q_PROPERTY(bool canSend READ canSend NOTIFY messageTextChanged)
    // The voice link's state, bound by the screen.
    Q_PROPERTY(bool connected READ connected WRITE setConnected NOTIFY connectedChanged)
    // "未连接到服务器" after a text or a press that the link being down
    // refused (gone when the link is back or the text is sent).
    Q_PROPERTY(QString linkNotice READ linkNotice NOTIFY linkNoticeChanged)
    // The whole text of a card that shows only part of it, in a sheet.
    Q_PROPERTY(bool fullTextShown READ fullTextShown NOTIFY fullTextChanged)
    Q_PROPERTY(QString fullTextStation READ fullTextStation NOTIFY fullTextChanged)
    Q_PROPERTY(QString fullTextTime READ fullTextTime NOTIFY fullTextChanged)
    Q_PROPERTY(QString fullTextContent READ fullTextContent NOTIFY fullTextChanged)

public:
    explicit RadioVoiceController(QObject* parent = nullptr);
    ~RadioVoiceController() override;

    QObject* hostObject() const { return host_; }
    void setHostObject(QObject* host);
    const QString& messageText() const { return messageText_; }
    void setMessageText(const QString& text);
    bool showSpeakerSlider() const { return popovers_.speaker(); }
    void setShowSpeakerSlider(bool shown);
    bool showMicSlider() const { return popovers_.mic(); }
    void setShowMicSlider(bool shown);
    double keyboardHeight() const { return keyboardHeight_; }
    double keyboardLift() const;
    bool canSend() const { return !messageText_.isEmpty(); }
    bool connected() const { return connected_; }
    void setConnected(bool connected);
    const QString& linkNotice() const { return linkNotice_; }
    bool fullTextShown() const { return !fullText_.isEmpty(); }
    QString fullTextStation() const { return fullText_.value(QStringLiteral("name")).toString(); }
    QString fullTextTime() const { return fullText_.value(QStringLiteral("timeText")).toString(); }
    QString fullTextContent() const { return fullText_.value(QStringLiteral("wholeContent")).toString(); }
    RadioRefreshTask* refreshTask() const { return refresh_.get(); }

    // ---- lifecycle: the screen is shown (starts the group refresh); its
    // removal destroys the controller, which cancels the refresh.
    Q_INVOKABLE void shown();

    // ---- user actions
    Q_INVOKABLE void toggleSpeakerSlider();
    Q_INVOKABLE void toggleMicSlider();
    Q_INVOKABLE void dismissPopovers();
    Q_INVOKABLE void tapCodec(const QString& txCodec, const QVariant& currentGroup, bool isTalking);
    Q_INVOKABLE void sendMessage();
    Q_INVOKABLE void playRecord(const QString& recordId);
    // A tap on a mini-history card (a map of miniHistoryCards); `elided`:
    // the card's layout left part of its line out.
    Q_INVOKABLE void tapCard(const QVariantMap& card, bool elided);
    Q_INVOKABLE void closeFullText();
    Q_INVOKABLE void talkStart();
    Q_INVOKABLE void talkStop();
    // A drag on a slider track at y of a track `height` high.
    Q_INVOKABLE void dragSpeakerSlider(double y, double height);
    Q_INVOKABLE void dragMicSlider(double y, double height);
    // The input method's keyboard: shown with its rectangle, or hidden. A
    // rectangle that is not one leaves the height as it was.
    Q_INVOKABLE void keyboardChanged(bool visible, const QVariant& rectangle);

    // ---- decisions, bound by the QML with the view model's values
    Q_INVOKABLE static QString radioState(bool isTalking, bool hasCurrentSpeaker);
    Q_INVOKABLE static bool transmitting(const QString& radioState);
    Q_INVOKABLE static QString talkClock(int seconds);
    Q_INVOKABLE static bool captionVisible(bool enabled, const QString& transcription, bool hasCurrentSpeaker);
    Q_INVOKABLE static QVariantMap connectionChip(bool isConnected, bool isTalking);
    Q_INVOKABLE static QVariantMap codecToggle(const QString& txCodec, const QVariant& currentGroup, bool isTalking);
    // "" without a current group.
    Q_INVOKABLE static QString onlineText(const QVariant& currentGroup);
    Q_INVOKABLE static QString speakerIcon(float speakerVolume);
    Q_INVOKABLE static QString micIcon(float micVolume);
    Q_INVOKABLE static QString statusLine(const QString& radioState, bool isConnected);
    Q_INVOKABLE static QString volumeText(float value);
    Q_INVOKABLE static double unitValue(float value);
    Q_INVOKABLE static QColor codecColor(const QString& receiveCodec);
    Q_INVOKABLE static QVariantMap disc(const QString& radioState, const QString& receiveCodec);
    Q_INVOKABLE static bool barLit(float level, int index, int barCount);
    Q_INVOKABLE static QString codecPill(const QString& codec);
    Q_INVOKABLE static QString dmrLine(const QString& dmrId);
    Q_INVOKABLE static QString ownStation(const QString& callSign, int ssid);
    // The station heard, as shown (shownStationKey).
    Q_INVOKABLE static QString speakerName(const QString& speaker);
    Q_INVOKABLE static QVariantList miniHistory(const QVariantList& calls, const QVariantList& texts);
    // {shownCards, stripHeight, centreScale, and the cards' height, spacing
    // and bottom margin} for a body of that height over a panel of that
    // height (radioBodyLayout).
    Q_INVOKABLE static QVariantMap bodyLayout(int cardCount, double bodyHeight, double panelHeight);
    Q_INVOKABLE static QColor tint(const QString& name, double opacity);

signals:
    void hostChanged();
    void messageTextChanged();
    void showSpeakerSliderChanged();
    void showMicSliderChanged();
    void keyboardHeightChanged();
    void connectedChanged();
    void linkNoticeChanged();
    void fullTextChanged();

private:
    RadioScreenActions* actions() const;
    void setKeyboardHeight(double height);
    void setLinkNotice(const QString& text);

    QPointer<RadioVoiceHost> host_;
    QString messageText_;
    bool connected_ = true;
    QString linkNotice_;
    // The card whose whole text is shown; empty while none is.
    QVariantMap fullText_;
    VolumePopovers popovers_;
    double keyboardHeight_ = 0;
    bool shown_ = false;
    std::unique_ptr<RadioRefreshTask> refresh_;
};

}  // namespace ptt::voice
