#include "Veltrano/Volume/VolumeModel.h"

#include <chrono>

#include "Veltrano/Seams/AppClock.h"
#include "Veltrano/Seams/VoiceService.h"
#include "Veltrano/Settings/StoredKeys.h"
#include "Veltrano/Settings/UserDefaults.h"

namespace ptt {

namespace {

constexpr std::chrono::milliseconds kVolumePollInterval(150);

}  // namespace

VolumeModel::VolumeModel(std::shared_ptr<VoiceService> voice, std::shared_ptr<AppClock> clock,
                         SystemVolumeFactory systemVolume, UserDefaults& defaults, QObject* parent)
    : QObject(parent),
      voice_(std::move(voice)),
      clock_(std::move(clock)),
      makeSystemVolume_(std::move(systemVolume)),
      defaults_(defaults) {}

VolumeModel::~VolumeModel() {
    if (pollTimer_) pollTimer_->cancel();
}

void VolumeModel::assignSpeakerVolume(float volume) {
    if (speakerVolume_ != volume) {
        speakerVolume_ = volume;
        emit speakerVolumeChanged();
    }
    // A muted room stays silent: the service keeps the value for the unmute.
    if (voice_->isMuted())
        voice_->setSpeakerVolume(volume);
    else
        voice_->setPlaybackVolume(volume);
    if (systemVolume_) systemVolume_->speakerVolumeAssigned(volume);
}

void VolumeModel::assignMicVolume(float volume) {
    if (micVolume_ != volume) {
        micVolume_ = volume;
        emit micVolumeChanged();
    }
    voice_->setRecordingVolume(volume);
    defaults_.set(stored::micVolume, volume);
}

void VolumeModel::loadStored() {
    const double mic = defaults_.floatValue(stored::micVolume);
    if (mic > 0) assignMicVolume(static_cast<float>(mic));
}

void VolumeModel::start() {
    if (makeSystemVolume_) {
        systemVolume_ = makeSystemVolume_(
            *clock_, {[this] { return speakerVolume_; }, [this](float v) { assignSpeakerVolume(v); }});
    }
    const std::optional<float> system = systemVolume_ ? systemVolume_->systemOutputVolume() : std::nullopt;
    if (system) {
        // Adopted as an app change: the system volume is set to its own
        // value and the echo guard starts.
        assignSpeakerVolume(*system);
        return;
    }
    // The system's volume is not known: the app keeps its own without
    // setting the system's to it, and adopts the system's first report.
    voice_->setPlaybackVolume(speakerVolume_);
}

void VolumeModel::syncToService() {
    voice_->setRecordingVolume(micVolume_);
}

void VolumeModel::startVolumePolling() {
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_ = clock_->repeating(kVolumePollInterval, this, [this] {
        if (systemVolume_) systemVolume_->pollTick();
    });
}

void VolumeModel::stopVolumePolling() {
    if (pollTimer_) pollTimer_->cancel();
    pollTimer_.reset();
}

bool VolumeModel::isVolumePolling() const {
    return pollTimer_ && pollTimer_->isActive();
}

}  // namespace ptt
