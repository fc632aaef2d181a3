#pragma once

// The app's assembly: the real adapter behind every seam of AppServices.

#include "Veltrano/Seams/AppServices.h"

namespace ptt {

// The app's services, in start-up order: the shared engine (no audio yet),
// the platform client (no traffic), the voice service on that engine. Call on
// the main thread after the application object exists.
AppServices makeAppServices(Runtime& runtime = Runtime::system());

}  // namespace ptt
