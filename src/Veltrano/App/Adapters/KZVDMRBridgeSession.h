#pragma once

#include <memory>
#include <vector>

#include "PTTInfra/Services/KZVDMRBridge.h"
#include "Veltrano/Seams/DmrBridgeSession.h"

namespace ptt {

// The bridge seam over one KZVDMRBridge. Made and used on the main thread
// (the session's own thread). Each published value of the session updates
// one field of a status snapshot, which goes to the handler whole; the
// subscriptions end with the adapter, so a dropped session tells nobody.
class KZVDMRBridgeSession final : public DmrBridgeSession {
public:
    explicit KZVDMRBridgeSession(std::shared_ptr<AudioUnitEngine> engine, Runtime& runtime = Runtime::system());
    ~KZVDMRBridgeSession() override;

    KZVDMRBridge& bridge() noexcept { return *bridge_; }

    void setOnStatusChanged(std::function<void(const DmrBridgeStatus&)> handler) override;
    void connect(const DMRBridgeConfig& config) override;
    void disconnect() override;
    void pttDown() override;
    void pttUp() override;
    void changeTG(int64_t talkGroup) override;
    void startAudioEngine() override;
    void stopAudioEngine() override;

private:
    template <class T, class F>
    void bind(Published<T>& property, F apply);
    void tell();

    std::unique_ptr<KZVDMRBridge> bridge_;
    std::vector<std::function<void()>> unsubscribes_;
    std::function<void(const DmrBridgeStatus&)> handler_;
    DmrBridgeStatus status_;
    bool binding_ = false;
};

}  // namespace ptt
