#include "Veltrano/App/Adapters/AppAssembly.h"

#include "PTTInfra/Audio/AudioUnitEngine.h"
#include "PTTInfra/Services/PTTService.h"
#include "PTTInfra/Services/SpeechRecognitionService.h"
#include "PTTInfra/Storage/KeychainHelper.h"
#include "Veltrano/App/Adapters/GlintcardLiveActivity.h"
#include "Veltrano/App/Adapters/KZVDMRBridgeSession.h"
#include "Veltrano/App/Adapters/KeychainSecretStore.h"
#include "Veltrano/App/Adapters/PTTVoiceService.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/App/Adapters/SystemMicrophonePermission.h"
#include "Veltrano/App/Adapters/UnitAudioEngineControl.h"
#include "Veltrano/LiveActivity/GlintcardService.h"
#include "Veltrano/Settings/BridgeSettingsStore.h"

namespace ptt {

AppServices makeAppServices(Runtime& runtime) {
    AppServices services;
    services.runtime = &runtime;
    services.clock = std::make_shared<QtAppClock>();
    services.paths = AppPaths::standard();
    auto engine = std::make_shared<AudioUnitEngine>(runtime);
    services.audioEngine = std::make_shared<UnitAudioEngineControl>(engine);
    services.platform = std::make_shared<PttPlatformClient>();
    auto pttService = std::make_shared<PTTService>(runtime, engine);
    // No offline Mandarin recogniser runs here: captions stay off quietly.
    pttService->setSpeechRecognizer(
        SpeechRecognitionService::create(runtime, std::make_shared<UnavailableSpeechFramework>()));
    services.voice = std::make_shared<PTTVoiceService>(runtime, std::move(pttService));
    services.secrets = std::make_shared<KeychainSecretStore>();
    services.microphone = std::make_shared<SystemMicrophonePermission>();
    services.liveActivity = std::make_shared<GlintcardLiveActivity>(ptt::GlintcardService::shared());
    services.watch = std::make_shared<WatchSessionManager>(std::make_shared<UnsupportedWatchTransport>());
    services.dmrBridges = kzvDmrBridgeFactory();
    auto bridgeSettings = std::make_shared<BridgeSettingsStore>(
        services.paths.settingsFile, services.paths.legacyBridgeSettingsFile, KeychainHelper::shared());
    services.loadDmrBridgeConfig = [bridgeSettings] { return bridgeSettings->load(); };
    services.saveDmrBridgeConfig = [bridgeSettings](DMRBridgeConfig config, bool passwordKnown) {
        return bridgeSettings->save(std::move(config), passwordKnown);
    };
    services.dmrKeyringAnswered = [bridgeSettings] { return bridgeSettings->keyringAnswered(); };
    return services;
}

}  // namespace ptt
