#include "Veltrano/App/Adapters/KZVDMRBridgeSession.h"

#include <limits>

namespace ptt {

namespace {

DmrBridgeStatus::LinkState linkState(const WSVoiceClient::State& state) {
    using K = WSVoiceClient::State::Kind;
    switch (state.kind) {
        case K::disconnected:
            return DmrBridgeStatus::LinkState::disconnected;
        case K::connecting:
            return DmrBridgeStatus::LinkState::connecting;
        case K::connected:
            return DmrBridgeStatus::LinkState::connected;
        case K::active:
            return DmrBridgeStatus::LinkState::active;
        case K::error:
            return DmrBridgeStatus::LinkState::error;
    }
    return DmrBridgeStatus::LinkState::disconnected;
}

}  // namespace

KZVDMRBridgeSession::KZVDMRBridgeSession(std::shared_ptr<AudioUnitEngine> engine, Runtime& runtime)
    : bridge_(std::make_unique<KZVDMRBridge>(std::move(engine), runtime)) {
    // Subscribing tells the current values at once; they only fill the
    // snapshot, nobody is told yet.
    binding_ = true;
    bind(bridge_->state, [](DmrBridgeStatus& s, const WSVoiceClient::State& v) {
        s.state = linkState(v);
        s.errorText = v.isError() ? v.message : QString();
        s.retryInSeconds = v.isRetrying() ? v.retryInSeconds : 0;
        s.failure = v.isRetrying() ? v.failure : BridgeLinkFailure::none;
    });
    bind(bridge_->dmrState, [](DmrBridgeStatus& s, const QString& v) { s.dmrState = v; });
    bind(bridge_->isPTTActive, [](DmrBridgeStatus& s, bool v) { s.isPTTActive = v; });
    bind(bridge_->isReceiving, [](DmrBridgeStatus& s, bool v) { s.isReceiving = v; });
    bind(bridge_->rxCallsign, [](DmrBridgeStatus& s, const QString& v) { s.rxCallsign = v; });
    bind(bridge_->rxDMRID, [](DmrBridgeStatus& s, uint32_t v) { s.rxDMRID = v; });
    bind(bridge_->tgList, [](DmrBridgeStatus& s, const QList<TGItem>& v) { s.tgList = v; });
    bind(bridge_->audioLevel, [](DmrBridgeStatus& s, float v) { s.audioLevel = v; });
    bind(bridge_->lastHeardList, [](DmrBridgeStatus& s, const QList<KZVDMRLastHeardItem>& v) { s.lastHeardList = v; });
    bind(bridge_->isSwitchingTG, [](DmrBridgeStatus& s, bool v) { s.isSwitchingTG = v; });
    binding_ = false;
}

KZVDMRBridgeSession::~KZVDMRBridgeSession() {
    handler_ = nullptr;
    for (auto& unsubscribe : unsubscribes_) unsubscribe();
}

template <class T, class F>
void KZVDMRBridgeSession::bind(Published<T>& property, F apply) {
    const int id = property.subscribe([this, apply](const T& value) {
        apply(status_, value);
        tell();
    });
    unsubscribes_.push_back([&property, id] { property.unsubscribe(id); });
}

void KZVDMRBridgeSession::tell() {
    if (binding_ || !handler_) return;
    // A copy: the handler may replace itself.
    const auto handler = handler_;
    handler(status_);
}

void KZVDMRBridgeSession::setOnStatusChanged(std::function<void(const DmrBridgeStatus&)> handler) {
    handler_ = std::move(handler);
    tell();
}

void KZVDMRBridgeSession::connect(const DMRBridgeConfig& config) {
    if (!loopback_) {
        bridge_->connect(config);
        return;
    }
    DMRBridgeConfig local = config;
    local.bridgeServer = loopback_->host;
    local.bridgePort = loopback_->port;
    bridge_->connect(local);
}

std::optional<LoopbackBridge> LoopbackBridge::parse(const QString& text) {
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0) return std::nullopt;
    const QString host = text.left(colon);
    if (host != QLatin1String("127.0.0.1") && host != QLatin1String("localhost")) return std::nullopt;
    const QString port = text.mid(colon + 1);
    if (port.isEmpty() || port.size() > 5) return std::nullopt;
    int value = 0;
    for (const QChar c : port) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535) return std::nullopt;
    return LoopbackBridge{host, value};
}

std::optional<LoopbackBridge> LoopbackBridge::fromEnvironment() {
    return parse(qEnvironmentVariable("VELTRANO_DMR_BRIDGE"));
}

void KZVDMRBridgeSession::disconnect() {
    bridge_->disconnect();
}

void KZVDMRBridgeSession::pttDown() {
    bridge_->pttDown();
}

void KZVDMRBridgeSession::pttUp() {
    bridge_->pttUp();
}

void KZVDMRBridgeSession::changeTG(int64_t talkGroup) {
    if (talkGroup < std::numeric_limits<int>::min() || talkGroup > std::numeric_limits<int>::max()) return;
    bridge_->changeTG(static_cast<int>(talkGroup));
}

void KZVDMRBridgeSession::startAudioEngine() {
    bridge_->startAudioEngine();
}

void KZVDMRBridgeSession::stopAudioEngine() {
    bridge_->stopAudioEngine();
}

DmrBridgeFactory kzvDmrBridgeFactory() {
    return [loopback = LoopbackBridge::fromEnvironment()](std::shared_ptr<AudioUnitEngine> engine) {
        auto session = std::make_shared<KZVDMRBridgeSession>(std::move(engine));
        session->setLoopbackBridge(loopback);
        return session;
    };
}

}  // namespace ptt
