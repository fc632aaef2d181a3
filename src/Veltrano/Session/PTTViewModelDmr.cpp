// The view model's side of the DMR bridge: one session at a time on the
// shared engine, its values mirrored for the screens, and the hand-over of
// the engine between the voice link and the bridge when the DMR room opens
// and closes.

#include <QPointer>

#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Settings/StoredKeys.h"

namespace ptt {

PttGroup PTTViewModel::dmrPseudoGroup() {
    PttGroup group = PttGroup::make(kKZVDMRRoomID, QStringLiteral("KZVDMR"), dmrPseudoGroupType,
                                    QStringLiteral("BrandMeister DMR 桥接"));
    return group;
}

void PTTViewModel::setDmrBridgeConfig(DMRBridgeConfig config) {
    dmrBridgeConfig_ = std::move(config);
    emit dmrBridgeConfigChanged();
}

QCoro::Task<void> PTTViewModel::loadDmrBridgeConfig() {
    if (!services_.loadDmrBridgeConfig) co_return;
    QPointer<PTTViewModel> self(this);
    auto load = services_.loadDmrBridgeConfig;
    DMRBridgeConfig config = co_await load();
    if (self) setDmrBridgeConfig(std::move(config));
}

void PTTViewModel::applyDmrStatus(const DmrBridgeStatus& s) {
    DmrBridgeStatus& m = dmrStatus_;
    if (m.state != s.state || m.errorText != s.errorText) {
        m.state = s.state;
        m.errorText = s.errorText;
        emit dmrConnectionStateChanged();
    }
    assign(m.dmrState, s.dmrState, &PTTViewModel::dmrStateChanged);
    assign(m.isPTTActive, s.isPTTActive, &PTTViewModel::isKZVDMRPTTActiveChanged);
    assign(m.isReceiving, s.isReceiving, &PTTViewModel::isKZVDMRReceivingChanged);
    assign(m.rxCallsign, s.rxCallsign, &PTTViewModel::kzvdmrRxCallsignChanged);
    assign(m.rxDMRID, s.rxDMRID, &PTTViewModel::kzvdmrRxDMRIDChanged);
    assign(m.tgList, s.tgList, &PTTViewModel::kzvdmrTGListChanged);
    // The meter level goes through the session's own throttle.
    if (dmrLevelThrottle_) dmrLevelThrottle_->push(s.audioLevel);
    if (m.lastHeardList.size() != s.lastHeardList.size() ||
        !std::equal(m.lastHeardList.begin(), m.lastHeardList.end(), s.lastHeardList.begin(),
                    [](const KZVDMRLastHeardItem& a, const KZVDMRLastHeardItem& b) {
                        return a.id == b.id && a.callsign == b.callsign && a.dmrID == b.dmrID &&
                               a.timestamp == b.timestamp && a.isTx == b.isTx;
                    })) {
        m.lastHeardList = s.lastHeardList;
        emit kzvdmrLastHeardListChanged();
    }
    assign(m.isSwitchingTG, s.isSwitchingTG, &PTTViewModel::isSwitchingKZVDMRTGChanged);
}

void PTTViewModel::resetDmrMirrors() {
    DmrBridgeStatus& m = dmrStatus_;
    if (m.state != DmrBridgeStatus::LinkState::disconnected || !m.errorText.isEmpty()) {
        m.state = DmrBridgeStatus::LinkState::disconnected;
        m.errorText.clear();
        emit dmrConnectionStateChanged();
    }
    assign(m.dmrState, QStringLiteral("disconnected"), &PTTViewModel::dmrStateChanged);
    assign(m.isPTTActive, false, &PTTViewModel::isKZVDMRPTTActiveChanged);
    assign(m.isReceiving, false, &PTTViewModel::isKZVDMRReceivingChanged);
    assign(m.rxCallsign, QString(), &PTTViewModel::kzvdmrRxCallsignChanged);
    assign(m.rxDMRID, 0u, &PTTViewModel::kzvdmrRxDMRIDChanged);
    assign(m.audioLevel, 0.0f, &PTTViewModel::kzvdmrAudioLevelChanged);
    // The talk groups, the last-heard list and the switching flag stay until
    // the next connection.
}

void PTTViewModel::dropDmrSession() {
    if (!kzvDmrBridge_) return;
    // Its bindings go with it: no value it still reports reaches the mirrors.
    ++dmrSessionGeneration_;
    kzvDmrBridge_->setOnStatusChanged(nullptr);
    kzvDmrBridge_.reset();
    if (dmrLevelThrottle_) dmrLevelThrottle_->stop();
    dmrLevelThrottle_.reset();
}

void PTTViewModel::connectKZVDMR() {
    if (kzvDmrBridge_) {
        kzvDmrBridge_->disconnect();
        dropDmrSession();
    }
    kzvDmrBridge_ = services_.dmrBridges(services_.audioEngine->engine());
    const uint64_t generation = ++dmrSessionGeneration_;
    dmrLevelThrottle_ = std::make_shared<LevelThrottle>(*services_.clock, this, poster_, [this](float level) {
        assign(dmrStatus_.audioLevel, level, &PTTViewModel::kzvdmrAudioLevelChanged);
    });
    auto poster = poster_;
    // Values may be reported on any thread; each is applied on the main
    // thread, and only while this session is still the current one.
    kzvDmrBridge_->setOnStatusChanged([poster, this, generation](const DmrBridgeStatus& status) {
        poster->post([this, generation, status] {
            if (generation == dmrSessionGeneration_) applyDmrStatus(status);
        });
    });
    // The new session's lists start empty, as its first report says.
    applyDmrStatus(DmrBridgeStatus{});
    kzvDmrBridge_->connect(dmrBridgeConfig_);
}

void PTTViewModel::disconnectKZVDMR() {
    if (isInKZVDMRMode()) {
        leaveKZVDMR();
        return;
    }
    if (kzvDmrBridge_) {
        kzvDmrBridge_->stopAudioEngine();
        kzvDmrBridge_->disconnect();
        dropDmrSession();
    }
    resetDmrMirrors();
    services_.voice->restoreAudioCallbacks();
}

void PTTViewModel::joinKZVDMR() {
    if (isInKZVDMRMode()) return;
    previousKZVGroup_ = currentGroup();
    services_.voice->setRxPlaybackSuspended(true);
    services_.audioEngine->clearPlayBuffer();
    assignCurrentGroup(dmrPseudoGroup());
    if (dmrBridgeConfig_.isConfigured() &&
        (!kzvDmrBridge_ || dmrStatus_.state == DmrBridgeStatus::LinkState::error)) {
        connectKZVDMR();
    }
    if (kzvDmrBridge_) kzvDmrBridge_->startAudioEngine();
}

void PTTViewModel::leaveKZVDMR() {
    if (kzvDmrBridge_) {
        kzvDmrBridge_->stopAudioEngine();
        kzvDmrBridge_->disconnect();
        dropDmrSession();
    }
    resetDmrMirrors();
    services_.audioEngine->clearPlayBuffer();
    services_.voice->setRxPlaybackSuspended(false);
    services_.voice->restoreAudioCallbacks();

    std::optional<PttGroup> back = previousKZVGroup_;
    if (!back) {
        const int64_t storedId = defaults_.integer(stored::currentGroupId);
        const auto find = [&](auto pred) -> std::optional<PttGroup> {
            for (const PttGroup& g : groups()) {
                if (pred(g)) return g;
            }
            return std::nullopt;
        };
        if (storedId >= 1) back = find([&](const PttGroup& g) { return g.id == storedId; });
        if (!back) back = find([](const PttGroup& g) { return g.isDefault; });
        if (!back && !groups().isEmpty()) back = groups().first();
    }
    assignCurrentGroup(std::move(back));
    previousKZVGroup_.reset();
}

void PTTViewModel::pttDownKZVDMR() {
    if (kzvDmrBridge_) kzvDmrBridge_->pttDown();
}

void PTTViewModel::pttUpKZVDMR() {
    if (kzvDmrBridge_) kzvDmrBridge_->pttUp();
}

void PTTViewModel::switchKZVDMRTG(int talkGroup) {
    dmrBridgeConfig_.talkgroup = talkGroup;
    emit dmrBridgeConfigChanged();
    if (services_.saveDmrBridgeConfig) {
        QCoro::Task<void> saving = services_.saveDmrBridgeConfig(dmrBridgeConfig_);
        Q_UNUSED(saving);
    }
    if (kzvDmrBridge_) kzvDmrBridge_->changeTG(talkGroup);
}

void PTTViewModel::saveDmrBridgeConfig(DMRBridgeConfig config) {
    if (services_.saveDmrBridgeConfig) {
        QCoro::Task<void> saving = services_.saveDmrBridgeConfig(config);
        Q_UNUSED(saving);
    }
    setDmrBridgeConfig(std::move(config));
}

QCoro::Task<void> PTTViewModel::reloadDMRBridgeConfig() {
    disconnectKZVDMR();
    co_await loadDmrBridgeConfig();
}

}  // namespace ptt
