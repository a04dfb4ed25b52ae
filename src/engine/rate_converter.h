// SPDX-License-Identifier: MIT
#pragma once
// Sampling-rate conversion of decoded float samples through libsoxr (at its
// high quality), in segments that are each converted by a resampler of
// their own, so that a seek gives exactly the samples a reading from the
// start gives there.
//
// A continuous resampler's state depends on everything it was fed, and
// libsoxr cannot save or restore it: a seek could only come close. Here
// output segment k (S_out frames, from k * S_out) is always made the same
// way: a fresh resampler fed the input from k * S_in less a lead-in of
// `lead` frames (from 0 for the first segment) to (k + 1) * S_in plus the
// same again, flushed; its first outputs (those of the lead-in) are dropped
// and the next S_out kept. S_in / S_out is the rate ratio in lowest terms
// times a whole number, so every segment starts on an output sample, and
// the lead-in is longer than half the filter, so the joints are the
// resampler's own accuracy. Reading on from one segment to the next reads
// the input once (the overlap is kept); a seek seeks the input to the
// segment's start.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace quaver::engine {

// Whether this build converts rates (libsoxr was found).
bool rate_conversion_available();

class RateConverter {
 public:
    // Reads up to `frames` interleaved float frames from the input's
    // position; fewer only at its end.
    using Read = std::function<std::size_t(float* out, std::size_t frames)>;
    // Moves the input to frame `frame`; false when it cannot.
    using Seek = std::function<bool(std::uint64_t frame)>;

    // Throws std::bad_alloc; `in_rate`, `out_rate` and `channels` are not 0.
    RateConverter(std::uint32_t in_rate, std::uint32_t out_rate, std::uint32_t channels, Read read, Seek seek);
    ~RateConverter();
    RateConverter(const RateConverter&) = delete;
    RateConverter& operator=(const RateConverter&) = delete;

    // Output frames an input of `frames` frames gives: ceil(frames * out / in).
    std::uint64_t output_frames(std::uint64_t frames) const { return output_frames(frames, in_rate_, out_rate_); }
    static std::uint64_t output_frames(std::uint64_t frames, std::uint32_t in_rate, std::uint32_t out_rate);
    // Up to `frames` output frames into `out`; fewer only at the end.
    std::size_t read(float* out, std::size_t frames);
    // Output frame the next read begins with.
    std::uint64_t position() const { return segment_ * seg_out_ + taken_; }
    // Continues at output frame `frame`; false when the input could not be
    // placed. Beyond the end the converter is at its end.
    bool seek(std::uint64_t frame);

 private:
    // Makes segment `segment_` from the input (reading what it lacks).
    void make_segment();

    std::uint32_t in_rate_, out_rate_, channels_;
    std::uint64_t seg_in_ = 0, seg_out_ = 0;  // frames of a segment, input and output
    std::uint64_t lead_in_ = 0, lead_out_ = 0;
    Read read_;
    Seek seek_;
    // Input frames from input_start_ on, interleaved.
    std::vector<float> input_;
    std::uint64_t input_start_ = 0;
    bool input_ended_ = false;
    // The kept output of segment_.
    std::vector<float> output_;
    std::uint64_t segment_ = 0;
    std::uint64_t taken_ = 0;  // frames of output_ read
    bool made_ = false;
};

}  // namespace quaver::engine
