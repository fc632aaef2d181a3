#pragma once

// The view model's seam to a DMR bridge session: one session at a time, made
// by a factory on the shared engine, driven by the view model and reporting
// its published values (on any thread; the view model brings them onto the
// main thread). The app uses KZVDMRBridgeSession over KZVDMRBridge; tests
// use FakeDmrBridgeSession (tests/Veltrano/support/FakeServices.h).

#include <QList>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

#include "PTTInfra/Models/DMRBridgeConfig.h"
#include "PTTInfra/Network/WSVoiceClient.h"
#include "PTTInfra/Services/KZVDMRBridge.h"

namespace ptt {

class AudioUnitEngine;

struct DmrBridgeStatus {
    enum class LinkState { disconnected, connecting, connected, active, error };

    LinkState state = LinkState::disconnected;
    // With `error`: what went wrong.
    QString errorText;
    // disconnected: the next attempt comes after this many seconds (0: none).
    double retryInSeconds = 0;
    // disconnected with a retry planned: why the link was lost.
    BridgeLinkFailure failure = BridgeLinkFailure::none;
    QString dmrState = QStringLiteral("disconnected");
    bool isPTTActive = false;
    bool isReceiving = false;
    QString rxCallsign;
    uint32_t rxDMRID = 0;
    float audioLevel = 0;
    bool isSwitchingTG = false;
    QList<TGItem> tgList;
    QList<KZVDMRLastHeardItem> lastHeardList;
};

class DmrBridgeSession {
public:
    virtual ~DmrBridgeSession() = default;

    virtual void setOnStatusChanged(std::function<void(const DmrBridgeStatus&)> handler) = 0;
    // The handler is told the whole status at once and again after every
    // change.
    virtual void connect(const DMRBridgeConfig& config) = 0;
    virtual void disconnect() = 0;
    virtual void pttDown() = 0;
    virtual void pttUp() = 0;
    virtual void changeTG(int64_t talkGroup) = 0;
    virtual void startAudioEngine() = 0;
    virtual void stopAudioEngine() = 0;
};

// Makes a session on the shared engine.
using DmrBridgeFactory = std::function<std::shared_ptr<DmrBridgeSession>(std::shared_ptr<AudioUnitEngine>)>;

// The factory of builds without a bridge client: its sessions answer every
// connect with an error state and do nothing else.
DmrBridgeFactory unavailableDmrBridgeFactory();

// The app's factory: KZVDMRBridge sessions on the given engine, on the
// calling (main) thread.
DmrBridgeFactory kzvDmrBridgeFactory();

}  // namespace ptt
