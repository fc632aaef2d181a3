#include "Veltrano/Screens/AppSettings.h"

namespace ptt::screens {

AppSettings::AppSettings(const QString& file, QObject* parent)
    : QObject(parent), settings_(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

AppSettings::~AppSettings() = default;

QString AppSettings::text(const char* key, const char* fallback) const {
    const QVariant value = settings_->value(QLatin1String(key));
    return value.isValid() ? value.toString() : QString::fromLatin1(fallback);
}

void AppSettings::write(const char* key, const QVariant& value, void (AppSettings::*signal)()) {
    // Every write is announced, also without a change: a second reader of
    // the file may have changed it meanwhile.
    settings_->setValue(QLatin1String(key), value);
    emit(this->*signal)();
}

QString AppSettings::voiceUIStyle() const { return text(voiceUIStyleKey, "radio"); }
QString AppSettings::spectrumStyle() const { return text(spectrumStyleKey, "symmetric"); }
QString AppSettings::effectType() const { return text(effectTypeKey, "ripple"); }

bool AppSettings::agreedToTerms() const {
    const QVariant value = settings_->value(QLatin1String(agreedToTermsKey));
    if (!value.isValid()) return false;
    const QString text = value.toString();
    return text == QLatin1String("true") || text == QLatin1String("1");
}

void AppSettings::setVoiceUIStyle(const QString& value) { write(voiceUIStyleKey, value, &AppSettings::voiceUIStyleChanged); }
void AppSettings::setSpectrumStyle(const QString& value) {
    write(spectrumStyleKey, value, &AppSettings::spectrumStyleChanged);
}
void AppSettings::setEffectType(const QString& value) { write(effectTypeKey, value, &AppSettings::effectTypeChanged); }
void AppSettings::setAgreedToTerms(bool value) {
    write(agreedToTermsKey, value ? QStringLiteral("true") : QStringLiteral("false"), &AppSettings::agreedToTermsChanged);
}

void AppSettings::sync() { settings_->sync(); }

}  // namespace ptt::screens
