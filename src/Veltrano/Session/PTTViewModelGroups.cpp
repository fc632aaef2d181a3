// What the groups' model reads of the session and tells it.

#include "Veltrano/Session/PTTViewModel.h"

namespace ptt {

GroupsModel::Session PTTViewModel::groupsSession() {
    GroupsModel::Session session;
    session.callSign = [this] { return callSign_; };
    session.ssid = [this] { return ssid_; };
    // Leaving the DMR room by any path hands the engine back first, so the
    // voice link's playback is never left suspended.
    session.leaveDmrRoom = [this] { leaveKZVDMR(); };
    session.groupIdChanged = [this](std::optional<int64_t> id) { history_->setCurrentGroupId(id); };
    session.txCodec = [this] { return txCodec_; };
    session.assignTxCodec = [this](AudioCodec codec) { assignTxCodec(codec); };
    session.groupEntered = [this] {
        // The running activity is replaced by one for the new group; without
        // one (the user refused them, or it was ended) none is started here.
        const bool activityRuns = services_.liveActivity && services_.liveActivity->hasCurrentActivity();
        if (isConnected_ && activityRuns) startLiveActivity();
    };
    // As every expired login: the alert, and the keep-alive stopped.
    session.groupsFailed = [this](const std::exception& error) { checkAndHandleTokenExpired(error); };
    session.syncDeviceGroup = [this] { return fetchCurrentDeviceGroup(); };
    return session;
}

}  // namespace ptt
