#include "Veltrano/Voice/VoiceQml.h"

#include <QQmlEngine>

#include "Veltrano/Voice/PTTEffectItem.h"
#include "Veltrano/Voice/RadioRingItem.h"
#include "Veltrano/Voice/RadioVoiceController.h"
#include "Veltrano/Voice/TalkButton.h"

namespace ptt::voice {

void registerVoiceQmlTypes() {
    static const bool once = [] {
        qmlRegisterType<PTTEffectItem>("Veltrano.Voice", 1, 0, "PTTEffect");
        qmlRegisterType<TalkButton>("Veltrano.Voice", 1, 0, "TalkButtonController");
        qmlRegisterType<RadioRingItem>("Veltrano.Voice", 1, 0, "RadioRing");
        qmlRegisterType<RadioVoiceController>("Veltrano.Voice", 1, 0, "RadioVoiceController");
        return true;
    }();
    (void)once;
}

}  // namespace ptt::voice
