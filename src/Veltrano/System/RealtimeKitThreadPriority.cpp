/*
 * Works down a ladder for each thread: real-time scheduling for an audio I/O thread, then a raised
 * nice level, then the fallback object. raise() holds the mutex from start to end, so the limits
 * cached by limitsLocked() are touched by one thread at a time, and concurrent callers wait out
 * each other's bus calls. Every refusal is kept as text and carried down the ladder, so the
 * outcome's detail tells why the better steps failed.
 */
#include "Veltrano/System/RealtimeKitThreadPriority.h"

#include <sys/resource.h>

#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace ptt {

namespace {

const QString kInterface = QString::fromLatin1(RealtimeKitThreadPriority::serviceName);
const QString kPath = QString::fromLatin1(RealtimeKitThreadPriority::objectPath);

}  // namespace

RealtimeKitThreadPriority::RealtimeKitThreadPriority(QDBusConnection bus, std::shared_ptr<ThreadPriority> fallback,
                                                     int timeoutMs)
    : bus_(std::move(bus)), fallback_(std::move(fallback)), timeoutMs_(timeoutMs) {}

std::shared_ptr<ThreadPriority> RealtimeKitThreadPriority::forSystem() {
    return std::make_shared<RealtimeKitThreadPriority>(QDBusConnection::systemBus(),
                                                       std::make_shared<DirectThreadPriority>());
}

std::optional<RealtimeKitThreadPriority::Limits> RealtimeKitThreadPriority::limitsLocked() {
    // The first result is final, failure included: asked_ is set before anything can fail, so
    // later calls return the cached limits, or nothing with why_ still holding the first reason.
    if (asked_) return limits_;
    asked_ = true;
    if (!bus_.isConnected()) {
        why_ = QStringLiteral("no system bus");
        return std::nullopt;
    }
    auto property = [&](const char* name, QVariant& out) {
        QDBusMessage get = QDBusMessage::createMethodCall(kInterface, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                          QStringLiteral("Get"));
        get << kInterface << QString::fromLatin1(name);
        const QDBusMessage reply = bus_.call(get, QDBus::Block, timeoutMs_);
        // A timeout also lands here, since a blocking call hands it back as an error message.
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            why_ = reply.errorMessage().isEmpty() ? QStringLiteral("no answer") : reply.errorMessage();
            return false;
        }
        // Properties.Get wraps its value in a D-Bus variant, so the argument is unwrapped to
        // QDBusVariant first and then to the QVariant inside.
        out = reply.arguments().constFirst().value<QDBusVariant>().variant();
        return out.isValid();
    };
    QVariant maxPriority, minNice, rtTime;
    // The first property that fails ends the chain, so why_ holds its error and no further
    // blocking calls are spent.
    if (!property("MaxRealtimePriority", maxPriority) || !property("MinNiceLevel", minNice) ||
        !property("RTTimeUSecMax", rtTime)) {
        if (why_.isEmpty()) why_ = QStringLiteral("unreadable limits");
        return std::nullopt;
    }
    limits_ = Limits{maxPriority.toInt(), minNice.toInt(), rtTime.toLongLong()};
    return limits_;
}

// The service grants real time only to a process whose threads are bound
// in the CPU time they may take without blocking.
bool RealtimeKitThreadPriority::boundRealtimeTimeLocked(const Limits& limits, QString& why) {
    if (limits.rtTimeUSecMax <= 0) {
        why = QStringLiteral("no real-time budget");
        return false;
    }
    const std::string failed = boundRealtimeCpuTime(limits.rtTimeUSecMax);
    if (failed.empty()) return true;
    why = QString::fromStdString(failed);
    return false;
}

QString RealtimeKitThreadPriority::call(const char* method, pid_t tid, const QVariant& level) {
    QDBusMessage message = QDBusMessage::createMethodCall(kInterface, kPath, kInterface, QString::fromLatin1(method));
    // D-Bus matches a method by its argument types: the thread id must go as a 64-bit unsigned
    // value, and the caller must wrap the level in the right width, quint32 for real time and
    // qint32 for nice.
    message << QVariant::fromValue(static_cast<quint64>(tid)) << level;
    const QDBusMessage reply = bus_.call(message, QDBus::Block, timeoutMs_);
    if (reply.type() == QDBusMessage::ReplyMessage) return {};
    return reply.errorMessage().isEmpty() ? QStringLiteral("no answer") : reply.errorMessage();
}

ThreadPriorityOutcome RealtimeKitThreadPriority::fallBack(pid_t tid, ThreadRole role, const QString& why) {
    const std::string mine = "RealtimeKit: " + why.toStdString();
    if (!fallback_) return {ThreadPriorityGrant::normal, mine};
    // The grant is the fallback's own; only the detail gains the reason for getting here.
    ThreadPriorityOutcome outcome = fallback_->raise(tid, role);
    outcome.detail = mine + "; " + outcome.detail;
    return outcome;
}

ThreadPriorityOutcome RealtimeKitThreadPriority::raise(pid_t tid, ThreadRole role) {
    std::lock_guard lock(mutex_);
    const std::optional<Limits> limits = limitsLocked();
    if (!limits) return fallBack(tid, role, why_);

    // Stays empty for a work thread, which does not ask for real time; text in it further down
    // means an attempt was refused.
    QString realtimeRefused;
    if (role == ThreadRole::audioIo) {
        if (limits->maxRealtimePriority <= 0) {
            realtimeRefused = QStringLiteral("no real-time priority allowed");
        } else if (boundRealtimeTimeLocked(*limits, realtimeRefused)) {
            // With a service maximum of 20 this asks for 4; with a maximum of 2 it asks for 2.
            const int priority = std::min(ioRealtimePriority, limits->maxRealtimePriority);
            realtimeRefused =
                call("MakeThreadRealtime", tid, QVariant::fromValue(static_cast<quint32>(priority)));
            if (realtimeRefused.isEmpty())
                return {ThreadPriorityGrant::realtime,
                        "RealtimeKit, real-time priority " + std::to_string(priority)};
        }
    }

    // A lower nice value is a stronger priority, so the larger number is the one within the limit:
    // wanting -15 where the service allows down to -10 asks for -10.
    const int nice =
        std::max(role == ThreadRole::audioIo ? NiceThreadPriority::ioNice : NiceThreadPriority::workNice,
                 limits->minNiceLevel);
    const QString niceRefused = call("MakeThreadHighPriority", tid, QVariant::fromValue(static_cast<qint32>(nice)));
    if (niceRefused.isEmpty()) {
        std::string detail = "RealtimeKit, nice " + std::to_string(nice);
        if (!realtimeRefused.isEmpty()) detail += "; real time refused: " + realtimeRefused.toStdString();
        return {ThreadPriorityGrant::raisedNice, detail};
    }
    return fallBack(tid, role,
                    realtimeRefused.isEmpty() ? niceRefused : realtimeRefused + QStringLiteral("; ") + niceRefused);
}

}  // namespace ptt
