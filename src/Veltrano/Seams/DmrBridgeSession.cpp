/*
 * Supplies DMR sessions for builds that have no bridge client. The factory ignores the engine it
 * is given, and a session does no more than call its status handler, if one is set.
 */
#include "Veltrano/Seams/DmrBridgeSession.h"

namespace ptt {

namespace {

class UnavailableDmrBridgeSession final : public DmrBridgeSession {
public:
    void setOnStatusChanged(std::function<void(const DmrBridgeStatus&)> handler) override {
        handler_ = std::move(handler);
    }
    void connect(const DMRBridgeConfig&) override {
        DmrBridgeStatus status;
        status.state = DmrBridgeStatus::LinkState::error;
        status.errorText = QStringLiteral("DMR bridge client not available");
        // Called inside connect itself, on the caller's thread, so a handler set afterwards hears
        // nothing of this attempt.
        if (handler_) handler_(status);
    }
    void disconnect() override {
        if (handler_) handler_(DmrBridgeStatus{});
    }
    void pttDown() override {}
    void pttUp() override {}
    void changeTG(int64_t) override {}
    void startAudioEngine() override {}
    void stopAudioEngine() override {}

private:
    std::function<void(const DmrBridgeStatus&)> handler_;
};

}  // namespace

DmrBridgeFactory unavailableDmrBridgeFactory() {
    return [](std::shared_ptr<AudioUnitEngine>) { return std::make_shared<UnavailableDmrBridgeSession>(); };
}

}  // namespace ptt
