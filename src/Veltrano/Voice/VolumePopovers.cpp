/*
 * Each setter ignores a repeated value, stores the new one, reports it, and only then decides
 * about polling.
 */
#include "Veltrano/Voice/VolumePopovers.h"

namespace ptt::voice {

void VolumePopovers::setSpeaker(bool shown) {
    if (shown == speaker_) return;
    speaker_ = shown;
    if (hooks_.changed) hooks_.changed(Popover::speaker);
    if (shown)
        call(hooks_.startPolling);
    else if (!mic_)
        call(hooks_.stopPolling);
}

void VolumePopovers::setMic(bool shown) {
    if (shown == mic_) return;
    mic_ = shown;
    if (hooks_.changed) hooks_.changed(Popover::mic);
    if (!shown && !speaker_) call(hooks_.stopPolling);
}

void VolumePopovers::toggleSpeaker() {
    setSpeaker(!speaker_);
    setMic(false);
}

void VolumePopovers::toggleMic() {
    // Runs before the speaker's closes, so setSpeaker finds mic_ set and leaves a running poll
    // alone.
    setMic(!mic_);
    setSpeaker(false);
}

void VolumePopovers::dismiss() {
    setSpeaker(false);
    setMic(false);
}

void VolumePopovers::screenGone() {
    // Neither flag is cleared and changed is not called.
    if (speaker_ || mic_) call(hooks_.stopPolling);
}

}  // namespace ptt::voice
