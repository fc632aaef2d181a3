#pragma once

// The real view model and voice service on a KZV21 test server on loopback,
// for the radio tests that run against the radio-interface peer: the app's
// station "BG5ME-7" is connected before the view model is built. The voice
// service runs on a simulated runtime that pump() drives together with the
// Qt events, so datagrams flow on real sockets while the app's timers run
// on the manual clock.

#include <QCoreApplication>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Radio/RadioTestSupport.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/support/ViewModelFixture.h"
#include "support/KZV21TestPeer.h"
#include "support/VoiceStation.h"

namespace ptt::test {

class RadioVoiceServerFixture : public ViewModelFixture {
protected:
    explicit RadioVoiceServerFixture(bool keepRecords = true) : voiceServer(serverOptions(keepRecords)) {}

    SimulatedRuntime simulated;
    KZV21TestPeer voiceServer;
    std::unique_ptr<VoiceStation> station = std::make_unique<VoiceStation>(simulated);
    std::shared_ptr<PTTVoiceService> realVoice;

    // Connects the station, then builds the view model over it.
    void startOnVoiceServer() {
        callWhilePumping(simulated, [&] { station->service->connect(configFor(voiceServer, "BG5ME", 7)); });
        ASSERT_TRUE(pumpUntil(simulated, [&] { return voiceServer.clientOf("BG5ME-7").has_value(); }));
        realVoice = std::make_shared<PTTVoiceService>(Runtime::system(), station->service);
        AppServices s = services();
        s.voice = realVoice;
        vm = std::make_unique<PTTViewModel>(s);
        ASSERT_TRUE(pumpUntil([&] { return vm->isStartupFinished(); }));
        PTTViewModelTestAccess::setStation(*vm, QStringLiteral("BG5ME"), 7);
    }

    // Runs the voice service's due work and the Qt events until `done`.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        const auto end = std::chrono::steady_clock::now() + limit;
        for (;;) {
            simulated.runUntilIdle();
            QCoreApplication::processEvents(QEventLoop::AllEvents, 2);
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }

private:
    static KZV21TestPeer::Options serverOptions(bool keepRecords) {
        KZV21TestPeer::Options options;
        options.keepRecords = keepRecords;
        return options;
    }
};

}  // namespace ptt::test
