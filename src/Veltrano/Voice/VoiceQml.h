#pragma once

namespace ptt::voice {

// Registers the voice controls' QML types in "Veltrano.Voice 1.0"
// (PTTEffect, TalkButtonController, RadioRing, RadioVoiceController); the
// components live under
// "qrc:/veltrano/voice/".
void registerVoiceQmlTypes();

}  // namespace ptt::voice
