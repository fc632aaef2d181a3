#include "Veltrano/DmrLink/DmrLinkModel.h"

#include <QPointer>

#include <algorithm>

#include "Veltrano/Core/MainThread.h"
#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Seams/AudioEngineControl.h"
#include "Veltrano/Seams/LevelThrottle.h"
#include "Veltrano/Seams/VoiceService.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"

namespace ptt {

PttGroup DmrLinkModel::pseudoGroup() {
    return PttGroup::make(kKZVDMRRoomID, QStringLiteral("KZVDMR"), pseudoGroupType,
                          QStringLiteral("BrandMeister DMR 桥接"));
}

DmrLinkModel::DmrLinkModel(std::shared_ptr<VoiceService> voice, std::shared_ptr<AudioEngineControl> audioEngine,
                           DmrBridgeFactory bridges, std::shared_ptr<AppClock> clock, Store store,
                           UserDefaults& defaults, Session session, QObject* parent)
    : QObject(parent),
      poster_(std::make_shared<MainThreadPoster>(this)),
      voice_(std::move(voice)),
      audioEngine_(std::move(audioEngine)),
      makeBridge_(std::move(bridges)),
      clock_(std::move(clock)),
      store_(std::move(store)),
      defaults_(defaults),
      session_(std::move(session)) {
    retryTicker_ = clock_->alarm(this, [this] { retryTick(); });
    // The notice names what the user can do, which depends on whether a
    // connect is waiting for the keyring.
    connect(this, &DmrLinkModel::dmrConnectionStateChanged, this, &DmrLinkModel::emitSecretsNotice);
}

DmrLinkModel::~DmrLinkModel() {
    poster_->close();
    if (bridge_) {
        bridge_->disconnect();
        dropSession();
    }
}

// ---- the settings

QVariantMap DmrLinkModel::dmrBridgeConfigValue() const {
    return {{QStringLiteral("talkgroup"), config_.talkgroup},
            {QStringLiteral("callsign"), config_.callsign},
            {QStringLiteral("dmrID"), config_.dmrID},
            {QStringLiteral("slot"), config_.slot},
            {QStringLiteral("colorCode"), config_.colorCode}};
}

void DmrLinkModel::setDmrBridgeConfig(DMRBridgeConfig config) {
    config_ = std::move(config);
    emit dmrBridgeConfigChanged();
    emitSecretsNotice();
}

const QString DmrLinkModel::secretsNotStoredText =
    QStringLiteral("系统密钥环已锁定或不可用：热点密码和设备标识未能保存，仅在本次运行中有效。"
                   "解锁密钥环后再点“保存”即可保存。");

const QString DmrLinkModel::secretsUnreadText =
    QStringLiteral("系统密钥环已锁定或没有应答：热点密码和设备标识暂时读不到。它们仍在密钥环中，"
                   "“保存”不会覆盖它们，也不会另建新标识；连接要等读到设备标识后才能建立。"
                   "解锁密钥环后再点“监听”。");

const QString DmrLinkModel::secretsAwaitedText =
    QStringLiteral("系统密钥环已锁定或没有应答：热点密码和设备标识暂时读不到。它们仍在密钥环中，"
                   "“保存”不会覆盖它们，也不会另建新标识。连接正在等待设备标识："
                   "在系统弹出的窗口中解锁密钥环后，连接会自动继续；取消解锁则不会连接。");

const QString DmrLinkModel::secretsNoKeyringText =
    QStringLiteral("系统中没有密钥环服务（Secret Service）：热点密码和设备标识无法保存，只在本次运行中有效。"
                   "App 每次启动都会生成新的设备标识，服务端会把它当作一台新设备；热点密码下次启动需重新输入。");

QString DmrLinkModel::secretsNotice() const {
    if (config_.isConfigured() && (tokenUnknown_ || passwordUnknown_)) {
        // While a connect waits for them, "监听" is not there to press: the
        // window is what the user can answer.
        return connectAfterSaves_ ? secretsAwaitedText : secretsUnreadText;
    }
    if (isKeyringMissing()) return secretsNoKeyringText;
    return secretsNotStored_ ? secretsNotStoredText : QString();
}

DeviceTokenKeeping DmrLinkModel::tokenKeeping() const {
    if (isKeyringMissing()) return DeviceTokenKeeping::noKeyring;
    // None in use for this run: one is in the keyring, or is made there once
    // it can look (the notice says why it is not shown).
    if (isDeviceTokenUnknown()) return DeviceTokenKeeping::keyring;
    return secretsNotStored_ ? DeviceTokenKeeping::notStored : DeviceTokenKeeping::keyring;
}

void DmrLinkModel::emitSecretsNotice() {
    QString notice = secretsNotice();
    const DeviceTokenKeeping keeping = tokenKeeping();
    if (notice == shownNotice_ && keeping == shownKeeping_) return;
    shownNotice_ = std::move(notice);
    shownKeeping_ = keeping;
    emit secretsNoticeChanged();
}

void DmrLinkModel::adoptToken(const QString& token) {
    if (token.isEmpty()) return;
    tokenUnknown_ = false;
    if (config_.deviceToken.isEmpty()) {
        config_.deviceToken = token;
        emit dmrBridgeConfigChanged();
    }
}

void DmrLinkModel::adoptPassword(const QString& password) {
    if (!passwordUnknown_) return;
    passwordUnknown_ = false;
    // One typed meanwhile is the operator's and stays.
    if (config_.password == passwordStandIn_ && config_.password != password) {
        config_.password = password;
        emit dmrBridgeConfigChanged();
    }
}

void DmrLinkModel::setSecretsUnknown(bool token, bool password) {
    tokenUnknown_ = token;
    passwordUnknown_ = password;
    passwordStandIn_ = config_.password;
    emitSecretsNotice();
}

void DmrLinkModel::storeConfig(const DMRBridgeConfig& config) {
    if (!store_.save) return;
    nextSave_ = config;
    if (saving_) return;
    QCoro::Task<void> saving = runSaves();
    Q_UNUSED(saving);
}

// One save at a time, the newest settings last: each takes the device token
// an earlier one got, so a session never makes a second token.
QCoro::Task<void> DmrLinkModel::runSaves() {
    QPointer<DmrLinkModel> self(this);
    const auto save = store_.save;
    saving_ = true;
    bool keyringWaiting = false;
    while (nextSave_) {
        DMRBridgeConfig config = *std::exchange(nextSave_, std::nullopt);
        if (config.deviceToken.isEmpty()) config.deviceToken = config_.deviceToken;
        // A stand-in for a password the keychain could not give never goes
        // over the keychain's; one the operator typed does.
        const bool passwordKnown = !passwordUnknown_ || config.password != passwordStandIn_;
        if (passwordKnown) passwordUnknown_ = false;
        const bool configured = config.isConfigured();
        const DMRBridgeConfig::SaveResult result = co_await save(std::move(config), passwordKnown);
        if (!self) co_return;
        if (configured) {
            if (result.deviceToken.isEmpty()) {
                tokenUnknown_ = true;
            } else {
                adoptToken(result.deviceToken);
            }
            if (result.storedPassword) adoptPassword(*result.storedPassword);
        }
        secretsNotStored_ = !result.secretsStored;
        // Only a configured bridge's save asks the keyring.
        if (configured) keyringMissing_ = result.keyringMissing;
        keyringWaiting = result.keyringWaiting;
        emitSecretsNotice();
    }
    saving_ = false;
    if (keyringWaiting) {
        QCoro::Task<void> following = followKeyring();
        Q_UNUSED(following);
    }
    settleConnectWait();
}

void DmrLinkModel::saveDmrBridgeConfig(DMRBridgeConfig config) {
    ++savesAsked_;
    if (config.deviceToken.isEmpty()) config.deviceToken = config_.deviceToken;
    // Published first: a store that answers at once brings the token into
    // what is published.
    setDmrBridgeConfig(config);
    storeConfig(config);
}

QCoro::Task<void> DmrLinkModel::loadStored() {
    if (!store_.load) co_return;
    QPointer<DmrLinkModel> self(this);
    auto load = store_.load;
    const uint64_t savesBefore = savesAsked_;
    fetching_ = true;
    DMRBridgeConfig::LoadResult loaded = co_await load();
    if (!self) co_return;
    fetching_ = false;
    // Every load says whether there is a keyring, a bridge set up or not.
    keyringMissing_ = loaded.keyringMissing;
    if (savesAsked_ == savesBefore) {
        setDmrBridgeConfig(std::move(loaded.config));
        setSecretsUnknown(loaded.tokenUnknown, loaded.passwordUnknown);
        afterSecretsLoaded(loaded.keyringWaiting);
    } else {
        // Settings saved meanwhile are newer than these (a locked keyring
        // keeps a load waiting while the operator fills in the form and
        // saves); the secrets the load got fill in what they lack.
        adoptLoadedSecrets(loaded);
    }
}

QCoro::Task<void> DmrLinkModel::fetchSecrets() {
    if (fetching_) co_return;
    if (!store_.load) {
        // Nothing can bring them: a connect waiting for the token ends.
        settleConnectWait();
        co_return;
    }
    QPointer<DmrLinkModel> self(this);
    auto load = store_.load;
    fetching_ = true;
    const DMRBridgeConfig::LoadResult loaded = co_await load();
    if (!self) co_return;
    fetching_ = false;
    keyringMissing_ = loaded.keyringMissing;
    if (loaded.config.isConfigured()) {
        adoptLoadedSecrets(loaded);
    } else {
        emitSecretsNotice();
        afterSecretsLoaded(loaded.keyringWaiting);
    }
}

void DmrLinkModel::adoptLoadedSecrets(const DMRBridgeConfig::LoadResult& loaded) {
    if (!loaded.tokenUnknown) adoptToken(loaded.config.deviceToken);
    if (!loaded.passwordUnknown) adoptPassword(loaded.config.password);
    emitSecretsNotice();
    afterSecretsLoaded(loaded.keyringWaiting);
}

void DmrLinkModel::afterSecretsLoaded(bool keyringWaiting) {
    if (keyringWaiting) {
        QCoro::Task<void> following = followKeyring();
        Q_UNUSED(following);
    }
    settleConnectWait();
}

QCoro::Task<void> DmrLinkModel::followKeyring() {
    if (followingKeyring_ || !store_.keyringAnswered) co_return;
    QPointer<DmrLinkModel> self(this);
    auto answered = store_.keyringAnswered;
    followingKeyring_ = true;
    const bool unlocked = co_await answered();
    if (!self) co_return;
    followingKeyring_ = false;
    if (unlocked && config_.isConfigured()) {
        // What the keyring could not take or give, now that it is open.
        if (secretsNotStored_) {
            storeConfig(config_);
        } else if (tokenUnknown_ || passwordUnknown_) {
            QCoro::Task<void> fetching = fetchSecrets();
            Q_UNUSED(fetching);
        }
    }
    settleConnectWait();
}

void DmrLinkModel::settleConnectWait() {
    if (!connectAfterSaves_ || saving_ || fetching_ || followingKeyring_) return;
    connectAfterSaves_ = false;
    // The wait for the keyring is over: the screens say so before the
    // link's own reports come in.
    emit dmrConnectionStateChanged();
    if (isDeviceTokenUnknown()) {
        // No identifier, no link (never one made up for it): the settings
        // screen says why.
        resetMirrors();
        return;
    }
    openSession();
    if (isInKZVDMRMode() && bridge_) bridge_->startAudioEngine();
}

QCoro::Task<void> DmrLinkModel::reloadDMRBridgeConfig() {
    disconnectKZVDMR();
    co_await loadStored();
}

// ---- the mirrors

QString DmrLinkModel::dmrConnectionStateText() const {
    switch (status_.state) {
        case DmrBridgeStatus::LinkState::disconnected:
            return QStringLiteral("disconnected");
        case DmrBridgeStatus::LinkState::connecting:
            return QStringLiteral("connecting");
        case DmrBridgeStatus::LinkState::connected:
            return QStringLiteral("connected");
        case DmrBridgeStatus::LinkState::active:
            return QStringLiteral("active");
        case DmrBridgeStatus::LinkState::error:
            return QStringLiteral("error");
    }
    return {};
}

double DmrLinkModel::dmrRetryInSeconds() const {
    if (status_.retryInSeconds <= 0) return 0;
    // Until the link tells its next attempt, a little is always left.
    const double left = static_cast<double>(retryAtMs_ - clock_->monotonicMs()) / 1000.0;
    return std::clamp(left, 0.001, status_.retryInSeconds);
}

// One wake-up per whole second of the countdown, on the second's boundary.
void DmrLinkModel::retryTick() {
    if (status_.retryInSeconds <= 0) return;
    const int64_t now = clock_->monotonicMs();
    if (retryAtMs_ - now <= 0) return;
    emit dmrConnectionStateChanged();
    armRetryTick(now);
}

// The next whole second of the countdown, counted back from the retry's
// moment; none once less than a second is left.
void DmrLinkModel::armRetryTick(int64_t now) {
    const int64_t left = retryAtMs_ - now;
    const int64_t toNextSecond = left % 1000 == 0 ? 1000 : left % 1000;
    if (left > toNextSecond) retryTicker_->start(std::chrono::milliseconds(toNextSecond));
}

void DmrLinkModel::applyStatus(const DmrBridgeStatus& s) {
    DmrBridgeStatus& m = status_;
    if (m.state != s.state || m.errorText != s.errorText || m.retryInSeconds != s.retryInSeconds ||
        m.failure != s.failure) {
        m.state = s.state;
        m.errorText = s.errorText;
        m.retryInSeconds = s.retryInSeconds;
        m.failure = s.failure;
        retryTicker_->stop();
        if (m.retryInSeconds > 0) {
            const int64_t now = clock_->monotonicMs();
            retryAtMs_ = now + static_cast<int64_t>(std::llround(m.retryInSeconds * 1000.0));
            armRetryTick(now);
        }
        emit dmrConnectionStateChanged();
    }
    assign(m.dmrState, s.dmrState, &DmrLinkModel::dmrStateChanged);
    assign(m.isPTTActive, s.isPTTActive, &DmrLinkModel::isKZVDMRPTTActiveChanged);
    assign(m.isReceiving, s.isReceiving, &DmrLinkModel::isKZVDMRReceivingChanged);
    assign(m.rxCallsign, s.rxCallsign, &DmrLinkModel::kzvdmrRxCallsignChanged);
    assign(m.rxDMRID, s.rxDMRID, &DmrLinkModel::kzvdmrRxDMRIDChanged);
    assign(m.tgList, s.tgList, &DmrLinkModel::kzvdmrTGListChanged);
    // The meter level goes through the session's own throttle.
    if (levelThrottle_) levelThrottle_->push(s.audioLevel);
    if (m.lastHeardList.size() != s.lastHeardList.size() ||
        !std::equal(m.lastHeardList.begin(), m.lastHeardList.end(), s.lastHeardList.begin(),
                    [](const KZVDMRLastHeardItem& a, const KZVDMRLastHeardItem& b) {
                        return a.id == b.id && a.callsign == b.callsign && a.dmrID == b.dmrID &&
                               a.timestamp == b.timestamp && a.isTx == b.isTx;
                    })) {
        m.lastHeardList = s.lastHeardList;
        emit kzvdmrLastHeardListChanged();
    }
    assign(m.isSwitchingTG, s.isSwitchingTG, &DmrLinkModel::isSwitchingKZVDMRTGChanged);
}

void DmrLinkModel::resetMirrors() {
    DmrBridgeStatus& m = status_;
    if (m.state != DmrBridgeStatus::LinkState::disconnected || !m.errorText.isEmpty() || m.retryInSeconds != 0 ||
        m.failure != BridgeLinkFailure::none) {
        m.state = DmrBridgeStatus::LinkState::disconnected;
        m.errorText.clear();
        m.retryInSeconds = 0;
        m.failure = BridgeLinkFailure::none;
        retryTicker_->stop();
        emit dmrConnectionStateChanged();
    }
    assign(m.dmrState, QStringLiteral("disconnected"), &DmrLinkModel::dmrStateChanged);
    assign(m.isPTTActive, false, &DmrLinkModel::isKZVDMRPTTActiveChanged);
    assign(m.isReceiving, false, &DmrLinkModel::isKZVDMRReceivingChanged);
    assign(m.rxCallsign, QString(), &DmrLinkModel::kzvdmrRxCallsignChanged);
    assign(m.rxDMRID, 0u, &DmrLinkModel::kzvdmrRxDMRIDChanged);
    assign(m.audioLevel, 0.0f, &DmrLinkModel::kzvdmrAudioLevelChanged);
    // The talk groups, the last-heard list and the switching flag stay until
    // the next connection.
}

// ---- the room and the session

bool DmrLinkModel::isInKZVDMRMode() const { return session_.isInDmrRoom(); }

void DmrLinkModel::dropSession() {
    if (!bridge_) return;
    // Its bindings go with it: no value it still reports reaches the mirrors.
    ++generation_;
    bridge_->setOnStatusChanged(nullptr);
    bridge_.reset();
    if (levelThrottle_) levelThrottle_->stop();
    levelThrottle_.reset();
}

void DmrLinkModel::connectKZVDMR() {
    // The settings being saved or the secrets being read may still bring the
    // device token, or the keychain could not give it: the link waits for
    // it (showing that it is on its way), and goes out only with it.
    const bool keychainBusy = saving_ || fetching_ || followingKeyring_;
    if (config_.isConfigured() && config_.deviceToken.isEmpty() && (keychainBusy || tokenUnknown_)) {
        connectAfterSaves_ = true;
        if (status_.state == DmrBridgeStatus::LinkState::disconnected ||
            status_.state == DmrBridgeStatus::LinkState::error) {
            status_.state = DmrBridgeStatus::LinkState::connecting;
            status_.errorText.clear();
            status_.retryInSeconds = 0;
            status_.failure = BridgeLinkFailure::none;
            retryTicker_->stop();
        }
        // Also when the state stays: the screens now say what it waits for.
        emit dmrConnectionStateChanged();
        // Nothing under way would bring it: the keychain is asked again (a
        // keychain that answers at once ends the wait within this call).
        if (!keychainBusy) {
            QCoro::Task<void> fetching = fetchSecrets();
            Q_UNUSED(fetching);
        }
        return;
    }
    openSession();
}

void DmrLinkModel::openSession() {
    if (bridge_) {
        bridge_->disconnect();
        dropSession();
    }
    bridge_ = makeBridge_(audioEngine_->engine());
    const uint64_t generation = ++generation_;
    levelThrottle_ = std::make_shared<LevelThrottle>(*clock_, this, poster_, [this](float level) {
        assign(status_.audioLevel, level, &DmrLinkModel::kzvdmrAudioLevelChanged);
    });
    auto poster = poster_;
    // Values may be reported on any thread; each is applied on the main
    // thread, and only while this session is still the current one.
    bridge_->setOnStatusChanged([poster, this, generation](const DmrBridgeStatus& status) {
        poster->post([this, generation, status] {
            if (generation == generation_) applyStatus(status);
        });
    });
    // The new session's lists start empty, as its first report says.
    applyStatus(DmrBridgeStatus{});
    bridge_->connect(config_);
}

void DmrLinkModel::disconnectKZVDMR() {
    if (std::exchange(connectAfterSaves_, false)) emit dmrConnectionStateChanged();
    if (isInKZVDMRMode()) {
        leaveKZVDMR();
        return;
    }
    if (bridge_) {
        bridge_->stopAudioEngine();
        bridge_->disconnect();
        dropSession();
    }
    resetMirrors();
    voice_->restoreAudioCallbacks();
}

void DmrLinkModel::joinKZVDMR() {
    if (isInKZVDMRMode()) return;
    previousGroup_ = session_.currentGroup();
    voice_->setRxPlaybackSuspended(true);
    audioEngine_->clearPlayBuffer();
    session_.setCurrentGroup(pseudoGroup());
    if (config_.isConfigured() && (!bridge_ || status_.state == DmrBridgeStatus::LinkState::error)) {
        connectKZVDMR();
    }
    if (bridge_) bridge_->startAudioEngine();
}

std::optional<PttGroup> DmrLinkModel::groupToReturnTo() const {
    if (previousGroup_) return previousGroup_;
    const int64_t storedId = defaults_.integer(stored::currentGroupId);
    if (storedId >= 1) {
        const QList<PttGroup>& groups = session_.groups();
        const auto stored =
            std::find_if(groups.cbegin(), groups.cend(), [&](const PttGroup& g) { return g.id == storedId; });
        if (stored != groups.cend()) return *stored;
    }
    return session_.defaultGroup();
}

void DmrLinkModel::leaveKZVDMR() {
    // Handing the group back comes here again through the session's rule
    // that leaving the pseudo-group leaves the room first.
    if (leaving_) return;
    leaving_ = true;
    connectAfterSaves_ = false;
    struct Done {
        bool& flag;
        ~Done() { flag = false; }
    } done{leaving_};
    if (bridge_) {
        bridge_->stopAudioEngine();
        bridge_->disconnect();
        dropSession();
    }
    resetMirrors();
    audioEngine_->clearPlayBuffer();
    voice_->setRxPlaybackSuspended(false);
    voice_->restoreAudioCallbacks();

    session_.setCurrentGroup(groupToReturnTo());
    previousGroup_.reset();
}

void DmrLinkModel::pttDownKZVDMR() {
    if (bridge_) bridge_->pttDown();
}

void DmrLinkModel::pttUpKZVDMR() {
    if (bridge_) bridge_->pttUp();
}

void DmrLinkModel::switchKZVDMRTG(int talkGroup) {
    config_.talkgroup = talkGroup;
    emit dmrBridgeConfigChanged();
    storeConfig(config_);
    if (bridge_) bridge_->changeTG(talkGroup);
}

}  // namespace ptt
