#include "Veltrano/App/RoomKit.h"

#include <memory>

#include "Veltrano/App/ViewModelConferenceActions.h"
#include "Veltrano/Conference/ConferenceQml.h"
#include "Veltrano/Conference/ConferenceTopBarModel.h"
#include "Veltrano/Conference/NeonTalkButtonModel.h"
#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

QVariantMap makeRoomKitProperties(PTTViewModel& viewModel, QObject* parent) {
    conference::registerConferenceQmlTypes();
    auto* topBar = new conference::ConferenceTopBarModel(parent);
    auto* button = new conference::NeonTalkButtonModel(std::make_shared<ViewModelConferenceActions>(viewModel), parent);
    PTTViewModel* vm = &viewModel;
    const auto feed = [vm, button] {
        button->setTalking(vm->isTalking());
        button->setHasSpeaker(vm->hasCurrentSpeaker());
        button->setLevel(vm->volumeLevel());
        button->setTalkingDuration(vm->talkingDuration());
        button->setPttMode(vm->pttModeText());
    };
    feed();
    for (auto signal : {&PTTViewModel::isTalkingChanged, &PTTViewModel::currentSpeakerChanged,
                        &PTTViewModel::volumeLevelChanged, &PTTViewModel::talkingDurationChanged,
                        &PTTViewModel::pttModeChanged}) {
        QObject::connect(vm, signal, button, feed);
    }
    return {{QStringLiteral("topBar"), QVariant::fromValue(topBar)},
            {QStringLiteral("talkButton"), QVariant::fromValue(button)}};
}

}  // namespace ptt
