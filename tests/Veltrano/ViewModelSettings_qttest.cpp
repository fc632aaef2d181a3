// The view model's settings: what a launch reads and writes, the remembered
// password and the legacy one, the observers that push settings into the
// voice service, and the audio-level throttle.
#include <gtest/gtest.h>

#include <QSignalSpy>

#include <QThread>

#include <thread>

#include "Veltrano/support/ViewModelFixture.h"

using namespace ptt;
using namespace ptt::test;

namespace {

using ViewModelSettings = ViewModelFixture;

TEST_F(ViewModelSettings, FirstLaunchDefaultsAndTheKeysWrittenAtStart) {
    start();
    EXPECT_EQ(vm->serverUrl(), "https://");
    EXPECT_EQ(vm->serverHost(), PTTViewModel::defaultHost());
    EXPECT_EQ(vm->serverPort(), 60050);
    EXPECT_FALSE(vm->rememberMe());
    EXPECT_EQ(vm->username(), "");
    EXPECT_EQ(vm->password(), "");
    EXPECT_EQ(vm->ssid(), 106);
    EXPECT_EQ(vm->micVolume(), 1.0f);
    EXPECT_EQ(vm->pttMode(), PTTMode::toggleToTalk);
    EXPECT_TRUE(vm->isFullDuplex());
    EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    EXPECT_FALSE(vm->speechRecognitionEnabled());
    EXPECT_TRUE(vm->blockedCallsigns().isEmpty());

    vm.reset();
    UserDefaults stored = defaults();
    EXPECT_TRUE(stored.boolean("ptt_full_duplex"));
    EXPECT_EQ(stored.string("ptt_tx_codec"), "g711");
    ASSERT_TRUE(stored.contains("ptt_speech_recognition"));
    EXPECT_FALSE(stored.boolean("ptt_speech_recognition"));
    // Nothing else of the user's is written before a login.
    for (const char* key : {"ptt_username", "ptt_callsign", "ptt_mode", "ptt_mic_volume", "ptt_server_url"}) {
        EXPECT_FALSE(stored.contains(key)) << key;
    }
}

TEST_F(ViewModelSettings, EveryLaunchStartsInToggleModeWithFullDuplexAndG711) {
    {
        UserDefaults d = defaults();
        d.set("ptt_tx_codec", "opus");
        d.set("ptt_mode", "hold");
        d.set("ptt_full_duplex", false);
        d.set("ptt_speech_recognition", true);
        d.setStringArray("ptt_blocked_callsigns", {"BG1AA", "bg2bb"});
        d.set("ptt_server_url", "https://kzv.example:8443");
        d.set("ptt_host", "voice.example");
        d.set("ptt_port", 61000);
    }
    start();
    EXPECT_EQ(vm->txCodec(), AudioCodec::g711);
    EXPECT_EQ(vm->pttMode(), PTTMode::toggleToTalk);
    EXPECT_TRUE(vm->isFullDuplex());
    EXPECT_TRUE(vm->speechRecognitionEnabled());
    EXPECT_EQ(vm->blockedCallsigns(), (QSet<QString>{"BG1AA", "bg2bb"}));
    EXPECT_EQ(vm->serverUrl(), "https://kzv.example:8443");
    EXPECT_EQ(vm->serverHost(), "voice.example");
    EXPECT_EQ(vm->serverPort(), 61000);
    vm.reset();
    UserDefaults stored = defaults();
    EXPECT_EQ(stored.string("ptt_tx_codec"), "g711");
    EXPECT_TRUE(stored.boolean("ptt_full_duplex"));
    EXPECT_EQ(stored.string("ptt_mode"), "hold");  // only a login writes the mode
}

TEST_F(ViewModelSettings, StoredNumbersAndWhatALaunchMakesOfThem) {
    struct Case {
        const char* name;
        QVariant micVolume;  // invalid: absent
        QVariant ssid;
        QVariant port;
        float expectedMic;
        int64_t expectedSsid;
        uint16_t expectedPort;
        bool micReachesService;
    };
    const Case cases[] = {
        {"mic 0 is not applied", 0.0, 7, 60051, 1.0f, 7, 60051, false},
        {"mic 0.5 is applied", 0.5, 0, 0, 0.5f, 106, 60050, true},
        {"absent values", QVariant(), QVariant(), QVariant(), 1.0f, 106, 60050, false},
        {"port out of range", 0.25, 255, 70000, 0.25f, 255, 60050, true},
        {"negative port and mic", -1.0, 3, -5, 1.0f, 3, 60050, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(paths.settingsFile);
        {
            UserDefaults d = defaults();
            if (c.micVolume.isValid()) d.set("ptt_mic_volume", c.micVolume);
            if (c.ssid.isValid()) d.set("ptt_ssid", c.ssid);
            if (c.port.isValid()) d.set("ptt_port", c.port);
        }
        voice->clearCalls();
        start();
        EXPECT_EQ(vm->micVolume(), c.expectedMic);
        EXPECT_EQ(vm->ssid(), c.expectedSsid);
        EXPECT_EQ(vm->serverPort(), c.expectedPort);
        const auto recording = voice->calls().recordingVolumes;
        if (c.micReachesService) {
            EXPECT_EQ(recording, std::vector<float>{c.expectedMic});
        } else {
            EXPECT_TRUE(recording.empty());
        }
        vm.reset();
        // A stored 0 stays as it was.
        if (c.micVolume.isValid()) {
            EXPECT_EQ(defaults().floatValue("ptt_mic_volume"), c.micVolume.toDouble());
        }
    }
}

TEST_F(ViewModelSettings, RememberedAndLegacyPasswords) {
    struct Case {
        const char* name;
        bool rememberMe;
        std::optional<QString> keychain;
        std::optional<QString> legacy;
        bool failKeychainSave;
        QString expectedPassword;
        std::optional<QString> expectedKeychain;
    };
    const Case cases[] = {
        {"keychain only", true, "pw-Key-1", std::nullopt, false, "pw-Key-1", "pw-Key-1"},
        {"legacy moves into the keychain", true, std::nullopt, "pw-Legacy-2", false, "pw-Legacy-2", "pw-Legacy-2"},
        {"keychain wins over legacy", true, "pw-Key-3", "pw-Legacy-3", false, "pw-Key-3", "pw-Key-3"},
        {"empty keychain item takes legacy", true, "", "pw-Legacy-4", false, "pw-Legacy-4", "pw-Legacy-4"},
        {"failed move keeps it in memory", true, std::nullopt, "pw-Legacy-5", true, "pw-Legacy-5", std::nullopt},
        {"remember-me off reads nothing", false, "pw-Key-6", "pw-Legacy-6", false, "", "pw-Key-6"},
        {"empty legacy is nothing", true, std::nullopt, "", false, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(paths.settingsFile);
        secrets->items.clear();
        secrets->failSaves = c.failKeychainSave;
        if (c.keychain) secrets->items.insert("ptt_password", *c.keychain);
        {
            UserDefaults d = defaults();
            d.set("ptt_remember_me", c.rememberMe);
            d.set("ptt_username", "bg5xyz");
            if (c.legacy) d.set("ptt_password", *c.legacy);
        }
        start();
        EXPECT_EQ(vm->password(), c.expectedPassword);
        EXPECT_EQ(vm->username(), c.rememberMe ? "bg5xyz" : "");
        EXPECT_EQ(secrets->items.contains("ptt_password") ? std::optional<QString>(secrets->items.value("ptt_password"))
                                                          : std::nullopt,
                  c.expectedKeychain);
        vm.reset();
        // The plaintext copy is gone whatever happened.
        EXPECT_FALSE(defaults().contains("ptt_password"));
    }
}

TEST_F(ViewModelSettings, SavingSettingsFollowsRememberMe) {
    start();
    vm->setUsername("bg5abc");
    vm->setPassword("pw-Saved-7");
    vm->setRememberMe(true);
    vm->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return secrets->saves == 1; }));
    EXPECT_EQ(secrets->items.value("ptt_password"), "pw-Saved-7");
    EXPECT_EQ(defaults().string("ptt_username"), "bg5abc");
    EXPECT_EQ(defaults().string("ptt_mode"), "toggle");
    EXPECT_FALSE(defaults().contains("ptt_password"));

    vm->setRememberMe(false);
    vm->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return secrets->removes == 1; }));
    EXPECT_FALSE(secrets->items.contains("ptt_password"));
    EXPECT_FALSE(defaults().contains("ptt_username"));
    EXPECT_FALSE(defaults().boolean("ptt_remember_me"));
}

TEST_F(ViewModelSettings, TheKeychainIsLeftAloneUntilALoginIsToBeRemembered) {
    start();
    settle();
    EXPECT_EQ(secrets->gets + secrets->saves + secrets->removes, 0);
    // A login that is not to be remembered, never remembered before.
    vm->setUsername("bg5abc");
    vm->setPassword("pw");
    vm->saveSettings();
    settle();
    EXPECT_EQ(secrets->gets + secrets->saves + secrets->removes, 0);
}

// A locked or missing keyring: the login goes on, what was typed stays, and
// the user is told once by a notice that connecting (which clears the error
// line) leaves in place until it is dismissed.
TEST_F(ViewModelSettings, ARefusedKeychainShowsANoticeThatOutlivesConnectingAndTheLoginGoesOn) {
    start();
    secrets->failSaves = true;
    vm->setUsername("bg5abc");
    vm->setPassword("pw-Kept-1");
    vm->setRememberMe(true);
    vm->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return !vm->notice().isEmpty(); }));
    EXPECT_EQ(vm->notice(), QStringLiteral("系统密钥环已锁定或不可用：这次登录的密码没有被记住，下次启动需重新输入。"));
    EXPECT_EQ(vm->errorMessageText(), QString()) << "told once";
    EXPECT_EQ(vm->password(), "pw-Kept-1");
    EXPECT_EQ(vm->username(), "bg5abc");
    vm->clearError();
    EXPECT_FALSE(vm->notice().isEmpty());
    vm->dismissNotice();
    EXPECT_TRUE(vm->notice().isEmpty());
}

// A save the keyring held up (its unlock window still open when the app
// stopped waiting, or a write past the time limit): the notice says the
// password is not remembered yet, and once the save ends it says what
// became of it: nothing when it was stored after all, "not remembered" when
// it was not. A later save's outcome replaces an older one's.
TEST_F(ViewModelSettings, TheNoticeFollowsAHeldUpSaveToItsOutcome) {
    const QString refused = QStringLiteral("系统密钥环已锁定或不可用：这次登录的密码没有被记住，下次启动需重新输入。");
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "stored in the end" : "not stored");
        secrets->items.clear();
        start();
        secrets->holdSaves = true;
        vm->setUsername("bg5abc");
        vm->setPassword("pw-Held-1");
        vm->setRememberMe(true);
        vm->saveSettings();
        ASSERT_TRUE(pumpUntil([&] { return !vm->notice().isEmpty(); }));
        EXPECT_NE(vm->notice(), refused) << "not known yet";
        EXPECT_TRUE(vm->notice().contains(QStringLiteral("解锁"))) << vm->notice().toStdString();
        secrets->endPending(stored);
        EXPECT_EQ(vm->notice(), stored ? QString() : refused);
        EXPECT_EQ(secrets->items.value("ptt_password"), stored ? QStringLiteral("pw-Held-1") : QString());
        vm.reset();
    }

    // An older save that ends after a newer one's tells nothing.
    start();
    secrets->holdSaves = true;
    vm->setRememberMe(true);
    vm->setPassword("pw-Old-2");
    const int savesBefore = secrets->saves;
    vm->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return secrets->saves == savesBefore + 1; }));
    secrets->holdSaves = false;
    secrets->failSaves = true;
    vm->setPassword("pw-New-3");
    vm->saveSettings();
    ASSERT_TRUE(pumpUntil([&] { return vm->notice() == refused; }));
    secrets->endPending(true);
    EXPECT_EQ(vm->notice(), refused);
}

// While the keyring's unlock window that the app caused is open (it takes
// the keyboard), the view model says so for the login screen; the sentence
// goes when the window closes. A window already open at start is told too.
TEST_F(ViewModelSettings, TheKeyringsUnlockWindowIsToldWhileItIsOpen) {
    start();
    EXPECT_EQ(vm->keyringWindowNote(), QString());
    QSignalSpy told(vm.get(), &PTTViewModel::keyringWindowNoteChanged);
    secrets->setUnlockWindowOpen(true);
    EXPECT_TRUE(vm->keyringWindowNote().contains(QStringLiteral("系统弹出的窗口"))) << vm->keyringWindowNote().toStdString();
    EXPECT_EQ(told.count(), 1);
    secrets->setUnlockWindowOpen(false);
    EXPECT_EQ(vm->keyringWindowNote(), QString());
    vm.reset();

    secrets->setUnlockWindowOpen(true);
    start();
    EXPECT_FALSE(vm->keyringWindowNote().isEmpty());
    vm.reset();
    secrets->setUnlockWindowOpen(false);  // no view model left to tell
}

TEST_F(ViewModelSettings, ObserversPushEverySettingIntoTheService) {
    start();
    voice->clearCalls();
    vm->assignSpeakerVolume(0.4f);
    vm->assignSpeakerVolume(0.4f);  // the same value still goes out
    vm->assignMicVolume(0.7f);
    vm->assignTxCodec(AudioCodec::opus);
    vm->setSpeechRecognitionEnabled(true);
    vm->setIsFullDuplex(false);
    auto calls = voice->calls();
    EXPECT_EQ(calls.playbackVolumes, (std::vector<float>{0.4f, 0.4f}));
    EXPECT_EQ(calls.recordingVolumes, std::vector<float>{0.7f});
    EXPECT_EQ(calls.txCodecs, std::vector<AudioCodec>{AudioCodec::opus});
    EXPECT_EQ(calls.speechRecognition, std::vector<bool>{true});
    UserDefaults stored = defaults();
    EXPECT_FLOAT_EQ(static_cast<float>(stored.floatValue("ptt_mic_volume")), 0.7f);
    EXPECT_EQ(stored.string("ptt_tx_codec"), "opus");
    EXPECT_TRUE(stored.boolean("ptt_speech_recognition"));
    EXPECT_FALSE(stored.boolean("ptt_full_duplex"));

    // After a connect the settings go out again, and captions come through.
    voice->clearCalls();
    EXPECT_FALSE(voice->hasTranscriptionCallback());
    vm->syncSettingsToService();
    calls = voice->calls();
    EXPECT_EQ(calls.recordingVolumes, std::vector<float>{0.7f});
    EXPECT_EQ(calls.txCodecs, std::vector<AudioCodec>{AudioCodec::opus});
    EXPECT_EQ(calls.speechRecognition, std::vector<bool>{true});
    EXPECT_TRUE(calls.playbackVolumes.empty());
    EXPECT_TRUE(voice->hasTranscriptionCallback());
}

TEST_F(ViewModelSettings, LevelsReachTheScreensAtMostOncePerInterval) {
    start();
    std::vector<float> published;
    QObject::connect(vm.get(), &PTTViewModel::volumeLevelChanged, [&] { published.push_back(vm->volumeLevel()); });

    // The first level after a quiet spell goes out at once.
    voice->raiseLevel(0.5f);
    settle();
    EXPECT_EQ(published, std::vector<float>{0.5f});

    // Levels within the interval: only the latest, at its end.
    clock->advance(std::chrono::milliseconds(10));
    voice->raiseLevel(0.1f);
    voice->raiseLevel(0.2f);
    settle();
    clock->advance(std::chrono::milliseconds(55));
    settle();
    EXPECT_EQ(published.size(), 1u);
    clock->advance(std::chrono::milliseconds(1));
    EXPECT_EQ(published, (std::vector<float>{0.5f, 0.2f}));

    // A second of levels every 2 ms from an audio thread: about 1000/66.
    published.clear();
    for (int i = 0; i < 500; ++i) {
        std::thread([&, i] { voice->raiseLevel(static_cast<float>(i) / 1000.0f); }).join();
        settle();
        clock->advance(std::chrono::milliseconds(2));
    }
    settle();
    clock->advance(std::chrono::milliseconds(66));
    EXPECT_GE(published.size(), 14u);
    EXPECT_LE(published.size(), 16u);
    EXPECT_EQ(published.back(), 0.499f);

    // A stopped pipeline publishes nothing and shows 0; a rebuilt one goes on.
    vm->stopVolumeLevelPipeline();
    EXPECT_EQ(vm->volumeLevel(), 0.0f);
    EXPECT_FALSE(vm->hasVolumeLevelPipeline());
    voice->raiseLevel(0.9f);
    settle();
    clock->advance(std::chrono::milliseconds(100));
    EXPECT_EQ(vm->volumeLevel(), 0.0f);
    vm->setupVolumeLevelPipeline();
    voice->raiseLevel(0.8f);
    settle();
    EXPECT_EQ(vm->volumeLevel(), 0.8f);
}

TEST_F(ViewModelSettings, ServiceEventsAreHandledOnTheMainThread) {
    start();
    QThread* mainThread = QThread::currentThread();
    QThread* seen = nullptr;
    vm->onPeerLocationReceived = [&](const QString&, int64_t, std::optional<double>, std::optional<double>) {
        seen = QThread::currentThread();
    };
    std::thread([&] { voice->raiseHeartbeat("BG1AA", 2, 31.0, 121.0); }).join();
    EXPECT_EQ(seen, nullptr);  // not on the raising thread
    settle();
    EXPECT_EQ(seen, mainThread);

    // Events raised while the view model goes away do nothing.
    std::atomic<bool> stop{false};
    std::thread raiser([&] {
        while (!stop) voice->raiseText(TextMessage("BG1AA", 2, "late", 1.0, false, 0));
    });
    vm.reset();
    settle();
    stop = true;
    raiser.join();
    settle();
}

}  // namespace
