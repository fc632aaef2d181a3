/*
 * Decides from the length of a press whether talking ends with the lift or stays latched.
 * touchDown notes the time and may request a start; touchUp measures the press and then latches or
 * requests a stop. The view model's answer arrives separately through setTalking, possibly after
 * the lift, so a pending latch bridges that gap. The colour functions below are independent of
 * this state.
 */
#include "Veltrano/Voice/TalkButtonController.h"

#include <utility>

namespace ptt::voice {

TalkButtonController::TalkButtonController(TalkActions& actions, Clock clock)
    : actions_(actions), clock_(std::move(clock)) {}

void TalkButtonController::setTalking(bool talking) {
    talking_ = talking;
    if (!talking) {
        // The end of a transmission releases the latch, whoever ended it. A pending latch
        // survives, as the report of its start may still be on the way.
        toggleLocked_ = false;
        return;
    }
    if (latchWhenTalking_ && !pressStart_) toggleLocked_ = true;
    latchWhenTalking_ = false;
}

void TalkButtonController::touchDown() {
    // A second down during a tracked press must not restart its clock.
    if (pressStart_ || fingerSpent_) return;
    // A new press supersedes a tap still waiting for its transmission; a
    // start that failed therefore never latches a later one.
    latchWhenTalking_ = false;
    startedByPress_ = false;
    pressStart_ = clock_();
    if (toggleLocked_) {
        // The state is settled before the request goes out, because the owner may report back from
        // inside stopTalking.
        toggleLocked_ = false;
        pressStart_.reset();
        fingerSpent_ = true;
        actions_.stopTalking();
        return;
    }
    // A press during an unlatched transmission requests nothing yet: its lift latches the
    // transmission after a tap and ends it after a hold.
    if (talking_) return;
    if (connected_) {
        startedByPress_ = true;
        actions_.startTalking();
    }
}

void TalkButtonController::touchMoved() {
    // Positions are not used, and a finger that is already down never starts
    // a new press by moving.
}

void TalkButtonController::touchUp() {
    if (fingerSpent_) {
        fingerSpent_ = false;
        return;
    }
    if (!pressStart_) return;
    // A press of 0.2 s is a tap; one of exactly 0.5 s is already a hold.
    const double elapsed = clock_() - *pressStart_;
    pressStart_.reset();
    const bool started = std::exchange(startedByPress_, false);
    // A clock that went back gives a negative length: a tap.
    if (elapsed < holdThreshold) {
        if (talking_)
            toggleLocked_ = true;
        else if (started)
            latchWhenTalking_ = true;
        return;
    }
    toggleLocked_ = false;
    if (talking_ || started) actions_.stopTalking();
}

TalkDisplayState talkDisplayState(bool isTalking, bool hasCurrentSpeaker) {
    // Own talking wins over a current speaker when both are set.
    if (isTalking) return TalkDisplayState::talking;
    return hasCurrentSpeaker ? TalkDisplayState::receiving : TalkDisplayState::idle;
}

TalkButtonColors talkButtonColors(bool isTalking, bool hasCurrentSpeaker, bool isOpusReceive) {
    const ColorName codec = isOpusReceive ? ColorName::purple : ColorName::green;
    TalkButtonColors c;
    switch (talkDisplayState(isTalking, hasCurrentSpeaker)) {
        case TalkDisplayState::talking:
            c.border = Tint::named(ColorName::red);
            c.icon = Tint::named(ColorName::white);
            c.fillTop = Tint::named(ColorName::red, 0.2);
            c.fillBottom = Tint::named(ColorName::red, 0.35);
            c.showsEffect = true;
            break;
        case TalkDisplayState::receiving:
            c.border = Tint::named(codec);
            c.icon = Tint::named(codec);
            c.fillTop = Tint::named(codec, 0.2);
            c.fillBottom = Tint::named(codec, 0.35);
            c.showsEffect = true;
            break;
        case TalkDisplayState::idle:
            c.border = Tint::named(ColorName::blue);
            c.icon = Tint::named(ColorName::blue);
            c.fillTop = Tint::named(ColorName::blue, 0.1);
            c.fillBottom = Tint::named(ColorName::blue, 0.2);
            break;
    }
    // Set when idle too, in the codec's colour, although showsEffect is then false.
    c.effect = Tint::named(isTalking ? ColorName::red : codec);
    c.scale = isTalking ? 1.08 : 1.0;
    return c;
}

}  // namespace ptt::voice
