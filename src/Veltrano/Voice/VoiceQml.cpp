#include "Veltrano/Voice/VoiceQml.h"

#include <QQmlContext>
#include <QQmlEngine>

#include "Veltrano/Voice/FrameClock.h"
#include "Veltrano/Voice/PTTEffectItem.h"
#include "Veltrano/Voice/RadioRingItem.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/Voice/TalkButton.h"
#include "Veltrano/Voice/VoiceHistoryModel.h"
#include "Veltrano/Voice/VoiceScreenActions.h"
#include "Veltrano/Voice/VoiceTabState.h"
#include "Veltrano/Voice/VoiceUi.h"

namespace ptt::voice {

void registerVoiceQmlTypes() {
    static const bool once = [] {
        qmlRegisterType<PTTEffectItem>("Veltrano.Voice", 1, 0, "PTTEffect");
        qmlRegisterType<TalkButton>("Veltrano.Voice", 1, 0, "TalkButtonController");
        qmlRegisterType<RadioRingItem>("Veltrano.Voice", 1, 0, "RadioRing");
        qmlRegisterType<FrameClockObject>("Veltrano.Voice", 1, 0, "FrameClock");
        qmlRegisterType<RadioVoiceController>("Veltrano.Voice", 1, 0, "RadioVoiceController");
        qmlRegisterUncreatableType<VoiceHistoryModel>("Veltrano.Voice", 1, 0, "VoiceHistoryModel",
                                                      QStringLiteral("made by the voice screen"));
        qmlRegisterUncreatableType<VoiceTabState>("Veltrano.Voice", 1, 0, "VoiceTabState",
                                                  QStringLiteral("made by the voice screen"));
        return true;
    }();
    (void)once;
}

VoiceScreens::VoiceScreens(PTTViewModel& viewModel, VoiceScreenActions* actions) {
    if (!actions) {
        ownActions_ = std::make_unique<ViewModelVoiceActions>(viewModel);
        actions = ownActions_.get();
    }
    actions_ = actions;
    ui_ = std::make_unique<VoiceUi>();
    tab_ = std::make_unique<VoiceTabState>(viewModel, *actions_);
}

VoiceScreens::~VoiceScreens() = default;

void VoiceScreens::install(QQmlEngine& engine) {
    registerVoiceQmlTypes();
    QQmlContext* context = engine.rootContext();
    context->setContextProperty(QStringLiteral("VoiceUi"), ui_.get());
    context->setContextProperty(QStringLiteral("voiceTab"), tab_.get());
    // The talk button's requests go to whichever actions the screen was given.
    auto* qobject = dynamic_cast<QObject*>(actions_);
    context->setContextProperty(QStringLiteral("voiceActions"), qobject);
}

}  // namespace ptt::voice
