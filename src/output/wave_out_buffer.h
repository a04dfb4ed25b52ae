// SPDX-License-Identifier: MIT
#pragma once
// The output that plays through the sound device: three large buffers, two
// queued before playback starts, the producing thread throttled on a
// semaphore that the device's completion callback releases. MP3 playback fills
// the buffers sample by sample; WAVE playback fills them in one piece from a
// WAVE file or from the host's CD-chunk callback.
#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "output/output_buffer.h"
#include "quaver/export.h"
#include "platform/report.h"
#include "platform/riff.h"
#include "platform/sound.h"
#include "platform/sync.h"
#include "platform/wave_format.h"

class MPEG_Args;
class WAVE_Args;

// Host callbacks.
// Sees (and may change) each PCM buffer just before it goes to the sound device.
using EqualizeFunc = void (*)(unsigned char* pcm, unsigned bytes);
// Fills `buffer` with up to `size` bytes of CD audio; returns the bytes delivered, 0 at the end.
using GetNextCdChunkFunc = std::int32_t (*)(unsigned char* buffer, unsigned size);

// Counts buffers the device has finished and the producer has not yet waited
// for. Every device output makes a fresh one; each output keeps its own alive
// until its device is closed.
extern std::shared_ptr<quaver::platform::Semaphore> buffer_semaphore;

namespace quaver::output {

// How long the device output waits for the device. Tests shorten them.
struct WaveOutWaits {
    std::uint32_t buffer_ms = 10000;  // for one queued buffer while streaming, seeking, ending
    std::uint32_t stop_ms = 2000;     // each of the two waits of a stop
    std::uint32_t close_retry_ms = 256;
    // Closes refused as still playing before the device is reset: a device
    // that never hands its buffers back must not hold the end up for ever.
    std::uint32_t close_retries = 8;
};
QUAVER_API WaveOutWaits wave_out_waits();
QUAVER_API void set_wave_out_waits(const WaveOutWaits& waits);

// Bytes of each device buffer: 32 frames (MP3) or 32 CD sectors' worth (WAVE).
constexpr std::uint32_t kDeviceFramesPerBuffer = 32;
constexpr std::uint32_t kWaveBytesPerChannel = 37632;

// The text shown when a WAVE source is in a format the device output cannot play.
constexpr const char* kWaveFormatRefused =
    "This WAVE audio cannot be played: only 16-bit PCM with one or two channels is supported.";

}  // namespace quaver::output

class QUAVER_API CWaveOutBuffer : public COutputBuffer {
 public:
    // MP3 playback of the block's stream; `hook` is read before each buffer is sent.
    CWaveOutBuffer(std::uint32_t channels, MPEG_Args& args, const std::atomic<EqualizeFunc>& hook);
    // WAVE playback of the block's format. A format the device output cannot
    // play is refused with a report, told as `tell` says.
    CWaveOutBuffer(WAVE_Args& args, const std::atomic<EqualizeFunc>& hook,
                   quaver::platform::Tell tell = quaver::platform::Tell::user);
    // Plays out what is queued (or drops it after RequestStop) and closes the device.
    ~CWaveOutBuffer() override;

    void PutSample(std::uint32_t channel, std::int16_t value) override;
    void Commit(std::int32_t kind) override;
    std::int32_t OpenFailed() override { return open_failed; }
    void Discard() override;
    void RequestStop() override { stop_requested = 1; }

    // Fill the fill buffer for WAVE playback; the bytes delivered, 0 at the end.
    std::uint32_t ReadFromFile(quaver::platform::RiffFile* file);
    std::uint32_t ReadFromSource(GetNextCdChunkFunc source);

    // Why the output refused its source, as the user is (or is to be) told it.
    quaver::platform::Reports& reports() { return reports_; }

    // One device buffer and its header.
    struct Slot {
        quaver::platform::WaveHeader header;
        std::unique_ptr<std::uint8_t[]> data;
    };

    std::int32_t open_failed = 0;
    std::uint32_t data_limit = 0;
    std::uint32_t bytes_read = 0;
    std::uint32_t write_pos[2] = {0, 0};
    std::uint32_t channels = 2;
    pcmwaveformat_tag format{};
    // Slot 2 is always the one being filled.
    std::array<std::unique_ptr<Slot>, 3> headers;
    quaver::platform::WaveOutHandle* device_slot = nullptr;
    std::int32_t commit_count = 0;
    std::uint32_t started = 0;
    std::uint32_t buffer_bytes = 0;
    // Frames of differing lengths (all layers decoded): a buffer goes out
    // when the next frame, this long at most, might not fit, instead of
    // after a fixed number of frames; 0 counts frames.
    std::uint32_t longest_frame_bytes = 0;
    std::int32_t stop_requested = 0;

 private:
    void open_device(std::uint32_t sample_rate, quaver::platform::WaveOutHandle* slot);
    void RotateBuffers();
    void send(Slot& s);
    void offer_to_hook(Slot& s);
    // Whether the device has handed the buffer back, waiting up to `timeout_ms`.
    bool await_return(Slot& s, std::uint32_t timeout_ms);
    // After a wait that timed out the device still owns the buffer: it is put
    // aside until the device is closed and the slot gets a fresh one.
    void replace_if_queued(std::size_t slot, bool returned);
    std::unique_ptr<Slot> new_slot() const;
    // The fill buffer holds `n` bytes from the source: it is to be sent with
    // them alone. Returns `n`.
    std::uint32_t delivered(std::uint32_t n);
    // Bytes of whole sample frames put into the fill buffer since it was last emptied.
    std::uint32_t unsent_bytes() const;
    quaver::platform::WaveOutHandle device() const { return quaver::platform::load_slot(device_slot); }
    void close_device();

    const std::atomic<EqualizeFunc>& hook_;
    std::shared_ptr<quaver::platform::Semaphore> semaphore_;
    std::vector<std::unique_ptr<Slot>> retired_;
    std::uint32_t data_start_ = 0;
    quaver::platform::WaveOutHandle own_handle_ = nullptr;  // when the block has no slot
    quaver::platform::Reports reports_;
};

// Sound-device outputs for mp3Worker (modes 0 and 1) and wavePlay; null only
// when memory runs out (or the block holds no header to take the format from).
QUAVER_API std::unique_ptr<CWaveOutBuffer> CreateDeviceOutput(MPEG_Args& args,
                                                              const std::atomic<EqualizeFunc>& hook);
QUAVER_API std::unique_ptr<CWaveOutBuffer> CreateWaveDeviceOutput(
    WAVE_Args& args, const std::atomic<EqualizeFunc>& hook,
    quaver::platform::Tell tell = quaver::platform::Tell::user);
