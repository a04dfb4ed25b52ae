// SPDX-License-Identifier: MIT
// The waveform-output device: the queue, its thread, the handle registry,
// the device setting and the reset-family check. The backends are sinks
// (sound_sink.h) that this thread feeds a few milliseconds at a time, so that
// a reset, pause or close takes effect quickly.

#include "platform/sound.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/sound_sink.h"

namespace quaver::platform {

namespace {
void record_device_failure(const std::string& why);
}

class WaveOutDevice {
 public:
    WaveOutDevice(std::unique_ptr<detail::SoundSink> sink, const pcmwaveformat_tag& format,
                  WaveOutCallback callback, std::uintptr_t instance)
        : sink_(std::move(sink)), callback_(callback), instance_(instance) {
        const std::uint32_t align = std::max<std::uint32_t>(format.nBlockAlign, 1);
        // 10 ms pieces: short enough for prompt control, long enough to be cheap.
        const std::uint32_t frames = std::max<std::uint32_t>(format.nSamplesPerSec / 100, 1);
        piece_bytes_ = frames * align;
        staging_.resize(piece_bytes_);
    }

    void start() {
        thread_ = std::thread([this] { run(); });
    }

    std::uint32_t write(WaveHeader* h) {
        sink_->queued(h->length);
        std::lock_guard lk(lock_);
        h->flags.fetch_and(~(WHDR_DONE | WHDR_SILENT));
        h->flags.fetch_or(WHDR_INQUEUE);
        queue_.push_back(h);
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    std::uint32_t pause() {
        std::lock_guard lk(lock_);
        paused_ = true;
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    std::uint32_t restart() {
        std::lock_guard lk(lock_);
        paused_ = false;
        wake_.notify_all();
        return MMSYSERR_NOERROR;
    }

    std::uint32_t reset() {
        std::unique_lock lk(lock_);
        // A close has handed every buffer back already, and its thread may be
        // gone: a caller that found the handle just before the close returned
        // would otherwise wait for it for ever.
        if (closing_) return MMSYSERR_NOERROR;
        const std::uint64_t generation = reset_generation_;
        reset_requested_ = true;
        cancel_ = true;
        wake_.notify_all();
        idle_.wait(lk, [&] { return reset_generation_ != generation; });
        return MMSYSERR_NOERROR;
    }

    std::uint64_t played_bytes() const { return played_bytes_.load(); }

    std::uint32_t close() {
        {
            std::lock_guard lk(lock_);
            if (!queue_.empty() || in_progress_ != nullptr) return WAVERR_STILLPLAYING;
            closing_ = true;
            cancel_ = true;
            wake_.notify_all();
        }
        thread_.join();
        return MMSYSERR_NOERROR;
    }

 private:
    void complete(WaveHeader* h) {
        h->flags.fetch_and(~(WHDR_INQUEUE | WHDR_SILENT));
        h->flags.fetch_or(WHDR_DONE);
        if (callback_) callback_(this, WOM_DONE, instance_, h);
    }

    void run() {
        if (callback_) callback_(this, WOM_OPEN, instance_, nullptr);
        bool sink_paused = false;
        std::unique_lock lk(lock_);
        for (;;) {
            wake_.wait(lk, [&] {
                return reset_requested_ || closing_ || paused_ != sink_paused ||
                       (!paused_ && !queue_.empty());
            });
            if (reset_requested_) {
                std::deque<WaveHeader*> returned;
                returned.swap(queue_);
                offset_ = 0;
                lk.unlock();
                sink_->drop();
                for (WaveHeader* h : returned) complete(h);
                lk.lock();
                reset_requested_ = false;
                cancel_ = false;
                ++reset_generation_;
                idle_.notify_all();
                continue;
            }
            if (closing_) break;
            if (paused_ != sink_paused) {
                sink_paused = paused_;
                lk.unlock();
                if (sink_paused)
                    sink_->pause();
                else
                    sink_->resume();
                lk.lock();
                continue;
            }
            WaveHeader* h = queue_.front();
            const std::size_t n = std::min<std::size_t>(piece_bytes_, h->length - offset_);
            if (h->flags.load() & WHDR_SILENT)
                std::memset(staging_.data(), 0, n);
            else
                std::memcpy(staging_.data(), h->data + offset_, n);
            offset_ += n;
            const bool last = offset_ >= h->length;
            if (last) {
                queue_.pop_front();
                offset_ = 0;
                in_progress_ = h;
            }
            lk.unlock();
            if (n > 0) {
                sink_->write(staging_.data(), n, cancel_);
                played_bytes_.fetch_add(n);
            }
            note_failure();
            lk.lock();
            if (last) {
                // A close may go ahead from here: it joins this thread, so the
                // callback below still finishes before the close returns.
                in_progress_ = nullptr;
                lk.unlock();
                complete(h);
                lk.lock();
            }
        }
        lk.unlock();
        sink_->drain();
        note_failure();
        if (callback_) callback_(this, WOM_CLOSE, instance_, nullptr);
    }

    // A sink that stopped playing goes on taking the buffers, so that nobody
    // waits for them; the failure is told through sound_device_failure().
    void note_failure() {
        if (failed_) return;
        std::string why = sink_->failure();
        if (why.empty()) return;
        failed_ = true;
        record_device_failure(why);
    }

    std::unique_ptr<detail::SoundSink> sink_;
    WaveOutCallback callback_;
    std::uintptr_t instance_;
    std::size_t piece_bytes_ = 0;
    std::vector<std::uint8_t> staging_;

    std::mutex lock_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<WaveHeader*> queue_;
    std::size_t offset_ = 0;             // bytes of queue_.front() already played
    WaveHeader* in_progress_ = nullptr;  // taken off the queue, not yet handed back
    bool paused_ = false;
    bool reset_requested_ = false;
    bool closing_ = false;
    std::uint64_t reset_generation_ = 0;
    std::atomic<bool> cancel_{false};
    std::atomic<std::uint64_t> played_bytes_{0};
    bool failed_ = false;  // device thread only
    std::thread thread_;
};

namespace {

// Live handles. A call on a handle that was closed finds nothing and answers
// MMSYSERR_INVALHANDLE instead of touching freed memory; the shared pointer
// keeps a device alive for a call that races its close.
std::mutex registry_lock;
std::map<WaveOutHandle, std::shared_ptr<WaveOutDevice>>& registry() {
    static std::map<WaveOutHandle, std::shared_ptr<WaveOutDevice>> devices;
    return devices;
}

std::shared_ptr<WaveOutDevice> find(WaveOutHandle h) {
    std::lock_guard lk(registry_lock);
    const auto it = registry().find(h);
    return it == registry().end() ? nullptr : it->second;
}

std::mutex setting_lock;
std::string device_name = "default";
bool device_fast = false;
std::string open_error;  // guarded by setting_lock
bool open_absent = false;  // guarded by setting_lock
std::string play_error;  // guarded by setting_lock

void record_device_failure(const std::string& why) {
    std::lock_guard lk(setting_lock);
    if (play_error.empty()) play_error = why;
}

constexpr const char* kScriptedName = "scripted";

bool system_reset_family() {
    // Here a reset is an ALSA drop or the capture file's end of writing: both
    // take effect at once and are safe with buffers queued, so a stop or a seek
    // resets the device instead of waiting for what it still holds.
    return true;
}
std::atomic<ResetFamilyCheck> reset_check{nullptr};

}  // namespace

std::uint32_t wave_out_open(WaveOutHandle* device, const pcmwaveformat_tag& format, WaveOutCallback callback,
                            std::uintptr_t instance) {
    if (device == nullptr) return MMSYSERR_INVALPARAM;
    store_slot(device, nullptr);
    {
        std::lock_guard lk(setting_lock);
        play_error.clear();
    }
    bool absent = false;
    auto fail = [&absent](std::uint32_t code, const std::string& why) {
        std::lock_guard lk(setting_lock);
        open_error = why;
        open_absent = absent;
        return code;
    };
    if (format.wFormatTag != WAVE_FORMAT_PCM || format.wBitsPerSample != 16 || format.nChannels < 1 ||
        format.nChannels > 2 || format.nSamplesPerSec == 0 || format.nBlockAlign != format.nChannels * 2) {
        return fail(WAVERR_BADFORMAT, "the device plays 16-bit PCM with one or two channels only");
    }
    const std::string name = sound_device_name();
    const bool fast = sound_device_fast();
    std::unique_ptr<detail::SoundSink> sink;
    std::string error;
    if (name.rfind(kCapturePrefix, 0) == 0)
        sink = detail::open_capture_sink(name.substr(std::strlen(kCapturePrefix)), format, !fast, error);
    else if (name == kScriptedName)
        sink = detail::open_scripted_sink(format, error);
    else
        sink = detail::open_alsa_sink(name, format, error, absent);
    if (!sink) return fail(MMSYSERR_BADDEVICEID, error.empty() ? "the device cannot be opened" : error);
    auto dev = std::make_shared<WaveOutDevice>(std::move(sink), format, callback, instance);
    {
        std::lock_guard lk(registry_lock);
        registry()[dev.get()] = dev;
    }
    store_slot(device, dev.get());
    dev->start();
    return MMSYSERR_NOERROR;
}

std::uint32_t wave_out_prepare_header(WaveOutHandle device, WaveHeader* header) {
    if (!find(device)) return MMSYSERR_INVALHANDLE;
    if (header == nullptr || header->data == nullptr) return MMSYSERR_INVALPARAM;
    header->flags.fetch_or(WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

std::uint32_t wave_out_write(WaveOutHandle device, WaveHeader* header) {
    const auto dev = find(device);
    if (!dev) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    const std::uint32_t flags = header->flags.load();
    if (!(flags & WHDR_PREPARED)) return WAVERR_UNPREPARED;
    if (flags & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    return dev->write(header);
}

std::uint32_t wave_out_unprepare_header(WaveOutHandle device, WaveHeader* header) {
    if (!find(device)) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    if (header->flags.load() & WHDR_INQUEUE) return WAVERR_STILLPLAYING;
    header->flags.fetch_and(~WHDR_PREPARED);
    return MMSYSERR_NOERROR;
}

std::uint32_t wave_out_pause(WaveOutHandle device) {
    const auto dev = find(device);
    return dev ? dev->pause() : MMSYSERR_INVALHANDLE;
}

std::uint32_t wave_out_restart(WaveOutHandle device) {
    const auto dev = find(device);
    return dev ? dev->restart() : MMSYSERR_INVALHANDLE;
}

std::uint32_t wave_out_reset(WaveOutHandle device) {
    const auto dev = find(device);
    return dev ? dev->reset() : MMSYSERR_INVALHANDLE;
}

std::uint64_t wave_out_played_bytes(WaveOutHandle device) {
    const auto dev = find(device);
    return dev ? dev->played_bytes() : 0;
}

std::uint32_t wave_out_silence(WaveOutHandle device, WaveHeader* header) {
    if (!find(device)) return MMSYSERR_INVALHANDLE;
    if (header == nullptr) return MMSYSERR_INVALPARAM;
    if (header->flags.load() & WHDR_INQUEUE) header->flags.fetch_or(WHDR_SILENT);
    return MMSYSERR_NOERROR;
}

std::uint32_t wave_out_close(WaveOutHandle device) {
    const auto dev = find(device);
    if (!dev) return MMSYSERR_INVALHANDLE;
    const std::uint32_t result = dev->close();
    if (result == MMSYSERR_NOERROR) {
        std::lock_guard lk(registry_lock);
        registry().erase(device);
    }
    return result;
}

void set_sound_device(const std::string& name, bool fast) {
    std::lock_guard lk(setting_lock);
    device_name = name.empty() ? "default" : name;
    device_fast = fast;
}

std::string sound_device_name() {
    std::lock_guard lk(setting_lock);
    return device_name;
}

bool sound_device_fast() {
    std::lock_guard lk(setting_lock);
    return device_fast;
}

std::string sound_device_error() {
    std::lock_guard lk(setting_lock);
    return open_error;
}

bool sound_device_absent() {
    std::lock_guard lk(setting_lock);
    return open_absent;
}

std::string sound_device_failure() {
    std::lock_guard lk(setting_lock);
    return play_error;
}

bool immediate_reset_family() {
    const ResetFamilyCheck check = reset_check.load();
    return check ? check() : system_reset_family();
}

ResetFamilyCheck set_reset_family_check(ResetFamilyCheck check) { return reset_check.exchange(check); }

}  // namespace quaver::platform
