// SPDX-License-Identifier: MIT
#pragma once
// The waveform-output device: a queue of whole PCM buffers, played in the
// order written on a thread of the device's own, each handed back through a
// completion callback on that thread. Which device is opened is a process-wide
// setting: an ALSA name ("default", "hw:0", "pulse", ...), "capture:FILE.wav"
// (the bytes go to a RIFF WAVE file, at the format's real-time pace unless the
// setting asks for speed) or "scripted" (the test device of scripted_sound.h).
#include <atomic>
#include <cstdint>
#include <string>

#include "platform/wave_format.h"
#include "quaver/export.h"

namespace quaver::platform {

// A device name that starts with this records the audio into the file that
// follows it instead of playing it.
constexpr const char* kCapturePrefix = "capture:";

class WaveOutDevice;
using WaveOutHandle = WaveOutDevice*;  // nullptr = no device

// A device-handle slot (an argument block's WaveOutSlot) is written by the
// playing thread when it opens and closes its device, and read by whoever
// controls that playback (a player pausing it) from another thread, so it is
// always read and written whole.
inline WaveOutHandle load_slot(WaveOutHandle* slot) {
    return slot ? std::atomic_ref<WaveOutHandle>(*slot).load() : nullptr;
}
inline void store_slot(WaveOutHandle* slot, WaveOutHandle handle) {
    if (slot) std::atomic_ref<WaveOutHandle>(*slot).store(handle);
}

// Results of the device operations.
constexpr std::uint32_t MMSYSERR_NOERROR = 0;
constexpr std::uint32_t MMSYSERR_ERROR = 1;
constexpr std::uint32_t MMSYSERR_BADDEVICEID = 2;
constexpr std::uint32_t MMSYSERR_INVALHANDLE = 5;
constexpr std::uint32_t MMSYSERR_INVALPARAM = 11;
constexpr std::uint32_t WAVERR_BADFORMAT = 32;
constexpr std::uint32_t WAVERR_STILLPLAYING = 33;
constexpr std::uint32_t WAVERR_UNPREPARED = 34;

// Callback messages.
constexpr std::uint32_t WOM_OPEN = 0x3BB;
constexpr std::uint32_t WOM_CLOSE = 0x3BC;
constexpr std::uint32_t WOM_DONE = 0x3BD;

// Header flags.
constexpr std::uint32_t WHDR_DONE = 0x01;
constexpr std::uint32_t WHDR_PREPARED = 0x02;
constexpr std::uint32_t WHDR_INQUEUE = 0x10;
// The rest of the buffer plays as silence (see wave_out_silence).
constexpr std::uint32_t WHDR_SILENT = 0x1000;

// One buffer handed to the device. The device reads `data` from the write
// until the buffer comes back through the callback; the owner must keep it
// alive and unchanged until then. `user` is the owner's.
struct WaveHeader {
    std::uint8_t* data = nullptr;
    std::uint32_t length = 0;  // bytes; a whole number of sample frames
    std::uintptr_t user = 0;
    std::atomic<std::uint32_t> flags{0};
};

// Runs on the device's thread: WOM_OPEN after the open, WOM_DONE once for each
// buffer written (header = that buffer), WOM_CLOSE during the close. It must
// not call the device operations other than wave_out_unprepare_header.
using WaveOutCallback = void (*)(WaveOutHandle device, std::uint32_t message, std::uintptr_t instance,
                                 WaveHeader* header);

// Opens the device the process-wide setting names for `format` (16-bit PCM,
// one or two channels). On success *device holds the handle.
QUAVER_API std::uint32_t wave_out_open(WaveOutHandle* device, const pcmwaveformat_tag& format,
                                       WaveOutCallback callback, std::uintptr_t instance);
QUAVER_API std::uint32_t wave_out_prepare_header(WaveOutHandle device, WaveHeader* header);
// Queues a prepared buffer behind those written before.
QUAVER_API std::uint32_t wave_out_write(WaveOutHandle device, WaveHeader* header);
// WAVERR_STILLPLAYING while the buffer is queued.
QUAVER_API std::uint32_t wave_out_unprepare_header(WaveOutHandle device, WaveHeader* header);
// Holds playback where it is; buffers stay queued until wave_out_restart.
QUAVER_API std::uint32_t wave_out_pause(WaveOutHandle device);
QUAVER_API std::uint32_t wave_out_restart(WaveOutHandle device);
// Stops at once and hands every queued buffer back through the callback before
// it returns. A paused device stays paused.
QUAVER_API std::uint32_t wave_out_reset(WaveOutHandle device);
// The bytes the device has handed to what plays them since it opened (a
// capture file at its pace: the bytes whose time has come); 0 for a handle
// that is not open. What is heard, less what the sound system still holds.
QUAVER_API std::uint64_t wave_out_played_bytes(WaveOutHandle device);
// What is left of a queued buffer plays as silence, without the device's
// memory being written to while the device may read it.
QUAVER_API std::uint32_t wave_out_silence(WaveOutHandle device, WaveHeader* header);
// WAVERR_STILLPLAYING while buffers are queued; otherwise lets what the
// device still holds play out, ends its thread and frees the handle.
QUAVER_API std::uint32_t wave_out_close(WaveOutHandle device);

// The process-wide device setting. `fast` drops the real-time pace where the
// device allows it (the capture device).
QUAVER_API void set_sound_device(const std::string& name, bool fast = false);
QUAVER_API std::string sound_device_name();
QUAVER_API bool sound_device_fast();
// Why the last wave_out_open that failed did so, for the user.
QUAVER_API std::string sound_device_error();
// Whether that open found no such device at all (a machine without a sound
// card or server, a name the system does not know) rather than one that
// refused the format or was busy.
QUAVER_API bool sound_device_absent();
// Why the device opened last stopped playing while open (a capture file that
// could not be written, or that reached the 4 GiB a WAVE file holds); empty
// while it plays. It keeps handing buffers back, unplayed, until closed.
QUAVER_API std::string sound_device_failure();

// Whether this system belongs to the family whose device is reset at once on
// a seek or stop (everything else waits for the queued buffers instead); this
// one does, since its resets are immediate and safe. The
// answer is decided here alone; tests may replace the check.
using ResetFamilyCheck = bool (*)();
QUAVER_API bool immediate_reset_family();
// Installs a check (null restores the system's own); returns the previous one.
QUAVER_API ResetFamilyCheck set_reset_family_check(ResetFamilyCheck check);

}  // namespace quaver::platform
