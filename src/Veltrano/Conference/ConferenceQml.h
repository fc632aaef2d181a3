#pragma once

// The QML module "Veltrano.Conference": the kit's models (made by the
// hosting screen or a test, handed to the components as required
// properties), its painted items, the frame clock its motion runs on, and
// `ConferenceUi` (the rules the components call with plain values, and the
// glyphs of the symbols they draw).

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

namespace ptt::conference {

void registerConferenceQmlTypes();

class ConferenceUi : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // {kind: "remote"|"self"|"idle", title, subtitle, showsDot}; `pttMode`
    // as the talk button has it ("toggle", else holding).
    Q_INVOKABLE QVariantMap speakerPanel(bool hasSpeaker, const QString& speaker, bool isTalking,
                                         const QString& myCallsign, const QString& pttMode) const;
    // {glowOpacity, innerRimOpacity, innerRimGlow, haloRotation} at t.
    Q_INVOKABLE QVariantMap neonMotion(double t) const;
    // {scale, opacity, lineOpacity} of wave k at t.
    Q_INVOKABLE QVariantMap wave(int k, double t) const;
    // The speaking dot's blink: 1 to 0.5 and back every 1.2 s.
    Q_INVOKABLE double dotOpacity(double t) const;
    Q_INVOKABLE QString glyph(const QString& symbolName) const;
};

// Where the components are.
QUrl componentUrl(const QString& fileName);

}  // namespace ptt::conference
