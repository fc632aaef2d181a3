#include "Veltrano/System/PulseAudioDeviceWatcher.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <utility>

#include "PTTInfra/Audio/AudioSession.h"
#include "Veltrano/System/PulseAudioLoop.h"

namespace ptt {

namespace {
constexpr int kFirstRetryMs = 100;
constexpr int kLongestRetryMs = 3000;
}  // namespace

// The libpulse side; every field is guarded by the main loop's lock (the
// callbacks run on libpulse's thread with it held).
struct PulseAudioDeviceWatcher::Pulse {
    pa_threaded_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_time_event* retry = nullptr;
    AudioSession* session = nullptr;
    bool watching = false;
    bool closing = false;
    int retryMs = kFirstRetryMs;
    // The reasons of the events waiting for the server's answer with the
    // defaults; the answers come in the order of the questions.
    std::deque<uint64_t> pending;

    static void onState(pa_context* context, void* data) {
        auto* self = static_cast<Pulse*>(data);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            pa_context_set_subscribe_callback(context, &Pulse::onEvent, self);
            const auto mask = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE);
            if (pa_operation* op = pa_context_subscribe(context, mask, &Pulse::onSubscribed, self)) pa_operation_unref(op);
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED: self->lost(); break;
        default: break;
        }
    }

    static void onSubscribed(pa_context*, int success, void* data) {
        auto* self = static_cast<Pulse*>(data);
        self->watching = success != 0;
        if (self->watching) self->retryMs = kFirstRetryMs;
    }

    // A new context for the server the environment names. A connection that
    // is refused at once (no server yet) is retried like a lost one.
    void connect() {
        context = pa_context_new(pa_threaded_mainloop_get_api(loop), "Veltrano devices");
        if (context == nullptr) return;
        pa_context_set_state_callback(context, &Pulse::onState, this);
        if (pa_context_connect(context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) lost();
    }

    // The server went away (stopped, restarted) or never answered: the old
    // context goes and a new one tries again after the back-off, 100 ms
    // doubling to 3 s, until a server answers. Devices change while no
    // server runs are not heard; the audio engine's own stream reopens and
    // reports its new route itself.
    void lost() {
        watching = false;
        pending.clear();
        if (closing || retry != nullptr) return;
        pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop);
        timeval tv{};
        pa_gettimeofday(&tv);
        pa_timeval_add(&tv, static_cast<pa_usec_t>(retryMs) * PA_USEC_PER_MSEC);
        retry = api->time_new(api, &tv, &Pulse::onRetry, this);
        retryMs = std::min(retryMs * 2, kLongestRetryMs);
    }

    static void onRetry(pa_mainloop_api* api, pa_time_event* event, const timeval*, void* data) {
        auto* self = static_cast<Pulse*>(data);
        api->time_free(event);
        self->retry = nullptr;
        if (self->closing) return;
        if (pa_context* old = std::exchange(self->context, nullptr)) {
            pa_context_set_state_callback(old, nullptr, nullptr);
            pa_context_set_subscribe_callback(old, nullptr, nullptr);
            pa_context_disconnect(old);
            pa_context_unref(old);
        }
        self->connect();
    }

    static void onEvent(pa_context* context, pa_subscription_event_type_t type, uint32_t, void* data) {
        auto* self = static_cast<Pulse*>(data);
        const unsigned facility = static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
        const unsigned kind = static_cast<unsigned>(type) & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
        if (facility != PA_SUBSCRIPTION_EVENT_SINK && facility != PA_SUBSCRIPTION_EVENT_SOURCE) return;
        namespace rc = audio_session_route_change;
        uint64_t reason;
        if (kind == PA_SUBSCRIPTION_EVENT_NEW)
            reason = rc::newDeviceAvailable;
        else if (kind == PA_SUBSCRIPTION_EVENT_REMOVE)
            reason = rc::oldDeviceUnavailable;
        else
            return;  // a volume or port change on a device that stays
        if (pa_operation* op = pa_context_get_server_info(context, &Pulse::onServerInfo, self)) {
            self->pending.push_back(reason);
            pa_operation_unref(op);
        }
    }

    static void onServerInfo(pa_context*, const pa_server_info* info, void* data) {
        auto* self = static_cast<Pulse*>(data);
        if (self->pending.empty()) return;
        const uint64_t reason = self->pending.front();
        self->pending.pop_front();
        if (self->session == nullptr) return;
        AudioSessionRoute route;
        if (info != nullptr && info->default_source_name != nullptr && *info->default_source_name != '\0')
            route.inputs.push_back({"PulseAudioSource", info->default_source_name});
        if (info != nullptr && info->default_sink_name != nullptr && *info->default_sink_name != '\0')
            route.outputs.push_back({"PulseAudioSink", info->default_sink_name});
        self->session->changeRoute(std::move(route), reason);
    }
};

PulseAudioDeviceWatcher::PulseAudioDeviceWatcher() : pulse_(std::make_unique<Pulse>()) {}

std::unique_ptr<PulseAudioDeviceWatcher> PulseAudioDeviceWatcher::start(AudioSession& session) {
    std::unique_ptr<PulseAudioDeviceWatcher> watcher(new PulseAudioDeviceWatcher());
    Pulse& p = *watcher->pulse_;
    p.session = &session;
    p.loop = pa_threaded_mainloop_new();
    if (p.loop == nullptr) return nullptr;
    pa_threaded_mainloop_lock(p.loop);
    p.connect();
    const bool running = pa_threaded_mainloop_start(p.loop) >= 0;
    pa_threaded_mainloop_unlock(p.loop);
    if (!running) return nullptr;
    return watcher;
}

PulseAudioDeviceWatcher::~PulseAudioDeviceWatcher() {
    Pulse& p = *pulse_;
    closePulseConnection(p.loop, p.context, [&p] {
        p.session = nullptr;
        p.closing = true;
        if (p.retry != nullptr) {
            pa_mainloop_api* api = pa_threaded_mainloop_get_api(p.loop);
            api->time_free(p.retry);
            p.retry = nullptr;
        }
    });
}

bool PulseAudioDeviceWatcher::isWatching() const {
    Pulse& p = *pulse_;
    pa_threaded_mainloop_lock(p.loop);
    const bool watching = p.watching;
    pa_threaded_mainloop_unlock(p.loop);
    return watching;
}

}  // namespace ptt
