// SPDX-License-Identifier: MIT
// The ALSA backend: a playback PCM in blocking mode, fed by the device thread.
// The ALSA library is loaded when the first ALSA device is opened, not with
// the program: decoding to a file or memory never pays for it. A build
// without the ALSA headers (QUAVER_WITH_ALSA off) has no ALSA devices, only
// the capture: and scripted ones.

#include "platform/sound_sink.h"

#if QUAVER_WITH_ALSA

#include <alsa/asoundlib.h>
#include <dlfcn.h>

#include <cerrno>
#include <mutex>

namespace quaver::platform::detail {

namespace {

// The ALSA calls the backend makes, resolved from the loaded library.
struct AlsaLibrary {
    decltype(&::snd_lib_error_set_handler) lib_error_set_handler = nullptr;
    decltype(&::snd_strerror) strerror = nullptr;
    decltype(&::snd_pcm_open) open = nullptr;
    decltype(&::snd_pcm_set_params) set_params = nullptr;
    decltype(&::snd_pcm_close) close = nullptr;
    decltype(&::snd_pcm_writei) writei = nullptr;
    decltype(&::snd_pcm_recover) recover = nullptr;
    decltype(&::snd_pcm_pause) pause = nullptr;
    decltype(&::snd_pcm_drop) drop = nullptr;
    decltype(&::snd_pcm_prepare) prepare = nullptr;
    decltype(&::snd_pcm_state) state = nullptr;
    decltype(&::snd_pcm_drain) drain = nullptr;
    std::string error;  // why the library could not be used; empty when it can
};

template <typename F>
bool resolve(void* lib, const char* name, F& f, std::string& error) {
    f = reinterpret_cast<F>(::dlsym(lib, name));
    if (!f && error.empty()) error = std::string("the ALSA library has no ") + name;
    return f != nullptr;
}

// Loaded once and kept for the life of the process.
const AlsaLibrary& alsa() {
    static AlsaLibrary a;
    static std::once_flag once;
    std::call_once(once, [] {
        void* lib = ::dlopen("libasound.so.2", RTLD_NOW | RTLD_LOCAL);
        if (!lib) {
            const char* e = ::dlerror();
            a.error = std::string("the ALSA library cannot be loaded: ") + (e ? e : "libasound.so.2");
            return;
        }
        std::string& e = a.error;
        resolve(lib, "snd_lib_error_set_handler", a.lib_error_set_handler, e);
        resolve(lib, "snd_strerror", a.strerror, e);
        resolve(lib, "snd_pcm_open", a.open, e);
        resolve(lib, "snd_pcm_set_params", a.set_params, e);
        resolve(lib, "snd_pcm_close", a.close, e);
        resolve(lib, "snd_pcm_writei", a.writei, e);
        resolve(lib, "snd_pcm_recover", a.recover, e);
        resolve(lib, "snd_pcm_pause", a.pause, e);
        resolve(lib, "snd_pcm_drop", a.drop, e);
        resolve(lib, "snd_pcm_prepare", a.prepare, e);
        resolve(lib, "snd_pcm_state", a.state, e);
        resolve(lib, "snd_pcm_drain", a.drain, e);
    });
    return a;
}

// ALSA prints its own diagnostics to stderr; the open reports the reason instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Latency of the device's ring buffer: the pause and reset reach the speaker
// within about this time.
constexpr unsigned kLatencyUs = 100000;

class AlsaSink final : public SoundSink {
 public:
    AlsaSink(snd_pcm_t* pcm, std::uint32_t frame_bytes) : pcm_(pcm), frame_bytes_(frame_bytes) {}
    ~AlsaSink() override { alsa().close(pcm_); }
    AlsaSink(const AlsaSink&) = delete;
    AlsaSink& operator=(const AlsaSink&) = delete;

    void write(const std::uint8_t* data, std::size_t bytes, const std::atomic<bool>& cancel) override {
        snd_pcm_uframes_t left = bytes / frame_bytes_;
        // Each underrun or suspend is recovered and the same frames written again,
        // so the order of the audio is kept; a device that stays broken loses
        // this piece rather than stalling the queue.
        int failures = 0;
        while (left > 0 && !cancel.load()) {
            const snd_pcm_sframes_t n = alsa().writei(pcm_, data, left);
            if (n < 0) {
                if (alsa().recover(pcm_, static_cast<int>(n), 1) < 0 || ++failures > 8) return;
                continue;
            }
            data += static_cast<std::size_t>(n) * frame_bytes_;
            left -= static_cast<snd_pcm_uframes_t>(n);
        }
    }

    void pause() override {
        paused_by_device_ = alsa().pause(pcm_, 1) == 0;
        if (!paused_by_device_) alsa().drop(pcm_);
    }

    void resume() override {
        if (paused_by_device_)
            alsa().pause(pcm_, 0);
        else
            alsa().prepare(pcm_);
        paused_by_device_ = false;
    }

    void drop() override {
        alsa().drop(pcm_);
        alsa().prepare(pcm_);
    }

    void drain() override {
        // A stream that never reached its start threshold is started by the drain.
        const snd_pcm_state_t state = alsa().state(pcm_);
        if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PREPARED) alsa().drain(pcm_);
    }

 private:
    snd_pcm_t* pcm_;
    std::uint32_t frame_bytes_;
    bool paused_by_device_ = false;
};

}  // namespace

std::unique_ptr<SoundSink> open_alsa_sink(const std::string& name, const pcmwaveformat_tag& format,
                                          std::string& error, bool& absent) {
    const AlsaLibrary& lib = alsa();
    if (!lib.error.empty()) {
        error = "ALSA device '" + name + "': " + lib.error;
        absent = true;
        return nullptr;
    }
    lib.lib_error_set_handler(quiet_alsa_errors);
    snd_pcm_t* pcm = nullptr;
    int rc = lib.open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
    if (rc < 0) {
        error = "ALSA device '" + name + "': " + alsa().strerror(rc);
        // A card's device file that is not there (no sound card), a name
        // the configuration does not define, or a sound server that does
        // not answer; a device that is busy or refuses is there.
        absent = rc == -ENOENT || rc == -ENODEV || rc == -ENXIO || rc == -ECONNREFUSED;
        return nullptr;
    }
    rc = alsa().set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                           format.nSamplesPerSec, 1, kLatencyUs);
    if (rc < 0) {
        error = "ALSA device '" + name + "' refuses " + std::to_string(format.nSamplesPerSec) + " Hz, " +
                std::to_string(format.nChannels) + " channels, 16 bit: " + alsa().strerror(rc);
        alsa().close(pcm);
        return nullptr;
    }
    return std::make_unique<AlsaSink>(pcm, format.nBlockAlign);
}

}  // namespace quaver::platform::detail

#else  // !QUAVER_WITH_ALSA

namespace quaver::platform::detail {

std::unique_ptr<SoundSink> open_alsa_sink(const std::string& name, const pcmwaveformat_tag&,
                                          std::string& error, bool& absent) {
    error = "ALSA device '" + name + "': this build has no ALSA support";
    absent = true;
    return nullptr;
}

}  // namespace quaver::platform::detail

#endif  // QUAVER_WITH_ALSA
