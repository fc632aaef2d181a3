#pragma once

// Running a blocking call on a worker queue and awaiting it from a coroutine
// on the main thread: the GUI thread goes on while the call blocks, and the
// coroutine resumes there with the result or the call's exception.
//
// startOnQueue() is a plain function on purpose: the call and its captures
// are moved into the queue's task outside any coroutine frame.

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <exception>
#include <memory>
#include <type_traits>
#include <utility>

#include "PTTInfra/Runtime/DispatchQueue.h"

namespace ptt {

template <class F>
QFuture<std::invoke_result_t<F&>> startOnQueue(const QueuePtr& queue, F fn) {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    queue->async([promise, call = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                call();
            } else {
                promise->addResult(call());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    return future;
}

// Resumes on the awaiting thread; rethrows the call's exception.
inline QCoro::Task<void> awaitFuture(QFuture<void> future) {
    co_await future;
}

template <class F>
QCoro::Task<void> runOnQueue(const QueuePtr& queue, F fn) {
    return awaitFuture(startOnQueue(queue, std::move(fn)));
}

}  // namespace ptt
