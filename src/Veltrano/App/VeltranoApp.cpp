#include "Veltrano/App/VeltranoApp.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QStandardPaths>
#include <QTimer>

#include "PTTInfra/Audio/AudioSession.h"
#include "PTTInfra/Storage/PrivateFiles.h"
#include "PTTInfra/Services/PttApiService.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/LiveActivity/GlintcardService.h"
#include "Veltrano/LiveActivity/ProcessActivityHost.h"
#include "Veltrano/System/AppUpdateService.h"
#include "Veltrano/System/CrashReportService.h"
#include "Veltrano/System/PulseAudioDeviceWatcher.h"
#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Location/LocationWiring.h"
#include "Veltrano/Map/MapQml.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/App/Adapters/DesktopUrlLauncher.h"
#include "Veltrano/App/Adapters/SystemPositionSource.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/GroupScreens/GroupScreensQml.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Dmr/DmrScreens.h"
#include "Veltrano/App/ViewModelConferenceActions.h"
#include "Veltrano/Conference/ConferenceScreens.h"
#include "Veltrano/MultiSpeaker/MultiSpeakerScreens.h"
#include "Veltrano/App/RoomKit.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/Voice/VoiceQml.h"
#include "Veltrano/RadioPanel/RadioPanelModel.h"
#include "Veltrano/RadioPanel/RadioPanelQml.h"
#include "Veltrano/SettingsTab/ReportAndBlocked.h"
#include "Veltrano/SettingsTab/SettingsTabModel.h"
#include "Veltrano/Voice/VoiceTabState.h"

namespace ptt {

namespace {

QCoro::Task<void> endAllActivities() {
    co_await ptt::GlintcardService::shared().endAll();
}

}  // namespace

AppProcessSteps AppProcessSteps::real() {
    return {
        .endLiveActivities = [] { auto task = endAllActivities(); },
        .startCrashMonitoring = [] { CrashReportService::shared().startMonitoring(); },
        .checkForUpdate = [] { AppUpdateService::shared().checkForUpdate(); },
        .appActiveChanged = [](bool active) { ptt::GlintcardService::sharedHost().setAppActive(active); },
        .updateService = &AppUpdateService::shared(),
        .watchAudioDevices = [] { return std::shared_ptr<void>(PulseAudioDeviceWatcher::start(AudioSession::shared())); },
    };
}

VeltranoApp::VeltranoApp(AppOptions options, std::function<AppServices()> makeServices, AppProcessSteps steps,
                         QObject* parent)
    : QObject(parent),
      options_(std::move(options)),
      makeServices_(std::move(makeServices)),
      steps_(std::move(steps)),
      startup_({
          // The clean-up waits for the event loop; nothing depends on when.
          .queueActivityCleanup =
              [this] {
                  QTimer::singleShot(0, this, [this] {
                      if (steps_.endLiveActivities) steps_.endLiveActivities();
                  });
              },
          .createViewModel = [this] { createViewModel(); },
          .showRootView = [this] { showRootView(); },
          .startCrashMonitoring = [this] { if (steps_.startCrashMonitoring) steps_.startCrashMonitoring(); },
          .installTerminationHook =
              [this] {
                  connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this, [this] {
                      if (steps_.endLiveActivities) steps_.endLiveActivities();
                  });
              },
          .checkForUpdate = [this] { if (steps_.checkForUpdate) steps_.checkForUpdate(); },
      }) {}

VeltranoApp::~VeltranoApp() {
    // The window and its bindings go before the objects they read.
    engine_.reset();
}

bool VeltranoApp::launch() {
    startup_.launch();
    if (!window_) return false;
    if (steps_.appActiveChanged) {
        auto* gui = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
        if (gui) {
            connect(gui, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
                steps_.appActiveChanged(state == Qt::ApplicationActive);
            });
            steps_.appActiveChanged(QGuiApplication::applicationState() == Qt::ApplicationActive);
        }
    }
    connect(window_, &QQuickWindow::frameSwapped, this, [this] { startup_.rootContentShown(); },
            Qt::SingleShotConnection);
    return true;
}

void VeltranoApp::createViewModel() {
    // A given platform also serves the public server list.
    if (!options_.platformUrl.isEmpty()) PttApiService::setPlatformOrigin(options_.platformUrl);
    // Before the voice service exists, so that no device change is missed.
    if (steps_.watchAudioDevices) audioDeviceWatch_ = steps_.watchAudioDevices();
    AppServices services = makeServices_();
    const QString settingsFile = services.paths.settingsFile;
    // The app's own folders are the user's alone, those an earlier version
    // made with the umask's mode included.
    private_files::makeDirectory(QFileInfo(settingsFile).absolutePath());
    private_files::makeDirectory(services.paths.dataDirectory);
    voiceService_ = services.voice;
    viewModel_ = std::make_unique<PTTViewModel>(std::move(services));
    if (!options_.platformUrl.isEmpty()) viewModel_->setServerUrl(options_.platformUrl);
    if (!options_.voiceHost.isEmpty()) viewModel_->setServerHost(options_.voiceHost);
    if (options_.voicePort && *options_.voicePort > 0) viewModel_->setServerPort(*options_.voicePort);
    // The stores load after the constructor has returned.
    if (viewModel_->isStartupFinished()) {
        startup_.note("storesLoaded");
    } else {
        connect(viewModel_.get(), &PTTViewModel::startupFinished, this, [this] { startup_.note("storesLoaded"); },
                Qt::SingleShotConnection);
    }
    actions_ = std::make_unique<ViewModelActions>(*viewModel_, options_.platformUrl);
    settings_ = std::make_unique<screens::AppSettings>(settingsFile);
    locationDefaults_ = std::make_unique<UserDefaults>(settingsFile);
}

// Built with the main screen, so positions are taken from start-up on; the
// window hidden or minimised is the background, where none are taken.
void VeltranoApp::createLocationService() {
    std::shared_ptr<location::PositionSource> source =
        steps_.makePositionSource ? steps_.makePositionSource() : std::make_shared<SystemPositionSource>();
    location_ = std::make_unique<location::LocationService>(viewModel_->appClock(), std::move(source),
                                                            *locationDefaults_);
    location::wireLocation(*viewModel_, *location_);
    putMapTab();
    if (!window_) return;
    connect(window_, &QWindow::visibilityChanged, location_.get(), [this, background = false](QWindow::Visibility v) mutable {
        const bool nowBackground = v == QWindow::Hidden || v == QWindow::Minimized;
        if (nowBackground == background) return;
        background = nowBackground;
        if (background) {
            location_->appDidEnterBackground();
        } else {
            location_->appWillEnterForeground();
        }
    });
}

// The map tab over the location service: tiles from the stored addresses
// (none when one is empty), cached under the user's cache folder.
void VeltranoApp::putMapTab() {
    if (!screens_) return;
    map::MapTabHost::Options options;
    const auto tileUrl = locationDefaults_->string(stored::mapTileUrl);
    options.tileUrl = tileUrl ? *tileUrl : stored::mapTileUrl.textDefault();
    options.satelliteTileUrl = locationDefaults_->string(stored::mapSatelliteTileUrl).value_or(QString());
    options.hybridTileUrl = locationDefaults_->string(stored::mapHybridTileUrl).value_or(QString());
    options.tileCacheDir =
        QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation) + QStringLiteral("/Veltrano/tiles");
    options.attribution = QStringLiteral("© OpenStreetMap contributors");
    auto myCallsign = [vm = viewModel_.get()]() -> std::optional<std::string> {
        if (vm->callSign().isEmpty()) return std::nullopt;
        return location::callsignKey(vm->callSign().toStdString(), vm->ssid());
    };
    // The directions go to the desktop's launcher, which says whether a
    // browser took them; an opener given by the caller answers at once.
    map::UrlOpener opener = DesktopUrlLauncher(viewModel_->appClock()).opener();
    if (steps_.openUrl) {
        opener = [open = steps_.openUrl](QUrl url) -> QCoro::Task<map::LaunchOutcome> {
            co_return map::LaunchOutcome{open(url), {}};
        };
    }
    mapHost_ = std::make_unique<map::MapTabHost>(*location_, *locationDefaults_, viewModel_->appClock(),
                                                 std::move(myCallsign), std::move(opener), options);
    screens_->talkTab().setMap(
        {map::MapTabHost::tabUrl(), {{QStringLiteral("host"), QVariant::fromValue(mapHost_.get())}}});
}

// The settings tab, with the voice screens' appearance pickers; its report
// form is the voice screens' "举报". The administration screens and the
// conference theme page show placeholders until they are put there.
void VeltranoApp::putSettingsTab() {
    settingsTab_ = std::make_unique<settingstab::SettingsTabModel>(*viewModel_, *viewModel_->groupsModel(), *settings_);
    settingstab::registerSettingsTabQmlTypes();
    auto picker = [this](const char* kind) {
        return screens::ScreenSlot{voice::voiceModuleUrl("AppearancePicker.qml"),
                                   {{QStringLiteral("settings"), QVariant::fromValue(settings_.get())},
                                    {QStringLiteral("kind"), QString::fromLatin1(kind)}}};
    };
    settingsTab_->screens()->setPickers(picker("effect"), picker("spectrumStyle"), picker("voiceStyle"));
    screens_->talkTab().setSettings(
        {settingstab::SettingsTabModel::tabUrl(), {{QStringLiteral("tab"), QVariant::fromValue(settingsTab_.get())}}});
    voiceScreens_->tab().setReportSheet(
        {settingstab::SettingsTabModel::reportSheetUrl(),
         {{QStringLiteral("blocks"), QVariant::fromValue(settingsTab_->blocked())}}});
}

void VeltranoApp::showRootView() {
    screens_ = std::make_unique<screens::ScreenContext>(viewModel_.get(), *viewModel_->servers(),
                                                       *viewModel_->groupsModel(), *viewModel_->dmrLink(), *actions_,
                                                       *settings_);
    screens_->setUpdateService(steps_.updateService);
    engine_ = std::make_unique<QQmlApplicationEngine>();
    screens_->install(*engine_);
    // The voice screens on the shell's talk tab: the classic one over the view
    // model, and the radio screen with its host.
    voiceActions_ = std::make_unique<voice::ViewModelVoiceActions>(*viewModel_);
    voiceScreens_ = std::make_unique<voice::VoiceScreens>(*viewModel_, voiceActions_.get());
    voiceScreens_->install(*engine_);
    putSettingsTab();
    map::registerMapQmlTypes();
    radioHost_ = std::make_unique<voice::RadioVoiceHost>(*voiceActions_, viewModel_->appClock());
    voiceScreens_->putOnTalkTab(screens_->talkTab(), *settings_, radioHost_.get());
    // The DMR bridge's room and entry card, on the same seam.
    dmrScreens_ = std::make_unique<dmr::DmrScreens>(*viewModel_);
    dmrScreens_->install(*engine_);
    dmrScreens_->putOnTalkTab(screens_->talkTab());
    // The conference room and its theme page, on the same seam.
    conferenceActions_ = std::make_shared<ViewModelConferenceActions>(*viewModel_, voiceService_);
    conferenceScreens_ = std::make_unique<conference::ConferenceScreens>(*viewModel_, voiceService_, conferenceActions_);
    conferenceScreens_->install(*engine_);
    conferenceScreens_->putOnTalkTab(screens_->talkTab());
    // Its theme page is the settings tab's "会议模式样式" sheet.
    settingsTab_->screens()->setConferenceTheme(
        {screens_->talkTab().conferenceThemeSource(), screens_->talkTab().conferenceThemeProperties()});
    // The multi-speaker room, on the same seam.
    multiSpeakerScreens_ = std::make_unique<multispeaker::MultiSpeakerScreens>(*viewModel_);
    multiSpeakerScreens_->install(*engine_);
    multiSpeakerScreens_->putOnTalkTab(screens_->talkTab(),
                                       makeRoomKitProperties(*viewModel_, *multiSpeakerScreens_->room(),
                                                             multiSpeakerScreens_.get()));
    // The radio panel, the full screen of the style "yaesu".
    radiopanel::installRadioPanel(*engine_);
    radioPanels_ = std::make_unique<radiopanel::RadioPanelSource>(viewModel_.get(), locationDefaults_->file());
    radiopanel::putRadioPanelOnTalkTab(screens_->talkTab(), *radioPanels_);
    groupScreens_ = std::make_unique<groups::GroupScreens>(*viewModel_);
    groupScreens_->putOnGroupsTab(screens_->talkTab());
    // The administrators' screens, reached from the settings tab.
    adminScreens_ = makeAdminScreens(*viewModel_, steps_.openUrl ? steps_.openUrl : [](const QUrl& url) {
        return QDesktopServices::openUrl(url);
    });
    if (adminScreens_.models) {
        adminui::AdminScreens::install(*engine_);
        screens_->talkTab().setAdminScreens(adminScreens_.nodes, adminScreens_.users, adminScreens_.registrations);
        settingsTab_->screens()->setAdminScreens(adminScreens_.users, adminScreens_.registrations, adminScreens_.nodes);
    }
    engine_->setInitialProperties(screens_->initialProperties());
    engine_->load(screens::ScreenContext::mainUrl());
    if (!engine_->rootObjects().isEmpty()) window_ = qobject_cast<QQuickWindow*>(engine_->rootObjects().first());
    createLocationService();
}

}  // namespace ptt
