#pragma once

// The view model's seam to the microphone permission. A desktop has no
// permission prompt: SystemMicrophonePermission (App/Adapters) always answers granted.
// Tests use FakeMicrophonePermission (tests/Veltrano/support), which gives
// every answer, the user's question included.

#include <QCoroTask>

namespace ptt {

class MicrophonePermission {
public:
    enum class State { undetermined, denied, granted };

    virtual ~MicrophonePermission() = default;
    virtual State recordPermission() const = 0;
    // Asks the user; resumes with the answer on the awaiting thread.
    virtual QCoro::Task<bool> requestRecordPermission() = 0;
};

}  // namespace ptt
