#include "ui/player_device.h"

namespace quaver::ui {

namespace platform = quaver::platform;

namespace {
platform::WaveOutHandle device_in(platform::WaveOutHandle* slot) { return platform::load_slot(slot); }
}  // namespace

// Results are not examined: a device that went away meanwhile has nothing to pause.
void pause_device(platform::WaveOutHandle* slot) {
    if (auto d = device_in(slot)) platform::wave_out_pause(d);
}

void restart_device(platform::WaveOutHandle* slot) {
    if (auto d = device_in(slot)) platform::wave_out_restart(d);
}

void reset_device(platform::WaveOutHandle* slot) {
    if (auto d = device_in(slot)) platform::wave_out_reset(d);
}

}  // namespace quaver::ui
