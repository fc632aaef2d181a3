#pragma once

// A view model over fakes, with its settings and stores in a temporary
// folder, a manual clock and a disk queue on real threads (or a simulated
// runtime when the test drives the store writer's time).

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>

#include <memory>

#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/SimulatedRuntime.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/support/FakeServices.h"
#include "Veltrano/support/ManualClock.h"

namespace ptt::test {

// Runs the Qt event loop until `done` holds or the limit passes.
template <class Pred>
bool pumpUntil(Pred done, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    QDeadlineTimer deadline(limit);
    while (!done()) {
        if (deadline.hasExpired()) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

class ViewModelFixture : public ::testing::Test {
protected:
    QTemporaryDir dir;
    AppPaths paths = AppPaths::under(dir.path());
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<FakeVoiceService> voice = std::make_shared<FakeVoiceService>();
    std::shared_ptr<FakeSecretStore> secrets = std::make_shared<FakeSecretStore>();
    std::shared_ptr<FakePlatformClient> platform = std::make_shared<FakePlatformClient>();
    std::shared_ptr<FakeAudioEngineControl> engine = std::make_shared<FakeAudioEngineControl>();
    FakeDmrBridges dmrBridges;
    std::shared_ptr<FakeMicrophonePermission> microphone = std::make_shared<FakeMicrophonePermission>();
    std::shared_ptr<FakeLiveActivity> liveActivity = std::make_shared<FakeLiveActivity>();
    std::shared_ptr<FakeWatchTransport> watchTransport = std::make_shared<FakeWatchTransport>();
    std::shared_ptr<WatchSessionManager> watch = std::make_shared<WatchSessionManager>(watchTransport);
    Runtime* runtime = &Runtime::system();
    std::unique_ptr<PTTViewModel> vm;

    // One ordered log of the voice service, the engine and the bridge sessions.
    std::shared_ptr<CallLog> callLog = [this] {
        auto log = std::make_shared<CallLog>();
        voice->log = log;
        engine->log = log;
        dmrBridges.log = log;
        return log;
    }();

    AppServices services() {
        AppServices s;
        s.runtime = runtime;
        s.clock = clock;
        s.paths = paths;
        s.audioEngine = engine;
        s.platform = platform;
        s.voice = voice;
        s.secrets = secrets;
        s.dmrBridges = dmrBridges.factory();
        s.microphone = microphone;
        s.liveActivity = liveActivity;
        s.watch = watch;
        return s;
    }

    // Settings as a previous run left them.
    UserDefaults defaults() { return UserDefaults(paths.settingsFile); }

    void writeDataFile(const QString& name, const QByteArray& bytes) {
        QDir().mkpath(paths.dataDirectory);
        QFile f(paths.dataFile(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QByteArray readDataFile(const QString& name) {
        QFile f(paths.dataFile(name));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // Creates the view model and lets its start-up work finish (with a
    // simulated runtime, the stores' reading on its disk queue too).
    void start() {
        vm = std::make_unique<PTTViewModel>(services());
        auto* simulated = dynamic_cast<SimulatedRuntime*>(runtime);
        ASSERT_TRUE(pumpUntil([&] {
            if (simulated) simulated->runUntilIdle();
            return vm->isStartupFinished();
        }));
    }
    // Events raised by the fake reach the view model on the main thread.
    void settle() { QCoreApplication::processEvents(QEventLoop::AllEvents); QCoreApplication::sendPostedEvents(); }
};

}  // namespace ptt::test
