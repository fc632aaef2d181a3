#pragma once

// Runs a QCoro task to its end inside a test. QCoro::waitFor() never returns
// when the awaited task throws; this helper catches the exception instead and
// gives up after a time limit (so a hung exchange fails the test rather than
// hanging it).

#include <QCoroTask>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <variant>

namespace ptt::test {

template <typename T>
struct TaskOutcome {
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    bool finished = false;
    std::optional<Value> value;
    std::exception_ptr error;

    bool succeeded() const { return finished && value.has_value(); }

    // The error as E, or null when it is not one (or there is none).
    template <typename E>
    std::optional<E> errorAs() const {
        if (!error) return std::nullopt;
        try {
            std::rethrow_exception(error);
        } catch (const E& e) {
            return e;
        } catch (...) {
        }
        return std::nullopt;
    }
};

namespace detail {

template <typename T>
struct TaskRun {
    TaskOutcome<T> outcome;
    QPointer<QEventLoop> loop;
};

template <typename T>
QCoro::Task<void> drive(QCoro::Task<T> task, std::shared_ptr<TaskRun<T>> run) {
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(task);
            run->outcome.value.emplace();
        } else {
            run->outcome.value.emplace(co_await std::move(task));
        }
    } catch (...) {
        run->outcome.error = std::current_exception();
    }
    run->outcome.finished = true;
    if (run->loop) run->loop->quit();
}

}  // namespace detail

template <typename T>
TaskOutcome<T> runTask(QCoro::Task<T> task, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    auto run = std::make_shared<detail::TaskRun<T>>();
    auto driver = detail::drive<T>(std::move(task), run);
    if (!run->outcome.finished) {
        QEventLoop loop;
        run->loop = &loop;
        QTimer::singleShot(limit, &loop, &QEventLoop::quit);
        loop.exec();
    }
    return run->outcome;
}

}  // namespace ptt::test
