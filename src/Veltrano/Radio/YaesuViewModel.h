#pragma once

// The app's end of a remote-control session with a Yaesu transceiver that
// hangs on a radio interface in the current talk group. The session has no
// connection of its own: each request leaves as one voice-link text of the
// group ("[json]" and a JSON object, see RadioMessage.h) through the view
// model, and the interface answers with texts that the view model hands to
// the session's handler. The session mirrors the radio's state for the
// radio panel, which owns it, attaches it when shown and detaches it when
// hidden.
//
// While attached it forces the transmit codec to Opus (given back on
// detach), announces the app at once and every 2.0 s, and reads eight
// parameters 1.0 s after attaching; both timers run on the view model's
// clock seam.
//
// Whom it listens to: the sender fields of texts are not authenticated, so
// the session binds to one radio interface, the station (call sign and
// SSID) of the first message a radio interface sends ("hello", "state",
// "ack" or "event") after attach; messages of other stations and the
// station's own echoes are ignored. A message that cannot be read is
// dropped with one log line; a key of the wrong type leaves only its own
// property unchanged.
//
// Main thread only. Changes are optimistic: setFrequency/setMode and the
// panel's parameter changes show at once and a failed answer undoes
// nothing.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantList>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>
#include <algorithm>

#include "PTTInfra/Audio/AudioCodec.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "PTTInfra/Runtime/Log.h"
#include "Veltrano/Radio/RadioMessage.h"
#include "Veltrano/Seams/BoundedInbox.h"

namespace ptt {

class AppTimer;
class PTTViewModel;

class YaesuViewModel : public QObject {
    Q_OBJECT
    Q_PROPERTY(ConnectionState connection READ connection NOTIFY connectionChanged)
    Q_PROPERTY(QString radioStation READ radioStation NOTIFY radioStationChanged)
    Q_PROPERTY(QString radioModel READ radioModel NOTIFY radioModelChanged)
    Q_PROPERTY(QStringList radioCapsModes READ radioCapsModes NOTIFY radioCapsModesChanged)
    // [lower, upper] in Hz.
    Q_PROPERTY(QVariantList radioFreqRangeHz READ radioFreqRangeValue NOTIFY radioFreqRangeHzChanged)
    // Empty when there is none.
    Q_PROPERTY(QString lastError READ lastErrorText NOTIFY lastErrorChanged)
    Q_PROPERTY(bool hasLastError READ hasLastError NOTIFY lastErrorChanged)
    Q_PROPERTY(quint64 frequencyHz READ frequencyHz NOTIFY frequencyHzChanged)
    Q_PROPERTY(quint64 vfoBHz READ vfoBHz CONSTANT)
    Q_PROPERTY(QString mode READ mode NOTIFY modeChanged)
    Q_PROPERTY(QString vfoBMode READ vfoBMode CONSTANT)
    Q_PROPERTY(qint64 bandwidthHz READ bandwidthHz NOTIFY bandwidthHzChanged)
    Q_PROPERTY(bool isTransmitting READ isTransmitting NOTIFY isTransmittingChanged)
    Q_PROPERTY(qint64 sMeter READ sMeter NOTIFY sMeterChanged)
    Q_PROPERTY(qint64 powerWatt READ powerWatt WRITE setPowerWatt NOTIFY powerWattChanged)
    Q_PROPERTY(double swr READ swr NOTIFY swrChanged)
    Q_PROPERTY(qint64 alcPercent READ alcPercent CONSTANT)
    Q_PROPERTY(bool dnrOn READ dnrOn WRITE setDnrOn NOTIFY dnrOnChanged)
    Q_PROPERTY(qint64 dnrLevel READ dnrLevel WRITE setDnrLevel NOTIFY dnrLevelChanged)
    Q_PROPERTY(bool nbOn READ nbOn WRITE setNbOn NOTIFY nbOnChanged)
    Q_PROPERTY(QString agcMode READ agcMode WRITE setAgcMode NOTIFY agcModeChanged)
    Q_PROPERTY(QString preamp READ preamp WRITE setPreamp NOTIFY preampChanged)
    Q_PROPERTY(bool compOn READ compOn WRITE setCompOn NOTIFY compOnChanged)
    Q_PROPERTY(qint64 compLevel READ compLevel WRITE setCompLevel NOTIFY compLevelChanged)

public:
    enum class ConnectionState { detached, waitingHello, connected };
    Q_ENUM(ConnectionState)

    static constexpr std::chrono::milliseconds heartbeatInterval{2000};
    static constexpr std::chrono::milliseconds paramReadDelay{1000};
    // Requests whose answer never came are forgotten, oldest first, beyond this.
    static constexpr size_t maxPendingGetParam = 256;
    // Received texts waiting to be read; a flood drops the oldest (counted).
    static constexpr size_t maxWaitingTexts = 256;
    // The parameters, in the order they are read after attach.
    static const QStringList& paramNames();

    explicit YaesuViewModel(QObject* parent = nullptr);
    // Detaches first, so the codec is given back.
    ~YaesuViewModel() override;

    // Starts the session with the app's view model (held weakly); nothing
    // unless detached.
    Q_INVOKABLE void attach(ptt::PTTViewModel* pttViewModel);
    // Ends the session; safe in any state.
    Q_INVOKABLE void detach();

    Q_INVOKABLE void setMode(const QString& mode);
    Q_INVOKABLE void setFrequency(quint64 hz);
    // The caller has set the matching property already.
    void setParam(const QString& name, const radio::ParamValue& value);
    // From QML: a boolean, a whole number or a text; anything else sends nothing.
    Q_INVOKABLE void setParam(const QString& name, const QVariant& value);
    Q_INVOKABLE void getParam(const QString& name);
    Q_INVOKABLE void clearLastError();

    // ---- read access
    ConnectionState connection() const { return connection_; }
    QString radioStation() const { return boundStation_.value_or(QString()); }
    const QString& radioModel() const { return radioModel_; }
    const QStringList& radioCapsModes() const { return radioCapsModes_; }
    std::pair<uint64_t, uint64_t> radioFreqRangeHz() const { return radioFreqRangeHz_; }
    QVariantList radioFreqRangeValue() const;
    const std::optional<QString>& lastError() const { return lastError_; }
    QString lastErrorText() const { return lastError_.value_or(QString()); }
    bool hasLastError() const { return lastError_.has_value(); }
    quint64 frequencyHz() const { return frequencyHz_; }
    quint64 vfoBHz() const { return 7080000; }
    const QString& mode() const { return mode_; }
    QString vfoBMode() const { return QStringLiteral("LSB"); }
    qint64 bandwidthHz() const { return bandwidthHz_; }
    bool isTransmitting() const { return isTransmitting_; }
    qint64 sMeter() const { return sMeter_; }
    qint64 powerWatt() const { return powerWatt_; }
    double swr() const { return swr_; }
    qint64 alcPercent() const { return 0; }
    bool dnrOn() const { return dnrOn_; }
    qint64 dnrLevel() const { return dnrLevel_; }
    bool nbOn() const { return nbOn_; }
    const QString& agcMode() const { return agcMode_; }
    const QString& preamp() const { return preamp_; }
    bool compOn() const { return compOn_; }
    qint64 compLevel() const { return compLevel_; }

    // ---- the panel's own changes, made before setParam
    void setPowerWatt(qint64 v) { assign(powerWatt_, v, &YaesuViewModel::powerWattChanged); }
    void setDnrOn(bool v) { assign(dnrOn_, v, &YaesuViewModel::dnrOnChanged); }
    void setDnrLevel(qint64 v) { assign(dnrLevel_, v, &YaesuViewModel::dnrLevelChanged); }
    void setNbOn(bool v) { assign(nbOn_, v, &YaesuViewModel::nbOnChanged); }
    void setAgcMode(const QString& v) { assign(agcMode_, v, &YaesuViewModel::agcModeChanged); }
    void setPreamp(const QString& v) { assign(preamp_, v, &YaesuViewModel::preampChanged); }
    void setCompOn(bool v) { assign(compOn_, v, &YaesuViewModel::compOnChanged); }
    void setCompLevel(qint64 v) { assign(compLevel_, v, &YaesuViewModel::compLevelChanged); }

    // ---- for tests
    uint32_t requestCounter() const { return reqCounter_; }
    size_t pendingGetParamCount() const { return pendingGetParam_.size(); }
    std::optional<QString> pendingGetParam(const QString& id) const;
    std::optional<AudioCodec> savedCodecBeforeAttach() const { return savedCodecBeforeAttach_; }
    bool hasHeartbeatTimer() const { return heartbeatTimer_ != nullptr; }
    // Texts dropped because too many waited to be read.
    uint64_t droppedTexts() const { return inbox_->droppedTotal(); }
    // While the changes of one batch of texts are being announced.
    bool isAnnouncingBatch() const { return announcingBatch_; }

signals:
    void connectionChanged();
    void radioStationChanged();
    void radioModelChanged();
    void radioCapsModesChanged();
    void radioFreqRangeHzChanged();
    void lastErrorChanged();
    void frequencyHzChanged();
    void modeChanged();
    void bandwidthHzChanged();
    void isTransmittingChanged();
    void sMeterChanged();
    void powerWattChanged();
    void swrChanged();
    void dnrOnChanged();
    void dnrLevelChanged();
    void nbOnChanged();
    void agcModeChanged();
    void preampChanged();
    void compOnChanged();
    void compLevelChanged();
    // After the changes of one batch of texts were announced, once.
    void batchAnnounced();

private:
    friend struct YaesuViewModelTestAccess;

    QString nextRequestId();
    void sendWithReq(const QString& op, const std::optional<QString>& req, const QJsonObject& extra = {});
    void handleIncoming(const TextMessage& message);
    void enqueue(const TextMessage& message);
    void readTexts(std::deque<TextMessage>& texts, uint64_t dropped);
    // Whether a message of `sender` may be handled, binding the session to
    // it when it is the first radio interface heard since attach.
    bool acceptSender(const TextMessage& message, const QString& op);
    void handleHello(const QJsonObject& body);
    void handleState(const QJsonObject& body);
    void handleAck(const QJsonObject& body);
    void handleEvent(const QJsonObject& body);
    void applyParamValue(const QString& name, const QString& rawValue);
    void becomeConnected();
    void readParams();

    // Within a batch a change is announced once, when the batch is read.
    template <class T, class Signal>
    void assign(T& field, T value, Signal signal) {
        if (field == value) return;
        field = std::move(value);
        if (batching_) {
            if (std::find(dirty_.begin(), dirty_.end(), signal) == dirty_.end()) dirty_.push_back(signal);
            return;
        }
        emit(this->*signal)();
    }

    const Logger log_{"com.morvane.veltrano", "YaesuVM"};

    QPointer<PTTViewModel> pttViewModel_;
    std::shared_ptr<AppTimer> heartbeatTimer_;
    uint32_t reqCounter_ = 0;
    // (id, parameter name), oldest first.
    std::deque<std::pair<QString, QString>> pendingGetParam_;
    std::optional<AudioCodec> savedCodecBeforeAttach_;
    // "CALL-SSID" of the radio interface; none until one is heard after attach.
    std::optional<QString> boundStation_;
    // Texts handed over by the view model, read together in one event.
    std::shared_ptr<MainThreadPoster> poster_;
    std::shared_ptr<BoundedInbox<TextMessage>> inbox_;
    bool batching_ = false;
    bool announcingBatch_ = false;
    std::vector<void (YaesuViewModel::*)()> dirty_;

    ConnectionState connection_ = ConnectionState::detached;
    QString radioModel_ = QStringLiteral("—");
    QStringList radioCapsModes_;
    std::pair<uint64_t, uint64_t> radioFreqRangeHz_{0, 0};
    std::optional<QString> lastError_;
    quint64 frequencyHz_ = 14270000;
    QString mode_ = QStringLiteral("USB");
    qint64 bandwidthHz_ = 2400;
    bool isTransmitting_ = false;
    qint64 sMeter_ = 0;
    qint64 powerWatt_ = 50;
    double swr_ = 1.0;
    bool dnrOn_ = false;
    qint64 dnrLevel_ = 1;
    bool nbOn_ = false;
    QString agcMode_ = QStringLiteral("FAST");
    QString preamp_ = QStringLiteral("AMP1");
    bool compOn_ = false;
    qint64 compLevel_ = 50;
};

}  // namespace ptt
