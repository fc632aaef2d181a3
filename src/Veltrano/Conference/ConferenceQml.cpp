#include "Veltrano/Conference/ConferenceQml.h"

#include <QQmlEngine>

#include "Veltrano/Conference/ConferenceAudioPanelModel.h"
#include "Veltrano/Conference/ConferenceRoomPickerModel.h"
#include "Veltrano/Conference/ConferenceRules.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonLayerItem.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/Conference/ParticleFieldItem.h"
#include "Veltrano/Screens/Symbols.h"
#include "Veltrano/Voice/FrameClock.h"

namespace ptt::conference {

void registerConferenceQmlTypes() {
    static bool done = false;
    if (done) return;
    done = true;
    const char* uri = "Veltrano.Conference";
    const QString byHost = QStringLiteral("made by the hosting screen");
    qmlRegisterUncreatableType<NeonTalkButtonModel>(uri, 1, 0, "NeonTalkButtonModel", byHost);
    qmlRegisterUncreatableType<ConferenceAudioPanelModel>(uri, 1, 0, "ConferenceAudioPanelModel", byHost);
    qmlRegisterUncreatableType<ConferenceTopBarModel>(uri, 1, 0, "ConferenceTopBarModel", byHost);
    qmlRegisterUncreatableType<ConferenceRoomPickerModel>(uri, 1, 0, "ConferenceRoomPickerModel", byHost);
    qmlRegisterType<NeonLayerItem>(uri, 1, 0, "NeonLayer");
    qmlRegisterType<ParticleFieldItem>(uri, 1, 0, "ParticleField");
    qmlRegisterType<voice::FrameClockObject>(uri, 1, 0, "ConferenceFrameClock");
    qmlRegisterSingletonType<ConferenceUi>(uri, 1, 0, "ConferenceUi",
                                           [](QQmlEngine*, QJSEngine*) -> QObject* { return new ConferenceUi; });
}

QVariantMap ConferenceUi::speakerPanel(bool hasSpeaker, const QString& speaker, bool isTalking,
                                       const QString& myCallsign, const QString& pttMode) const {
    // The talk button latches only for "toggle"; so does the hint.
    const PTTMode mode = ptt_mode::fromRawValue(pttMode.toStdString()).value_or(PTTMode::holdToTalk);
    const SpeakerPanelContent c = speakerPanelContent(hasSpeaker ? std::optional<QString>(speaker) : std::nullopt,
                                                      isTalking, myCallsign, mode);
    QString kind = QStringLiteral("idle");
    if (c.kind == SpeakerPanelKind::remote) kind = QStringLiteral("remote");
    if (c.kind == SpeakerPanelKind::self) kind = QStringLiteral("self");
    return {{QStringLiteral("kind"), kind},
            {QStringLiteral("title"), c.title},
            {QStringLiteral("subtitle"), c.subtitle},
            {QStringLiteral("showsDot"), c.showsDot}};
}

QVariantMap ConferenceUi::neonMotion(double t) const {
    const NeonPulse pulse = neonPulse(glowPhase(t));
    return {{QStringLiteral("glowOpacity"), pulse.glowOpacity},
            {QStringLiteral("innerRimOpacity"), pulse.innerRimOpacity},
            {QStringLiteral("innerRimGlow"), pulse.innerRimGlow},
            {QStringLiteral("haloRotation"), haloRotation(t)}};
}

QVariantMap ConferenceUi::wave(int k, double t) const {
    const WaveState w = waveAt(k, t);
    return {{QStringLiteral("scale"), w.scale},
            {QStringLiteral("opacity"), w.opacity},
            {QStringLiteral("lineOpacity"), waveLineOpacity(k)}};
}

double ConferenceUi::dotOpacity(double t) const { return speakingDotOpacity(t); }

QString ConferenceUi::glyph(const QString& symbolName) const {
    // Two the shell's table has no entry for.
    if (symbolName == QLatin1String("chevron.left")) return QString(QChar(0xE5CB));
    if (symbolName == QLatin1String("chevron.up.chevron.down")) return QString(QChar(0xE5D7));
    return screens::glyphFor(symbolName);
}

QUrl componentUrl(const QString& fileName) {
    return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/Conference/") + fileName);
}

}  // namespace ptt::conference
