// The ALSA backend: a playback PCM in blocking mode, fed by the device thread.

#include <alsa/asoundlib.h>

#include "platform/sound_sink.h"

namespace quaver::platform::detail {

namespace {

// ALSA prints its own diagnostics to stderr; the open reports the reason instead.
void quiet_alsa_errors(const char*, int, const char*, int, const char*, ...) {}

// Latency of the device's ring buffer: the pause and reset reach the speaker
// within about this time.
constexpr unsigned kLatencyUs = 100000;

class AlsaSink final : public SoundSink {
 public:
  AlsaSink(snd_pcm_t* pcm, std::uint32_t frame_bytes) : pcm_(pcm), frame_bytes_(frame_bytes) {}
  ~AlsaSink() override { snd_pcm_close(pcm_); }
  AlsaSink(const AlsaSink&) = delete;
  AlsaSink& operator=(const AlsaSink&) = delete;

  void write(const std::uint8_t* data, std::size_t bytes, const std::atomic<bool>& cancel) override {
    snd_pcm_uframes_t left = bytes / frame_bytes_;
    // Each underrun or suspend is recovered and the same frames written again,
    // so the order of the audio is kept; a device that stays broken loses
    // this piece rather than stalling the queue.
    int failures = 0;
    while (left > 0 && !cancel.load()) {
      const snd_pcm_sframes_t n = snd_pcm_writei(pcm_, data, left);
      if (n < 0) {
        if (snd_pcm_recover(pcm_, static_cast<int>(n), 1) < 0 || ++failures > 8) return;
        continue;
      }
      data += static_cast<std::size_t>(n) * frame_bytes_;
      left -= static_cast<snd_pcm_uframes_t>(n);
    }
  }

  void pause() override {
    paused_by_device_ = snd_pcm_pause(pcm_, 1) == 0;
    if (!paused_by_device_) snd_pcm_drop(pcm_);
  }

  void resume() override {
    if (paused_by_device_)
      snd_pcm_pause(pcm_, 0);
    else
      snd_pcm_prepare(pcm_);
    paused_by_device_ = false;
  }

  void drop() override {
    snd_pcm_drop(pcm_);
    snd_pcm_prepare(pcm_);
  }

  void drain() override {
    // A stream that never reached its start threshold is started by the drain.
    const snd_pcm_state_t state = snd_pcm_state(pcm_);
    if (state == SND_PCM_STATE_RUNNING || state == SND_PCM_STATE_PREPARED) snd_pcm_drain(pcm_);
  }

 private:
  snd_pcm_t* pcm_;
  std::uint32_t frame_bytes_;
  bool paused_by_device_ = false;
};

}  // namespace

std::unique_ptr<SoundSink> open_alsa_sink(const std::string& name, const pcmwaveformat_tag& format,
                                          std::string& error) {
  snd_lib_error_set_handler(quiet_alsa_errors);
  snd_pcm_t* pcm = nullptr;
  int rc = snd_pcm_open(&pcm, name.c_str(), SND_PCM_STREAM_PLAYBACK, 0);
  if (rc < 0) {
    error = "ALSA device '" + name + "': " + snd_strerror(rc);
    return nullptr;
  }
  rc = snd_pcm_set_params(pcm, SND_PCM_FORMAT_S16_LE, SND_PCM_ACCESS_RW_INTERLEAVED, format.nChannels,
                          format.nSamplesPerSec, 1, kLatencyUs);
  if (rc < 0) {
    error = "ALSA device '" + name + "' refuses " + std::to_string(format.nSamplesPerSec) + " Hz, " +
            std::to_string(format.nChannels) + " channels, 16 bit: " + snd_strerror(rc);
    snd_pcm_close(pcm);
    return nullptr;
  }
  return std::make_unique<AlsaSink>(pcm, format.nBlockAlign);
}

}  // namespace quaver::platform::detail
