#pragma once

#include <QString>

#include <memory>
#include <optional>
#include <vector>

#include "PTTInfra/Services/KZVDMRBridge.h"
#include "Veltrano/Seams/DmrBridgeSession.h"

namespace ptt {

// The bridge seam over one KZVDMRBridge. Made and used on the main thread
// (the session's own thread). Each published value of the session updates
// one field of a status snapshot, which goes to the handler whole; the
// subscriptions end with the adapter, so a dropped session tells nobody.
// A bridge on this machine that the link uses instead of the stored
// settings' bridge server, for the local demo and tests (the settings form
// does not show the server). Loopback only: the link's first frame carries
// the hotspot password and the device token.
struct LoopbackBridge {
    QString host;  // "127.0.0.1" or "localhost"
    int port = 0;

    // "127.0.0.1:PORT" or "localhost:PORT" with PORT 1 to 65535; nothing
    // for any other text.
    static std::optional<LoopbackBridge> parse(const QString& text);
    // The environment's VELTRANO_DMR_BRIDGE, parsed.
    static std::optional<LoopbackBridge> fromEnvironment();
    friend bool operator==(const LoopbackBridge&, const LoopbackBridge&) = default;
};

class KZVDMRBridgeSession final : public DmrBridgeSession {
public:
    explicit KZVDMRBridgeSession(std::shared_ptr<AudioUnitEngine> engine, Runtime& runtime = Runtime::system());
    ~KZVDMRBridgeSession() override;

    KZVDMRBridge& bridge() noexcept { return *bridge_; }
    // Links go to this bridge, whatever server the settings name; the
    // stored settings stay as they are.
    void setLoopbackBridge(std::optional<LoopbackBridge> bridge) { loopback_ = std::move(bridge); }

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
    std::optional<LoopbackBridge> loopback_;
    std::vector<std::function<void()>> unsubscribes_;
    std::function<void(const DmrBridgeStatus&)> handler_;
    DmrBridgeStatus status_;
    bool binding_ = false;
};

}  // namespace ptt
