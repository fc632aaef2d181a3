#pragma once

// The view model's system volume control in the app: a SystemVolumeSync over
// a SystemVolumeHelper, its echo guard timed on the view model's clock.

#include "Veltrano/Seams/SystemVolumeControl.h"

namespace ptt {

class SystemVolumeHelper;

// Controls over `helper`, which outlives them (the app's is
// SystemVolumeHelper::shared()).
SystemVolumeFactory systemVolumeSyncFactory(SystemVolumeHelper& helper);

}  // namespace ptt
