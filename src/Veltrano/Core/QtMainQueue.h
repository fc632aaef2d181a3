#pragma once

// The runtime's main queue on the Qt event loop: work that core components
// post to "main" (end of a received turn, received texts, audio-session
// events) runs on the GUI thread, in deadline then submission order.

#include <QObject>

#include "PTTInfra/Runtime/Runtime.h"

namespace ptt {

// Create on the Qt main thread, after the application object: that thread
// is the queue's.
QueuePtr makeQtMainQueue(const Clock& clock);

// Makes the runtime's main queue the Qt event loop's (normally
// Runtime::system()); false for a runtime whose main queue cannot be replaced.
bool installQtMainQueue(Runtime& runtime);

}  // namespace ptt
