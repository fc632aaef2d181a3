/*
 * Links the view model and the location service by two callbacks, peer positions inward and the
 * own position outward, each holding its targets through QPointers that turn null on destruction.
 */
#include "Veltrano/Location/LocationWiring.h"

#include <QPointer>

#include "Veltrano/Session/PTTViewModel.h"
#include "Veltrano/History/LocationText.h"
#include "Veltrano/Location/LocationService.h"

namespace ptt::location {

void wireLocation(PTTViewModel& viewModel, LocationService& service) {
    QPointer<LocationService> weakService(&service);
    viewModel.onPeerLocationReceived = [weakService](const QString& callSign, int64_t ssid,
                                                     std::optional<double> latitude,
                                                     std::optional<double> longitude) {
        // A report lacking either coordinate is dropped whole.
        if (!weakService || !latitude || !longitude) return;
        weakService->updatePeer(callsignKey(callSign.toStdString(), ssid), *latitude, *longitude);
    };
    QPointer<PTTViewModel> weakViewModel(&viewModel);
    service.onSendLocation = [weakViewModel, weakService](double latitude, double longitude) {
        // The setting is read at each tick, so turning sharing off silences the hook without
        // rewiring.
        if (!weakViewModel || !weakService || !weakService->settings().locationShareEnabled) return;
        if (!weakViewModel->isConnected()) return;
        weakViewModel->sendText(QString::fromStdString(formatLocationText(latitude, longitude)));
    };
}

}  // namespace ptt::location
