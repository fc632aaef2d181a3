#include "support/qt/KWalletStandIn.h"

#include <QAtomicInt>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QElapsedTimer>
#include <QMutex>
#include <QThread>

#include <utility>

#include "support/qt/PrivateSessionBus.h"

namespace ptt::test {

namespace {

const QString kService = QStringLiteral("org.kde.kwalletd5");
const QString kPath = QStringLiteral("/modules/kwalletd5");
const QString kConnection = QStringLiteral("veltrano-test-kwallet");
// Where the app's process hears that the answers released before it are in.
const QString kDeliveredPath = QStringLiteral("/veltrano/test/delivered");
const QString kDeliveredInterface = QStringLiteral("org.veltrano.Test");
const QString kDeliveredMember = QStringLiteral("Delivered");

// The wallet's handle for the one wallet it has open.
constexpr int kHandle = 7;
// KWallet's entry types.
constexpr int kUnknownEntry = 0;
constexpr int kStreamEntry = 2;

// The test's accessors and the bus calls both build names here, so they meet at the same entry:
// folder "App" and key "token" give "App/token".
QString itemName(const QString& folder, const QString& key) {
    return folder + QLatin1Char('/') + key;
}

}  // namespace

// The wallet on the bus, and the mark in the app's process that answers
// released before it have arrived; both run on a thread of their own.
class KWalletService final : public QDBusVirtualObject {
public:
    explicit KWalletService(const QString& busAddress)
        : connection_(QDBusConnection::connectToBus(busAddress, kConnection)) {}
    ~KWalletService() override {
        connection_.unregisterObject(kPath);
        connection_.unregisterService(kService);
        QDBusConnection::disconnectFromBus(kConnection);
    }

    // The object moves to the running thread before it is registered, so calls are handled there
    // even while the test's thread blocks. After a failure the thread is still running, and stop()
    // must end it.
    bool start(QString& failure) {
        thread_.start();
        moveToThread(&thread_);
        if (!connection_.isConnected()) {
            failure = QStringLiteral("cannot reach the private bus");
            return false;
        }
        if (!connection_.registerVirtualObject(kPath, this) || !connection_.registerService(kService)) {
            failure = QStringLiteral("cannot take the wallet's name on the private bus");
            return false;
        }
        return true;
    }
    // The mark, on the connection the app's process uses (the session bus,
    // once the environment names the private one).
    bool markDeliveries() {
        // Qt opens the session bus at its first use and keeps it, so the environment must name the
        // private bus before this runs.
        return QDBusConnection::sessionBus().registerVirtualObject(kDeliveredPath, this);
    }
    // Must run before the service is destroyed: waiting ensures no handler is still using the
    // object, and a QThread must not be destroyed while running.
    void stop() {
        QDBusConnection::sessionBus().unregisterObject(kDeliveredPath);
        thread_.quit();
        thread_.wait();
    }

    void setItem(const QString& name, const QByteArray& value) {
        const QMutexLocker lock(&mutex_);
        items_.insert(name, value);
    }
    // An entry holding empty bytes is returned as such; only a missing one gives nullopt.
    std::optional<QByteArray> item(const QString& name) const {
        const QMutexLocker lock(&mutex_);
        if (!items_.contains(name)) return std::nullopt;
        return items_.value(name);
    }
    // Replaces the earlier list. An empty list lets new calls through, but those already parked
    // stay until release().
    void hold(const QStringList& members) {
        const QMutexLocker lock(&mutex_);
        holding_ = members;
    }
    int held() const {
        const QMutexLocker lock(&mutex_);
        return static_cast<int>(held_.size());
    }
    // Answers are worked out now, not when the calls came in: a held read sees the items as they
    // are at release, and a held write stores only here. The members stay on hold for later calls.
    bool release(std::chrono::milliseconds limit) {
        QList<QDBusMessage> held;
        {
            const QMutexLocker lock(&mutex_);
            // Takes the calls out under the lock and answers them after it, because answer() locks
            // the same non-recursive mutex.
            held = std::exchange(held_, {});
        }
        const int before = delivered_.loadAcquire();
        QStringList callers;
        for (const QDBusMessage& call : held) {
            connection_.send(answer(call));
            // One mark per calling connection is enough: three held calls from two connections
            // send two marks. With nothing held there is no wait.
            if (!callers.contains(call.service())) callers.append(call.service());
        }
        // The bus keeps the order of what one connection sends to another,
        // and the app's connection takes its messages in that order: once
        // the mark sent after the answers arrives, the answers are in.
        for (const QString& caller : callers) {
            QDBusMessage mark =
                QDBusMessage::createMethodCall(caller, kDeliveredPath, kDeliveredInterface, kDeliveredMember);
            mark.setAutoStartService(false);
            mark.setDelayedReply(false);
            connection_.send(mark);
        }
        QElapsedTimer waited;
        waited.start();
        // The counter is never reset, so arrivals are measured from the earlier reading: from 4
        // with two callers, it waits for 6. Running out of time returns false, though the answers
        // have been sent.
        while (delivered_.loadAcquire() - before < callers.size()) {
            if (waited.elapsed() > limit.count()) return false;
            QThread::msleep(1);
        }
        return true;
    }

    QString introspect(const QString&) const override { return {}; }

    // Serves both registrations, the wallet's path and the mark's, told apart by path. Returning
    // true tells Qt the message was handled, so it sends no error of its own.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection& connection) override {
        if (message.path() == kDeliveredPath) {
            delivered_.fetchAndAddRelease(1);
            return true;
        }
        {
            const QMutexLocker lock(&mutex_);
            // The check and the append share one lock, so a change of the held members cannot fall
            // between them.
            if (holding_.contains(message.member())) {
                message.setDelayedReply(true);
                held_.append(message);
                return true;
            }
        }
        connection.send(answer(message));
        return true;
    }

private:
    QDBusMessage answer(const QDBusMessage& call) {
        const QString member = call.member();
        const QList<QVariant> args = call.arguments();
        // Arguments 1 and 2 are the folder and key; argument 0, the handle, is not checked. The
        // name is built only for members that need it.
        const auto name = [&] { return itemName(args.value(1).toString(), args.value(2).toString()); };
        const QMutexLocker lock(&mutex_);
        if (member == QLatin1String("networkWallet") || member == QLatin1String("localWallet"))
            return call.createReply(QStringLiteral("kdewallet"));
        if (member == QLatin1String("open")) return call.createReply(kHandle);
        // Folders are not tracked, so each one counts as present.
        if (member == QLatin1String("isOpen") || member == QLatin1String("hasFolder") ||
            member == QLatin1String("createFolder"))
            return call.createReply(true);
        if (member == QLatin1String("close")) return call.createReply(0);
        if (member == QLatin1String("hasEntry")) return call.createReply(items_.contains(name()));
        // Entries written as passwords are reported as streams too, since the table keeps no type.
        if (member == QLatin1String("entryType"))
            return call.createReply(items_.contains(name()) ? kStreamEntry : kUnknownEntry);
        // A missing entry reads as empty bytes, so hasEntry is what tells it from an empty one.
        if (member == QLatin1String("readEntry")) return call.createReply(items_.value(name()));
        if (member == QLatin1String("readPassword"))
            return call.createReply(QString::fromUtf8(items_.value(name())));
        if (member == QLatin1String("writeEntry")) {
            items_.insert(name(), args.value(3).toByteArray());
            return call.createReply(0);
        }
        // Stored as UTF-8 in the same table as writeEntry, so item() sees the bytes of either
        // kind.
        if (member == QLatin1String("writePassword")) {
            items_.insert(name(), args.value(3).toString().toUtf8());
            return call.createReply(0);
        }
        if (member == QLatin1String("removeEntry")) {
            items_.remove(name());
            return call.createReply(0);
        }
        if (member == QLatin1String("Ping")) return call.createReply();
        return call.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                     QStringLiteral("the stand-in wallet does not know ") + member);
    }

    QDBusConnection connection_;
    QThread thread_;
    // Guards items_, holding_ and held_; delivered_ is atomic and needs no lock.
    mutable QMutex mutex_;
    QHash<QString, QByteArray> items_;
    QStringList holding_;
    QList<QDBusMessage> held_;
    QAtomicInt delivered_{0};
};

// Each step that fails leaves its reason in failure_ and returns before running_ is set.
KWalletStandIn::KWalletStandIn() {
    if (!dir_.isValid()) {
        failure_ = QStringLiteral("no temporary folder");
        return;
    }
    bus_ = std::make_unique<PrivateSessionBus>(dir_.path());
    if (!bus_->isRunning()) {
        failure_ = bus_->failure();
        return;
    }
    const auto set = [&](const char* variable, const QByteArray& value) {
        // Keeps the old value before overwriting it, with nullopt for a variable that was not set,
        // so that the destructor can tell unset from empty.
        savedEnvironment_.insert(variable, qEnvironmentVariableIsSet(variable)
                                               ? std::optional<QByteArray>(qgetenv(variable))
                                               : std::nullopt);
        qputenv(variable, value);
    };
    set("DBUS_SESSION_BUS_ADDRESS", bus_->address().toUtf8());
    set("XDG_CURRENT_DESKTOP", "KDE");
    set("KDE_SESSION_VERSION", "5");
    service_ = std::make_unique<KWalletService>(bus_->address());
    if (!service_->start(failure_)) return;
    if (!service_->markDeliveries()) {
        failure_ = QStringLiteral("cannot place the delivery mark on the session bus");
        return;
    }
    running_ = true;
}

// The service goes before the bus, so it can still give up its name and path; the environment is
// restored last.
KWalletStandIn::~KWalletStandIn() {
    if (service_) service_->stop();
    service_.reset();
    bus_.reset();
    for (auto it = savedEnvironment_.cbegin(); it != savedEnvironment_.cend(); ++it) {
        if (it.value()) {
            qputenv(it.key().constData(), *it.value());
        } else {
            qunsetenv(it.key().constData());
        }
    }
}

// Needs the service, which the constructor creates only once the bus is running.
void KWalletStandIn::setItem(const QString& folder, const QString& key, const QByteArray& value) {
    service_->setItem(itemName(folder, key), value);
}

std::optional<QByteArray> KWalletStandIn::item(const QString& folder, const QString& key) const {
    return service_->item(itemName(folder, key));
}

void KWalletStandIn::holdCalls(const QStringList& members) {
    service_->hold(members);
}

int KWalletStandIn::held() const {
    return service_->held();
}

bool KWalletStandIn::releaseHeld(std::chrono::milliseconds limit) {
    return service_->release(limit);
}

}  // namespace ptt::test
