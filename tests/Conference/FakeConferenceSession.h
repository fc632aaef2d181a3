#pragma once

// A scripted conference session: state the test sets (each setter announces
// its change), and a record of every operation. Joins and refreshes wait
// for the test to finish them when `holdJoins` / `holdRefreshes` is set.

#include <QCoroSignal>

#include <stdexcept>

#include "Veltrano/Conference/ConferenceSession.h"

namespace ptt::test {

class FakeConferenceSession final : public conference::ConferenceSession {
    Q_OBJECT

public:
    // ---- scripted state
    std::optional<PttGroup> current;
    QList<PttGroup> rooms;
    std::optional<GroupDetail> detail;
    QString call = QStringLiteral("BG5ME");
    int64_t ssidValue = 7;
    std::optional<QString> speaker;
    bool talking = false;
    std::optional<int> latencyValue;
    float levelValue = 0;
    int talkSeconds = 0;
    QString mode = QStringLiteral("hold");
    std::vector<TextMessage> texts;
    QString captionText;
    conference::AudioSettings audio{0.5f, 0.6f, true};

    void setRoom(std::optional<PttGroup> group) {
        current = std::move(group);
        emit roomChanged();
    }
    void setDetail(std::optional<GroupDetail> d) {
        detail = std::move(d);
        emit roomChanged();
    }
    void setSpeaker(std::optional<QString> s) {
        speaker = std::move(s);
        emit floorChanged();
    }
    // A new text of the current group, newest first.
    TextMessage receive(const char* sender, const QString& content, double at = 0) {
        TextMessage m(sender, 1, content.toStdString(), at, false, current ? current->id : 0);
        texts.insert(texts.begin(), m);
        emit textsChanged();
        return m;
    }
    void setCaption(const QString& text) {
        captionText = text;
        emit captionChanged();
    }
    QString noticeText;
    void setNotice(const QString& text) {
        noticeText = text;
        emit noticeChanged();
    }

    // ---- what the screen asked
    QStringList operations;
    QStringList sentTexts;
    // The next joins fail with this text.
    std::optional<QString> joinError;
    bool holdJoins = false;
    bool holdRefreshes = false;

    void finishJoin() { emit joinReleased(); }
    void finishRefresh() { emit refreshReleased(); }

    // ---- ConferenceSession
    std::optional<PttGroup> currentGroup() const override { return current; }
    QList<PttGroup> groups() const override { return rooms; }
    std::optional<GroupDetail> groupDetail() const override { return detail; }
    QString callSign() const override { return call; }
    int64_t ssid() const override { return ssidValue; }
    std::optional<QString> currentSpeaker() const override { return speaker; }
    bool isTalking() const override { return talking; }
    std::optional<int> latency() const override { return latencyValue; }
    float level() const override { return levelValue; }
    int talkingDuration() const override { return talkSeconds; }
    QString pttMode() const override { return mode; }
    std::vector<TextMessage> groupTexts() const override { return texts; }
    QString caption() const override { return captionText; }
    QString notice() const override { return noticeText; }
    void dismissNotice() override {
        operations << QStringLiteral("dismiss notice");
        setNotice({});
    }
    conference::AudioSettings audioSettings() const override { return audio; }

    QCoro::Task<void> joinGroup(PttGroup group) override {
        operations << QStringLiteral("join %1").arg(group.id);
        if (holdJoins) co_await qCoro(this, &FakeConferenceSession::joinReleased);
        if (joinError) throw std::runtime_error(joinError->toStdString());
        setRoom(group);
    }
    QCoro::Task<void> refreshGroupDetail() override {
        operations << QStringLiteral("refresh");
        if (holdRefreshes) co_await qCoro(this, &FakeConferenceSession::refreshReleased);
    }
    void sendText(const QString& text) override { sentTexts << text; }

signals:
    void joinReleased();
    void refreshReleased();
};

inline PttGroup room(int64_t id, const char* name, int64_t type = 7, int64_t online = 0, int64_t members = 0) {
    PttGroup g = PttGroup::make(id, QString::fromUtf8(name), type, std::nullopt);
    g.onlineCount = online;
    g.memberCount = members;
    return g;
}

}  // namespace ptt::test
