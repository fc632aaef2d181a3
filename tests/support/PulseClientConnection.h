#pragma once

#include <pulse/context.h>
#include <pulse/mainloop.h>
#include <pulse/stream.h>

namespace ptt::test {

// One connection of a plain test client to the sound server, on a main loop
// its own thread runs: whatever of it was made is disconnected and freed
// when it goes, so a client can start again after its server went away.
struct PulseClientConnection {
    pa_mainloop* loop = nullptr;
    pa_context* context = nullptr;
    pa_stream* stream = nullptr;

    PulseClientConnection() = default;
    PulseClientConnection(const PulseClientConnection&) = delete;
    PulseClientConnection& operator=(const PulseClientConnection&) = delete;
    ~PulseClientConnection() {
        if (stream != nullptr) {
            pa_stream_disconnect(stream);
            pa_stream_unref(stream);
        }
        if (context != nullptr) {
            pa_context_disconnect(context);
            pa_context_unref(context);
        }
        if (loop != nullptr) pa_mainloop_free(loop);
    }
};

}  // namespace ptt::test
