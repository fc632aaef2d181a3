/*
 * Runs an asynchronous callback again and again: schedule() arms a timer, the timer calls
 * runOnce(), and runOnce() calls schedule() once the callback has ended. These work on one shared
 * State rather than on the task object, so a refresh still suspended when that object is destroyed
 * has valid data to come back to. The flags in the State are plain and unlocked, so calls and
 * timers belong on one thread.
 */
#include "Veltrano/Voice/RadioRefreshTask.h"

#include <QPointer>

#include <exception>
#include <string>

#include "PTTInfra/Runtime/Log.h"

namespace ptt::voice {

namespace {
const Logger& log() {
    static const Logger& logger = *new Logger{"com.morvane.veltrano", "RadioVoice"};
    return logger;
}
}  // namespace

struct RadioRefreshTask::State {
    std::shared_ptr<AppClock> clock;
    QPointer<QObject> context;
    Refresh refresh;
    std::shared_ptr<AppTimer> timer;
    bool started = false;
    bool cancelled = false;
    bool refreshing = false;
    int count = 0;
};

RadioRefreshTask::RadioRefreshTask(std::shared_ptr<AppClock> clock, QObject* context, Refresh refresh)
    : state_(std::make_shared<State>()) {
    state_->clock = std::move(clock);
    state_->context = context;
    state_->refresh = std::move(refresh);
}

RadioRefreshTask::~RadioRefreshTask() { cancel(); }

void RadioRefreshTask::start() {
    if (state_->started || state_->cancelled) return;
    state_->started = true;
    schedule(state_, firstDelay);
}

void RadioRefreshTask::cancel() {
    // Set first and never cleared, so start() cannot revive the task; a suspended runOnce() meets
    // the flag in schedule() and arms no timer.
    state_->cancelled = true;
    if (state_->timer) state_->timer->cancel();
    state_->timer.reset();
}

bool RadioRefreshTask::isStarted() const { return state_->started && !state_->cancelled; }
bool RadioRefreshTask::isRefreshing() const { return state_->refreshing; }
int RadioRefreshTask::refreshCount() const { return state_->count; }

void RadioRefreshTask::schedule(const std::shared_ptr<State>& state, std::chrono::milliseconds delay) {
    if (state->cancelled || !state->clock || !state->context) return;
    // The timer holds the state weakly: a cancelled chain frees itself.
    std::weak_ptr<State> weak = state;
    state->timer = state->clock->singleShot(delay, state->context, [weak] {
        auto s = weak.lock();
        if (!s || s->cancelled || s->refreshing) return;
        // Dropping the returned task does not stop the coroutine; its own shared_ptr parameter
        // keeps the State alive until it ends.
        auto detached = runOnce(s);
    });
}

QCoro::Task<void> RadioRefreshTask::runOnce(std::shared_ptr<State> state) {
    state->refreshing = true;
    // Counted before the await, so a refresh that fails counts too.
    ++state->count;
    try {
        co_await state->refresh();
    } catch (const std::exception& e) {
        // The view model keeps refresh failures to itself; anything else is
        // logged and the chain goes on.
        log().error(std::string("group refresh failed: ") + e.what());
    } catch (...) {
        log().error("group refresh failed");
    }
    state->refreshing = false;
    schedule(state, pause);
}

}  // namespace ptt::voice
