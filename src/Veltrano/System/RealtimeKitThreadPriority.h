#pragma once

#include <QDBusConnection>
#include <QString>

#include <memory>
#include <mutex>
#include <optional>

#include "PTTInfra/Runtime/ThreadPriority.h"

namespace ptt {

// Raises the audio threads the way desktop audio programs do: through the
// system's RealtimeKit service (org.freedesktop.RealtimeKit1 on the system
// bus). An audio I/O thread asks for real-time scheduling
// (MakeThreadRealtime) at a priority below a sound server's usual one, with
// the process's RLIMIT_RTTIME lowered first to what the service allows (it
// refuses a process without that bound: a real-time thread that never
// blocks is then stopped instead of freezing the desktop); failing that,
// and for the audio work threads, a raised nice level
// (MakeThreadHighPriority). Where the service is not there or refuses, the
// fallback (the kernel's own calls, where the process may) is asked. The service's
// limits are read once; a bus without the service is not asked again.
//
// Any thread may call raise(): it makes blocking bus calls of at most
// `timeoutMs` each, never on a Qt event loop.
class RealtimeKitThreadPriority final : public ThreadPriority {
public:
    static constexpr const char* serviceName = "org.freedesktop.RealtimeKit1";
    static constexpr const char* objectPath = "/org/freedesktop/RealtimeKit1";
    // Asked of the service for audio I/O threads, at most its maximum.
    static constexpr int ioRealtimePriority = 4;

    RealtimeKitThreadPriority(QDBusConnection bus, std::shared_ptr<ThreadPriority> fallback, int timeoutMs = 1000);

    ThreadPriorityOutcome raise(pid_t tid, ThreadRole role) override;

    // The system bus, and the kernel's own scheduling where the process may
    // (DirectThreadPriority) as the fallback: the app's way.
    static std::shared_ptr<ThreadPriority> forSystem();

private:
    struct Limits {
        int maxRealtimePriority = 0;
        int minNiceLevel = 0;
        qint64 rtTimeUSecMax = 0;
    };

    // The service's limits, read at the first call; nothing (and `why_` set)
    // where the service does not answer.
    std::optional<Limits> limitsLocked();
    bool boundRealtimeTimeLocked(const Limits& limits, QString& why);
    // The call's error text, or empty on success.
    QString call(const char* method, pid_t tid, const QVariant& level);
    ThreadPriorityOutcome fallBack(pid_t tid, ThreadRole role, const QString& why);

    QDBusConnection bus_;
    const std::shared_ptr<ThreadPriority> fallback_;
    const int timeoutMs_;
    std::mutex mutex_;
    bool asked_ = false;
    std::optional<Limits> limits_;
    QString why_;
};

}  // namespace ptt
