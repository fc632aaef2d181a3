#include "Veltrano/MultiSpeaker/MultiSpeakerScreens.h"

#include <QQmlEngine>

#include "Veltrano/MultiSpeaker/MultiSpeakerRoomModel.h"
#include "Veltrano/MultiSpeaker/SpeakerRingItem.h"
#include "Veltrano/MultiSpeaker/SpeakerTileList.h"
#include "Veltrano/MultiSpeaker/ViewModelSpeakerRoom.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Screens/TalkTabScreens.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt::multispeaker {

void registerMultiSpeakerQmlTypes() {
    static const bool once = [] {
        screens::registerScreenTypes();
        const char* uri = "Veltrano.MultiSpeaker";
        const QString made = QStringLiteral("made by the app");
        qmlRegisterUncreatableType<MultiSpeakerRoomModel>(uri, 1, 0, "MultiSpeakerRoomModel", made);
        qmlRegisterUncreatableType<SpeakerTileList>(uri, 1, 0, "SpeakerTileList", made);
        qmlRegisterType<SpeakerRingItem>(uri, 1, 0, "SpeakerRing");
        qmlRegisterType<SpeakerHaloItem>(uri, 1, 0, "SpeakerHalo");
        return true;
    }();
    (void)once;
}

MultiSpeakerScreens::MultiSpeakerScreens(PTTViewModel& viewModel, QObject* parent)
    : QObject(parent),
      source_(std::make_unique<ViewModelSpeakerRoom>(viewModel)),
      model_(new MultiSpeakerRoomModel(*source_, viewModel.appClock(), this)) {}

MultiSpeakerScreens::~MultiSpeakerScreens() {
    // The model lets go of the seam before the seam goes.
    delete model_;
}

void MultiSpeakerScreens::install(QQmlEngine& engine) {
    registerMultiSpeakerQmlTypes();
    screens::addModuleImportPath(engine);
}

void MultiSpeakerScreens::putOnTalkTab(screens::TalkTabScreens& talkTab, QVariantMap extraProperties) const {
    extraProperties.insert(QStringLiteral("room"), QVariant::fromValue(model_));
    talkTab.setMultiSpeakerRoom({roomUrl(), std::move(extraProperties)});
}

}  // namespace ptt::multispeaker
