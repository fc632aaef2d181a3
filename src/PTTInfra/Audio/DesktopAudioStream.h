#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "PTTInfra/Audio/AudioDevice.h"

namespace ptt {

// What the desktop's streams (sound server, PortAudio) have in common: the
// setup steps only record their settings until the stream is initialised,
// and a sound card has no voice processing, so the stream keeps the bypass
// and gain-control settings and asks the engine to process the microphone
// in software.
class DesktopAudioStream : public AudioStream {
public:
    AudioStatus enableIO(AudioBus bus, bool enabled) override {
        if (initialized()) return audio_status::invalidState;
        enabled_[static_cast<size_t>(bus)] = enabled;
        return audio_status::ok;
    }

    AudioStatus setStreamFormat(AudioBus, const AudioStreamFormat& format) override {
        if (initialized()) return audio_status::invalidState;
        return format == AudioStreamFormat::engineFormat() ? audio_status::ok : audio_status::formatNotSupported;
    }

    AudioStatus setInputCallback(AudioInputCallback callback) override {
        if (running_.load(std::memory_order_relaxed)) return audio_status::invalidState;
        inputCallback_ = callback;
        return audio_status::ok;
    }

    AudioStatus setRenderCallback(AudioRenderCallback callback) override {
        if (running_.load(std::memory_order_relaxed)) return audio_status::invalidState;
        renderCallback_ = callback;
        return audio_status::ok;
    }

    bool isRunning() const noexcept override { return running_.load(std::memory_order_acquire); }

    AudioStatus setVoiceProcessingBypassed(bool bypassed) override {
        bypass_.store(bypassed);
        return audio_status::ok;
    }
    AudioStatus setAutomaticGainControlEnabled(bool enabled) override {
        agc_.store(enabled);
        return audio_status::ok;
    }
    bool isVoiceProcessingBypassed() const noexcept override { return bypass_.load(); }
    bool isAutomaticGainControlEnabled() const noexcept override { return agc_.load(); }
    bool needsSoftwareVoiceProcessing() const noexcept override { return true; }

protected:
    virtual bool initialized() const noexcept = 0;
    bool inputEnabled() const noexcept { return enabled_[static_cast<size_t>(AudioBus::input)]; }
    bool outputEnabled() const noexcept { return enabled_[static_cast<size_t>(AudioBus::output)]; }

    bool enabled_[2] = {true, true};
    AudioInputCallback inputCallback_;
    AudioRenderCallback renderCallback_;
    std::atomic<bool> running_{false};

private:
    std::atomic<bool> bypass_{false};
    std::atomic<bool> agc_{false};
};

// The text of the device layer's own statuses; nothing for any other.
inline std::optional<std::string> describeDeviceLayerStatus(AudioStatus status) {
    switch (status) {
    case audio_status::ok: return "no error";
    case audio_status::invalidState: return "call out of order";
    case audio_status::formatNotSupported: return "stream format not supported";
    case audio_status::invalidParameter: return "invalid parameter";
    case audio_status::deviceBusy: return "device busy";
    case audio_status::noDevice: return "no such device";
    default: return std::nullopt;
    }
}

}  // namespace ptt
