#pragma once

// The multi-speaker tests run in one GUI application (offscreen, software
// rendering), so the models' tests and the QML's share it.

#include <QGuiApplication>
#include <QQuickWindow>

#include <string>
#include <vector>

#include "Veltrano/Conference/ConferenceActions.h"
#include "Veltrano/Screens/ScreenEngine.h"
#include "Veltrano/Session/PTTViewModel.h"
#include "support/qt/PTTViewModelTestAccess.h"

namespace ptt::test {

inline void ensureRoomGuiApplication() {
    if (QCoreApplication::instance()) return;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QQuickWindow::setGraphicsApi(QSGRendererInterface::Software);
    static int argc = 1;
    static char name[] = "multispeaker_tests";
    static char* argv[] = {name, nullptr};
    new QGuiApplication(argc, argv);
    screens::installScreenFonts();
}

// The talk button's operations, recorded.
class RecordedTalkActions final : public conference::ConferenceActions {
public:
    std::vector<std::string> calls;
    QCoro::Task<void> pttDown() override {
        calls.emplace_back("pttDown");
        co_return;
    }
    QCoro::Task<void> pttUp() override {
        calls.emplace_back("pttUp");
        co_return;
    }
    QCoro::Task<void> pttTap() override {
        calls.emplace_back("pttTap");
        co_return;
    }
    void setMuted(bool) override { calls.emplace_back("setMuted"); }
    void setSpeakerVolume(float) override { calls.emplace_back("setSpeakerVolume"); }
    void setMicVolume(float) override { calls.emplace_back("setMicVolume"); }
};

}  // namespace ptt::test
