#pragma once

// The talk button's decisions: one touch gesture serves holding (talk while
// held) and tapping (a short tap latches the transmission until the next
// press). The controller only asks its owner to start or stop talking; the
// view model decides what that does to the voice link, and reports back
// whether it talks and whether it is connected.

#include <functional>
#include <optional>

#include "Veltrano/Voice/VoiceTint.h"

namespace ptt::voice {

// What the button asks of the view model (its pttDown and pttUp, each run as
// a task of its own).
class TalkActions {
public:
    virtual ~TalkActions() = default;
    virtual void startTalking() = 0;
    virtual void stopTalking() = 0;
};

class TalkButtonController {
public:
    // Seconds on the clock the press lengths are measured with.
    using Clock = std::function<double()>;
    static constexpr double holdThreshold = 0.5;

    TalkButtonController(TalkActions& actions, Clock clock);

    // Inputs from the view model.
    void setTalking(bool talking);
    void setConnected(bool connected) { connected_ = connected; }
    bool isTalking() const { return talking_; }
    bool isConnected() const { return connected_; }

    // The finger: down, moved, lifted; a cancelled touch counts as a lift.
    void touchDown();
    void touchMoved();
    void touchUp();
    void touchCancelled() { touchUp(); }

    bool isToggleLocked() const { return toggleLocked_; }
    bool isPressTracked() const { return pressStart_.has_value(); }

private:
    TalkActions& actions_;
    Clock clock_;
    bool talking_ = false;
    bool connected_ = false;

    std::optional<double> pressStart_;
    bool toggleLocked_ = false;
    // This press asked for a transmission, so its lift must end it even when
    // the view model has not reported talking yet.
    bool startedByPress_ = false;
    // A tap that started a transmission before it was reported: it latches
    // once the view model reports talking.
    bool latchWhenTalking_ = false;
    // The finger that ended a latched transmission: the rest of its touch
    // (movement and lift) does nothing.
    bool fingerSpent_ = false;
};

// What the button shows, derived on every draw.
enum class TalkDisplayState { idle, talking, receiving };
TalkDisplayState talkDisplayState(bool isTalking, bool hasCurrentSpeaker);

struct TalkButtonColors {
    Tint border;       // the outer ring, drawn at a further opacity of 0.5
    Tint icon;
    Tint fillTop;
    Tint fillBottom;
    Tint effect;       // the colour handed to the effect
    double scale = 1.0;
    bool showsEffect = false;
};
// isOpusReceive: the voice service's receive codec is Opus.
TalkButtonColors talkButtonColors(bool isTalking, bool hasCurrentSpeaker, bool isOpusReceive);

}  // namespace ptt::voice
