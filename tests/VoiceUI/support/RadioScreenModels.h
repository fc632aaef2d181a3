#pragma once

// The feature objects the radio screen reads beside the view model's talk
// session: the real groups, history and volumes over scripted services, their
// stores in a scratch folder, wired to each other as the view model wires
// them (a group change re-stamps the history's per-group lists). The helpers
// fill them the way the services would.

#include <QString>
#include <QTemporaryDir>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "PTTInfra/Runtime/Runtime.h"
#include "PTTInfra/Runtime/Uuid.h"
#include "PTTInfra/Services/PTTRecords.h"
#include "PTTInfra/Services/PttApiGroupModels.h"
#include "Veltrano/Core/AppPaths.h"
#include "Veltrano/Groups/GroupsModel.h"
#include "Veltrano/History/HistoryModel.h"
#include "Veltrano/Seams/FrameGate.h"
#include "Veltrano/Settings/UserDefaults.h"
#include "Veltrano/Volume/VolumeModel.h"
#include "Veltrano/support/FakeServices.h"
#include "Veltrano/support/ManualClock.h"

namespace ptt::test {

class RadioScreenModels {
public:
    explicit RadioScreenModels(std::shared_ptr<ManualClock> clock) : clock_(std::move(clock)) {}

    // Makes a group of `type` with `onlineCount` stations online current.
    void enter(int64_t id, const QString& name, int64_t type, int64_t onlineCount) {
        PttGroup group = PttGroup::make(id, name, type, std::nullopt);
        group.onlineCount = onlineCount;
        groups.setCurrentGroup(group);
    }
    void leaveGroup() { groups.setCurrentGroup(std::nullopt); }

    // A finished turn of `seconds` (G.711 audio of that length, so it plays
    // that long); the id the history gave it.
    QString addCall(const std::string& callSign, int64_t ssid, double start, double seconds, bool isSelf,
                    AudioCodec codec = AudioCodec::g711) {
        const auto bytes = static_cast<size_t>(seconds * 8000);
        history.addCallRecord(CallRecord(callSign, ssid, start, start + seconds, isSelf, Bytes(bytes, 0xD5), 0, codec));
        return QString::fromStdString(history.callHistory().front()->id());
    }
    void addText(const std::string& sender, int64_t ssid, double at, bool isSelf, const std::string& content) {
        history.routeReceivedText(TextMessage(sender, ssid, content, at, isSelf, 0));
        // The screens hear of received texts once the frame is over.
        clock_->advance(FrameGate::defaultFrame);
    }
    // A caption under way for `speaker`.
    void caption(const std::string& speaker, const std::string& text) {
        history.handleTranscriptionUpdate(speaker, captionSession_, text, false);
    }

private:
    std::shared_ptr<ManualClock> clock_;
    QTemporaryDir dir_;
    AppPaths paths_ = AppPaths::under(dir_.path());
    UserDefaults defaults_{paths_.settingsFile};
    Uuid captionSession_ = Uuid::random();

    HistoryModel::Session historySession() {
        HistoryModel::Session s;
        s.isConnected = [] { return true; };
        s.callSign = [] { return QStringLiteral("BG7ABC"); };
        s.ssid = [] { return int64_t{106}; };
        s.showError = [](const QString&) {};
        s.turnRecorded = [] {};
        s.radioText = [](const TextMessage&) {};
        s.peerPosition = [](const QString&, int64_t, double, double) {};
        return s;
    }
    GroupsModel::Session groupsSession() {
        GroupsModel::Session s;
        s.callSign = [] { return QStringLiteral("BG7ABC"); };
        s.ssid = [] { return int64_t{106}; };
        s.leaveDmrRoom = [] {};
        s.groupIdChanged = [this](std::optional<int64_t> id) { history.setCurrentGroupId(id); };
        s.txCodec = [this] { return txCodec_; };
        s.assignTxCodec = [this](AudioCodec codec) { txCodec_ = codec; };
        s.groupEntered = [] {};
        s.groupsFailed = [](const std::exception&) {};
        s.syncDeviceGroup = []() -> QCoro::Task<void> { co_return; };
        return s;
    }
    AudioCodec txCodec_ = AudioCodec::g711;

public:
    std::shared_ptr<FakeVoiceService> voice = std::make_shared<FakeVoiceService>();
    std::shared_ptr<FakePlatformClient> platform = std::make_shared<FakePlatformClient>();
    HistoryModel history{voice, clock_, paths_, Runtime::system(), defaults_, historySession()};
    GroupsModel groups{platform, voice, clock_, defaults_, groupsSession()};
    VolumeModel volume{voice, clock_, {}, defaults_};
};

}  // namespace ptt::test
