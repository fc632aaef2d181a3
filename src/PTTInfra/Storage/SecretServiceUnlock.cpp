#include "PTTInfra/Storage/SecretServiceUnlock.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QList>
#include <QMap>

#include <QCoroDBusPendingCall>
#include <QCoroSignal>

#include <algorithm>

#include "PTTInfra/Runtime/Log.h"
#include "PTTInfra/Storage/SignalWithin.h"

namespace ptt {

namespace {

const Logger& log() {
    static const Logger& logger = *new Logger("com.morvane.ptt", "SecretServiceUnlock");
    return logger;
}

const QString kBusName = QStringLiteral("org.freedesktop.secrets");
const QString kServicePath = QStringLiteral("/org/freedesktop/secrets");
const QString kServiceInterface = QStringLiteral("org.freedesktop.Secret.Service");
const QString kCollectionInterface = QStringLiteral("org.freedesktop.Secret.Collection");
const QString kPromptInterface = QStringLiteral("org.freedesktop.Secret.Prompt");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// The path that stands for "no object" (no default collection, no prompt).
const QString kNoObject = QStringLiteral("/");

using Outcome = SecretServiceUnlock::Outcome;
using SteadyClock = std::chrono::steady_clock;

std::chrono::milliseconds left(SteadyClock::time_point deadline) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
}

// A wait whose deadline has passed still gets its turn of the event loop.
std::chrono::milliseconds atLeastOne(std::chrono::milliseconds time) {
    return std::max(time, std::chrono::milliseconds(1));
}

// What an error reply means for the caller.
Outcome outcomeOf(const QDBusMessage& error) {
    const QString name = error.errorName();
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout") ||
        name == QLatin1String("org.freedesktop.DBus.Error.TimedOut")) {
        return Outcome::unanswered;
    }
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Disconnected") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NoServer") ||
        name.startsWith(QLatin1String("org.freedesktop.DBus.Error.Spawn."))) {
        return Outcome::noService;
    }
    return Outcome::failed;
}

// One call, answered by the deadline (a call begun after it is unanswered).
QCoro::Task<QDBusMessage> send(QDBusConnection bus, QDBusMessage message, SteadyClock::time_point deadline) {
    const std::chrono::milliseconds time = left(deadline);
    if (time.count() <= 0) {
        co_return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.NoReply"),
                                           QStringLiteral("time limit"));
    }
    const QDBusPendingCall call = bus.asyncCall(message, static_cast<int>(std::min<qint64>(time.count(), 1 << 30)));
    co_return co_await call;
}

QDBusMessage serviceCall(const QString& method) {
    return QDBusMessage::createMethodCall(kBusName, kServicePath, kServiceInterface, method);
}

const char* nameOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::unlocked: return "unlocked";
        case Outcome::cancelled: return "cancelled";
        case Outcome::unanswered: return "unanswered";
        case Outcome::failed: return "failed";
        case Outcome::noService: return "no service";
    }
    return "";
}

}  // namespace

QCoro::Task<Outcome> SecretServiceUnlock::unlock(QString service, std::chrono::milliseconds timeLimit) {
    const std::shared_ptr<SecretServiceUnlock> self = shared_from_this();
    const SteadyClock::time_point deadline = SteadyClock::now() + timeLimit;
    if (self->checking_) {
        // Another caller is finding out, maybe with a window: its answer is
        // this caller's too.
        SignalWithin checked(self.get(), &SecretServiceUnlock::checkEnded, atLeastOne(left(deadline)));
        const std::optional<Outcome> shared = co_await std::move(checked);
        co_return shared.value_or(Outcome::unanswered);
    }
    if (self->windowOpen()) {
        SignalWithin closed(self.get(), &SecretServiceUnlock::windowEnded, atLeastOne(left(deadline)));
        const std::optional<bool> unlocked = co_await std::move(closed);
        if (!unlocked) co_return Outcome::unanswered;
        if (!*unlocked) co_return Outcome::cancelled;
        // Unlocked there: what is still locked is looked at afresh below.
    }
    self->checking_ = true;
    const Outcome outcome = co_await self->check(std::move(service), deadline);
    self->checking_ = false;
    if (outcome != Outcome::unlocked) log().notice(std::string("[Keychain] 解锁: ") + nameOf(outcome));
    emit self->checkEnded(outcome);
    co_return outcome;
}

QCoro::Task<bool> SecretServiceUnlock::serviceMissing(std::chrono::milliseconds timeLimit) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return true;
    // Ping starts a service the bus would start for the unlock too, and its
    // errors are those the unlock's first call would meet.
    const QDBusMessage ping = QDBusMessage::createMethodCall(kBusName, kServicePath,
                                                             QStringLiteral("org.freedesktop.DBus.Peer"),
                                                             QStringLiteral("Ping"));
    const QDBusMessage reply = co_await send(bus, ping, SteadyClock::now() + timeLimit);
    co_return reply.type() == QDBusMessage::ErrorMessage && outcomeOf(reply) == Outcome::noService;
}

QCoro::Task<Outcome> SecretServiceUnlock::check(QString service, SteadyClock::time_point deadline) {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) co_return Outcome::noService;
    static const bool registered = [] {
        qDBusRegisterMetaType<QMap<QString, QString>>();
        return true;
    }();
    Q_UNUSED(registered);

    QList<QDBusObjectPath> locked;

    // New items go to the default collection, which a write would unlock.
    QDBusMessage alias = serviceCall(QStringLiteral("ReadAlias"));
    alias << QStringLiteral("default");
    const QDBusMessage aliasReply = co_await send(bus, alias, deadline);
    if (aliasReply.type() != QDBusMessage::ReplyMessage) co_return outcomeOf(aliasReply);
    const QString collection = aliasReply.arguments().value(0).value<QDBusObjectPath>().path();
    if (!collection.isEmpty() && collection != kNoObject) {
        QDBusMessage get =
            QDBusMessage::createMethodCall(kBusName, collection, kPropertiesInterface, QStringLiteral("Get"));
        get << kCollectionInterface << QStringLiteral("Locked");
        const QDBusMessage getReply = co_await send(bus, get, deadline);
        if (getReply.type() != QDBusMessage::ReplyMessage) co_return outcomeOf(getReply);
        if (getReply.arguments().value(0).value<QDBusVariant>().variant().toBool()) {
            locked.append(QDBusObjectPath(collection));
        }
    }

    // The service's own items, wherever they are (QtKeychain names the
    // service in the attribute "server").
    QDBusMessage search = serviceCall(QStringLiteral("SearchItems"));
    search << QVariant::fromValue(QMap<QString, QString>{{QStringLiteral("server"), service}});
    const QDBusMessage searchReply = co_await send(bus, search, deadline);
    if (searchReply.type() != QDBusMessage::ReplyMessage || searchReply.arguments().size() < 2) {
        co_return outcomeOf(searchReply);
    }
    for (const QDBusObjectPath& item : qdbus_cast<QList<QDBusObjectPath>>(searchReply.arguments().at(1))) {
        if (!locked.contains(item)) locked.append(item);
    }
    if (locked.isEmpty()) co_return Outcome::unlocked;

    QDBusMessage unlock = serviceCall(QStringLiteral("Unlock"));
    unlock << QVariant::fromValue(locked);
    const QDBusMessage unlockReply = co_await send(bus, unlock, deadline);
    if (unlockReply.type() != QDBusMessage::ReplyMessage || unlockReply.arguments().size() < 2) {
        co_return outcomeOf(unlockReply);
    }
    const QString prompt = unlockReply.arguments().at(1).value<QDBusObjectPath>().path();
    if (prompt.isEmpty() || prompt == kNoObject) co_return Outcome::unlocked;

    // Followed before the window is asked for, so that an answer at once is seen.
    if (!bus.connect(kBusName, prompt, kPromptInterface, QStringLiteral("Completed"), this,
                     SLOT(promptCompleted(bool, QDBusVariant)))) {
        co_return Outcome::failed;
    }
    SignalWithin ended(this, &SecretServiceUnlock::windowEnded, atLeastOne(left(deadline)));
    setWindow(prompt);
    QDBusMessage show = QDBusMessage::createMethodCall(kBusName, prompt, kPromptInterface, QStringLiteral("Prompt"));
    // No window of the app's to stand over: the keyring places its own.
    show << QString();
    const QDBusMessage showReply = co_await send(bus, show, deadline);
    if (showReply.type() != QDBusMessage::ReplyMessage && outcomeOf(showReply) != Outcome::unanswered) {
        bus.disconnect(kBusName, prompt, kPromptInterface, QStringLiteral("Completed"), this,
                       SLOT(promptCompleted(bool, QDBusVariant)));
        setWindow(QString());
        co_return outcomeOf(showReply);
    }
    const std::optional<bool> unlocked = co_await std::move(ended);
    if (!unlocked) co_return Outcome::unanswered;  // still open: promptCompleted closes it later
    co_return *unlocked ? Outcome::unlocked : Outcome::cancelled;
}

void SecretServiceUnlock::promptCompleted(bool dismissed, const QDBusVariant& result) {
    Q_UNUSED(result);
    if (windowPath_.isEmpty()) return;
    QDBusConnection::sessionBus().disconnect(kBusName, windowPath_, kPromptInterface, QStringLiteral("Completed"), this,
                                             SLOT(promptCompleted(bool, QDBusVariant)));
    log().info(std::string("[Keychain] 解锁窗口已关闭: ") + (dismissed ? "取消" : "已解锁"));
    setWindow(QString());
    emit windowEnded(!dismissed);
}

void SecretServiceUnlock::setWindow(const QString& path) {
    const bool wasOpen = windowOpen();
    windowPath_ = path;
    if (wasOpen != windowOpen() && onWindowChanged_) onWindowChanged_(windowOpen());
}

QCoro::Task<bool> SecretServiceUnlock::windowClosed() {
    const std::shared_ptr<SecretServiceUnlock> self = shared_from_this();
    if (!self->windowOpen()) co_return true;
    co_return co_await qCoro(self.get(), &SecretServiceUnlock::windowEnded);
}

}  // namespace ptt
