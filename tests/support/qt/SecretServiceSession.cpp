/*
 * Starts a private bus and a gnome-keyring daemon on it, waits until the keyring's bus name is
 * owned, and points DBUS_SESSION_BUS_ADDRESS of this process there. The constructor runs start()
 * and, when that fails, stop() to clear away whatever did start; the destructor runs stop() too.
 * Locking and counting items go through child processes, dbus-send or secret-tool, with bounded
 * waits. lock() also puts a SilentPrompter on the bus, which holds or refuses the keyring's prompt
 * calls. The keyring detaches itself from this process, so its pid, asked from the bus, is what
 * stop() and holdUp() work with.
 */
#include "support/qt/SecretServiceSession.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusVirtualObject>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMutex>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QThread>

#include <sys/types.h>
#include <unistd.h>
#include <csignal>
#include <utility>

namespace ptt::test {

// The keyring's system prompter (the desktop's unlock dialog) that never
// shows anything: it takes every call of the keyring and lets it wait, as a
// prompt that the user does not see or leaves alone, or refuses it, which
// the keyring takes as a cancelled prompt.
class SilentPrompter final : public QDBusVirtualObject {
public:
    // Qt keeps connections by name for the whole process, so the destructor has to disconnect
    // under this same name. Two prompters alive at once would share one connection.
    explicit SilentPrompter(const QString& busAddress)
        : connection_(QDBusConnection::connectToBus(busAddress, QStringLiteral("veltrano-test-prompter"))) {}
    void setRefusing(bool refusing) { refusing_ = refusing; }
    ~SilentPrompter() override {
        connection_.unregisterObject(QStringLiteral("/"), QDBusConnection::UnregisterTree);
        connection_.unregisterService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
        QDBusConnection::disconnectFromBus(QStringLiteral("veltrano-test-prompter"));
    }

    // The object is registered before the bus name, so a caller that sees the name finds a handler
    // behind it. SubPath on "/" routes calls for every path below it to handleMessage().
    bool start() {
        return connection_.isConnected() &&
               connection_.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) &&
               connection_.registerService(QStringLiteral("org.gnome.keyring.SystemPrompter"));
    }
    int asked() const { return asked_.loadRelaxed(); }

    QString introspect(const QString&) const override { return {}; }
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        // The prompter's first call begins a prompt: one per unlock.
        if (message.member() == QLatin1String("BeginPrompting")) asked_.fetchAndAddRelaxed(1);
        // A refused call is answered here and not kept, so cancelHeld() finds only calls that are
        // still unanswered. Returning true tells Qt that the message was dealt with; otherwise Qt
        // would send an error reply of its own.
        if (refusing_) {
            refuse(message);
            return true;
        }
        message.setDelayedReply(true);  // no reply comes, unless the user cancels later
        // The message itself is kept because a late error reply has to be built from the call it
        // answers. The lock guards the list against cancelHeld() running on another thread.
        const QMutexLocker lock(&mutex_);
        held_.append(message);
        return true;
    }
    // The user cancels the windows left open so far: their calls are refused
    // now, which the keyring takes as a cancelled prompt.
    void cancelHeld() {
        QList<QDBusMessage> held;
        {
            // The list is emptied under the lock and answered after it, so no message is sent
            // while the mutex is held and a second cancel does not answer the same call twice.
            const QMutexLocker lock(&mutex_);
            held = std::exchange(held_, {});
        }
        for (const QDBusMessage& message : held) refuse(message);
    }

private:
    void refuse(const QDBusMessage& message) {
        connection_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"),
                                                  QStringLiteral("no display")));
    }

    QDBusConnection connection_;
    bool refusing_ = false;
    // Counts refused prompts as well as held ones.
    QAtomicInt asked_{0};
    QMutex mutex_;
    QList<QDBusMessage> held_;
};

namespace {

// Applies to each single wait, so a start made of several steps can take longer in total.
constexpr int kStartLimitMs = 10'000;

// True while the pid names a live process (a zombie counts as gone: a
// daemonized keyring is reaped by whoever adopted it, not by us).
bool isAlive(qint64 pid) {
    // Signal 0 delivers nothing and only checks that the process can be signalled.
    if (::kill(static_cast<pid_t>(pid), 0) != 0) return false;
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) return false;
    const QByteArray line = stat.readAll();
    // The state letter follows the command name, which stands in parentheses and may itself
    // contain spaces or ")", hence the search from the end. In "42 (a) b) Z 1" the last ")" is at
    // index 8 and the state at index 10 is 'Z', so the process counts as gone. A line too short to
    // hold a state counts as alive.
    const qsizetype close = line.lastIndexOf(')');
    return close < 0 || close + 2 >= line.size() || line.at(close + 2) != 'Z';
}

// The keyring is no child of ours, so it cannot be waited for; its pid is polled every 20 ms
// instead, and after 5 seconds SIGKILL follows.
void terminateAndWait(qint64 pid) {
    ::kill(static_cast<pid_t>(pid), SIGTERM);
    QElapsedTimer waited;
    waited.start();
    while (isAlive(pid) && waited.elapsed() < 5'000) QThread::msleep(20);
    if (isAlive(pid)) ::kill(static_cast<pid_t>(pid), SIGKILL);
}

// One method call with dbus-send on the bus at `busAddress`: the printed
// reply, or nothing when the call failed.
std::optional<QByteArray> dbusSend(const QString& busAddress, const QString& destination, const QString& path,
                                   const QString& method, const QString& argument) {
    QProcess call;
    call.setProgram(QStandardPaths::findExecutable(QStringLiteral("dbus-send")));
    call.setArguments({QStringLiteral("--bus=") + busAddress, QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=") + destination, path, method, argument});
    call.setStandardErrorFile(QProcess::nullDevice());
    call.start();
    // dbus-send exits with a non-zero code when the call is answered with an error, so an error
    // reply and a timeout both come back as nothing.
    if (!call.waitForFinished(kStartLimitMs) || call.exitCode() != 0) return std::nullopt;
    return call.readAllStandardOutput();
}

}  // namespace

SecretServiceSession::SecretServiceSession(Keyring keyring) {
    running_ = start(keyring);
    // The bus or the keyring may already be up when a later step fails. stop() leaves failure_
    // alone, so the reason can still be read.
    if (!running_) stop();
}

SecretServiceSession::~SecretServiceSession() {
    stop();
}

QString SecretServiceSession::deadBusAddress(const QTemporaryDir& dir) {
    return QStringLiteral("unix:path=%1/no-bus").arg(dir.path());
}

bool SecretServiceSession::start(Keyring withKeyring) {
    const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
    // Inside this method the name dbusSend means the program's path and hides the helper function
    // above.
    const QString dbusSend = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
    if (keyring.isEmpty() || dbusSend.isEmpty()) {
        failure_ = QStringLiteral("dbus-send or gnome-keyring-daemon is not installed");
        return false;
    }
    if (!dir_.isValid()) {
        failure_ = QStringLiteral("no temporary folder");
        return false;
    }
    const QString root = dir_.path();
    for (const char* sub : {"home", "run", "data", "config", "cache"}) QDir(root).mkpath(QString::fromLatin1(sub));
    // The XDG base directory specification requires the runtime folder to be accessible to its
    // owner alone.
    QFile::setPermissions(root + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // A session bus without service directories: nothing is started by
    // activation, so the only keyring is the one started below.
    bus_ = std::make_unique<PrivateSessionBus>(root);
    if (!bus_->isRunning()) {
        failure_ = bus_->failure();
        return false;
    }
    busAddress_ = bus_->address();

    // With no keyring, keyringPid_ stays 0, so holdUp() answers false and stop() has only the bus
    // to end.
    if (withKeyring == Keyring::none) {
        if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) {
            previousAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toUtf8());
        return true;
    }

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), root + QStringLiteral("/home"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), root + QStringLiteral("/run"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), root + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), root + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), root + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    // Without a display the keyring cannot open a window on the desktop of whoever runs the tests.
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));

    // The daemon reads the login keyring's password from standard input; an
    // empty line is the empty password (with no input at all it creates no
    // login keyring and every store fails).
    QProcess daemon;
    daemon.setProcessEnvironment(environment);
    daemon.setProgram(keyring);
    daemon.setArguments(
        {QStringLiteral("--daemonize"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    daemon.setStandardOutputFile(QProcess::nullDevice());
    daemon.setStandardErrorFile(QProcess::nullDevice());
    daemon.start();
    if (!daemon.waitForStarted(kStartLimitMs)) {
        failure_ = QStringLiteral("gnome-keyring-daemon did not start: ") + daemon.errorString();
        return false;
    }
    daemon.write("\n");
    daemon.closeWriteChannel();
    // With --daemonize the launched process exits once the real daemon runs in the background, so
    // exit code 0 means success here. The pid of this QProcess is therefore not the keyring's.
    if (!daemon.waitForFinished(kStartLimitMs) || daemon.exitCode() != 0) {
        failure_ = QStringLiteral("gnome-keyring-daemon --daemonize failed");
        if (daemon.state() != QProcess::NotRunning) {
            daemon.kill();
            daemon.waitForFinished(1'000);
        }
        return false;
    }

    QElapsedTimer waited;
    waited.start();
    // The limit is checked between attempts, and one attempt may itself wait up to 10 seconds, so
    // the loop can run to about 20.
    while (waited.elapsed() < kStartLimitMs) {
        if (auto pid = secretsOwnerPid()) {
            keyringPid_ = *pid;
            break;
        }
        QThread::msleep(50);
    }
    if (keyringPid_ == 0) {
        failure_ = QStringLiteral("nobody took the bus name org.freedesktop.secrets");
        return false;
    }

    // The environment changes only as the last step of a successful start, so a failed start
    // leaves it untouched. stop() relies on this and restores it only when running_ is true.
    if (qEnvironmentVariableIsSet("DBUS_SESSION_BUS_ADDRESS")) previousAddress_ = qgetenv("DBUS_SESSION_BUS_ADDRESS");
    qputenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.toUtf8());
    return true;
}

// Asks the bus daemon, not the keyring, who owns the name. While nobody does, the call fails and
// the result is nothing, which start() takes as a reason to try again.
std::optional<qint64> SecretServiceSession::secretsOwnerPid() const {
    const std::optional<QByteArray> reply =
        dbusSend(busAddress_, QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.GetConnectionUnixProcessID"),
                 QStringLiteral("string:org.freedesktop.secrets"));
    if (!reply) return std::nullopt;
    // "method return ... \n   uint32 12345"
    const QList<QByteArray> words = reply->simplified().split(' ');
    // The number is the word after "uint32": a reply ending in "uint32 12345" gives 12345.
    for (qsizetype i = 0; i + 1 < words.size(); ++i) {
        if (words[i] == "uint32") {
            bool ok = false;
            const qint64 pid = words[i + 1].toLongLong(&ok);
            if (ok && pid > 0) return pid;
        }
    }
    return std::nullopt;
}

std::optional<int> SecretServiceSession::itemCount(const QString& service, const QString& account) const {
    const QString secretTool = QStandardPaths::findExecutable(QStringLiteral("secret-tool"));
    if (secretTool.isEmpty() || !running_) return std::nullopt;
    QProcess search;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The bus is named explicitly, so the search reaches this session's keyring whatever the
    // variable holds by now.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress_);
    search.setProcessEnvironment(environment);
    search.setProgram(secretTool);
    search.setArguments({QStringLiteral("search"), QStringLiteral("--all"), QStringLiteral("server"), service,
                         QStringLiteral("user"), account});
    search.start();
    if (!search.waitForFinished(kStartLimitMs)) return std::nullopt;
    // Each item starts with a line "[/path]"; secret-tool prints the rest
    // (secret included) too, which is read and dropped here.
    int count = 0;
    for (const QByteArray& line : search.readAllStandardOutput().split('\n')) {
        if (line.startsWith("[/")) ++count;
    }
    return count;
}

// Matches on the "server" attribute alone, so items of all accounts count: two unlocked and one
// locked give 3. `service` must not contain a comma, since dbus-send splits dictionary entries
// there.
std::optional<int> SecretServiceSession::itemsHeld(const QString& service) const {
    if (!running_) return std::nullopt;
    const std::optional<QByteArray> reply =
        dbusSend(busAddress_, QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                 QStringLiteral("org.freedesktop.Secret.Service.SearchItems"),
                 QStringLiteral("dict:string:string:server,") + service);
    if (!reply) return std::nullopt;
    // Two arrays (unlocked, locked), one "object path" line per item.
    return static_cast<int>(reply->count("object path \"/org/freedesktop/secrets/collection/"));
}

std::optional<int> SecretServiceSession::promptsHeld() const {
    if (!running_) return std::nullopt;
    // Introspect takes no argument while dbusSend() always passes one, so the call is put together
    // here.
    QProcess call;
    call.setProgram(QStandardPaths::findExecutable(QStringLiteral("dbus-send")));
    call.setArguments({QStringLiteral("--bus=") + busAddress_, QStringLiteral("--print-reply"),
                       QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets/prompt"),
                       QStringLiteral("org.freedesktop.DBus.Introspectable.Introspect")});
    call.setStandardErrorFile(QProcess::nullDevice());
    call.start();
    if (!call.waitForFinished(kStartLimitMs) || call.exitCode() != 0) return std::nullopt;
    // One child node per prompt.
    return static_cast<int>(call.readAllStandardOutput().count("<node name="));
}

// The prompter exists only from the first lock() on; before that the count is 0.
int SecretServiceSession::promptsAsked() const {
    return prompter_ ? prompter_->asked() : 0;
}

void SecretServiceSession::cancelOpenWindows() {
    if (prompter_) prompter_->cancelHeld();
}

bool SecretServiceSession::lock(UnlockWindow window) {
    if (!running_) return false;
    // The prompter is on the bus before the keyring is locked, so it is there for the first
    // unlock. Later calls keep it, with its count and held calls, and change only how it answers
    // from then on.
    if (!prompter_) {
        prompter_ = std::make_unique<SilentPrompter>(busAddress_);
        if (!prompter_->start()) return false;
    }
    prompter_->setRefusing(window == UnlockWindow::cancelled);
    const std::optional<QByteArray> reply =
        dbusSend(busAddress_, QStringLiteral("org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                 QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                 QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login"));
    // The reply lists what was locked.
    return reply && reply->contains("/org/freedesktop/secrets/collection/login");
}

bool SecretServiceSession::holdUp(bool held) {
    // The check for 0 matters because kill() with pid 0 signals the caller's whole process group.
    // While the keyring is stopped, a dbusSend() call to it gives up after 10 seconds and returns
    // nothing.
    if (keyringPid_ == 0 || ::kill(static_cast<pid_t>(keyringPid_), held ? SIGSTOP : SIGCONT) != 0) return false;
    heldUp_ = held;
    return true;
}

void SecretServiceSession::stop() {
    // The prompter and the keyring are clients of the bus, so they go before it. Each step checks
    // or resets its own state, which makes a second call, from the destructor after a failed
    // start, harmless.
    prompter_.reset();
    // A stopped process takes no SIGTERM.
    if (heldUp_) holdUp(false);
    if (keyringPid_ != 0) {
        terminateAndWait(keyringPid_);
        keyringPid_ = 0;
    }
    bus_.reset();
    if (running_) {
        // A variable that was not set before is removed again, not left behind empty.
        if (previousAddress_) {
            qputenv("DBUS_SESSION_BUS_ADDRESS", *previousAddress_);
        } else {
            qunsetenv("DBUS_SESSION_BUS_ADDRESS");
        }
        running_ = false;
    }
}

}  // namespace ptt::test
