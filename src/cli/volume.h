// SPDX-License-Identifier: MIT
#pragma once
// The volume of `quaver play`: a software gain on the PCM before it reaches
// the device, clipped to 16 bits, in steps of 1 dB, with a mute. MP3 audio
// is scaled as it is decoded (the device output the command installs), WAVE
// audio as each buffer goes to the device (the equalizer hook), so every
// sample passes through it exactly once.

#include <cstddef>
#include <cstdint>
#include <string>

namespace quaver::cli {

// The gain as a percentage of the audio's own level.
constexpr double kMaxVolumePercent = 800.0;

class Volume {
 public:
    // Starts at `percent` (0 to kMaxVolumePercent).
    explicit Volume(double percent);
    ~Volume();
    Volume(const Volume&) = delete;
    Volume& operator=(const Volume&) = delete;

    // One step of 1 dB up or down; from silence, up starts at 1 %.
    void step(int direction);
    void toggle_mute();
    bool muted() const { return muted_; }
    double percent() const { return percent_; }
    // Whether the gain is applied to each buffer as it goes to the device
    // (WAVE playback) rather than to the samples as they are decoded (MP3):
    // on for WAVE sources only, so that nothing is scaled twice.
    void scale_device_buffers(bool on);
    // "vol 71%", "muted".
    std::string text() const;

 private:
    void publish();
    double percent_;
    bool muted_ = false;
};

// Scales `count` samples in place by the gain in force.
void apply_gain(std::int16_t* samples, std::size_t count);

}  // namespace quaver::cli
