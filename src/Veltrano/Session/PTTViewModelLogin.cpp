// The login side of the view model: from the login form to a connected voice
// link and back, the expired-login alert, the background hand-off and the
// account changes.
//
// Every operation runs on the main thread and suspends on platform and
// voice-link calls. A logout starts a new session (sessionGeneration_) and
// each connect() call a new attempt series (connectGeneration_); work that
// resumes into a changed session or a newer series stops there, so a logout
// during a login or a connect leaves nothing connected behind it.
#include <QCoroTimer>
#include <QPointer>
#include <QPromise>

#include <exception>

#include "PTTInfra/Runtime/StringFormat.h"
#include "PTTInfra/Services/PttApiError.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/Core/OffThread.h"
#include "Veltrano/Settings/StoredKeys.h"

namespace ptt {

namespace {

// Checks the form, logs in at the platform, copies the account into the view model, picks a group
// and opens the voice link with a limited number of attempts; logout takes the same state down
// again. Since each wait can outlive the session or the view model itself, the longer operations
// copy what they need beforehand and check a QPointer, and where it matters the generation
// counters, before they touch members again. Expired logins found on the way raise an alert, and
// dismissing it leads into logout. The account changes at the end need a user id from an earlier
// login.
constexpr int kConnectAttempts = 3;
// Waited between attempts but not after the last, so three failures cost two pauses, 3000 ms, on
// top of the attempts themselves.
constexpr std::chrono::milliseconds kPauseBetweenAttempts{1500};

// A pause on the view model's clock; ends early (cancelled) when the
// context goes first.
QFuture<void> startPause(AppClock& clock, QObject* context, std::chrono::milliseconds delay) {
    // Once this function returns, the callback holds the last reference. Dropping it unfired
    // destroys the promise, which cancels the future and so ends the wait. QPromise can only be
    // moved, and the shared pointer keeps the lambda copyable.
    auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> future = promise->future();
    promise->start();
    clock.singleShot(delay, context, [promise] { promise->finish(); });
    return future;
}

std::string utf8(const QString& text) {
    return text.toStdString();
}

}  // namespace

// ---- login

QCoro::Task<void> PTTViewModel::login() {
    const QString url = serverUrl_.trimmed();
    if (url.isEmpty()) {
        assign(loginError_, std::optional<QString>(QStringLiteral("请输入服务器地址")),
               &PTTViewModel::loginErrorChanged);
        co_return;
    }
    if (!url.startsWith(QLatin1String("http://")) && !url.startsWith(QLatin1String("https://"))) {
        assign(loginError_, std::optional<QString>(QStringLiteral("请输入有效的服务器地址 (http:// 或 https://)")),
               &PTTViewModel::loginErrorChanged);
        co_return;
    }
    if (username_.isEmpty() || password_.isEmpty()) {
        assign(loginError_, std::optional<QString>(QStringLiteral("请输入用户名和密码")),
               &PTTViewModel::loginErrorChanged);
        co_return;
    }
    assign(isLoggingIn_, true, &PTTViewModel::isLoggingInChanged);
    assign(loginError_, std::optional<QString>(), &PTTViewModel::loginErrorChanged);

    std::shared_ptr<PlatformClient> platform = services_.platform;
    platform->setServerUrl(url);
    // Copied before the first wait: the pointer turns null if the view model is destroyed, the
    // number reveals a logout, and the name and password stay those submitted even if the form is
    // edited meanwhile.
    QPointer<PTTViewModel> self(this);
    const uint64_t session = sessionGeneration_;
    const QString name = username_;
    const QString secret = password_;

    std::optional<UserInfo> user;
    std::exception_ptr failure;
    try {
        co_await platform->login(name, secret);
        user = co_await platform->getUserInfo();
    } catch (...) {
        // Kept instead of handled on the spot, so that the two checks below come first and an
        // error from an abandoned login raises neither alert nor message.
        failure = std::current_exception();
    }
    // Has to come before the session check, which already reads a member.
    if (!self) co_return;
    if (session != sessionGeneration_) {
        // Logged out while the platform answered: this login is void.
        assign(isLoggingIn_, false, &PTTViewModel::isLoggingInChanged);
        co_return;
    }
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            // An expired login is shown by its own alert; other errors go to the form as text.
            if (!checkAndHandleTokenExpired(e)) {
                assign(loginError_, std::optional<QString>(describeError(e)), &PTTViewModel::loginErrorChanged);
            }
        }
        assign(isLoggingIn_, false, &PTTViewModel::isLoggingInChanged);
        co_return;
    }

    // Without a failure both platform calls have returned, so user holds a value here.
    currentUser_ = *user;
    assign(callSign_, user->callsign, &PTTViewModel::callSignChanged);
    // An ssid below 1 counts as not set: 0 becomes defaultSsid, while 7 stays 7.
    assign(ssid_, user->ssid >= 1 ? user->ssid : defaultSsid, &PTTViewModel::ssidChanged);
    assign(isAdmin_, user->isAdmin, &PTTViewModel::isAdminChanged);
    userId_ = user->id;
    assign(dmrid_, user->dmrid.value_or(QString()), &PTTViewModel::dmridChanged);
    assign(mdcid_, user->mdcid.value_or(QString()), &PTTViewModel::mdcidChanged);
    setServerHost(platform->extractUdpHost());
    loggedInUsername_ = name;
    saveSettings();
    // Must be set before connect() below, which turns back while this is false.
    assign(isLoggedIn_, true, &PTTViewModel::isLoggedInChanged);
    assign(isLoggingIn_, false, &PTTViewModel::isLoggingInChanged);

    // The order matters: fetchCurrentDeviceGroup() looks the device's group up in the loaded list,
    // and connect() copies the id of the group chosen there.
    co_await loadGroups();
    if (!self || session != sessionGeneration_) co_return;
    co_await fetchCurrentDeviceGroup();
    if (!self || session != sessionGeneration_) co_return;
    co_await connect();
}

// ---- the current group from the own device

QCoro::Task<void> PTTViewModel::fetchCurrentDeviceGroup() {
    std::shared_ptr<PlatformClient> platform = services_.platform;
    QPointer<PTTViewModel> self(this);
    const uint64_t session = sessionGeneration_;
    QList<PttDevice> devices;
    std::exception_ptr failure;
    try {
        devices = co_await platform->getMyDevices();
    } catch (...) {
        failure = std::current_exception();
    }
    if (!self || session != sessionGeneration_) co_return;
    if (failure) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            log_.error("获取当前设备群组失败: " + utf8(describeError(e)));
            checkAndHandleTokenExpired(e);
        }
        // A failed read says nothing about the device: the current group stays.
        if (!currentGroup()) selectDefaultGroup();
        co_return;
    }
    const auto device = std::find_if(devices.cbegin(), devices.cend(),
                                     [this](const PttDevice& d) { return d.callsign == callSign_ && d.ssid == ssid_; });
    // A group id of 0 or less means no group. A device in group 12 makes 12 current if the list
    // has it; if the list lacks 12, the default group is taken, as when the device is not found.
    if (device != devices.cend() && device->groupId > 0) {
        const int64_t groupId = device->groupId;
        const QList<PttGroup>& groups = this->groups();
        const auto group =
            std::find_if(groups.cbegin(), groups.cend(), [groupId](const PttGroup& g) { return g.id == groupId; });
        if (group != groups.cend()) {
            makeCurrentAndStore(*group);
            co_return;
        }
    }
    selectDefaultGroup();
}

QCoro::Task<void> PTTViewModel::syncCurrentDeviceGroup() {
    co_await fetchCurrentDeviceGroup();
}

// Without a default group nothing is changed or stored.
void PTTViewModel::selectDefaultGroup() {
    if (const std::optional<PttGroup> group = groupsModel_->defaultGroup()) makeCurrentAndStore(*group);
}

// Sets the group for the session and writes its id and name to the settings; logout() removes both
// entries again.
void PTTViewModel::makeCurrentAndStore(const PttGroup& group) {
    setCurrentGroup(group);
    defaults_.set(stored::currentGroupId, static_cast<qlonglong>(group.id));
    defaults_.set(stored::currentGroupName, group.name);
    defaults_.sync();
}

// ---- the voice link

QCoro::Task<void> PTTViewModel::connect() {
    if (!isLoggedIn_) {
        assign(errorMessage_, std::optional<QString>(QStringLiteral("请先登录")), &PTTViewModel::errorMessageChanged);
        co_return;
    }
    if (callSign_.isEmpty()) {
        assign(errorMessage_, std::optional<QString>(QStringLiteral("请先设置呼号")),
               &PTTViewModel::errorMessageChanged);
        co_return;
    }
    if (isConnected_) co_return;
    assign(isConnecting_, true, &PTTViewModel::isConnectingChanged);
    assign(errorMessage_, std::optional<QString>(), &PTTViewModel::errorMessageChanged);

    // Counted up only after the checks above, so a call that is turned back does not stop a series
    // already running.
    const uint64_t series = ++connectGeneration_;
    const uint64_t session = sessionGeneration_;
    // Filled once for the whole series: a retry uses the same host, identity and group as the
    // first attempt. Group id 0 stands for no current group.
    UserConfig config;
    config.host = utf8(serverHost_);
    config.port = serverPort_;
    config.callSign = utf8(callSign_);
    config.ssid = ssid_;
    config.groupId = currentGroup() ? currentGroup()->id : 0;
    if (!dmrid_.isEmpty()) config.dmrID = utf8(dmrid_);

    std::shared_ptr<VoiceService> voice = services_.voice;
    QPointer<PTTViewModel> self(this);
    for (int attempt = 1; attempt <= kConnectAttempts; ++attempt) {
        // Carries the error out of the handler, because C++ does not allow co_await inside a catch
        // block and the pause after a failure has to suspend.
        std::optional<QString> failure;
        try {
            co_await voice->connect(config);
        } catch (const std::exception& e) {
            failure = QString::fromUtf8(e.what());
        }
        if (!self) co_return;
        const bool newest = connectGeneration_ == series;
        // If series 4 resumes when the counter is at 5, it leaves the link to series 5. If only
        // the session has changed, it closes the link it has just opened.
        if (session != sessionGeneration_ || !newest) {
            // Logged out meanwhile: a link this attempt opened goes down
            // again, unless a newer connect already owns the link.
            if (!failure && newest) {
                try {
                    co_await voice->disconnect();
                } catch (const std::exception& e) {
                    // Closing the link suspended once more, so the view model and its log may be
                    // gone by now.
                    if (self) log_.error(std::string("断开连接失败: ") + e.what());
                }
            }
            // isConnecting_ is left alone: logout() clears it, and a newer series may have set it
            // for itself.
            co_return;
        }
        if (!failure) {
            syncSettingsToService();
            startLiveActivity();
            assign(isConnecting_, false, &PTTViewModel::isConnectingChanged);
            co_return;
        }
        log_.error(strf("连接尝试 %ld 失败: %s", static_cast<long>(attempt), failure->toStdString().c_str()));
        if (attempt < kConnectAttempts) {
            co_await awaitFuture(startPause(*services_.clock, this, kPauseBetweenAttempts));
            // A logout or another connect() may have come during the pause, so both counters are
            // compared again before the next attempt.
            if (!self || session != sessionGeneration_ || connectGeneration_ != series) co_return;
        }
    }
    // Reached only when the third attempt has failed too.
    assign(errorMessage_, std::optional<QString>(QStringLiteral("连接失败，请检查网络")),
           &PTTViewModel::errorMessageChanged);
    assign(isConnecting_, false, &PTTViewModel::isConnectingChanged);
}

// After the first wait only the local copies are used, so the link is still closed if the view
// model goes meanwhile. Errors reach the caller, whereas logout() logs them and carries on.
QCoro::Task<void> PTTViewModel::disconnect() {
    std::shared_ptr<LiveActivityControl> activity = services_.liveActivity;
    std::shared_ptr<VoiceService> voice = services_.voice;
    if (activity) co_await activity->end(false);
    co_await voice->disconnect();
}

// ---- logout

QCoro::Task<void> PTTViewModel::logout() {
    std::shared_ptr<VoiceService> voice = services_.voice;
    std::shared_ptr<LiveActivityControl> activity = services_.liveActivity;
    QPointer<PTTViewModel> self(this);

    voice->stopBackgroundKeepAlive();
    stopTalkingTimer();
    // Raised before the first wait, so that a login, group fetch or connect resuming while the
    // link closes already finds a different session.
    ++sessionGeneration_;
    // A press still on its way is released as soon as it lands.
    if (pressInFlight_) releaseRequested_ = true;
    // A connect under way may open the link any moment: it counts as a link.
    if (isConnected_ || isConnecting_) {
        if (activity) co_await activity->end(false);
        try {
            co_await voice->disconnect();
        } catch (const std::exception& e) {
            if (self) log_.error(std::string("断开连接失败: ") + e.what());
        }
        if (!self) co_return;
    }
    voice->clearUserConfig();
    services_.platform->logout();

    assign(callSign_, QString(), &PTTViewModel::callSignChanged);
    // With rememberMe_ set, the name and password stay in the form for the next login.
    if (!rememberMe_) {
        assign(username_, QString(), &PTTViewModel::usernameChanged);
        assign(password_, QString(), &PTTViewModel::passwordChanged);
    }
    assign(ssid_, int64_t{0}, &PTTViewModel::ssidChanged);
    groupsModel_->clearGroups();
    setCurrentGroup(std::nullopt);
    setCurrentGroupDetail(std::nullopt);
    assign(errorMessage_, std::optional<QString>(), &PTTViewModel::errorMessageChanged);
    assign(isTalking_, false, &PTTViewModel::isTalkingChanged);
    assign(isConnecting_, false, &PTTViewModel::isConnectingChanged);
    assign(currentSpeaker_, std::optional<QString>(), &PTTViewModel::currentSpeakerChanged);
    assign(volumeLevel_, 0.0f, &PTTViewModel::volumeLevelChanged);
    assign(talkingDuration_, 0, &PTTViewModel::talkingDurationChanged);
    defaults_.remove(stored::callSign);
    defaults_.remove(stored::currentGroupId);
    defaults_.remove(stored::currentGroupName);
    defaults_.sync();

    // The screens see the cleared state before the login screen replaces them.
    co_await QCoro::sleepFor(std::chrono::milliseconds(0));
    if (!self) co_return;
    // Stays true through the waits above, so observers still see a logged-in user while the link
    // is being closed.
    assign(isLoggedIn_, false, &PTTViewModel::isLoggedInChanged);
}

// ---- expired login

bool PTTViewModel::checkAndHandleTokenExpired(const std::exception& error) {
    // The pointer form of the cast yields null for other error types instead of throwing. The
    // result is true exactly when the alert was raised, which lets login() choose between alert
    // and form message.
    const auto* api = dynamic_cast<const PttApiError*>(&error);
    if (!api || !api->isTokenExpired()) return false;
    handleTokenExpired();
    return true;
}

// The session itself stays as it is until the alert is dismissed.
void PTTViewModel::handleTokenExpired() {
    services_.voice->stopBackgroundKeepAlive();
    assign(showTokenExpiredAlert_, true, &PTTViewModel::showTokenExpiredAlertChanged);
}

// The alert is lowered first because logout() may wait for the link to close.
QCoro::Task<void> PTTViewModel::onTokenExpiredAlertDismissed() {
    assign(showTokenExpiredAlert_, false, &PTTViewModel::showTokenExpiredAlertChanged);
    co_await logout();
}

// ---- background and foreground

void PTTViewModel::onEnterBackground() {
    services_.voice->onEnterBackground();
    stopVolumeLevelPipeline();
}

void PTTViewModel::onEnterForeground() {
    services_.voice->onEnterForeground();
    // The check keeps a second pipeline from being set up when none was stopped before.
    if (!hasVolumeLevelPipeline()) setupVolumeLevelPipeline();
}

void PTTViewModel::stopBackgroundKeepAlive() {
    services_.voice->stopBackgroundKeepAlive();
}

void PTTViewModel::clearLoginError() {
    assign(loginError_, std::optional<QString>(), &PTTViewModel::loginErrorChanged);
}

// Moves only the flag; unlike onTokenExpiredAlertDismissed(), hiding the alert this way does not
// log out.
void PTTViewModel::setShowTokenExpiredAlert(bool shown) {
    assign(showTokenExpiredAlert_, shown, &PTTViewModel::showTokenExpiredAlertChanged);
}

// ---- account changes

QCoro::Task<void> PTTViewModel::updateDmrId(QString dmrId) {
    co_await updateUserIds(std::move(dmrId), std::nullopt);
}

QCoro::Task<void> PTTViewModel::updateMdcId(QString mdcId) {
    co_await updateUserIds(std::nullopt, std::move(mdcId));
}

// An empty optional means the id is not being changed, while an empty string is a value and is
// sent as one. The two callers above each pass exactly one id.
QCoro::Task<void> PTTViewModel::updateUserIds(std::optional<QString> dmrId, std::optional<QString> mdcId) {
    if (userId_ < 1) throw PTTViewModelError(PTTViewModelError::Kind::notLoggedIn);
    std::shared_ptr<PlatformClient> platform = services_.platform;
    QPointer<PTTViewModel> self(this);
    const int64_t userId = userId_;

    PttUser user = co_await platform->getCurrentUserAsPttUser(userId);
    PttUserUpdate changes;
    changes.dmrid = dmrId;
    changes.mdcid = mdcId;
    // A refusal comes back as false and ends the update quietly with the local ids unchanged; a
    // thrown error goes to the caller.
    const bool accepted = co_await platform->updateUser(std::move(user), std::move(changes));
    if (!self || !accepted) co_return;
    if (dmrId) {
        assign(dmrid_, *dmrId, &PTTViewModel::dmridChanged);
    } else if (mdcId) {
        assign(mdcid_, *mdcId, &PTTViewModel::mdcidChanged);
    }

    std::optional<UserInfo> refreshed;
    std::optional<QString> failure;
    try {
        refreshed = co_await platform->getUserInfo();
    } catch (const std::exception& e) {
        failure = describeError(e);
    }
    if (!self) co_return;
    // If the refresh failed, the earlier account data is kept; the new id has already been
    // assigned above.
    if (refreshed) currentUser_ = std::move(refreshed);
    if (failure) {
        log_.error(std::string(dmrId ? "刷新用户信息失败(dmrid): " : "刷新用户信息失败(mdcid): ") + utf8(*failure));
    }

    // Only a DMR id is passed on to the device. Logout empties callSign_, so a logout during the
    // waits above ends the update here as well.
    if (!dmrId || callSign_.isEmpty()) co_return;
    const QString callSign = callSign_;
    const int64_t ssid = ssid_;
    try {
        std::optional<PttDevice> device = co_await platform->getDevice(callSign, ssid);
        if (device) co_await platform->updateDeviceDmrId(std::move(*device), *dmrId);
    } catch (...) {
        // The user's new id stands whatever becomes of the device's.
    }
}

// Either platform call can throw to the caller, and in that case neither the password held here
// nor the stored one is touched. The check uses the name that logged in, since the one in the form
// may have been edited.
QCoro::Task<void> PTTViewModel::changePassword(QString oldPassword, QString newPassword) {
    if (userId_ < 1) throw PTTViewModelError(PTTViewModelError::Kind::notLoggedIn);
    std::shared_ptr<PlatformClient> platform = services_.platform;
    std::shared_ptr<SecretStore> secrets = services_.secrets;
    QPointer<PTTViewModel> self(this);
    const int64_t userId = userId_;

    // The current password must open the account before it may be replaced.
    co_await platform->login(loggedInUsername_, std::move(oldPassword));
    co_await platform->changePassword(userId, newPassword);
    if (!self) co_return;
    assign(password_, newPassword, &PTTViewModel::passwordChanged);
    // The stored password is replaced only when the user is to be remembered; otherwise the new
    // one is held in memory alone.
    if (rememberMe_) co_await secrets->save(newPassword, stored::password, {});
}

}  // namespace ptt
