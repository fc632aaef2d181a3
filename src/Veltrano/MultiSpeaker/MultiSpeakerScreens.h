#pragma once

// The multi-speaker room's place in the app: the room's seam over the view
// model, the room model on the app's clock, the QML types
// ("Veltrano.MultiSpeaker 1.0": the models, the ring and halo items) and
// the room screen on the shell's talk-tab seam. The screen also takes the
// rooms' kit models ("topBar", "talkButton"), whose types the app registers.

#include <QObject>
#include <QString>
#include <QUrl>
#include <QVariantMap>

#include <memory>

class QQmlEngine;

namespace ptt {
class PTTViewModel;
}
namespace ptt::screens {
class TalkTabScreens;
}

namespace ptt::multispeaker {

class MultiSpeakerRoomModel;
class SpeakerRoom;

void registerMultiSpeakerQmlTypes();

class MultiSpeakerScreens : public QObject {
    Q_OBJECT
public:
    explicit MultiSpeakerScreens(PTTViewModel& viewModel, QObject* parent = nullptr);
    ~MultiSpeakerScreens() override;

    void install(QQmlEngine& engine);
    // The room screen, with `extraProperties` beside its room model (the
    // shared room parts' models the app makes).
    void putOnTalkTab(screens::TalkTabScreens& talkTab, QVariantMap extraProperties = {}) const;

    MultiSpeakerRoomModel* room() const { return model_; }

    static QUrl moduleUrl(const QString& file) {
        return QUrl(QStringLiteral("qrc:/qt/qml/Veltrano/MultiSpeaker/") + file);
    }
    static QUrl roomUrl() { return moduleUrl(QStringLiteral("MultiSpeakerRoomScreen.qml")); }

private:
    std::unique_ptr<SpeakerRoom> source_;
    MultiSpeakerRoomModel* model_;
};

}  // namespace ptt::multispeaker
