// SPDX-License-Identifier: MIT
#include "cli/volume.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "output/wave_out_buffer.h"
#include "stream/args.h"

namespace quaver::cli {

namespace {

// Read by the decoding thread and the device output for every buffer,
// written by the key loop.
std::atomic<float> g_gain{1.0f};

engine::DeviceOutputFactory g_previous_factory = nullptr;

// Scaled as they are put in, so that even the last buffer, which the device
// output sends as it closes without showing it to the hook, has the gain.
class GainedOutput final : public COutputBuffer {
 public:
    explicit GainedOutput(std::unique_ptr<COutputBuffer> device) : device_(std::move(device)) {}
    void PutSample(std::uint32_t channel, std::int16_t value) override {
        apply_gain(&value, 1);
        device_->PutSample(channel, value);
    }
    void PutSamples(std::uint32_t channel, const std::int16_t* values, std::uint32_t count) override {
        scaled_.assign(values, values + count);
        apply_gain(scaled_.data(), count);
        device_->PutSamples(channel, scaled_.data(), count);
    }
    void Commit(std::int32_t kind) override { device_->Commit(kind); }
    std::int32_t OpenFailed() override { return device_->OpenFailed(); }
    void Discard() override { device_->Discard(); }
    void RequestStop() override { device_->RequestStop(); }

 private:
    std::unique_ptr<COutputBuffer> device_;
    std::vector<std::int16_t> scaled_;
};

std::unique_ptr<COutputBuffer> gained_device_output(MPEG_Args& block) {
    auto device = g_previous_factory ? g_previous_factory(block) : nullptr;
    if (!device) return nullptr;
    return std::make_unique<GainedOutput>(std::move(device));
}

void gain_hook(unsigned char* pcm, unsigned bytes) {
    // The buffer's 16-bit samples are little-endian; so is every machine
    // the command is built for, and its sample arrays are aligned.
    apply_gain(reinterpret_cast<std::int16_t*>(pcm), bytes / 2);
}

}  // namespace

void apply_gain(std::int16_t* samples, std::size_t count) {
    const float gain = g_gain.load(std::memory_order_relaxed);
    if (gain == 1.0f) return;
    for (std::size_t i = 0; i < count; ++i) {
        const float v = std::nearbyint(static_cast<float>(samples[i]) * gain);
        samples[i] = static_cast<std::int16_t>(std::clamp(v, -32768.0f, 32767.0f));
    }
}

Volume::Volume(double percent) : percent_(std::clamp(percent, 0.0, kMaxVolumePercent)) {
    publish();
    g_previous_factory = engine::set_device_output_factory(gained_device_output);
}

void Volume::scale_device_buffers(bool on) { IniEqualizeFunc(on ? gain_hook : nullptr); }

Volume::~Volume() {
    IniEqualizeFunc(nullptr);
    engine::set_device_output_factory(g_previous_factory);
    g_gain.store(1.0f);
}

void Volume::step(int direction) {
    muted_ = false;
    const double factor = std::pow(10.0, direction / 20.0);
    percent_ = percent_ <= 0.0 && direction > 0 ? 1.0 : std::min(percent_ * factor, kMaxVolumePercent);
    if (percent_ < 0.5) percent_ = 0.0;
    publish();
}

void Volume::toggle_mute() {
    muted_ = !muted_;
    publish();
}

std::string Volume::text() const {
    if (muted_) return "muted";
    return "vol " + std::to_string(static_cast<int>(std::lround(percent_))) + "%";
}

void Volume::publish() { g_gain.store(muted_ ? 0.0f : static_cast<float>(percent_ / 100.0)); }

}  // namespace quaver::cli
