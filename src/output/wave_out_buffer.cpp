// SPDX-License-Identifier: MIT
// The sound-device output: start-up with two queued buffers, streaming with
// the third, seeks, stops and the play-out at the end.

#include "output/wave_out_buffer.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <mutex>
#include <new>

#include "output/wave_file_buffer.h"
#include "platform/thread.h"
#include "stream/args.h"
#include "stream/header.h"

std::shared_ptr<quaver::platform::Semaphore> buffer_semaphore;

namespace quaver::output {

namespace {

namespace platform = quaver::platform;

std::mutex waits_lock;
WaveOutWaits waits;

constexpr long kSemaphoreMaximum = 1024;
constexpr std::uint16_t kFormatExtensible = 0xFFFE;

// On the device's thread. The instance word is the semaphore of the output
// that opened the device.
void on_device_message(platform::WaveOutHandle device, std::uint32_t message, std::uintptr_t instance,
                       platform::WaveHeader* header) {
    if (message != platform::WOM_DONE) return;
    platform::wave_out_unprepare_header(device, header);
    reinterpret_cast<platform::Semaphore*>(instance)->release(1);
}

bool returned(const platform::WaveHeader& h) {
    // The callback unprepares before it releases the semaphore; from then on
    // it no longer touches the header.
    const std::uint32_t f = h.flags.load();
    return !(f & platform::WHDR_INQUEUE) && !(f & platform::WHDR_PREPARED);
}

}  // namespace

WaveOutWaits wave_out_waits() {
    std::lock_guard lk(waits_lock);
    return waits;
}

void set_wave_out_waits(const WaveOutWaits& w) {
    std::lock_guard lk(waits_lock);
    waits = w;
}

}  // namespace quaver::output

namespace platform = quaver::platform;
using quaver::output::wave_out_waits;

CWaveOutBuffer::CWaveOutBuffer(std::uint32_t channel_count, MPEG_Args& args,
                               const std::atomic<EqualizeFunc>& hook)
    : hook_(hook) {
    channels = channel_count == 1 ? 1 : 2;
    const CHeader& header = *args.Header;
    const auto version = header.version() == MPEG2 ? MPEG2 : MPEG1;
    buffer_bytes = quaver::output::kDeviceFramesPerBuffer *
                   quaver::output::frame_pcm_bytes(channels, version, header.layer());
    if (args.AllLayers) {
        // Room for as many of the longest frames (1152 samples), whatever
        // the first one is; shorter ones fill it further.
        longest_frame_bytes = quaver::output::frame_pcm_bytes(channels, MPEG1, 3);
        buffer_bytes = quaver::output::kDeviceFramesPerBuffer * longest_frame_bytes;
    }
    open_device(header.sample_rate(), args.WaveOutSlot);
}

CWaveOutBuffer::CWaveOutBuffer(WAVE_Args& args, const std::atomic<EqualizeFunc>& hook, platform::Tell tell)
    : hook_(hook), reports_(tell) {
    const pcmwaveformat_tag& f = args.Format;
    data_limit = args.DataLength;
    data_start_ = args.DataStart;
    const bool tag_ok = f.wFormatTag == WAVE_FORMAT_PCM || f.wFormatTag == quaver::output::kFormatExtensible;
    if (!tag_ok || f.wBitsPerSample != 16 || f.nChannels < 1 || f.nChannels > 2) {
        // Played as it is, it would be noise; with more channels, the write
        // positions could not even describe it.
        platform::Report r;
        r.text = quaver::output::kWaveFormatRefused;
        r.flags = platform::MB_ICONWARNING;
        reports_.add(std::move(r));
        channels = 2;
        buffer_bytes = channels * quaver::output::kWaveBytesPerChannel;
        open_failed = 1;
        device_slot = args.WaveOutSlot ? args.WaveOutSlot : &own_handle_;
        for (auto& s : headers) s = new_slot();
        quaver::output::rewind_write_pos(write_pos, channels);
        return;
    }
    channels = f.nChannels;
    buffer_bytes = channels * quaver::output::kWaveBytesPerChannel;
    open_device(f.nSamplesPerSec, args.WaveOutSlot);
}

void CWaveOutBuffer::open_device(std::uint32_t sample_rate, platform::WaveOutHandle* slot) {
    device_slot = slot ? slot : &own_handle_;
    started = 0;
    format = pcmwaveformat_tag{WAVE_FORMAT_PCM,
                               static_cast<std::uint16_t>(channels),
                               sample_rate,
                               sample_rate * channels * 2,
                               static_cast<std::uint16_t>(channels * 2),
                               16};
    semaphore_ = std::make_shared<platform::Semaphore>(0, quaver::output::kSemaphoreMaximum);
    buffer_semaphore = semaphore_;
    quaver::platform::store_slot(device_slot, nullptr);
    if (platform::wave_out_open(device_slot, format, quaver::output::on_device_message,
                                reinterpret_cast<std::uintptr_t>(semaphore_.get())) != platform::MMSYSERR_NOERROR) {
        quaver::platform::store_slot(device_slot, nullptr);
        open_failed = 1;
    }
    commit_count = 0;
    for (auto& s : headers) s = new_slot();
    quaver::output::rewind_write_pos(write_pos, channels);
    stop_requested = 0;
}

std::unique_ptr<CWaveOutBuffer::Slot> CWaveOutBuffer::new_slot() const {
    auto s = std::make_unique<Slot>();
    s->data = std::make_unique<std::uint8_t[]>(buffer_bytes);  // zeroed
    s->header.data = s->data.get();
    s->header.length = buffer_bytes;
    return s;
}

void CWaveOutBuffer::PutSample(std::uint32_t channel, std::int16_t value) {
    quaver::output::put_pcm_sample(headers[2]->data.get(), buffer_bytes, channels, write_pos, channel, value);
}

void CWaveOutBuffer::RotateBuffers() {
    auto filled = std::move(headers[2]);
    headers[2] = std::move(headers[1]);
    headers[1] = std::move(headers[0]);
    headers[0] = std::move(filled);
}

void CWaveOutBuffer::offer_to_hook(Slot& s) {
    if (const EqualizeFunc hook = hook_.load()) hook(s.data.get(), s.header.length);
}

void CWaveOutBuffer::send(Slot& s) {
    platform::wave_out_prepare_header(device(), &s.header);
    platform::wave_out_write(device(), &s.header);
    s.header.user = 1;  // in flight
}

bool CWaveOutBuffer::await_return(Slot& s, std::uint32_t timeout_ms) {
    // A release may belong to a buffer put aside after an earlier time-out,
    // so the header itself says whether it came back.
    auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    while (!quaver::output::returned(s.header)) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            give_up - std::chrono::steady_clock::now());
        if (left.count() > 0 && semaphore_->wait(static_cast<std::uint32_t>(left.count())) ==
                                    platform::WaitResult::Acquired)
            continue;
        if (quaver::output::returned(s.header)) return true;
        // A player that pauses holds this thread and pauses the device, so
        // the wait could not end: the thread stops here until resumed and
        // then waits afresh instead of giving the buffer up.
        if (!platform::thread_hold_requested()) return false;
        platform::thread_checkpoint();
        give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    return true;
}

void CWaveOutBuffer::replace_if_queued(std::size_t slot, bool back) {
    if (back || device() == nullptr) return;
    retired_.push_back(std::move(headers[slot]));
    headers[slot] = new_slot();
}

void CWaveOutBuffer::Commit(std::int32_t kind) {
    if (kind != COMMIT_BUFFER && longest_frame_bytes != 0) {
        ++commit_count;
        const std::uint32_t filled = std::min(write_pos[0], buffer_bytes);
        if (buffer_bytes - filled >= longest_frame_bytes) return;
        // The buffer goes out with the frames it holds, no more.
        headers[2]->header.length = filled;
    } else if (kind != COMMIT_BUFFER) {
        ++commit_count;
        if (commit_count % static_cast<std::int32_t>(quaver::output::kDeviceFramesPerBuffer) != 0) return;
    }
    commit_count = kind == COMMIT_BUFFER ? 1 : 0;

    if (started < 2) {
        ++started;
        if (started == 1) {
            RotateBuffers();  // held back in slot 0 until a second one is full
        } else {
            offer_to_hook(*headers[0]);
            send(*headers[0]);
            RotateBuffers();
            offer_to_hook(*headers[0]);
            send(*headers[0]);
        }
    } else {
        offer_to_hook(*headers[2]);
        send(*headers[2]);
        RotateBuffers();
        Slot& next = *headers[2];
        if (next.header.user == 1) {
            replace_if_queued(2, await_return(next, wave_out_waits().buffer_ms));
            headers[2]->header.user = 0;
        }
    }
    // Whatever the buffer that comes round again was sent with, it is filled
    // afresh; the device has handed it back (or it was replaced) by now.
    headers[2]->header.length = buffer_bytes;
    quaver::output::rewind_write_pos(write_pos, channels);
}

void CWaveOutBuffer::Discard() {
    if (platform::immediate_reset_family()) platform::wave_out_reset(device());
    const std::uint32_t wait_ms = wave_out_waits().buffer_ms;
    for (std::size_t i = 0; i < headers.size(); ++i) {
        if (headers[i]->header.user == 1) replace_if_queued(i, await_return(*headers[i], wait_ms));
        headers[i]->header.user = 0;
        headers[i]->header.length = buffer_bytes;
        std::memset(headers[i]->data.get(), 0, buffer_bytes);
    }
    quaver::output::rewind_write_pos(write_pos, channels);
    commit_count = 0;
    started = 0;
}

CWaveOutBuffer::~CWaveOutBuffer() {
    const auto w = wave_out_waits();
    if (stop_requested) {
        if (!platform::immediate_reset_family()) {
            // Silenced through the device: the buffers are still its to read.
            // Only buffers in flight are waited for, so a stop with nothing
            // queued does not sit out both waits.
            for (const std::size_t i : {1u, 0u})
                if (headers[i]->header.user == 1) platform::wave_out_silence(device(), &headers[i]->header);
            for (const std::size_t i : {1u, 0u})
                if (headers[i]->header.user == 1) await_return(*headers[i], w.stop_ms);
        }
        platform::wave_out_reset(device());
        close_device();
    } else {
        if (started == 1) send(*headers[0]);
        // Only the sample frames the last buffer holds go out: padded to its
        // size, it would end the playback with up to a buffer's time (most
        // of a second) of silence. WAVE playback has sent all it read.
        if (const std::uint32_t filled = unsent_bytes(); filled != 0) {
            Slot& fill = *headers[2];
            fill.header.length = filled;
            send(fill);
            RotateBuffers();
        }
    }
    for (std::size_t i = headers.size(); i-- > 0;) {
        if (headers[i]->header.user == 1 && !stop_requested) await_return(*headers[i], w.buffer_ms);
    }
    close_device();
    if (device() != nullptr) {
        // The device would not close even after a reset: it may still read the
        // buffers, so they are left to it rather than freed under it.
        for (auto& s : headers) s.release();
        for (auto& s : retired_) s.release();
        new std::shared_ptr<platform::Semaphore>(semaphore_);  // its callback may still release it
    }
    // The semaphore goes with the last output that holds it.
    if (buffer_semaphore == semaphore_) buffer_semaphore.reset();
}

std::uint32_t CWaveOutBuffer::unsent_bytes() const {
    // The channel furthest behind marks the end of the whole sample frames;
    // past it the buffer holds what an earlier use left there.
    std::uint32_t first_unwritten = write_pos[0];
    if (channels == 2 && write_pos[1] < first_unwritten) first_unwritten = write_pos[1];
    const std::uint32_t align = channels * 2;
    return std::min(first_unwritten, buffer_bytes) / align * align;
}

void CWaveOutBuffer::close_device() {
    if (device() == nullptr) return;
    const auto w = wave_out_waits();
    std::uint32_t result = platform::wave_out_close(device());
    for (std::uint32_t tries = 0; result == platform::WAVERR_STILLPLAYING; ++tries) {
        if (tries == w.close_retries) platform::wave_out_reset(device());
        platform::sleep_ms(w.close_retry_ms);
        result = platform::wave_out_close(device());
        if (tries > w.close_retries + 1) break;
    }
    if (result == platform::MMSYSERR_NOERROR || result == platform::MMSYSERR_INVALHANDLE) quaver::platform::store_slot(device_slot, nullptr);
}

std::uint32_t CWaveOutBuffer::ReadFromFile(platform::RiffFile* file) {
    if (file == nullptr) return 0;
    std::uint8_t* fill = headers[2]->data.get();
    std::memset(fill, 0, buffer_bytes);
    // The position in the data chunk, rather than a count of reads, decides
    // what lies beyond its end, so a seek cannot let a trailing chunk play.
    // Nothing is read past that end: the chunks that follow (tags, cover
    // art) would only play as silence, seconds of it on a real device.
    const std::int64_t pos = file->seek(0, platform::SeekOrigin::Current);
    const std::int64_t offset = pos < 0 ? bytes_read : pos - data_start_;
    const std::int64_t left = std::int64_t{data_limit} - offset;
    if (left <= 0) return 0;
    const std::int64_t got = file->read(fill, static_cast<std::size_t>(std::min<std::int64_t>(left, buffer_bytes)));
    const std::uint32_t n = got < 0 ? 0 : static_cast<std::uint32_t>(got);
    if (n == 0) return 0;
    bytes_read = static_cast<std::uint32_t>(offset + n);
    return delivered(n);
}

std::uint32_t CWaveOutBuffer::ReadFromSource(GetNextCdChunkFunc source) {
    if (source == nullptr) return 0;
    std::uint8_t* fill = headers[2]->data.get();
    std::memset(fill, 0, buffer_bytes);
    const std::int32_t n = source(fill, buffer_bytes);
    // A callback that claims more than the buffer holds gets no more than that.
    if (n <= 0) return 0;
    return delivered(static_cast<std::uint32_t>(n) > buffer_bytes ? buffer_bytes : static_cast<std::uint32_t>(n));
}

std::uint32_t CWaveOutBuffer::delivered(std::uint32_t n) {
    // The buffer goes out with what was put into it, not with the silence
    // after it; a sample frame begun is completed by the zeros the buffer
    // was cleared to.
    const std::uint32_t align = channels * 2;
    headers[2]->header.length = (n + align - 1) / align * align;
    return n;
}

std::unique_ptr<CWaveOutBuffer> CreateDeviceOutput(MPEG_Args& args, const std::atomic<EqualizeFunc>& hook) {
    if (!args.Header || !args.Header->synced) return nullptr;
    const std::uint32_t channels = quaver::stream::pcm_channels(*args.Header, args.ChannelChoice);
    try {
        return std::make_unique<CWaveOutBuffer>(channels, args, hook);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

std::unique_ptr<CWaveOutBuffer> CreateWaveDeviceOutput(WAVE_Args& args, const std::atomic<EqualizeFunc>& hook,
                                                       platform::Tell tell) {
    try {
        return std::make_unique<CWaveOutBuffer>(args, hook, tell);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
