#pragma once

// The view model's seam to a DMR bridge session: one session at a time, made
// by a factory on the shared engine, driven by the view model and reporting
// its published values (on any thread; the view model brings them onto the
// main thread). Tests use tests/Veltrano/support/FakeDmrBridgeSession.h.

#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace ptt {

class AudioUnitEngine;

struct DmrBridgeStatus {
    enum class LinkState { disconnected, connecting, connected, active, error };

    LinkState state = LinkState::disconnected;
    QString errorText;  // with `error`
    QString dmrState = QStringLiteral("disconnected");
    bool isPTTActive = false;
    bool isReceiving = false;
    QString rxCallsign;
    uint32_t rxDMRID = 0;
    float audioLevel = 0;
    bool isSwitchingTG = false;

    bool operator==(const DmrBridgeStatus&) const = default;
};

class DmrBridgeSession {
public:
    virtual ~DmrBridgeSession() = default;

    virtual void setOnStatusChanged(std::function<void(const DmrBridgeStatus&)> handler) = 0;
    // Opens the link with the bridge settings the session was made with.
    virtual void connect() = 0;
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

}  // namespace ptt
