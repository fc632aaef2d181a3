#pragma once

// The administration screens over the app's own platform client (the one
// holding the login's token), for the administrators' entries: the models,
// and the three screens' slots in the order nodes, users, registrations.

#include <QUrl>

#include <functional>
#include <memory>

#include "Veltrano/Admin/AdminScreens.h"

namespace ptt {

class PTTViewModel;

struct AdminScreenSet {
    std::unique_ptr<adminui::AdminScreens> models;
    screens::ScreenSlot nodes;
    screens::ScreenSlot users;
    screens::ScreenSlot registrations;
};

// Nothing (no models, empty slots) when the view model's platform client is
// not the real one, as with a test's scripted platform.
AdminScreenSet makeAdminScreens(PTTViewModel& viewModel, std::function<bool(const QUrl&)> openUrl);

}  // namespace ptt
