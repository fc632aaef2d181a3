const QString kShareEnabledKey = QStringLiteral("location_share_enabled");

void LocationService::saveSettings() {
    defaults_.set(stored::locationShowDistance, settings_.showDistance);
    defaults_.set(kShareEnabledKey, settings_.locationShareEnabled);
}

void RadioPanelModel::remember(double hz) {
    defaults_->set(QStringLiteral("radio_last_frequency"), hz);
}
