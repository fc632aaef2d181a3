#pragma once

// A scripted room for the multi-speaker models: the test sets the speakers,
// groups and latency and raises the change handlers; joins succeed, fail or
// wait for the test to let them go.

#include <QCoroSignal>
#include <QObject>

#include <stdexcept>
#include <string>
#include <vector>

#include "Veltrano/MultiSpeaker/SpeakerRoom.h"

namespace ptt::test {

class JoinGate : public QObject {
    Q_OBJECT
signals:
    void opened();
};

class FakeSpeakerRoom final : public multispeaker::SpeakerRoom {
public:
    std::vector<SpeakerInfo> speakers;
    std::optional<PttGroup> current;
    QList<PttGroup> groupList;
    std::optional<int> latencyMs;
    std::optional<QString> heard;
    bool talking = false;
    QString own = QStringLiteral("BG5ME-7");
    QString noticeText;
    std::vector<std::string> calls;
    bool joinFails = false;
    bool holdJoins = false;
    JoinGate gate;

    std::vector<SpeakerInfo> activeSpeakers() const override { return speakers; }
    std::optional<PttGroup> currentGroup() const override { return current; }
    QList<PttGroup> groups() const override { return groupList; }
    std::optional<int> latency() const override { return latencyMs; }
    std::optional<QString> currentSpeaker() const override { return heard; }
    bool isTalking() const override { return talking; }
    QString ownStation() const override { return own; }
    QString notice() const override { return noticeText; }
    void setOnSpeakersChanged(std::function<void()> handler) override { onSpeakers_ = std::move(handler); }
    void setOnRoomChanged(std::function<void()> handler) override { onRoom_ = std::move(handler); }
    void toggleSpeakerMute(const QString& id) override { calls.push_back("mute " + id.toStdString()); }
    void dismissNotice() override {
        calls.push_back("dismissNotice");
        noticeText.clear();
        if (onRoom_) onRoom_();
    }
    QCoro::Task<void> joinGroup(PttGroup group) override {
        calls.push_back("join " + std::to_string(group.id));
        if (holdJoins) co_await qCoro(&gate, &JoinGate::opened);
        if (joinFails) throw std::runtime_error("加入群组失败");
        current = group;
        if (onRoom_) onRoom_();
    }
    QCoro::Task<void> refreshGroupDetail() override {
        calls.push_back("refreshGroupDetail");
        co_return;
    }

    void publishSpeakers(std::vector<SpeakerInfo> list) {
        speakers = std::move(list);
        if (onSpeakers_) onSpeakers_();
    }
    void publishRoom() {
        if (onRoom_) onRoom_();
    }
    bool hasHandlers() const { return onSpeakers_ && onRoom_; }

private:
    std::function<void()> onSpeakers_;
    std::function<void()> onRoom_;
};

inline SpeakerInfo speaker(const QString& callsign, int64_t ssid, float level = 0, bool muted = false) {
    return SpeakerInfo{stationKey(callsign, ssid), callsign, ssid, level, muted, level > 0.02f && !muted};
}

}  // namespace ptt::test
