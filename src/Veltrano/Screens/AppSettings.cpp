#include "Veltrano/Screens/AppSettings.h"

#include "PTTInfra/Storage/PrivateFiles.h"

namespace ptt::screens {

AppSettings::AppSettings(const QString& file, QObject* parent)
    : QObject(parent), settings_(private_files::openSettings(file)) {}

AppSettings::~AppSettings() = default;

QString AppSettings::text(const StoredKey& key) const {
    const QVariant value = settings_->value(key.key());
    return value.isValid() ? value.toString() : key.textDefault();
}

void AppSettings::write(const StoredKey& key, const QVariant& value, void (AppSettings::*signal)()) {
    // Every write is announced, also without a change: a second reader of
    // the file may have changed it meanwhile.
    settings_->setValue(key.key(), value);
    emit(this->*signal)();
}

QString AppSettings::voiceUIStyle() const { return text(stored::voiceUIStyle); }
QString AppSettings::spectrumStyle() const { return text(stored::spectrumStyle); }
QString AppSettings::effectType() const { return text(stored::effectType); }
QString AppSettings::conferenceTheme() const { return text(stored::conferenceTheme); }

bool AppSettings::agreedToTerms() const {
    const QVariant value = settings_->value(stored::agreedToTerms.key());
    if (!value.isValid()) return false;
    const QString text = value.toString();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

void AppSettings::setVoiceUIStyle(const QString& value) { write(stored::voiceUIStyle, value, &AppSettings::voiceUIStyleChanged); }
void AppSettings::setSpectrumStyle(const QString& value) {
    write(stored::spectrumStyle, value, &AppSettings::spectrumStyleChanged);
}
void AppSettings::setEffectType(const QString& value) { write(stored::effectType, value, &AppSettings::effectTypeChanged); }
void AppSettings::setAgreedToTerms(bool value) {
    write(stored::agreedToTerms, value ? QStringLiteral("true") : QStringLiteral("false"), &AppSettings::agreedToTermsChanged);
}

void AppSettings::sync() { settings_->sync(); }

}  // namespace ptt::screens
