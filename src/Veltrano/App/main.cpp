// The Veltrano app: the window with the login gate over the one view model.
//
//   veltrano [--screenshot FILE] [--size WxH] [--platform-url URL]
//            [--voice-host HOST] [--voice-port PORT]
//
// --screenshot renders the window offscreen once start-up has settled,
// writes it as PNG and exits. The platform and voice options point the
// login at given servers (scripts/run.sh --local uses them); a given
// platform also serves the server list, and picking its host's entry logs in
// at that platform's address. With VELTRANO_UI_PROBE=FILE set, SIGUSR1 writes
// what the window shows to FILE (see UiProbe.h), for tests that drive the app.
//
// One app per profile (the settings and data folders, or those of
// --profile DIR): a start on a profile another app holds says so in one line
// on stderr and in a window of its own, with the line that starts a second
// app on a profile of its own, and exits with status 3 having touched
// nothing there; so does a lock file that cannot be used (ProfileClaim.h).
//
// The scene graph backend: Qt Quick's software renderer where the machine
// has no GPU, Qt's default where it has one (SceneGraphBackend.h); a backend
// named in QT_QUICK_BACKEND wins. The web engine of the legal pages loads
// only when one is first shown (see SceneGraphBackend.h for what it needs).

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QProcessEnvironment>
#include <QQuickWindow>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/ThreadPriority.h"
#include "PTTInfra/Services/PttApiService.h"
#include "PTTInfra/Storage/KeychainHelper.h"
#include "PTTInfra/Storage/PrivateFiles.h"
#include "Veltrano/App/Adapters/AppAssembly.h"
#include "Veltrano/App/Adapters/SystemVolumeAdapter.h"
#include "Veltrano/App/ProfileClaim.h"
#include "Veltrano/App/UiProbe.h"
#include "Veltrano/App/VeltranoApp.h"
#include "Veltrano/Core/QtMainQueue.h"
#include "Veltrano/Screens/SceneGraphBackend.h"
#include "Veltrano/Screens/StartFailureNotice.h"
#include "Veltrano/System/ProfileLock.h"
#include "Veltrano/System/QuitOnSignals.h"
#include "Veltrano/System/RealtimeKitThreadPriority.h"
#include "Veltrano/System/SystemVolumeHelper.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/ScreenRules.h"

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // glibc gives every thread that allocates an arena of its own and keeps
    // what each once held; with the pool's, the sound server's and Qt's
    // threads that is some twenty arenas of slack. Two measured as cheap
    // (bench/app_memory_growth.py); MALLOC_ARENA_MAX still decides.
    if (!std::getenv("MALLOC_ARENA_MAX")) mallopt(M_ARENA_MAX, 2);
#endif
    ptt::screens::selectSceneGraphBackend();
    QGuiApplication app(argc, argv);
    ptt::screens::prepareWebViews();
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
    const QCommandLineOption profile(
        QStringLiteral("profile"),
        QStringLiteral("Keep settings, history and stored logins in DIR, apart from other instances."),
        QStringLiteral("DIR"));
    parser.addOptions({screenshot, size, platformUrl, voiceHost, voicePort, profile});
    parser.process(app);

    if (parser.isSet(profile)) {
        // A second instance on the same desktop: its own folders (the
        // standard locations follow these variables, read when used) and
        // its own keyring items, so that logging in there neither turns off
        // nor removes the first instance's remembered login.
        // A folder made here holds stored logins' settings and history: it
        // is made the user's alone. One that exists is the user's choice and
        // keeps its mode.
        const QString dir = QDir(parser.value(profile)).absolutePath();
        const bool made = QFileInfo(dir).isDir() || ptt::private_files::makeDirectory(dir);
        if (parser.value(profile).isEmpty() || !made) {
            std::fprintf(stderr, "veltrano: --profile needs a folder that can be made\n");
            return 2;
        }
        const std::pair<const char*, const char*> folders[] = {
            {"XDG_CONFIG_HOME", "config"}, {"XDG_DATA_HOME", "data"}, {"XDG_CACHE_HOME", "cache"},
            {"XDG_STATE_HOME", "state"}};
        for (const auto& [variable, folder] : folders) {
            qputenv(variable, QFile::encodeName(dir + QLatin1Char('/') + QLatin1String(folder)));
        }
        ptt::KeychainHelper::setProfile(dir);
    }

    ptt::AppOptions options;
    if (parser.isSet(platformUrl)) {
        options.platformUrl = parser.value(platformUrl);
        // Checked here, so that a mistyped address is said at once.
        if (!ptt::PttApiService::setPlatformOrigin(options.platformUrl)) {
            std::fprintf(stderr, "veltrano: --platform-url needs an http or https address with a host\n");
            return 2;
        }
    }
    options.voiceHost = parser.value(voiceHost);
    if (parser.isSet(voicePort)) {
        const auto port = ptt::screens::parseStrictUnsigned(parser.value(voicePort), 65535);
        if (!port || *port == 0) {
            std::fprintf(stderr, "veltrano: --voice-port needs a port from 1 to 65535\n");
            return 2;
        }
        options.voicePort = static_cast<uint16_t>(*port);
    }

    // One app per profile, claimed before anything reads or writes it (the
    // settings, the stores and their journal, the keyring's items named by
    // the profile, the compiled-QML cache): a second app would append what
    // it receives to the same journal and write its store over the first's.
    // Held until the process ends; the kernel lets go of it however that is.
    ptt::ProfileLock profileLock = ptt::ProfileLock::take(ptt::currentProfileFolders());
    QString secondApp;
    if (profileLock.state() == ptt::ProfileLock::State::inUse) {
        const QString profileDir = parser.isSet(profile) ? QDir(parser.value(profile)).absolutePath() : QString();
        secondApp = ptt::secondAppCommand(QCoreApplication::applicationFilePath(), QCoreApplication::arguments().mid(1),
                                          QProcessEnvironment::systemEnvironment(),
                                          ptt::freeProfileBeside(profileDir, ptt::currentProfileFolders().last()));
    }
    if (const auto refusal = ptt::profileRefusal(profileLock, secondApp)) {
        std::fprintf(stderr, "%s\n", qPrintable(refusal->line));
        // Started from the desktop there is no terminal to read it in.
        const QString platform = QGuiApplication::platformName();
        if (!parser.isSet(screenshot) && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal")) {
            ptt::screens::installScreenFonts();
            ptt::screens::showStartFailure(refusal->notice);
        }
        return ptt::kProfileRefusedExit;
    }
    if (const QString warning = ptt::unguardedWarning(profileLock); !warning.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(warning));
    profileLock.keepUntilExit();

    // The audio path's threads ask for real-time scheduling or a raised nice
    // level; those started before this are raised now.
    ptt::ThreadPriorityRegistry::process().install(ptt::RealtimeKitThreadPriority::forSystem());
    ptt::installQtMainQueue(ptt::Runtime::system());
    ptt::screens::installScreenFonts();

    // Qt compiles the screens' QML once and keeps it in the cache folder
    // (some 60 ms off the first frame); the folder and its files are the
    // user's alone like everything else the app writes. Made here, after the
    // profile has chosen the folders and before the first engine.
    const ptt::private_files::QmlCacheKeeper qmlCache;

    // Log-out's SIGTERM (and Ctrl-C) quit as the window would, so that the
    // app's objects go in order and the stores write what they held back.
    const ptt::QuitOnSignals quitOnSignals;

    ptt::VeltranoApp veltrano(options, [] {
        ptt::AppServices services = ptt::makeAppServices();
        services.systemVolume = ptt::systemVolumeSyncFactory(ptt::SystemVolumeHelper::shared());
        return services;
    });
    if (!veltrano.launch()) {
        std::fprintf(stderr, "veltrano: the main window could not be loaded\n");
        return 1;
    }
    QQuickWindow* window = veltrano.window();
    const QStringList wh = parser.value(size).split(QLatin1Char('x'));
    if (wh.size() == 2) {
        const auto w = ptt::screens::parseStrictUnsigned(wh[0], 10000);
        const auto h = ptt::screens::parseStrictUnsigned(wh[1], 10000);
        if (w && h && *w > 0 && *h > 0) window->resize(static_cast<int>(*w), static_cast<int>(*h));
    }

    std::unique_ptr<ptt::UiProbe> probe;
    if (const QString probeFile = qEnvironmentVariable("VELTRANO_UI_PROBE"); !probeFile.isEmpty())
        probe = std::make_unique<ptt::UiProbe>(window, probeFile);

    if (parser.isSet(screenshot)) {
        const QString file = parser.value(screenshot);
        QTimer::singleShot(1500, &app, [window, file] {
            const bool ok = ptt::screens::saveWindowImage(*window, file);
            if (!ok) std::fprintf(stderr, "veltrano: could not write %s\n", qPrintable(file));
            QCoreApplication::exit(ok ? 0 : 1);
        });
    }
    return QGuiApplication::exec();
}
