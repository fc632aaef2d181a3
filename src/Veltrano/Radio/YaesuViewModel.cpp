#include "Veltrano/Radio/YaesuViewModel.h"

#include <QJsonArray>

#include <algorithm>
#include <limits>

#include "PTTInfra/Network/KZV21Protocol.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Groups/SpeakerInfo.h"

namespace ptt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Messages only a radio interface sends; the ops of other apps in the
// group (app_active, get_param, ...) never bind the session.
bool isRadioInterfaceOp(const QString& op) {
    return op == QLatin1String("hello") || op == QLatin1String("state") || op == QLatin1String("ack") ||
           op == QLatin1String("event");
}

}  // namespace

const QStringList& YaesuViewModel::paramNames() {
    static const QStringList names{QStringLiteral("power"), QStringLiteral("agc"),        QStringLiteral("dnr"),
                                   QStringLiteral("dnr_level"), QStringLiteral("nb"),     QStringLiteral("preamp"),
                                   QStringLiteral("comp"),  QStringLiteral("comp_level")};
    return names;
}

YaesuViewModel::YaesuViewModel(QObject* parent)
    : QObject(parent),
      poster_(std::make_shared<MainThreadPoster>(this)),
      inbox_(std::make_shared<BoundedInbox<TextMessage>>(
          maxWaitingTexts, poster_,
          [this](std::deque<TextMessage>& texts, uint64_t dropped) { readTexts(texts, dropped); })) {}

YaesuViewModel::~YaesuViewModel() {
    detach();
    poster_->close();
}

// ---- lifecycle

void YaesuViewModel::attach(PTTViewModel* pttViewModel) {
    if (connection_ != ConnectionState::detached || !pttViewModel) return;
    pttViewModel_ = pttViewModel;
    assign(connection_, ConnectionState::waitingHello, &YaesuViewModel::connectionChanged);
    assign(boundStation_, std::optional<QString>(), &YaesuViewModel::radioStationChanged);

    // Voice for the radio interface goes as Opus; the user's choice comes
    // back on detach.
    if (pttViewModel->txCodec() != AudioCodec::opus) {
        savedCodecBeforeAttach_ = pttViewModel->txCodec();
        pttViewModel->assignTxCodec(AudioCodec::opus);
    } else {
        savedCodecBeforeAttach_.reset();
    }

    // The view model goes on with its own routing at once; the session
    // reads what came in an event of its own, all waiting texts together.
    pttViewModel->yaesuMessageHandler = [self = QPointer<YaesuViewModel>(this)](const TextMessage& message) {
        if (self) self->enqueue(message);
    };

    sendWithReq(QStringLiteral("app_active"), std::nullopt);

    AppClock& clock = *pttViewModel->appClock();
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    heartbeatTimer_ = clock.repeating(heartbeatInterval, this, [this] {
        sendWithReq(QStringLiteral("app_active"), std::nullopt);
    });
    // Not cancelled by detach: reads that fall after it are recorded but
    // not sent (nothing to send through).
    clock.singleShot(paramReadDelay, this, [this] { readParams(); });
}

void YaesuViewModel::detach() {
    if (connection_ != ConnectionState::detached) sendWithReq(QStringLiteral("app_inactive"), std::nullopt);
    if (heartbeatTimer_) heartbeatTimer_->cancel();
    heartbeatTimer_.reset();
    if (pttViewModel_) {
        pttViewModel_->yaesuMessageHandler = nullptr;
        if (savedCodecBeforeAttach_) pttViewModel_->assignTxCodec(*savedCodecBeforeAttach_);
    }
    savedCodecBeforeAttach_.reset();
    pttViewModel_.clear();
    assign(connection_, ConnectionState::detached, &YaesuViewModel::connectionChanged);
}

void YaesuViewModel::readParams() {
    for (const QString& name : paramNames()) getParam(name);
}

// ---- requests

void YaesuViewModel::setMode(const QString& mode) {
    assign(mode_, mode, &YaesuViewModel::modeChanged);
    sendWithReq(QStringLiteral("set_mode"), nextRequestId(), QJsonObject{{QStringLiteral("mode"), mode}});
}

void YaesuViewModel::setFrequency(quint64 hz) {
    assign(frequencyHz_, hz, &YaesuViewModel::frequencyHzChanged);
    // The JSON writer takes integers as signed 64-bit values; no radio
    // tunes beyond that, so such a frequency cannot be written and is not
    // sent (as a failed write would not be).
    if (hz > static_cast<quint64>(std::numeric_limits<qint64>::max())) return;
    sendWithReq(QStringLiteral("set_freq"), nextRequestId(),
                QJsonObject{{QStringLiteral("hz"), static_cast<qint64>(hz)}});
}

void YaesuViewModel::setParam(const QString& name, const radio::ParamValue& value) {
    const QJsonValue json = std::visit(
        [](const auto& v) -> QJsonValue {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int64_t>) {
                return QJsonValue(static_cast<qint64>(v));
            } else {
                return QJsonValue(v);
            }
        },
        value);
    sendWithReq(QStringLiteral("set_param"), nextRequestId(),
                QJsonObject{{QStringLiteral("param"), name}, {QStringLiteral("value"), json}});
}

void YaesuViewModel::setParam(const QString& name, const QVariant& value) {
    switch (value.typeId()) {
    case QMetaType::Bool: setParam(name, radio::ParamValue(value.toBool())); return;
    case QMetaType::QString: setParam(name, radio::ParamValue(value.toString())); return;
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double: {
        // QML numbers are doubles; only whole ones are integers.
        if (auto n = radio::readInt64(QJsonValue::fromVariant(value))) setParam(name, radio::ParamValue(*n));
        return;
    }
    default: return;
    }
}

void YaesuViewModel::getParam(const QString& name) {
    const QString id = nextRequestId();
    std::erase_if(pendingGetParam_, [&](const auto& entry) { return entry.first == id; });
    if (pendingGetParam_.size() >= maxPendingGetParam) pendingGetParam_.pop_front();
    pendingGetParam_.emplace_back(id, name);
    sendWithReq(QStringLiteral("get_param"), id, QJsonObject{{QStringLiteral("param"), name}});
}

void YaesuViewModel::clearLastError() {
    assign(lastError_, std::optional<QString>(), &YaesuViewModel::lastErrorChanged);
}

QString YaesuViewModel::nextRequestId() {
    ++reqCounter_;  // unsigned: wraps to 0 after 4294967295
    return QLatin1Char('y') + QString::number(reqCounter_);
}

void YaesuViewModel::sendWithReq(const QString& op, const std::optional<QString>& req, const QJsonObject& extra) {
    if (!pttViewModel_) return;
    const auto text = radio::buildOutgoing(op, req, extra);
    if (!text) return;
    pttViewModel_->sendRadioText(QString::fromStdString(*text));
}

// ---- receiving

void YaesuViewModel::enqueue(const TextMessage& message) {
    // Only radio texts wait; the group's other texts are none of ours.
    if (!message.content().starts_with(radio::kPrefix)) return;
    inbox_->push(message);
}

// A radio sending state faster than the panel redraws costs one
// announcement per property per event, whatever the number of texts.
void YaesuViewModel::readTexts(std::deque<TextMessage>& texts, uint64_t dropped) {
    if (dropped > 0)
        log_.log(LogLevel::notice, "radio texts dropped",
                 "YaesuVM: radio texts dropped: " + std::to_string(dropped) + " (arriving faster than they are read)");
    batching_ = true;
    for (const TextMessage& message : texts) handleIncoming(message);
    batching_ = false;
    if (dirty_.empty()) return;
    const auto dirty = std::exchange(dirty_, {});
    announcingBatch_ = true;
    for (auto signal : dirty) emit(this->*signal)();
    announcingBatch_ = false;
    emit batchAnnounced();
}

void YaesuViewModel::handleIncoming(const TextMessage& message) {
    const auto parsed = radio::parseIncoming(message.content());
    if (const auto* rejection = std::get_if<radio::Rejection>(&parsed)) {
        // Ordinary texts and other kinds of JSON texts are none of ours.
        if (*rejection == radio::Rejection::notJsonObject) {
            log_.notice("YaesuVM: dropped a radio text that is not a JSON object");
        } else if (*rejection == radio::Rejection::noOp) {
            log_.notice("YaesuVM: dropped a radio message without a text \"op\"");
        }
        return;
    }
    const auto& incoming = std::get<radio::IncomingMessage>(parsed);
    if (!acceptSender(message, incoming.op)) return;
    if (incoming.op == QLatin1String("hello")) {
        handleHello(incoming.body);
    } else if (incoming.op == QLatin1String("state")) {
        handleState(incoming.body);
    } else if (incoming.op == QLatin1String("ack")) {
        handleAck(incoming.body);
    } else if (incoming.op == QLatin1String("event")) {
        handleEvent(incoming.body);
    }
}

bool YaesuViewModel::acceptSender(const TextMessage& message, const QString& op) {
    if (!isRadioInterfaceOp(op)) return false;
    if (message.isSelf()) return false;
    const QString sender = stationKey(q(message.sender()), message.ssid());
    if (pttViewModel_) {
        const QString own = stationKey(q(KZV21Protocol::carriedCallSign(pttViewModel_->callSign().toStdString())),
                                       pttViewModel_->ssid());
        if (sender == own) return false;
    }
    if (boundStation_) return *boundStation_ == sender;
    // A late text after detach binds nothing; the next attach starts afresh.
    if (connection_ == ConnectionState::detached) return false;
    assign(boundStation_, std::optional<QString>(sender), &YaesuViewModel::radioStationChanged);
    log_.info("YaesuVM: listening to the radio interface " + radio::forLog(sender));
    return true;
}

void YaesuViewModel::becomeConnected() {
    // A text handled after a detach may still update the mirror, but never
    // brings the session back: a later attach must find it detached.
    if (connection_ == ConnectionState::detached) return;
    assign(connection_, ConnectionState::connected, &YaesuViewModel::connectionChanged);
}

void YaesuViewModel::handleHello(const QJsonObject& body) {
    QStringList ignored;
    const QJsonValue model = body.value(QStringLiteral("radio_model"));
    if (auto text = radio::readText(model)) {
        assign(radioModel_, *text, &YaesuViewModel::radioModelChanged);
    } else if (!model.isUndefined()) {
        ignored << QStringLiteral("radio_model");
    }
    const QJsonValue capsValue = body.value(QStringLiteral("radio_caps"));
    if (capsValue.isObject()) {
        const QJsonObject caps = capsValue.toObject();
        const QJsonValue modesValue = caps.value(QStringLiteral("modes"));
        if (modesValue.isArray()) {
            QStringList modes;
            bool allTexts = true;
            for (const QJsonValue& m : modesValue.toArray()) {
                if (!m.isString()) {
                    allTexts = false;
                    break;
                }
                modes << m.toString();
            }
            if (allTexts) {
                assign(radioCapsModes_, modes, &YaesuViewModel::radioCapsModesChanged);
            } else {
                ignored << QStringLiteral("modes");
            }
        } else if (!modesValue.isUndefined()) {
            ignored << QStringLiteral("modes");
        }
        const QJsonValue rangeValue = caps.value(QStringLiteral("freq_range_hz"));
        const QJsonArray range = rangeValue.toArray();
        if (rangeValue.isArray() && range.size() == 2) {
            // A negative bound is no frequency: the range stays. Anything
            // else that is not a whole number counts as 0.
            const auto bound = [](const QJsonValue& v) -> std::optional<uint64_t> {
                if (v.isDouble() && v.toDouble() < 0) return std::nullopt;
                return radio::readUInt64(v).value_or(0);
            };
            const auto lower = bound(range.at(0));
            const auto upper = bound(range.at(1));
            if (lower && upper) {
                assign(radioFreqRangeHz_, std::pair<uint64_t, uint64_t>(*lower, *upper),
                       &YaesuViewModel::radioFreqRangeHzChanged);
            } else {
                ignored << QStringLiteral("freq_range_hz");
            }
        } else if (!rangeValue.isUndefined()) {
            ignored << QStringLiteral("freq_range_hz");
        }
    } else if (!capsValue.isUndefined()) {
        ignored << QStringLiteral("radio_caps");
    }
    if (!ignored.isEmpty()) log_.notice("YaesuVM: hello: ignored " + ignored.join(QStringLiteral(", ")).toStdString());
    becomeConnected();
}

void YaesuViewModel::handleState(const QJsonObject& body) {
    becomeConnected();
    QStringList ignored;
    // Each key on its own: an absent key is no fault, a wrong one is noted.
    const auto take = [&](const char* key, auto read, auto apply) {
        const QJsonValue v = body.value(QLatin1String(key));
        if (v.isUndefined()) return;
        if (auto value = read(v)) {
            apply(*value);
        } else {
            ignored << QLatin1String(key);
        }
    };
    take("hz", radio::readUInt64, [&](uint64_t hz) { assign(frequencyHz_, quint64(hz), &YaesuViewModel::frequencyHzChanged); });
    take(
        "mode",
        [](const QJsonValue& v) {
            auto text = radio::readText(v);
            return text && !text->isEmpty() ? text : std::nullopt;
        },
        [&](const QString& mode) { assign(mode_, mode, &YaesuViewModel::modeChanged); });
    take("bw", radio::readInt64, [&](int64_t bw) { assign(bandwidthHz_, qint64(bw), &YaesuViewModel::bandwidthHzChanged); });
    take("tx", radio::readBool, [&](bool tx) { assign(isTransmitting_, tx, &YaesuViewModel::isTransmittingChanged); });
    take("smeter", radio::readInt64, [&](int64_t s) { assign(sMeter_, qint64(s), &YaesuViewModel::sMeterChanged); });
    // Stored as the radio reports it, without conversion.
    take("power_pct", radio::readInt64, [&](int64_t p) { assign(powerWatt_, qint64(p), &YaesuViewModel::powerWattChanged); });
    take(
        "swr", [](const QJsonValue& v) { return v.isDouble() ? std::optional<double>(v.toDouble()) : std::nullopt; },
        [&](double swr) { assign(swr_, swr, &YaesuViewModel::swrChanged); });
    if (!ignored.isEmpty()) log_.notice("YaesuVM: state: ignored " + ignored.join(QStringLiteral(", ")).toStdString());
}

void YaesuViewModel::handleAck(const QJsonObject& body) {
    const QString id = radio::readText(body.value(QStringLiteral("req"))).value_or(QString());
    const bool ok = radio::readBool(body.value(QStringLiteral("ok"))).value_or(false);
    std::optional<QString> param;
    const auto it = std::find_if(pendingGetParam_.begin(), pendingGetParam_.end(),
                                 [&](const auto& entry) { return entry.first == id; });
    if (it != pendingGetParam_.end()) {
        param = it->second;
        pendingGetParam_.erase(it);
    }
    const auto err = radio::readText(body.value(QStringLiteral("err")));
    if (!ok && err) {
        if (param) {
            log_.info("YaesuVM: get_param ack failed (silent) req=" + radio::forLog(id) + " err=" + radio::forLog(*err));
        } else {
            log_.info("YaesuVM: ack failed req=" + radio::forLog(id) + " err=" + radio::forLog(*err));
            assign(lastError_, std::optional<QString>(*err), &YaesuViewModel::lastErrorChanged);
        }
        return;
    }
    // A failed ack without an error text counts as a success.
    if (!param) return;
    if (auto data = radio::readText(body.value(QStringLiteral("data")))) applyParamValue(*param, *data);
}

void YaesuViewModel::applyParamValue(const QString& name, const QString& rawValue) {
    const auto integer = [&](qint64& field, void (YaesuViewModel::*signal)()) {
        if (auto n = radio::parseDecimalInteger(rawValue)) assign(field, qint64(*n), signal);
    };
    const bool on = rawValue == QLatin1String("true");
    if (name == QLatin1String("power")) {
        integer(powerWatt_, &YaesuViewModel::powerWattChanged);
    } else if (name == QLatin1String("dnr_level")) {
        integer(dnrLevel_, &YaesuViewModel::dnrLevelChanged);
    } else if (name == QLatin1String("comp_level")) {
        integer(compLevel_, &YaesuViewModel::compLevelChanged);
    } else if (name == QLatin1String("dnr")) {
        assign(dnrOn_, on, &YaesuViewModel::dnrOnChanged);
    } else if (name == QLatin1String("nb")) {
        assign(nbOn_, on, &YaesuViewModel::nbOnChanged);
    } else if (name == QLatin1String("comp")) {
        assign(compOn_, on, &YaesuViewModel::compOnChanged);
    } else if (name == QLatin1String("agc")) {
        assign(agcMode_, rawValue.toUpper(), &YaesuViewModel::agcModeChanged);
    } else if (name == QLatin1String("preamp")) {
        assign(preamp_, rawValue.toUpper(), &YaesuViewModel::preampChanged);
    }
}

void YaesuViewModel::handleEvent(const QJsonObject& body) {
    const QString name = radio::readText(body.value(QStringLiteral("name"))).value_or(QStringLiteral("?"));
    const QString detail = radio::printedForm(body.value(QStringLiteral("detail")));
    log_.info("YaesuVM: event " + radio::forLog(name) + " detail=" + radio::forLog(detail));
    if (name == QLatin1String("tx_inhibited") || name == QLatin1String("cat_timeout") ||
        name == QLatin1String("device_disconnected")) {
        assign(lastError_, std::optional<QString>(QStringLiteral("事件: ") + name), &YaesuViewModel::lastErrorChanged);
    }
}

// ---- read access

QVariantList YaesuViewModel::radioFreqRangeValue() const {
    return {QVariant::fromValue<quint64>(radioFreqRangeHz_.first), QVariant::fromValue<quint64>(radioFreqRangeHz_.second)};
}

std::optional<QString> YaesuViewModel::pendingGetParam(const QString& id) const {
    for (const auto& [pendingId, name] : pendingGetParam_)
        if (pendingId == id) return name;
    return std::nullopt;
}

}  // namespace ptt
