#pragma once

// The appearance and consent keys that the screens read, over the app's
// one QSettings file, with one change signal per key: a screen that binds to
// a key sees every write at once, wherever it was made.

#include <QObject>
#include <QSettings>
#include <QString>

#include <memory>

#include "Veltrano/Settings/StoredKeys.h"

namespace ptt::screens {

class AppSettings : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString voiceUIStyle READ voiceUIStyle WRITE setVoiceUIStyle NOTIFY voiceUIStyleChanged)
    Q_PROPERTY(QString spectrumStyle READ spectrumStyle WRITE setSpectrumStyle NOTIFY spectrumStyleChanged)
    Q_PROPERTY(QString effectType READ effectType WRITE setEffectType NOTIFY effectTypeChanged)
    // Read only: its picker shows the one theme there is and never writes it.
    Q_PROPERTY(QString conferenceTheme READ conferenceTheme NOTIFY conferenceThemeChanged)
    Q_PROPERTY(bool agreedToTerms READ agreedToTerms WRITE setAgreedToTerms NOTIFY agreedToTermsChanged)

public:
    // `file`: the ini file of the user defaults (the view model's own).
    explicit AppSettings(const QString& file, QObject* parent = nullptr);
    ~AppSettings() override;

    QString voiceUIStyle() const;
    QString spectrumStyle() const;
    QString effectType() const;
    QString conferenceTheme() const;
    bool agreedToTerms() const;
    void setVoiceUIStyle(const QString& value);
    void setSpectrumStyle(const QString& value);
    void setEffectType(const QString& value);
    void setAgreedToTerms(bool value);

    // Writes pending changes to the file now.
    void sync();

signals:
    void voiceUIStyleChanged();
    void spectrumStyleChanged();
    void effectTypeChanged();
    void conferenceThemeChanged();
    void agreedToTermsChanged();

private:
    QString text(const StoredKey& key) const;
    void write(const StoredKey& key, const QVariant& value, void (AppSettings::*signal)());

    std::unique_ptr<QSettings> settings_;
};

}  // namespace ptt::screens
