/*
 * Follows the loudness of the server's default sink on libpulse's thread and hands changes to the
 * thread that owns the backend. A ready context subscribes to events, asks the server for its
 * default sink, then asks that sink for its volume; later events re-enter this chain at one of the
 * two questions. Both threads share the state in Pulse under the main loop's lock, while volume_
 * is set in connect() and afterwards changed only by apply(), which arrives as a queued call.
 * connect() blocks until the first pass through the chain ends, fails or runs out of time.
 */
#include "Veltrano/System/PulseAudioVolumeBackend.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/rtclock.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/sample.h>
#include <pulse/timeval.h>
#include <pulse/volume.h>

#include <QMetaObject>
#include <QPointer>
#include <QString>

#include <algorithm>
#include <cmath>
#include <string>

#include "Veltrano/System/PulseAudioLoop.h"

namespace ptt {

// The libpulse side. Every field is guarded by the main loop's lock: the
// callbacks run on libpulse's thread with it held, the owner takes it for
// each call.
struct PulseAudioVolumeBackend::Pulse {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    PulseAudioVolumeBackend* owner = nullptr;

    bool ready = false;
    bool failed = false;
    bool timedOut = false;
    bool settled = false;  // the first look at the default sink is done
    std::string sinkName;  // the default sink
    // Invalid until the sink's details arrive; onEvent() matches sink events against it, so none
    // match before then.
    uint32_t sinkIndex = PA_INVALID_INDEX;
    pa_cvolume volume{};
    bool haveVolume = false;
    std::optional<float> reported;  // the last value handed to the owner

    // The loudest channel decides. With PA_VOLUME_NORM at 65536, channels at 32768 and 16384 give
    // 0.5, and a sink boosted to 98304 gives 1.5, which is cut to 1.
    static float fraction(const pa_cvolume& v) {
        const double value = static_cast<double>(pa_cvolume_max(&v)) / static_cast<double>(PA_VOLUME_NORM);
        return static_cast<float>(std::clamp(value, 0.0, 1.0));
    }

    // Empty both when the connection is down and when no sink volume is known, so a volume of 0
    // stays distinct from no volume.
    std::optional<float> current() const {
        if (!ready || !haveVolume) return std::nullopt;
        return fraction(volume);
    }

    // Hands a changed value to the owner's thread. A call still queued when
    // the owner is gone is dropped by Qt.
    void report() {
        const std::optional<float> now = current();
        // Compares the capped fraction, so a sink moving from 120% to 130% causes no call: both
        // read as 1.
        if (now == reported) return;
        reported = now;
        if (!settled || owner == nullptr) return;
        PulseAudioVolumeBackend* target = owner;
        QMetaObject::invokeMethod(target, [target, now] { target->apply(now); }, Qt::QueuedConnection);
    }

    // Wakes connect(), which sleeps in pa_threaded_mainloop_wait() and checks the flags again; the
    // flag must be set before the signal.
    void settle() {
        settled = true;
        pa_threaded_mainloop_signal(loop, 0);
    }

    void lookUpDefaultSink() {
        if (pa_operation* op = pa_context_get_server_info(context, &Pulse::onServerInfo, this)) pa_operation_unref(op);
    }

    // Runs on each change of the context's state; only readiness and the two end states matter
    // here.
    static void onState(pa_context* context, void* data) {
        auto* self = static_cast<Pulse*>(data);
        switch (pa_context_get_state(context)) {
            case PA_CONTEXT_READY: {
                self->ready = true;
                pa_context_set_subscribe_callback(context, &Pulse::onEvent, self);
                const auto mask =
                    static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SERVER);
                // Subscribing before the first question means that a change of default made while
                // the answer is on its way still raises an event and a new look-up.
                if (pa_operation* op = pa_context_subscribe(context, mask, nullptr, nullptr)) pa_operation_unref(op);
                self->lookUpDefaultSink();
                break;
            }
            case PA_CONTEXT_FAILED:
            case PA_CONTEXT_TERMINATED:
                self->failed = true;
                self->ready = false;
                // With ready now false, current() is empty, so the owner learns that the volume is
                // gone. The signal after it ends a connect() still waiting, without using up its
                // time limit.
                self->report();
                pa_threaded_mainloop_signal(self->loop, 0);
                break;
            default:
                break;
        }
    }

    static void onServerInfo(pa_context* context, const pa_server_info* info, void* data) {
        auto* self = static_cast<Pulse*>(data);
        const std::string name = info != nullptr && info->default_sink_name != nullptr ? info->default_sink_name : "";
        // No default sink still counts as an answer: connect() succeeds with an empty volume and a
        // later server event can bring a sink.
        if (name.empty()) {
            self->sinkName.clear();
            self->sinkIndex = PA_INVALID_INDEX;
            self->haveVolume = false;
            self->report();
            if (!self->settled) self->settle();
            return;
        }
        if (name != self->sinkName) {
            self->sinkName = name;
            // The old index belongs to the previous default sink; dropping it keeps that sink's
            // events from being taken for the new one's until onSinkInfo() fills it in.
            self->sinkIndex = PA_INVALID_INDEX;
        }
        if (pa_operation* op =
                pa_context_get_sink_info_by_name(context, name.c_str(), &Pulse::onSinkInfo, self))
            pa_operation_unref(op);
        else if (!self->settled)
            self->settle();
    }

    // Called once with the sink's details and once more with eol above 0, or with eol below 0 on
    // an error. Settling waits for that closing call, by which time the volume is stored.
    static void onSinkInfo(pa_context*, const pa_sink_info* info, int eol, void* data) {
        auto* self = static_cast<Pulse*>(data);
        if (eol != 0 || info == nullptr) {
            // The end of the answer (or an error: the sink went away).
            if (eol < 0 && !self->settled) self->haveVolume = false;
            if (!self->settled) self->settle();
            return;
        }
        // An answer about the former default sink can arrive after the name has changed; it is
        // dropped so that it can't overwrite the new sink's state.
        if (info->name == nullptr || self->sinkName != info->name) return;
        self->sinkIndex = info->index;
        self->volume = info->volume;
        self->haveVolume = pa_cvolume_valid(&info->volume) != 0;
        self->report();
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t index, void* data) {
        auto* self = static_cast<Pulse*>(data);
        const unsigned facility = static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility == PA_SUBSCRIPTION_EVENT_SERVER) {
            // The default sink may have changed.
            self->lookUpDefaultSink();
        } else if (facility == PA_SUBSCRIPTION_EVENT_SINK && index == self->sinkIndex) {
            if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
                // The volume becomes empty at once, and the look-up then finds whichever sink the
                // server has made the default.
                self->haveVolume = false;
                self->report();
                self->lookUpDefaultSink();
            } else if (pa_operation* op = pa_context_get_sink_info_by_index(context, index, &Pulse::onSinkInfo, self)) {
                pa_operation_unref(op);
            }
        }
    }

    static void onTimeLimit(pa_mainloop_api*, pa_time_event*, const struct timeval*, void* data) {
        auto* self = static_cast<Pulse*>(data);
        self->timedOut = true;
        pa_threaded_mainloop_signal(self->loop, 0);
    }
};

PulseAudioVolumeBackend::PulseAudioVolumeBackend() : pulse_(std::make_unique<Pulse>()) {}

std::unique_ptr<PulseAudioVolumeBackend> PulseAudioVolumeBackend::connect(std::chrono::milliseconds limit) {
    std::unique_ptr<PulseAudioVolumeBackend> backend(new PulseAudioVolumeBackend());
    Pulse& p = *backend->pulse_;
    p.loop = pa_threaded_mainloop_new();
    if (p.loop == nullptr) return nullptr;
    p.context = pa_context_new(pa_threaded_mainloop_get_api(p.loop), "Veltrano");
    if (p.context == nullptr) return nullptr;
    // Set before connecting so that no state change is missed.
    pa_context_set_state_callback(p.context, &Pulse::onState, &p);

    pa_threaded_mainloop_lock(p.loop);
    // The thread starts while the lock is held, so its callbacks can't run until the wait below
    // releases it.
    if (pa_threaded_mainloop_start(p.loop) < 0 ||
        pa_context_connect(p.context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        // Must come before the return: the return destroys the backend, whose destructor stops the
        // loop's thread, and that must not be done with the lock held.
        pa_threaded_mainloop_unlock(p.loop);
        return nullptr;
    }
    // Microseconds on libpulse's clock: the default 3000 ms becomes 3,000,000 added to the present
    // time.
    const pa_usec_t deadline = pa_rtclock_now() + static_cast<pa_usec_t>(limit.count()) * PA_USEC_PER_MSEC;
    pa_time_event* timer = pa_context_rttime_new(p.context, deadline, &Pulse::onTimeLimit, &p);
    while (!p.settled && !p.failed && !p.timedOut) pa_threaded_mainloop_wait(p.loop);
    if (timer != nullptr) pa_threaded_mainloop_get_api(p.loop)->time_free(timer);
    const bool usable = p.settled && !p.failed;
    if (usable) {
        // Still under the lock, so no update slips in between: the first value is stored directly,
        // marked as reported, and only then is the owner set, from which point report() queues
        // calls.
        backend->volume_ = p.current();
        p.reported = backend->volume_;
        p.owner = backend.get();
    }
    pa_threaded_mainloop_unlock(p.loop);
    if (!usable) return nullptr;
    return backend;
}

PulseAudioVolumeBackend::~PulseAudioVolumeBackend() {
    // Stop libpulse's thread before this object goes, so no call is queued
    // for it afterwards.
    Pulse& p = *pulse_;
    closePulseConnection(p.loop, p.context, [&p] { p.owner = nullptr; });
}

// Does nothing while no sink volume is known. volume_ isn't touched here: the server's change
// event leads through onSinkInfo() and report() to apply().
void PulseAudioVolumeBackend::setOutputVolume(float value) {
    Pulse& p = *pulse_;
    pa_threaded_mainloop_lock(p.loop);
    if (p.ready && p.haveVolume && !p.sinkName.empty()) {
        pa_cvolume target = p.volume;
        const double scaled = std::round(static_cast<double>(std::clamp(value, 0.0f, 1.0f)) * PA_VOLUME_NORM);
        // Sets the loudest channel to the target and the others in proportion: channels at 100%
        // and 50% with a value of 0.5, thus 32768, become 50% and 25%.
        pa_cvolume_scale(&target, static_cast<pa_volume_t>(scaled));
        if (pa_operation* op =
                pa_context_set_sink_volume_by_name(p.context, p.sinkName.c_str(), &target, nullptr, nullptr))
            pa_operation_unref(op);
    }
    pa_threaded_mainloop_unlock(p.loop);
}

QString PulseAudioVolumeBackend::sinkName() const {
    Pulse& p = *pulse_;
    pa_threaded_mainloop_lock(p.loop);
    // Copied under the lock, because onServerInfo() may reassign the string on libpulse's thread.
    const QString name = QString::fromStdString(p.sinkName);
    pa_threaded_mainloop_unlock(p.loop);
    return name;
}

// Runs on the owner's thread. A lost volume empties the stored value without a signal, so
// listeners hear only real numbers.
void PulseAudioVolumeBackend::apply(std::optional<float> volume) {
    volume_ = volume;
    if (volume) emit outputVolumeChanged(*volume);
}

}  // namespace ptt
