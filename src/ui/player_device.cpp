#include "ui/player_device.h"

namespace quaver::ui {

// The device operations join here once the sound device offers them; until
// then holding the worker alone keeps a paused player from queueing audio.
void pause_device(quaver::platform::WaveOutHandle*) {}
void restart_device(quaver::platform::WaveOutHandle*) {}
void reset_device(quaver::platform::WaveOutHandle*) {}

}  // namespace quaver::ui
