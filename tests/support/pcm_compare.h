// SPDX-License-Identifier: MIT
#pragma once
// Measuring a decode against a reference decode of the same stream, in LSB of
// 16-bit PCM. Decoders disagree about how many frames of silence or priming
// come first, so the two are aligned by whole frames (the shift with the
// smallest error wins) before they are compared.
#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quaver::test::pcm {

// A correct decoder truncates toward zero: about 0.71 LSB RMS from a rounded
// 16-bit reference, about 0.58 from a float one, never a whole LSB more.
inline constexpr double kMaxRmsLsb = 0.8;
inline constexpr double kMaxAbsLsb = 2.0;
// Frames of shift tried in each direction when aligning a decode with its reference.
inline constexpr int kMaxShiftFrames = 4;
// Frames a decode may fall short of its reference (the conformance references
// usually leave out the last frame; one corpus reference decodes a cut frame).
inline constexpr std::size_t kLengthSlackFrames = 2;

enum class RefFormat { s16, f32 };

struct Reference {
    std::string path;
    RefFormat format = RefFormat::s16;
};

// Samples in 16-bit units; float references are scaled by 32768 and not clipped.
inline std::vector<double> load_reference(const Reference& ref) {
    const auto bytes = read_file(ref.path);
    std::vector<double> out;
    if (ref.format == RefFormat::s16) {
        out.resize(bytes.size() / 2);
        for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(le16(bytes, 2 * i));
    } else {
        out.resize(bytes.size() / 4);
        for (std::size_t i = 0; i < out.size(); ++i) {
            const std::uint32_t u = le32(bytes, 4 * i);
            float f;
            std::memcpy(&f, &u, sizeof f);
            out[i] = static_cast<double>(f) * 32768.0;
        }
    }
    return out;
}

struct Figures {
    bool compared = false;
    int shift_frames = 0;  // decode sample i*frame + k lines up with reference sample k + shift
    std::size_t overlap = 0;   // samples per channel compared
    std::size_t excluded = 0;  // clipped reference samples left out
    double rms = 0, max_abs = 0, mean = 0;
    // Mean error signed toward the reference's sign: about -0.5 for a decoder
    // that truncates toward zero, about 0 for one that rounds.
    double toward_zero = 0;
};

// Compares decode and reference over their overlap at every frame shift and
// keeps the best one. Reference samples at or beyond full scale are left out:
// the decode saturates there and a float reference does not.
inline Figures compare(const std::vector<std::int16_t>& pcm, const std::vector<double>& ref, std::uint32_t channels,
                std::uint32_t frame_samples) {
    Figures best;
    if (channels == 0 || pcm.empty() || ref.empty()) return best;
    const auto ours_len = static_cast<std::ptrdiff_t>(pcm.size() / channels);
    const auto ref_len = static_cast<std::ptrdiff_t>(ref.size() / channels);
    // A shift must leave at least half of the shorter signal to compare.
    const std::ptrdiff_t min_overlap = std::max<std::ptrdiff_t>(1, std::min(ours_len, ref_len) / 2);
    double best_sse = std::numeric_limits<double>::infinity();
    for (int step = 0; step <= 2 * kMaxShiftFrames; ++step) {
        // 0, +1, -1, +2, -2 ...: among equal errors the smallest shift wins.
        const int shift = (step % 2 ? 1 : -1) * ((step + 1) / 2);
        const std::ptrdiff_t offset = static_cast<std::ptrdiff_t>(shift) * frame_samples;
        const std::ptrdiff_t ours_start = std::max<std::ptrdiff_t>(0, offset);
        const std::ptrdiff_t ref_start = std::max<std::ptrdiff_t>(0, -offset);
        const std::ptrdiff_t n = std::min(ours_len - ours_start, ref_len - ref_start);
        if (n < min_overlap) continue;
        double sse = 0, sum = 0, signed_sum = 0, max_abs = 0;
        std::size_t used = 0, excluded = 0;
        for (std::ptrdiff_t i = 0; i < n * channels && sse < best_sse; ++i) {
            const double r = ref[ref_start * channels + i];
            if (r >= 32767.0 || r <= -32768.0) {
                ++excluded;
                continue;
            }
            const double e = pcm[ours_start * channels + i] - r;
            sse += e * e;
            sum += e;
            signed_sum += r < 0 ? -e : e;
            max_abs = std::max(max_abs, std::fabs(e));
            ++used;
        }
        if (sse >= best_sse) continue;
        best_sse = sse;
        best.compared = true;
        best.shift_frames = shift;
        best.overlap = static_cast<std::size_t>(n);
        best.excluded = excluded;
        best.rms = used ? std::sqrt(sse / used) : 0.0;
        best.mean = used ? sum / used : 0.0;
        best.toward_zero = used ? signed_sum / used : 0.0;
        best.max_abs = max_abs;
    }
    return best;
}

}  // namespace quaver::test::pcm
