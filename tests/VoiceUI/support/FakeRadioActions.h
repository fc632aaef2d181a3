#pragma once

// The radio screen's actions, scripted: every call is recorded in order,
// and a refresh can be held open until the test releases it.

#include <QCoroTask>

#include <coroutine>
#include <string>
#include <utility>
#include <vector>

#include "Veltrano/Voice/RadioVoiceController.h"

namespace ptt::test {

// Holds the refreshes that await it until release() resumes them.
class RefreshGate {
public:
    struct Awaiter {
        RefreshGate& gate;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) { gate.waiting_.push_back(h); }
        void await_resume() const noexcept {}
    };
    Awaiter wait() { return Awaiter{*this}; }
    void release() {
        auto waiting = std::exchange(waiting_, {});
        for (auto h : waiting) h.resume();
    }
    std::size_t waiting() const { return waiting_.size(); }

private:
    std::vector<std::coroutine_handle<>> waiting_;
};

class FakeRadioActions final : public voice::RadioScreenActions {
public:
    std::vector<std::string> calls;
    // While set, each refresh waits for gate.release().
    bool holdRefreshes = false;
    RefreshGate gate;
    int refreshesEnded = 0;

    int count(const std::string& name) const {
        int n = 0;
        for (const auto& c : calls) n += c == name ? 1 : 0;
        return n;
    }

    QCoro::Task<void> refreshGroupDetail() override {
        calls.emplace_back("refreshGroupDetail");
        if (holdRefreshes) co_await gate.wait();
        ++refreshesEnded;
    }
    void startVolumePolling() override { calls.emplace_back("startVolumePolling"); }
    void stopVolumePolling() override { calls.emplace_back("stopVolumePolling"); }
    QCoro::Task<void> pttDown() override {
        calls.emplace_back("pttDown");
        co_return;
    }
    QCoro::Task<void> pttUp() override {
        calls.emplace_back("pttUp");
        co_return;
    }
    // While false, a text is refused as by a link that is down.
    bool linkUp = true;
    bool sendText(const QString& text) override {
        calls.emplace_back("sendText " + text.toStdString());
        return linkUp;
    }
    void playRecord(const QString& id) override { calls.emplace_back("playRecord " + id.toStdString()); }
    void setTxCodec(AudioCodec codec) override { calls.emplace_back("setTxCodec " + std::string(rawValue(codec))); }
    void setSpeakerVolume(float v) override { calls.emplace_back("setSpeakerVolume " + std::to_string(v)); }
    void setMicVolume(float v) override { calls.emplace_back("setMicVolume " + std::to_string(v)); }
};

}  // namespace ptt::test
