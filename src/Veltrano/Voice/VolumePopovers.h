#pragma once

// The speaker and microphone volume popovers of a voice screen and the
// volume polling they keep going: opening the speaker's starts the polling
// (only it shows the system volume), closing the last open one stops it; the
// microphone's alone starts nothing. A toggle opens one and closes the other.

#include <functional>

namespace ptt::voice {

class VolumePopovers {
public:
    enum class Popover { speaker, mic };
    struct Hooks {
        std::function<void()> startPolling;
        std::function<void()> stopPolling;
        // After a popover opened or closed.
        std::function<void(Popover)> changed;
    };

    explicit VolumePopovers(Hooks hooks) : hooks_(std::move(hooks)) {}

    bool speaker() const { return speaker_; }
    bool mic() const { return mic_; }
    void setSpeaker(bool shown);
    void setMic(bool shown);
    void toggleSpeaker();
    void toggleMic();
    void dismiss();
    // The screen goes with a popover open: the polling stops with it.
    void screenGone();

private:
    void call(const std::function<void()>& f) const {
        if (f) f();
    }

    Hooks hooks_;
    bool speaker_ = false;
    bool mic_ = false;
};

}  // namespace ptt::voice
