#pragma once

// The root view's location hooks: every peer position the view model
// reports goes to the location service, and the service's 3 s own position
// goes to the group as a "[loc]" text.

namespace ptt {
class PTTViewModel;
}

namespace ptt::location {

class LocationService;

// The own position is sent only while sharing is on and the voice link is
// up: a tick while the link is down skips quietly rather than putting an
// error over the user's own every 3 s. Either side may go first; the hooks
// then do nothing.
void wireLocation(PTTViewModel& viewModel, LocationService& service);

}  // namespace ptt::location
