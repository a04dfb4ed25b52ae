#pragma once
// What the player does to the sound device behind a worker, in one place: the
// device handle lives in the argument block's slot.
#include "platform/sound.h"

namespace quaver::ui {

// Each does nothing when the slot or the device is missing.
void pause_device(quaver::platform::WaveOutHandle* slot);
void restart_device(quaver::platform::WaveOutHandle* slot);
// Returns every queued buffer as done.
void reset_device(quaver::platform::WaveOutHandle* slot);

}  // namespace quaver::ui
