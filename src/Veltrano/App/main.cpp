// The Veltrano app: the window with the login gate over the one view model.
//
//   veltrano [--screenshot FILE] [--size WxH] [--platform-url URL]
//            [--voice-host HOST] [--voice-port PORT]
//
// --screenshot renders the window offscreen once start-up has settled,
// writes it as PNG and exits. The platform and voice options point the
// login at given servers (scripts/run.sh --local uses them).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <memory>

#include "PTTInfra/Runtime/Runtime.h"
#include "Veltrano/App/AppStartup.h"
#include "Veltrano/App/SystemVolumeAdapter.h"
#include "Veltrano/App/ViewModelActions.h"
#include "Veltrano/Core/PTTViewModel.h"
#include "Veltrano/Core/QtMainQueue.h"
#include "Veltrano/LiveActivity/GlintcardService.h"
#include "Veltrano/Platform/AppUpdateService.h"
#include "Veltrano/Platform/CrashReportService.h"
#include "Veltrano/Platform/SystemVolumeHelper.h"
#include "Veltrano/Screens/AppSettings.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/ScreenRules.h"

namespace {

QCoro::Task<void> endAllActivities() {
    co_await veltrano::GlintcardService::shared().endAll();
}

}  // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("Veltrano"));

    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Render to FILE and exit."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption size(QStringLiteral("size"), QStringLiteral("Window size WxH."), QStringLiteral("WxH"),
                                  QStringLiteral("390x844"));
    const QCommandLineOption platformUrl(QStringLiteral("platform-url"), QStringLiteral("Platform address."),
                                         QStringLiteral("URL"));
    const QCommandLineOption voiceHost(QStringLiteral("voice-host"), QStringLiteral("Voice server host."),
                                       QStringLiteral("HOST"));
    const QCommandLineOption voicePort(QStringLiteral("voice-port"), QStringLiteral("Voice server UDP port."),
                                       QStringLiteral("PORT"));
    parser.addOptions({screenshot, size, platformUrl, voiceHost, voicePort});
    parser.process(app);

    ptt::installQtMainQueue(ptt::Runtime::system());
    ptt::screens::installScreenFonts();

    std::unique_ptr<ptt::PTTViewModel> viewModel;
    std::unique_ptr<ptt::ViewModelActions> actions;
    std::unique_ptr<ptt::screens::AppSettings> settings;
    std::unique_ptr<ptt::screens::ScreenContext> screens;
    QQmlApplicationEngine engine;
    QQuickWindow* window = nullptr;

    ptt::AppStartup startup({
        .queueActivityCleanup = [] { QTimer::singleShot(0, [] { auto task = endAllActivities(); }); },
        .createViewModel =
            [&] {
                ptt::AppServices services = ptt::makeAppServices();
                services.systemVolume = ptt::systemVolumeSyncFactory(ptt::SystemVolumeHelper::shared());
                viewModel = std::make_unique<ptt::PTTViewModel>(std::move(services));
                if (parser.isSet(platformUrl)) viewModel->setServerUrl(parser.value(platformUrl));
                if (parser.isSet(voiceHost)) viewModel->setServerHost(parser.value(voiceHost));
                if (parser.isSet(voicePort)) {
                    const auto port = ptt::screens::parseStrictUnsigned(parser.value(voicePort), 65535);
                    if (port && *port > 0) viewModel->setServerPort(static_cast<uint16_t>(*port));
                }
                actions = std::make_unique<ptt::ViewModelActions>(*viewModel);
                settings = std::make_unique<ptt::screens::AppSettings>(ptt::AppPaths::standard().settingsFile);
            },
        .showRootView =
            [&] {
                screens = std::make_unique<ptt::screens::ScreenContext>(viewModel.get(), *actions, *settings);
                screens->install(engine);
                engine.load(ptt::screens::ScreenContext::mainUrl());
                if (!engine.rootObjects().isEmpty()) window = qobject_cast<QQuickWindow*>(engine.rootObjects().first());
            },
        .startCrashMonitoring = [] { ptt::CrashReportService::shared().startMonitoring(); },
        .installTerminationHook =
            [&app] {
                QObject::connect(&app, &QCoreApplication::aboutToQuit, [] { auto task = endAllActivities(); });
            },
        .checkForUpdate = [] { ptt::AppUpdateService::shared().checkForUpdate(); },
    });
    startup.launch();
    if (!window) {
        std::fprintf(stderr, "veltrano: the main window could not be loaded\n");
        return 1;
    }
    const QStringList wh = parser.value(size).split(QLatin1Char('x'));
    if (wh.size() == 2) {
        const auto w = ptt::screens::parseStrictUnsigned(wh[0], 10000);
        const auto h = ptt::screens::parseStrictUnsigned(wh[1], 10000);
        if (w && h && *w > 0 && *h > 0) window->resize(static_cast<int>(*w), static_cast<int>(*h));
    }
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&startup] { startup.rootContentShown(); },
                     Qt::SingleShotConnection);

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(1500, &app, [&, file] {
            const bool ok = ptt::screens::saveWindowImage(*window, file);
            if (!ok) std::fprintf(stderr, "veltrano: could not write %s\n", qPrintable(file));
            QCoreApplication::exit(ok ? 0 : 1);
        });
    }
    return QGuiApplication::exec();
}
