#pragma once

// Everything the view model is built on, handed over at construction: the
// service seams, the clock, the folders, and the runtime whose queue writes
// the stores. makeAppServices() (App/Adapters/AppAssembly.h) gives the app's real set; tests build one of
// fakes (tests/Veltrano/support/FakeAppServices.h).

#include <functional>
#include <memory>

#include <QCoroTask>

#include "PTTInfra/Runtime/Runtime.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/Seams/AudioEngineControl.h"
#include "Veltrano/Seams/DmrBridgeSession.h"
#include "Veltrano/Seams/LiveActivityControl.h"
#include "Veltrano/Seams/MicrophonePermission.h"
#include "Veltrano/Seams/PlatformClient.h"
#include "Veltrano/Seams/SecretStore.h"
#include "Veltrano/Seams/SystemVolumeControl.h"
#include "Veltrano/Seams/VoiceService.h"
#include "Veltrano/Watch/WatchSessionManager.h"

namespace ptt {

struct AppServices {
    Runtime* runtime = nullptr;  // the store writer's queue
    std::shared_ptr<AppClock> clock;
    AppPaths paths;
    std::shared_ptr<AudioEngineControl> audioEngine;
    std::shared_ptr<PlatformClient> platform;
    std::shared_ptr<VoiceService> voice;
    std::shared_ptr<SecretStore> secrets;
    DmrBridgeFactory dmrBridges;
    // Talk control: the permission is required; without a Live Activity or
    // a watch manager the view model leaves them out.
    std::shared_ptr<MicrophonePermission> microphone;
    std::shared_ptr<LiveActivityControl> liveActivity;
    std::shared_ptr<WatchSessionManager> watch;
    // The bridge settings' store (user defaults and keychain); without them
    // the settings start at their defaults and are kept in memory only. The
    // save's flag: the settings' password is known (not a stand-in for one
    // the keychain could not give). The last completes once the keyring's
    // unlock window is closed (true: unlocked there); without it a keyring
    // that could not answer is not followed.
    std::function<QCoro::Task<DMRBridgeConfig::LoadResult>()> loadDmrBridgeConfig;
    std::function<QCoro::Task<DMRBridgeConfig::SaveResult>(DMRBridgeConfig, bool passwordKnown)> saveDmrBridgeConfig;
    std::function<QCoro::Task<bool>()> dmrKeyringAnswered;
    // The system output volume; without it the speaker volume stays inside
    // the app. The app entry sets it (the system volume lives above the core).
    SystemVolumeFactory systemVolume;
};

}  // namespace ptt
