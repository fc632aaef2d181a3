// The view model's side of the DMR bridge: it owns the bridge's model, hands
// it the session's groups, and announces the model's changes as its own.

#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

// Builds the model around callbacks that reach back into this view model, so the current group,
// the group list and the default group are read live instead of being copied once. The constructor
// takes the services, the configuration functions and the settings. The model's signals are then
// chained to the view model's, and the caller receives ownership. The callbacks hold a bare this,
// so the model must not be used after the view model is gone.
std::unique_ptr<DmrLinkModel> PTTViewModel::makeDmrLink() {
    DmrLinkModel::Session session;
    // The spelled-out reference type matters: without it the lambda would deduce a plain value and
    // return a copy.
    session.currentGroup = [this]() -> const std::optional<PttGroup>& { return currentGroup(); };
    session.setCurrentGroup = [this](std::optional<PttGroup> group) { setCurrentGroup(std::move(group)); };
    session.groups = [this]() -> const QList<PttGroup>& { return groups(); };
    session.isInDmrRoom = [this] { return groupsModel_->isInDmrRoom(); };
    session.defaultGroup = [this] { return groupsModel_->defaultGroup(); };
    auto link = std::make_unique<DmrLinkModel>(
        services_.voice, services_.audioEngine, services_.dmrBridges, services_.clock,
        DmrLinkModel::Store{services_.loadDmrBridgeConfig, services_.saveDmrBridgeConfig,
                            services_.dmrKeyringAnswered}, defaults_,
        std::move(session));
    // Needed only for the connections; Qt drops each of them when either end is destroyed.
    const DmrLinkModel* l = link.get();
    QObject::connect(l, &DmrLinkModel::dmrBridgeConfigChanged, this, &PTTViewModel::dmrBridgeConfigChanged);
    QObject::connect(l, &DmrLinkModel::dmrConnectionStateChanged, this, &PTTViewModel::dmrConnectionStateChanged);
    QObject::connect(l, &DmrLinkModel::dmrStateChanged, this, &PTTViewModel::dmrStateChanged);
    QObject::connect(l, &DmrLinkModel::isKZVDMRPTTActiveChanged, this, &PTTViewModel::isKZVDMRPTTActiveChanged);
    QObject::connect(l, &DmrLinkModel::isKZVDMRReceivingChanged, this, &PTTViewModel::isKZVDMRReceivingChanged);
    QObject::connect(l, &DmrLinkModel::kzvdmrRxCallsignChanged, this, &PTTViewModel::kzvdmrRxCallsignChanged);
    QObject::connect(l, &DmrLinkModel::kzvdmrRxDMRIDChanged, this, &PTTViewModel::kzvdmrRxDMRIDChanged);
    QObject::connect(l, &DmrLinkModel::kzvdmrAudioLevelChanged, this, &PTTViewModel::kzvdmrAudioLevelChanged);
    QObject::connect(l, &DmrLinkModel::isSwitchingKZVDMRTGChanged, this, &PTTViewModel::isSwitchingKZVDMRTGChanged);
    QObject::connect(l, &DmrLinkModel::kzvdmrTGListChanged, this, &PTTViewModel::kzvdmrTGListChanged);
    QObject::connect(l, &DmrLinkModel::kzvdmrLastHeardListChanged, this, &PTTViewModel::kzvdmrLastHeardListChanged);
    // The one connection towards the model: its callbacks let it read the group but would not tell
    // it of a change.
    QObject::connect(this, &PTTViewModel::currentGroupChanged, l, &DmrLinkModel::currentGroupChanged);
    return link;
}

}  // namespace ptt
