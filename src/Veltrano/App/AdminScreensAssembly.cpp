#include "Veltrano/App/AdminScreensAssembly.h"

#include "Veltrano/Admin/AdminOperations.h"
#include "Veltrano/App/Adapters/PttPlatformClient.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

AdminScreenSet makeAdminScreens(PTTViewModel& viewModel, std::function<bool(const QUrl&)> openUrl) {
    auto* client = dynamic_cast<PttPlatformClient*>(&viewModel.apiService());
    if (!client) return {};
    AdminScreenSet set;
    set.models = std::make_unique<adminui::AdminScreens>(
        std::make_unique<adminui::PlatformAdminOperations>(client->api()), std::move(openUrl));
    set.nodes = set.models->nodesSlot();
    set.users = set.models->usersSlot();
    set.registrations = set.models->registrationsSlot();
    return set;
}

}  // namespace ptt
