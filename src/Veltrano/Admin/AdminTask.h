#pragma once

// Starts a platform request for a model and hands its outcome back on the
// main thread, only while the model still exists: `ok` with the result, or
// `fail` with the error's description (the text the screens show after
// their prefix). The request itself runs to its end either way.

#include <QCoroTask>
#include <QPointer>
#include <QString>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

#include "PTTInfra/Services/PttApiError.h"

namespace ptt::adminui {

namespace detail {

template <typename Owner, typename T, typename Ok, typename Fail>
QCoro::Task<void> guarded(QPointer<Owner> owner, QCoro::Task<T> request, Ok ok, Fail fail) {
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;
    std::optional<Value> value;
    std::optional<QString> error;
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(request);
            value.emplace(true);
        } else {
            value.emplace(co_await std::move(request));
        }
    } catch (const std::exception& e) {
        error = describeError(e);
    } catch (...) {
        error = QStringLiteral("未知错误");
    }
    if (!owner) co_return;
    if (error) {
        fail(*error);
    } else if constexpr (std::is_void_v<T>) {
        ok();
    } else {
        ok(std::move(*value));
    }
}

}  // namespace detail

template <typename Owner, typename T, typename Ok, typename Fail>
void startRequest(Owner* owner, QCoro::Task<T> request, Ok ok, Fail fail) {
    QCoro::Task<void> running =
        detail::guarded(QPointer<Owner>(owner), std::move(request), std::move(ok), std::move(fail));
    (void)running;
}

}  // namespace ptt::adminui
