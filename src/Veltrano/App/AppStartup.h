#pragma once

// The app's start-up order, as steps the entry point fills in: the Live
// Activity clean-up is queued first, then the view model is built (its
// constructor loads the settings and services and queues the stores), then
// the window is shown, and once it is on screen crash monitoring, the
// termination hook and the update check run, in that order. There is no
// automatic login. Each step that runs is named in `trace`.

#include <functional>
#include <string>
#include <vector>

namespace ptt {

struct AppStartupSteps {
    std::function<void()> queueActivityCleanup;
    std::function<void()> createViewModel;
    std::function<void()> showRootView;
    std::function<void()> startCrashMonitoring;
    std::function<void()> installTerminationHook;
    std::function<void()> checkForUpdate;
};

class AppStartup {
public:
    explicit AppStartup(AppStartupSteps steps) : steps_(std::move(steps)) {}

    // Everything up to the window being shown.
    void launch();
    // The root content came on screen; runs its steps once.
    void rootContentShown();

    // Records an event of the start-up that is no step of its own.
    void note(const char* name) { trace_.emplace_back(name); }

    const std::vector<std::string>& trace() const { return trace_; }

private:
    void run(const char* name, const std::function<void()>& step);

    AppStartupSteps steps_;
    std::vector<std::string> trace_;
    bool shown_ = false;
};

}  // namespace ptt
