#pragma once

#include <pulse/pulseaudio.h>

namespace ptt {

// Ends a libpulse connection that runs on its own threaded main loop.
// `detach` runs under the loop's lock first, so that no callback reaches its
// owner afterwards; then the context is disconnected, libpulse's thread
// stopped and everything freed. Either pointer may be null.
template <class Detach>
void closePulseConnection(pa_threaded_mainloop* loop, pa_context* context, Detach&& detach) {
    if (loop == nullptr) return;
    pa_threaded_mainloop_lock(loop);
    detach();
    if (context != nullptr) {
        pa_context_set_state_callback(context, nullptr, nullptr);
        pa_context_set_subscribe_callback(context, nullptr, nullptr);
        pa_context_disconnect(context);
    }
    pa_threaded_mainloop_unlock(loop);
    pa_threaded_mainloop_stop(loop);
    if (context != nullptr) pa_context_unref(context);
    pa_threaded_mainloop_free(loop);
}

}  // namespace ptt
