// SPDX-License-Identifier: MIT
#pragma once
// What the waveform-output device needs of a backend. The device's thread is
// the only caller after creation; a sink therefore needs no locks of its own.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/wave_format.h"

namespace quaver::platform::detail {

class SoundSink {
 public:
    virtual ~SoundSink() = default;
    // Plays `bytes` (whole sample frames, a few milliseconds' worth); returns
    // when the sink can take the next piece. A sink that may block for long
    // returns early once `cancel` is set (a reset or close is waiting).
    virtual void write(const std::uint8_t* data, std::size_t bytes, const std::atomic<bool>& cancel) = 0;
    // A buffer of `length` bytes was queued; on the writer's thread, not the device's.
    virtual void queued(std::uint32_t length) { (void)length; }
    virtual void pause() {}
    virtual void resume() {}
    // Forgets what it holds but has not played yet (a reset).
    virtual void drop() {}
    // Plays out what it holds (the close).
    virtual void drain() {}
    // Why the sink can no longer play (a capture file that cannot be written);
    // empty while it can. A failed sink takes the rest without playing it.
    virtual std::string failure() const { return {}; }
};

// The most PCM a capture file takes: what a RIFF size field can describe.
constexpr std::uint64_t kCaptureDataLimit = 0xFFFFFFFFull - 38;

// Each returns null and sets `error` when the device cannot be opened.
// `absent` is set when there is no such device at all (no sound card, no
// sound server, a name ALSA does not know, no ALSA), rather than one that
// refused.
std::unique_ptr<SoundSink> open_alsa_sink(const std::string& name, const pcmwaveformat_tag& format,
                                          std::string& error, bool& absent);
// `data_limit`: the PCM bytes the file may hold (tests make it small).
std::unique_ptr<SoundSink> open_capture_sink(const std::string& path, const pcmwaveformat_tag& format,
                                             bool paced, std::string& error,
                                             std::uint64_t data_limit = kCaptureDataLimit);
std::unique_ptr<SoundSink> open_scripted_sink(const pcmwaveformat_tag& format, std::string& error);

}  // namespace quaver::platform::detail
