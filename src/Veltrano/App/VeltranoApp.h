#pragma once

// The app as one object: builds the view model, the screens' actions and
// settings and the window in the start-up order of AppStartup, and runs the
// process-wide steps once the window shows its first frame. main() gives it
// the real services; the end-to-end test gives it the local servers and a
// virtual audio device, and reads the recorded order.

#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Veltrano/App/AdminScreensAssembly.h"
#include "Veltrano/App/AppStartup.h"
#include "Veltrano/Seams/AppServices.h"

class QQmlApplicationEngine;
class QQuickWindow;

namespace ptt {

class PTTViewModel;
class ViewModelActions;
namespace screens {
class AppSettings;
class ScreenContext;
}  // namespace screens
namespace location {
class LocationService;
class PositionSource;
}  // namespace location
class UserDefaults;
namespace groups {
class GroupScreens;
}  // namespace groups
namespace map {
class MapTabHost;
}
namespace settingstab {
class SettingsTabModel;
}
namespace voice {
class ViewModelVoiceActions;
class RadioVoiceHost;
class VoiceScreens;
}  // namespace voice
namespace conference {
class ConferenceActions;
class ConferenceScreens;
}  // namespace conference
namespace dmr {
class DmrScreens;
}  // namespace dmr
namespace multispeaker {
class MultiSpeakerScreens;
}  // namespace multispeaker
namespace radiopanel {
class RadioPanelSource;
}  // namespace radiopanel

struct AppOptions {
    // A platform to log in at and take the server list from (http or https
    // with a host); empty keeps the saved address.
    QString platformUrl;
    QString voiceHost;
    std::optional<uint16_t> voicePort;
};

// The process-wide services of the start-up, the real ones unless a test
// records them instead.
struct AppProcessSteps {
    std::function<void()> endLiveActivities;
    std::function<void()> startCrashMonitoring;
    std::function<void()> checkForUpdate;
    // Told whether one of the app's windows is the active one, at launch and
    // at every change (the Live Activity card hides while it is).
    std::function<void(bool)> appActiveChanged;
    // Whose offer the update alert shows (an AppUpdateService); none: no alert.
    QObject* updateService = nullptr;
    // Starts telling the audio session of devices the sound server gains or
    // loses; the app keeps what it answers for as long as it lives.
    std::function<std::shared_ptr<void>()> watchAudioDevices = nullptr;
    // Where the own position comes from; none: the system's positioning.
    std::function<std::shared_ptr<location::PositionSource>()> makePositionSource = nullptr;
    // Opens an address (directions) outside the app; none: the desktop's handler.
    std::function<bool(const QUrl&)> openUrl = nullptr;

    static AppProcessSteps real();
};

// A QObject only as the context of its connections.
class VeltranoApp : public QObject {
public:
    VeltranoApp(AppOptions options, std::function<AppServices()> makeServices,
                AppProcessSteps steps = AppProcessSteps::real(), QObject* parent = nullptr);
    ~VeltranoApp() override;

    // Runs the start-up up to the shown window; false when the window could
    // not be loaded. The rest runs on the window's first frame.
    bool launch();

    QQuickWindow* window() const { return window_; }
    PTTViewModel* viewModel() const { return viewModel_.get(); }
    location::LocationService* locationService() const { return location_.get(); }
    // The start-up steps in the order they ran, with "storesLoaded" where
    // the view model's queued loading finished.
    const std::vector<std::string>& trace() const { return startup_.trace(); }

private:
    void createViewModel();
    void showRootView();
    void createLocationService();
    void putMapTab();
    void putSettingsTab();

    AppOptions options_;
    std::function<AppServices()> makeServices_;
    AppProcessSteps steps_;
    AppStartup startup_;
    // Declared in build order; the engine goes first on the way down, so no
    // QML binding outlives what it binds to.
    std::unique_ptr<PTTViewModel> viewModel_;
    std::unique_ptr<ViewModelActions> actions_;
    std::unique_ptr<screens::AppSettings> settings_;
    std::unique_ptr<screens::ScreenContext> screens_;
    std::unique_ptr<voice::ViewModelVoiceActions> voiceActions_;
    std::unique_ptr<voice::RadioVoiceHost> radioHost_;
    std::unique_ptr<voice::VoiceScreens> voiceScreens_;
    std::unique_ptr<groups::GroupScreens> groupScreens_;
    std::unique_ptr<dmr::DmrScreens> dmrScreens_;
    // The conference room reads the voice service's volumes and mute flag.
    std::shared_ptr<VoiceService> voiceService_;
    std::shared_ptr<conference::ConferenceActions> conferenceActions_;
    std::unique_ptr<conference::ConferenceScreens> conferenceScreens_;
    std::unique_ptr<multispeaker::MultiSpeakerScreens> multiSpeakerScreens_;
    std::unique_ptr<radiopanel::RadioPanelSource> radioPanels_;
    AdminScreenSet adminScreens_;
    std::unique_ptr<UserDefaults> locationDefaults_;
    std::unique_ptr<location::LocationService> location_;
    std::unique_ptr<map::MapTabHost> mapHost_;
    std::unique_ptr<settingstab::SettingsTabModel> settingsTab_;
    std::unique_ptr<QQmlApplicationEngine> engine_;
    QQuickWindow* window_ = nullptr;
    std::shared_ptr<void> audioDeviceWatch_;
};

}  // namespace ptt
