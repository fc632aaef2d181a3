#pragma once

// A desktop has no microphone permission prompt: always granted.

#include "Veltrano/Seams/MicrophonePermission.h"

namespace ptt {

class SystemMicrophonePermission final : public MicrophonePermission {
public:
    State recordPermission() const override { return State::granted; }
    QCoro::Task<bool> requestRecordPermission() override { co_return true; }
};

}  // namespace ptt
