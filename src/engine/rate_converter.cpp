// SPDX-License-Identifier: MIT
#include "engine/rate_converter.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <numeric>

#if QUAVER_WITH_SOXR
#include <soxr.h>
#endif

namespace quaver::engine {

namespace {

// Input frames a segment holds at least (about 1.5 s at 44.1 kHz), and a
// lead-in at least: libsoxr's high-quality filters reach a few hundred
// input frames to either side at the usual ratios; this is ten times that.
constexpr std::uint64_t kSegmentFrames = 65536;
constexpr std::uint64_t kLeadFrames = 4096;

std::uint64_t ceil_div(std::uint64_t a, std::uint64_t b) { return (a + b - 1) / b; }

#if QUAVER_WITH_SOXR

struct SoxrDelete {
    void operator()(soxr_t s) const { soxr_delete(s); }
};
using Soxr = std::unique_ptr<std::remove_pointer_t<soxr_t>, SoxrDelete>;

// One resampler over `frames` input frames, flushed: everything it gives.
std::vector<float> convert(const float* input, std::size_t frames, std::uint32_t in_rate, std::uint32_t out_rate,
                           std::uint32_t channels) {
    const soxr_io_spec_t io = soxr_io_spec(SOXR_FLOAT32_I, SOXR_FLOAT32_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    // One thread: the same arithmetic every time, and no threads behind the host's back.
    const soxr_runtime_spec_t runtime = soxr_runtime_spec(1);
    soxr_error_t error = nullptr;
    Soxr s(soxr_create(in_rate, out_rate, channels, &error, &io, &quality, &runtime));
    if (error != nullptr || !s) throw std::bad_alloc();
    std::vector<float> out(static_cast<std::size_t>(ceil_div(std::uint64_t{frames} * out_rate, in_rate) + 64) *
                           channels);
    std::size_t made = 0;
    std::size_t fed = 0;
    // The input, then the flush (no input), until nothing more comes.
    for (;;) {
        if (out.size() - made * channels < 4096 * std::size_t{channels}) out.resize(out.size() + 4096 * channels);
        const std::size_t room = out.size() / channels - made;
        std::size_t used = 0, done = 0;
        const bool flushing = fed == frames;
        error = soxr_process(s.get(), flushing ? nullptr : input + fed * channels, flushing ? 0 : frames - fed, &used,
                             out.data() + made * channels, room, &done);
        if (error != nullptr) throw std::bad_alloc();
        fed += used;
        made += done;
        if (flushing && done == 0) break;
    }
    out.resize(made * channels);
    return out;
}

#endif

}  // namespace

bool rate_conversion_available() { return QUAVER_WITH_SOXR != 0; }

RateConverter::RateConverter(std::uint32_t in_rate, std::uint32_t out_rate, std::uint32_t channels, Read read,
                             Seek seek)
    : in_rate_(in_rate), out_rate_(out_rate), channels_(channels), read_(std::move(read)), seek_(std::move(seek)) {
    const std::uint64_t g = std::gcd(in_rate, out_rate);
    const std::uint64_t period_in = in_rate / g, period_out = out_rate / g;
    const std::uint64_t periods = ceil_div(kSegmentFrames, period_in);
    seg_in_ = period_in * periods;
    seg_out_ = period_out * periods;
    const std::uint64_t lead_periods = ceil_div(kLeadFrames, period_in);
    lead_in_ = period_in * lead_periods;
    lead_out_ = period_out * lead_periods;
    // A lead-in longer than a segment would reach past the one before.
    if (lead_in_ > seg_in_) {
        seg_in_ = lead_in_;
        seg_out_ = lead_out_;
    }
}

RateConverter::~RateConverter() = default;

std::uint64_t RateConverter::output_frames(std::uint64_t frames, std::uint32_t in_rate, std::uint32_t out_rate) {
    // In whole seconds of input and the rest, so that no product overflows.
    return frames / in_rate * out_rate + ceil_div(frames % in_rate * out_rate, in_rate);
}

void RateConverter::make_segment() {
    made_ = true;
    taken_ = 0;
    output_.clear();
    const std::uint64_t from = segment_ == 0 ? 0 : segment_ * seg_in_ - lead_in_;
    const std::uint64_t to = (segment_ + 1) * seg_in_ + lead_in_;
    const auto held = [&] { return static_cast<std::uint64_t>(input_.size() / channels_); };
    if (input_start_ < from) {
        const std::uint64_t drop = std::min(from - input_start_, held());
        input_.erase(input_.begin(), input_.begin() + static_cast<std::ptrdiff_t>(drop * channels_));
        input_start_ += drop;
    }
    while (!input_ended_ && input_start_ + held() < to) {
        const std::uint64_t want = to - input_start_ - held();
        const std::size_t at = input_.size();
        input_.resize(at + static_cast<std::size_t>(want) * channels_);
        const std::size_t got = read_(input_.data() + at, static_cast<std::size_t>(want));
        input_.resize(at + got * channels_);
        if (got < want) input_ended_ = true;
    }
    const std::uint64_t end = input_start_ + held();
    const std::uint64_t first = segment_ * seg_in_;
    if (first >= end || input_start_ != from) return;
    // What this segment keeps: S_out frames, or up to the end of the output.
    std::uint64_t keep = seg_out_;
    if (input_ended_) keep = std::min(keep, output_frames(end) - segment_ * seg_out_);
#if QUAVER_WITH_SOXR
    const std::vector<float> all = convert(input_.data(), static_cast<std::size_t>(held()), in_rate_, out_rate_,
                                           channels_);
    const std::uint64_t skip = segment_ == 0 ? 0 : lead_out_;
    const std::uint64_t made = all.size() / channels_;
    output_.assign(static_cast<std::size_t>(keep) * channels_, 0.0f);
    // The resampler's own count at the very end may fall short of the
    // length promised by a frame; that frame is silence.
    const std::uint64_t have = made > skip ? std::min(keep, made - skip) : 0;
    std::memcpy(output_.data(), all.data() + skip * channels_, static_cast<std::size_t>(have) * channels_ * 4);
#endif
}

std::size_t RateConverter::read(float* out, std::size_t frames) {
    std::size_t done = 0;
    while (done < frames) {
        if (!made_) make_segment();
        const std::uint64_t held = output_.size() / channels_;
        if (taken_ == held) {
            const std::uint64_t end = input_start_ + input_.size() / channels_;
            // The last segment: the input has ended inside it.
            if (held == 0 || (input_ended_ && (segment_ + 1) * seg_in_ >= end)) break;
            ++segment_;
            made_ = false;
            continue;
        }
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(frames - done, held - taken_));
        if (out != nullptr)
            std::memcpy(out + done * channels_, output_.data() + taken_ * channels_, n * channels_ * sizeof(float));
        taken_ += n;
        done += n;
    }
    return done;
}

bool RateConverter::seek(std::uint64_t frame) {
    const std::uint64_t segment = frame / seg_out_;
    const std::uint64_t from = segment == 0 ? 0 : segment * seg_in_ - lead_in_;
    if (!seek_(from)) return false;
    input_.clear();
    input_start_ = from;
    input_ended_ = false;
    segment_ = segment;
    make_segment();
    taken_ = std::min<std::uint64_t>(frame - segment * seg_out_, output_.size() / channels_);
    return true;
}

}  // namespace quaver::engine
