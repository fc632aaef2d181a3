#pragma once

// A scripted stand-in for the room's actions: records every call in order
// ("pttDown", "pttUp", "pttTap", "setMuted true", "setSpeakerVolume 0.75",
// ...), and counts the talk tasks still running. With `holdStarts` set, a
// pttDown or pttTap stays under way until finishStarts().

#include <QCoroTimer>
#include <QString>

#include <chrono>

#include <string>
#include <vector>

#include "Veltrano/Conference/ConferenceActions.h"

namespace ptt::test {

class FakeConferenceActions : public conference::ConferenceActions {
public:
    std::vector<std::string> calls;
    bool holdStarts = false;
    int running = 0;

    void finishStarts() { ++generation_; }

    QCoro::Task<void> pttDown() override { return start("pttDown"); }
    QCoro::Task<void> pttUp() override {
        calls.push_back("pttUp");
        co_return;
    }
    QCoro::Task<void> pttTap() override { return start("pttTap"); }
    void setMuted(bool muted) override { calls.push_back(std::string("setMuted ") + (muted ? "true" : "false")); }
    void setSpeakerVolume(float volume) override { calls.push_back("setSpeakerVolume " + number(volume)); }
    void setMicVolume(float volume) override { calls.push_back("setMicVolume " + number(volume)); }

private:
    static std::string number(float v) { return QString::number(static_cast<double>(v), 'g', 4).toStdString(); }
    QCoro::Task<void> start(const char* name) {
        calls.push_back(name);
        if (!holdStarts) co_return;
        ++running;
        const int waitingFor = generation_ + 1;
        while (generation_ < waitingFor) co_await QCoro::sleepFor(std::chrono::milliseconds(1));
        --running;
    }

    int generation_ = 0;
};

}  // namespace ptt::test
