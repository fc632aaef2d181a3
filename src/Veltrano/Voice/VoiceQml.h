#pragma once

#include <memory>

class QQmlEngine;

namespace ptt {
class PTTViewModel;
}

namespace ptt::voice {

class VoiceScreenActions;
class VoiceTabState;
class VoiceUi;

// Registers the voice controls' QML types in "Veltrano.Voice 1.0"
// (PTTEffect, TalkButtonController, RadioRing, RadioVoiceController); the
// components live under
// "qrc:/veltrano/voice/".
void registerVoiceQmlTypes();

// The voice screens on an engine that already carries the screens' context
// ("vm", "settings", "Colors", "Symbols"): sets "VoiceUi" (the formulas),
// "voiceActions" (the talk and polling requests) and "voiceTab" (the classic
// screen's state). The objects live as long as this does.
class VoiceScreens {
public:
    // `actions`: the view model's by default; tests pass a recorder.
    VoiceScreens(PTTViewModel& viewModel, VoiceScreenActions* actions = nullptr);
    ~VoiceScreens();
    void install(QQmlEngine& engine);

    VoiceTabState& tab() { return *tab_; }
    VoiceScreenActions& actions() { return *actions_; }

    static const char* tabViewUrl() { return "qrc:/veltrano/voice/VoiceTabView.qml"; }

private:
    std::unique_ptr<VoiceScreenActions> ownActions_;
    VoiceScreenActions* actions_;
    std::unique_ptr<VoiceUi> ui_;
    std::unique_ptr<VoiceTabState> tab_;
};

}  // namespace ptt::voice
