#include "Veltrano/Session/PTTViewModel.h"

#include <QPointer>
#include <QVariantMap>

#include <stdexcept>

#include "PTTInfra/Network/ShownPeerText.h"
#include "PTTInfra/Runtime/PeerText.h"
#include "Veltrano/History/TextBounds.h"
#include "Veltrano/Settings/StoredKeys.h"

namespace ptt {

namespace {

static_assert(ptt_mode::rawValue(PTTMode::toggleToTalk) == std::string_view(stored::mode.text));

QString toQString(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

void checkServices(const AppServices& s) {
    if (!s.runtime || !s.clock || !s.audioEngine || !s.platform || !s.voice || !s.secrets || !s.microphone) {
        throw std::invalid_argument("PTTViewModel needs every service");
    }
}

}  // namespace

const QString PTTViewModel::keychainRefusedText =
    QStringLiteral("系统密钥环已锁定或不可用：这次登录的密码没有被记住，下次启动需重新输入。");
const QString PTTViewModel::keychainPendingText =
    QStringLiteral("系统密钥环已锁定：这次登录的密码要等你在系统弹出的窗口中解锁密钥环后才会被记住；"
                   "取消解锁则不会记住。");
const QString PTTViewModel::keyringWindowText =
    QStringLiteral("系统密钥环已锁定，正在系统弹出的窗口中请求解锁：请在那个窗口中解锁或取消。"
                   "那个窗口打开时，键盘输入会进入它，而不是这里。");

QString PTTViewModel::defaultHost() {
    return stored::host.textDefault();
}

PTTViewModel::PTTViewModel(AppServices services, QObject* parent)
    : QObject(parent),
      services_((checkServices(services), std::move(services))),
      poster_(std::make_shared<MainThreadPoster>(this)),
      defaults_(services_.paths.settingsFile),
      volume_(std::make_unique<VolumeModel>(services_.voice, services_.clock, services_.systemVolume, defaults_)),
      history_(std::make_unique<HistoryModel>(services_.voice, services_.clock, services_.paths, *services_.runtime,
                                              defaults_, historySession())),
      servers_(std::make_unique<ServersModel>(services_.platform, services_.clock, services_.paths, defaults_)),
      serverUrl_(QStringLiteral("https://") + defaultHost()),
      serverHost_(defaultHost()),
      groupsModel_(std::make_unique<GroupsModel>(services_.platform, services_.voice, services_.clock, defaults_,
                                                 groupsSession())),
      dmrLink_(makeDmrLink()) {
    levelThrottle_ = std::make_shared<LevelThrottle>(*services_.clock, this, poster_, [this](float level) {
        assign(volumeLevel_, level, &PTTViewModel::volumeLevelChanged);
        refreshReceiveDetails();
    });
    const HistoryModel* history = history_.get();
    QObject::connect(history, &HistoryModel::currentTranscriptionChanged, this,
                     &PTTViewModel::currentTranscriptionChanged);
    QObject::connect(history, &HistoryModel::callHistoryChanged, this, &PTTViewModel::callHistoryChanged);
    QObject::connect(history, &HistoryModel::playingRecordIdChanged, this, &PTTViewModel::playingRecordIdChanged);
    QObject::connect(history, &HistoryModel::textMessagesChanged, this, &PTTViewModel::textMessagesChanged);
    QObject::connect(history, &HistoryModel::storageNoticeChanged, this, &PTTViewModel::storageNoticeChanged);
    QObject::connect(history, &HistoryModel::storesLoaded, this, &PTTViewModel::finishStartupStep);
    QObject::connect(this, &PTTViewModel::callSignChanged, history_.get(), &HistoryModel::signedInStationChanged);
    const ServersModel* servers = servers_.get();
    QObject::connect(servers, &ServersModel::serverNodesChanged, this, &PTTViewModel::serverNodesChanged);
    QObject::connect(servers, &ServersModel::currentServerNodeChanged, this, &PTTViewModel::currentServerNodeChanged);
    const GroupsModel* groups = groupsModel_.get();
    QObject::connect(groups, &GroupsModel::groupsChanged, this, &PTTViewModel::groupsChanged);
    QObject::connect(groups, &GroupsModel::currentGroupChanged, this, &PTTViewModel::currentGroupChanged);
    QObject::connect(groups, &GroupsModel::currentGroupDetailChanged, this, &PTTViewModel::currentGroupDetailChanged);
    QObject::connect(groups, &GroupsModel::isLoadingGroupDetailChanged, this,
                     &PTTViewModel::isLoadingGroupDetailChanged);
    QObject::connect(groups, &GroupsModel::activeSpeakersChanged, this, &PTTViewModel::activeSpeakersChanged);
    QObject::connect(groups, &GroupsModel::sfuRoomMembersChanged, this, &PTTViewModel::sfuRoomMembersChanged);
    refreshReceiveDetails();
    loadSavedSettings();
    setupServiceCallbacks();
    setupVolumeLevelPipeline();
    setupWatchConnectivity();
    // The speaker volume reaches the service from the start, as the system's
    // volume when there is one.
    volume_->start();
    // Installed before anything asks the keyring: the start's own reads may
    // open its unlock window.
    const auto keyringWindow = [self = QPointer<PTTViewModel>(this)](bool open) {
        if (self) self->assign(self->keyringWindowNote_, open ? keyringWindowText : QString(),
                               &PTTViewModel::keyringWindowNoteChanged);
    };
    services_.secrets->setOnUnlockWindowChanged(keyringWindow);
    keyringWindow(services_.secrets->unlockWindowOpen());
    QCoro::Task<void> dmrConfig = dmrLink_->loadStored();
    Q_UNUSED(dmrConfig);

    // Off the window's thread: a long journal takes seconds to replay.
    history_->loadStores();
    QMetaObject::invokeMethod(this, [this] {
        servers_->loadServerNodes();
        servers_->loadCustomServers();
        finishStartupStep();
    }, Qt::QueuedConnection);
}

PTTViewModel::~PTTViewModel() {
    poster_->close();
    services_.secrets->setOnUnlockWindowChanged(nullptr);
    services_.voice->setEvents({});
    services_.voice->setOnTranscriptionUpdate(nullptr);
    services_.voice->setSpeakerJoinedHandler(nullptr);
    services_.voice->setSpeakerLeftHandler(nullptr);
    levelThrottle_->stop();
    if (talkingTimer_) talkingTimer_->cancel();
    if (services_.watch) {
        services_.watch->onPTTStart = nullptr;
        services_.watch->onPTTStop = nullptr;
    }
    if (services_.liveActivity) services_.liveActivity->setOnActivityTerminated(nullptr);
}

void PTTViewModel::finishStartupStep() {
    if (startupPending_ > 0 && --startupPending_ == 0) emit startupFinished();
}

// ---- settings

void PTTViewModel::loadSavedSettings() {
    setServerUrl(defaults_.string(stored::serverUrl).value_or(stored::serverUrl.textDefault()));
    setServerHost(defaults_.string(stored::host).value_or(defaultHost()));
    const int64_t port = defaults_.integer(stored::port);
    // Anything that is no port number counts as absent.
    setServerPort(port > 0 && port <= 65535 ? static_cast<uint16_t>(port) : defaultServerPort);
    assign(rememberMe_, defaults_.boolean(stored::rememberMe), &PTTViewModel::rememberMeChanged);

    if (rememberMe_) {
        assign(username_, defaults_.string(stored::username).value_or(QString()), &PTTViewModel::usernameChanged);
        // The keychain answers later; the legacy key is dealt with then.
        QCoro::Task<void> pending = loadRememberedPassword();
        Q_UNUSED(pending);
    } else {
        // A password in the clear never stays in the settings file.
        defaults_.remove(stored::password);
        finishStartupStep();
    }

    const int64_t ssid = defaults_.integer(stored::ssid);
    assign(ssid_, ssid == 0 ? defaultSsid : ssid, &PTTViewModel::ssidChanged);

    volume_->loadStored();

    assign(pttMode_, PTTMode::toggleToTalk, &PTTViewModel::pttModeChanged);
    setIsFullDuplex(true);
    assignTxCodec(AudioCodec::g711);
    setSpeechRecognitionEnabled(defaults_.boolean(stored::speechRecognition));
    history_->loadStored();
}

QCoro::Task<void> PTTViewModel::loadRememberedPassword() {
    QPointer<PTTViewModel> self(this);
    auto secrets = services_.secrets;
    const std::optional<QString> stored = co_await secrets->get(stored::password);
    if (!self) co_return;
    // The user may have typed one meanwhile; that one stays.
    if (!passwordEdited_ && stored) assign(password_, *stored, &PTTViewModel::passwordChanged);

    const std::optional<QString> legacy = defaults_.string(stored::password);
    defaults_.remove(stored::password);
    if (!passwordEdited_ && password_.isEmpty() && legacy && !legacy->isEmpty()) {
        assign(password_, *legacy, &PTTViewModel::passwordChanged);
        // Whether the keychain took it or not, it stays in memory for this run.
        co_await secrets->save(*legacy, stored::password, {});
        if (!self) co_return;
    }
    finishStartupStep();
}

void PTTViewModel::saveSettings() {
    // Only a login that was remembered before has a keychain item to take
    // back; a keychain never used is not asked.
    const bool wasRemembered = defaults_.boolean(stored::rememberMe);
    defaults_.set(stored::serverUrl, serverUrl_);
    defaults_.set(stored::host, serverHost_);
    defaults_.set(stored::port, static_cast<int>(serverPort_));
    defaults_.set(stored::rememberMe, rememberMe_);
    if (rememberMe_) {
        defaults_.set(stored::username, username_);
        QCoro::Task<void> saving = rememberPassword();
        Q_UNUSED(saving);
    } else {
        defaults_.remove(stored::username);
        if (wasRemembered) {
            QCoro::Task<bool> removing = services_.secrets->remove(stored::password);
            Q_UNUSED(removing);
        }
    }
    defaults_.set(stored::callSign, callSign_);
    defaults_.set(stored::ssid, static_cast<qlonglong>(ssid_));
    defaults_.set(stored::mode, toQString(ptt_mode::rawValue(pttMode_)));
    defaults_.set(stored::micVolume, volume_->micVolume());
    defaults_.set(stored::fullDuplex, isFullDuplex_);
    defaults_.set(stored::speechRecognition, speechRecognitionEnabled_);
    defaults_.set(stored::txCodec, toQString(rawValue(txCodec_)));
    defaults_.sync();
}

QCoro::Task<void> PTTViewModel::rememberPassword() {
    QPointer<PTTViewModel> self(this);
    std::shared_ptr<SecretStore> secrets = services_.secrets;
    const uint64_t save = ++passwordSaves_;
    // A save the keyring held up ends later: the notice follows it then.
    const auto settled = [self, save](bool stored) {
        if (self && self->passwordSaves_ == save) {
            self->tellPasswordSave(stored ? SecretStore::SaveOutcome::stored : SecretStore::SaveOutcome::notStored);
        }
    };
    const SecretStore::SaveOutcome outcome = co_await secrets->save(password_, stored::password, settled);
    if (!self || passwordSaves_ != save) co_return;
    tellPasswordSave(outcome);
}

void PTTViewModel::tellPasswordSave(SecretStore::SaveOutcome outcome) {
    // A locked, absent or refusing keychain: the login goes on, it is only
    // not remembered (or not yet), and the user is told so. The keyring may
    // answer only after its unlock window's time limit (15 s), when
    // connecting has long since replaced the error line: a notice of its own
    // stays. Once dismissed, none is raised again while the app runs.
    if (noticeDismissed_) return;
    QString text;
    if (outcome == SecretStore::SaveOutcome::notStored) text = keychainRefusedText;
    if (outcome == SecretStore::SaveOutcome::pending) text = keychainPendingText;
    assign(notice_, text, &PTTViewModel::noticeChanged);
}

void PTTViewModel::syncSettingsToService() {
    VoiceService& voice = *services_.voice;
    volume_->syncToService();
    voice.setTxCodec(txCodec_);
    voice.setSpeechRecognitionEnabled(speechRecognitionEnabled_);
    voice.setOnTranscriptionUpdate([poster = poster_, this](const std::string& speaker, const Uuid& sessionId,
                                                             const std::string& text, bool isFinal) {
        poster->post([this, speaker, sessionId, text, isFinal] {
            history_->handleTranscriptionUpdate(speaker, sessionId, text, isFinal);
        });
    });
}

void PTTViewModel::setServerUrl(const QString& url) {
    assign(serverUrl_, url, &PTTViewModel::serverUrlChanged);
}

void PTTViewModel::setServerHost(const QString& host) {
    assign(serverHost_, host, &PTTViewModel::serverHostChanged);
}

void PTTViewModel::setServerPort(uint16_t port) {
    assign(serverPort_, port, &PTTViewModel::serverPortChanged);
}

void PTTViewModel::setServerPortValue(int port) {
    if (port >= 0 && port <= 65535) setServerPort(static_cast<uint16_t>(port));
}

void PTTViewModel::setUsername(const QString& name) {
    assign(username_, name, &PTTViewModel::usernameChanged);
}

void PTTViewModel::setPassword(const QString& password) {
    passwordEdited_ = true;
    assign(password_, password, &PTTViewModel::passwordChanged);
}

void PTTViewModel::setRememberMe(bool remember) {
    assign(rememberMe_, remember, &PTTViewModel::rememberMeChanged);
}

void PTTViewModel::setIsFullDuplex(bool fullDuplex) {
    assign(isFullDuplex_, fullDuplex, &PTTViewModel::isFullDuplexChanged);
    defaults_.set(stored::fullDuplex, fullDuplex);
}

void PTTViewModel::assignTxCodec(AudioCodec codec) {
    assign(txCodec_, codec, &PTTViewModel::txCodecChanged);
    services_.voice->setTxCodec(codec);
    defaults_.set(stored::txCodec, toQString(rawValue(codec)));
}

void PTTViewModel::setTxCodecText(const QString& raw) {
    if (auto codec = audio_codec::fromRawValue(raw.toStdString())) assignTxCodec(*codec);
}

bool PTTViewModel::isSpeechRecognitionAvailable() const {
    return services_.voice && services_.voice->isSpeechRecognitionAvailable();
}

void PTTViewModel::setSpeechRecognitionEnabled(bool enabled) {
    assign(speechRecognitionEnabled_, enabled, &PTTViewModel::speechRecognitionEnabledChanged);
    services_.voice->setSpeechRecognitionEnabled(enabled);
    defaults_.set(stored::speechRecognition, enabled);
}

void PTTViewModel::setErrorMessage(const QString& text) {
    assign(errorMessage_, std::optional<QString>(text), &PTTViewModel::errorMessageChanged);
}

void PTTViewModel::clearError() {
    assign(errorMessage_, std::optional<QString>(), &PTTViewModel::errorMessageChanged);
}

void PTTViewModel::dismissNotice() {
    noticeDismissed_ = true;
    assign(notice_, QString(), &PTTViewModel::noticeChanged);
}

void PTTViewModel::setMuted(bool muted) {
    services_.voice->setMuted(muted);
}

QString PTTViewModel::pttModeText() const {
    return toQString(ptt_mode::rawValue(pttMode_));
}

QString PTTViewModel::txCodecText() const {
    return toQString(rawValue(txCodec_));
}

AudioCodec PTTViewModel::receiveCodec() const {
    return services_.voice->receiveCodec();
}

QString PTTViewModel::receiveCodecText() const {
    return shownReceiveCodec_;
}

void PTTViewModel::refreshReceiveDetails() {
    const QString codec = toQString(rawValue(receiveCodec()));
    const QString dmrID = peerTextFromUtf8(currentSpeakerDmrID().value_or(std::string()));
    if (codec == shownReceiveCodec_ && dmrID == shownSpeakerDmrID_) return;
    shownReceiveCodec_ = codec;
    shownSpeakerDmrID_ = dmrID;
    emit receiveDetailsChanged();
}

void PTTViewModel::selectPlatformServer(const PlatformServer& server) {
    servers_->selectPlatformServer(server);
    setServerUrl(server.url());
    setServerHost(server.host);
    setServerPort(server.udpPort());
}

QCoro::Task<void> PTTViewModel::switchServerNode(ServerNode node) {
    servers_->setCurrentServerNode(node);
    setServerUrl(node.url);
    setServerHost(node.host());
    services_.platform->setServerUrl(node.url);
    if (isLoggedIn_) co_await logout();
}

// ---- levels

void PTTViewModel::setupVolumeLevelPipeline() {
    levelThrottle_->start();
}

void PTTViewModel::stopVolumeLevelPipeline() {
    levelThrottle_->stop();
    assign(volumeLevel_, 0.0f, &PTTViewModel::volumeLevelChanged);
}

bool PTTViewModel::hasVolumeLevelPipeline() const {
    return levelThrottle_->isRunning();
}

// ---- service events

void PTTViewModel::setupServiceCallbacks() {
    // Each handler runs on a service thread and only posts to the main
    // thread; the level only goes into the throttle.
    VoiceServiceEvents events;
    auto poster = poster_;
    events.stateChanged = [poster, this](const PTTServiceState& state) {
        poster->post([this, state] { handleStateChange(state); });
    };
    events.speakerChanged = [poster, this](const std::optional<std::string>& speaker) {
        poster->post([this, speaker] { handleSpeakerChange(speaker); });
    };
    events.volumeLevel = [throttle = levelThrottle_](float level) { throttle->push(level); };
    events.callEnded = [poster, this](const CallRecord& record) {
        poster->post([this, record] { history_->addCallRecord(record); });
    };
    // Texts wait in a bounded inbox, taken together once per main-loop
    // turn: a station sending faster than the window follows costs the
    // oldest texts (counted), not the window's answer or the memory.
    textInbox_ = std::make_shared<BoundedInbox<TextMessage>>(
        kTextInboxCapacity, poster, [this](std::deque<TextMessage>& texts, uint64_t dropped) {
            if (dropped > 0)
                log_.log(LogLevel::notice, "received texts dropped",
                         "received texts dropped: " + std::to_string(dropped) + " (arriving faster than shown)");
            for (const TextMessage& message : texts) history_->routeReceivedText(message);
        });
    // A text is rid of what no screen should lay out (controls, explicit
    // direction characters) and cut to what a row and a person can use
    // before anything keeps it (a datagram may carry some 65 kB), here on
    // the service's thread: the inbox, the history, its store, the screens
    // and the radio session never hold more.
    events.textReceived = [inbox = textInbox_](const TextMessage& message) {
        bool sanitized = false;
        bool cut = false;
        std::string content = boundReceivedText(sanitizePeerText(message.content(), &sanitized), &cut);
        if (!sanitized && !cut) {
            inbox->push(message);
            return;
        }
        inbox->push(TextMessage(message.sender(), message.ssid(), std::move(content), message.timestamp(),
                                message.isSelf(), message.groupId()));
    };
    // Heartbeats carry positions; a flood of them waits bounded too.
    heartbeatInbox_ = std::make_shared<BoundedInbox<Heartbeat>>(
        kTextInboxCapacity, poster, [this](std::deque<Heartbeat>& beats, uint64_t dropped) {
            if (dropped > 0)
                log_.log(LogLevel::notice, "heartbeats dropped",
                         "heartbeats dropped: " + std::to_string(dropped) + " (arriving faster than handled)");
            for (const Heartbeat& b : beats) handleHeartbeat(b.callSign, b.ssid, b.latitude, b.longitude);
        });
    events.heartbeatReceived = [inbox = heartbeatInbox_](const std::string& callSign, int64_t ssid,
                                                         std::optional<double> latitude,
                                                         std::optional<double> longitude) {
        inbox->push(Heartbeat{callSign, ssid, latitude, longitude});
    };
    services_.voice->setEvents(std::move(events));
}

void PTTViewModel::handleHeartbeat(const std::string& callSign, int64_t ssid, std::optional<double> latitude,
                                   std::optional<double> longitude) {
    if (onPeerLocationReceived) onPeerLocationReceived(peerTextFromUtf8(callSign), ssid, latitude, longitude);
}

HistoryModel::Session PTTViewModel::historySession() {
    HistoryModel::Session session;
    session.isConnected = [this] { return isConnected_; };
    session.callSign = [this] { return callSign_; };
    session.ssid = [this] { return ssid_; };
    session.showError = [this](const QString& text) { setErrorMessage(text); };
    session.turnRecorded = [this] { assign(currentSpeaker_, std::optional<QString>(), &PTTViewModel::currentSpeakerChanged); };
    session.radioText = [this](const TextMessage& message) {
        if (yaesuMessageHandler) yaesuMessageHandler(message);
    };
    session.peerPosition = [this](const QString& callSign, int64_t ssid, double latitude, double longitude) {
        if (onPeerLocationReceived) onPeerLocationReceived(callSign, ssid, latitude, longitude);
    };
    return session;
}

}  // namespace ptt
