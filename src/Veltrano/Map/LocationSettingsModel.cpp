/*
 * Passes the settings sheet's reads and writes straight through to the location service and keeps
 * no copy of its own. A setter changes the service's settings in place and then calls
 * saveSettings(); the setters emit nothing themselves, and changed() follows from the service's
 * settingsChanged.
 */
#include "Veltrano/Map/LocationSettingsModel.h"

#include <iterator>

#include "Veltrano/Location/LocationService.h"
#include "Veltrano/Map/MapRules.h"

namespace ptt::map {

LocationSettingsModel::LocationSettingsModel(location::LocationService& service, QObject* parent)
    : QObject(parent), service_(service) {
    connect(&service_, &location::LocationService::settingsChanged, this, &LocationSettingsModel::changed);
}

bool LocationSettingsModel::shareEnabled() const {
    return service_.settings().locationShareEnabled;
}

void LocationSettingsModel::setShareEnabled(bool on) {
    // Writing the value already held must not restart locating or store again.
    if (on == shareEnabled()) return;
    // Set before startLocating(), which does nothing while sharing is off.
    service_.mutableSettings().locationShareEnabled = on;
    if (on)
        service_.startLocating();
    else
        service_.stopLocating();
    service_.saveSettings();
}

bool LocationSettingsModel::localRecording() const {
    return service_.settings().trackLocalRecordingEnabled;
}

void LocationSettingsModel::setLocalRecording(bool on) {
    if (on == localRecording()) return;
    service_.mutableSettings().trackLocalRecordingEnabled = on;
    service_.saveSettings();
}

bool LocationSettingsModel::showDistance() const {
    return service_.settings().showDistance;
}

void LocationSettingsModel::setShowDistance(bool on) {
    if (on == showDistance()) return;
    service_.mutableSettings().showDistance = on;
    service_.saveSettings();
}

int LocationSettingsModel::filterMinutes() const {
    return service_.settings().filterMinutes;
}

QStringList LocationSettingsModel::filterTexts() const {
    QStringList out;
    for (const auto& c : filterChoices) out.push_back(QString::fromUtf8(c.text));
    return out;
}

int LocationSettingsModel::filterIndex() const {
    for (int i = 0; i < static_cast<int>(std::size(filterChoices)); ++i)
        if (filterChoices[i].minutes == filterMinutes()) return i;
    // The stored minutes match no choice; setFilterIndex() then accepts every valid index, since
    // none equals -1.
    return -1;
}

void LocationSettingsModel::setFilterIndex(int index) {
    if (index < 0 || index >= static_cast<int>(std::size(filterChoices)) || index == filterIndex()) return;
    service_.mutableSettings().filterMinutes = filterChoices[index].minutes;
    service_.saveSettings();
}

void LocationSettingsModel::clearAllTracks() {
    service_.clearAllTracks();
    // Emitted here because the constructor's connection forwards only settingsChanged.
    emit changed();
}

}  // namespace ptt::map
