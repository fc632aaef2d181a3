#pragma once

// Bringing calls from any thread onto the main thread, safely against the
// receiver's destruction: a MainThreadPoster is owned by a main-thread
// QObject; callbacks given to services hold it by shared_ptr and post through
// it. Once the owner closes it (first thing in its destructor) nothing more is
// posted, and calls already posted are dropped by Qt with the receiver.

#include <QMetaObject>
#include <QObject>

#include <functional>
#include <memory>
#include <mutex>

namespace ptt {

class MainThreadPoster {
public:
    explicit MainThreadPoster(QObject* receiver) : receiver_(receiver) {}

    // Queues `fn` to run on the receiver's thread; nothing once closed.
    template <class F>
    void post(F&& fn) {
        std::lock_guard lock(mutex_);
        if (receiver_ == nullptr) return;
        QMetaObject::invokeMethod(receiver_, std::forward<F>(fn), Qt::QueuedConnection);
    }

    // Called by the receiver before it goes; waits for a post in progress.
    void close() {
        std::lock_guard lock(mutex_);
        receiver_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject* receiver_;
};

}  // namespace ptt
