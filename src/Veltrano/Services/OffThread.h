#pragma once

// Running a blocking call on a worker queue and awaiting it from a coroutine
// on the main thread: the GUI thread goes on while the call blocks, and the
// coroutine resumes there with the result or the call's exception.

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
auto runOnQueue(const QueuePtr& queue, F fn) -> QCoro::Task<std::invoke_result_t<F&>> {
    using R = std::invoke_result_t<F&>;
    auto promise = std::make_shared<QPromise<R>>();
    QFuture<R> future = promise->future();
    promise->start();
    queue->async([promise, fn = std::move(fn)]() mutable {
        try {
            if constexpr (std::is_void_v<R>) {
                fn();
            } else {
                promise->addResult(fn());
            }
        } catch (...) {
            promise->setException(std::current_exception());
        }
        promise->finish();
    });
    if constexpr (std::is_void_v<R>) {
        co_await future;
    } else {
        co_return co_await future;
    }
}

}  // namespace ptt
