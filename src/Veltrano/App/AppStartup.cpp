/*
 * Runs the injected start-up steps in a fixed order, adding each name to the trace before its step
 * is called, so an empty step is recorded too.
 */
#include "Veltrano/App/AppStartup.h"

namespace ptt {

void AppStartup::run(const char* name, const std::function<void()>& step) {
    trace_.emplace_back(name);
    if (step) step();
}

void AppStartup::launch() {
    run("queueActivityCleanup", steps_.queueActivityCleanup);
    run("createViewModel", steps_.createViewModel);
    run("showRootView", steps_.showRootView);
}

void AppStartup::rootContentShown() {
    if (shown_) return;
    // Set first, so a call from inside a step returns at once.
    shown_ = true;
    run("startCrashMonitoring", steps_.startCrashMonitoring);
    run("installTerminationHook", steps_.installTerminationHook);
    run("checkForUpdate", steps_.checkForUpdate);
}

}  // namespace ptt
