// SPDX-License-Identifier: MIT
#pragma once
// Polyphase synthesis: one time slot of 32 subband samples of one channel in,
// 32 PCM samples out to a COutputBuffer.
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>

#include "output/output_buffer.h"
#include "quaver/export.h"

namespace quaver::output {

// 1 / (2 cos(k pi / N)) for the five levels of the 32-point cosine transform:
// N = 64 (k = 1, 3, ..., 31) at [0..15], N = 32 at [16..23], N = 16 at
// [24..27], N = 8 at [28..29], N = 4 at [30].
QUAVER_API extern const std::array<float, 31> dct_constants;

// Float to 16-bit PCM: clipped to the 16-bit range, otherwise truncated toward
// zero (never rounded). NaN gives 0, so nonsense input cannot reach the
// undefined float-to-integer conversion. The result is kept in 32 bits and the
// clipping written as selects rather than early returns, so that a loop of
// these compiles to vector compares and one vector conversion.
inline std::int32_t clip_to_pcm(float x) {
    float v = x > 32767.0f ? 32767.0f : x;
    v = v < -32768.0f ? -32768.0f : v;
    v = std::isnan(v) ? 0.0f : v;
    return static_cast<std::int32_t>(v);
}

inline std::int16_t to_pcm16(float x) { return static_cast<std::int16_t>(clip_to_pcm(x)); }

// The 32-point cosine transform X[m] = sum_k x[k] cos((2k + 1) m pi / 64),
// computed by the fast halving factorisation (80 multiplications).
QUAVER_API void fast_dct32(const float* x, float* X);

// The forms of the cosine transform and the windowing step: plain loops,
// which are the reference, and vector forms that compute the same sums in the
// same order and so give the same samples. Synthesize uses the fastest form
// the processor has. Only the windowing step has an AVX-512 form.
enum class SimdPath { scalar, sse2, avx2, avx512 };
// Whether this processor runs the form.
QUAVER_API bool simd_path_available(SimdPath path);
// fast_dct32 in the given form; false, writing nothing, where it has none.
QUAVER_API bool dct32_with(SimdPath path, const float* x, float* X);
// Eight transforms at once: input k of transform t is x[stride * k + t], its
// results go to X[32 t .. 32 t + 31]; each gives fast_dct32's floats. False,
// writing nothing, where the processor lacks the form (the scalar form is the
// reference, eight plain transforms).
QUAVER_API bool dct32_x8_with(SimdPath path, const float* x, std::size_t stride, float* X);
// A slot's V values from its transform X (fast_dct32's output) into the
// column of the current half (V[0..31]) and of the other half (V[32..63]);
// false, writing nothing, where the processor lacks the form.
QUAVER_API bool store_v_with(SimdPath path, const float* X, float* current_column, float* other_column);
// The 32 samples of one slot from the current half of a V history (the
// layout of CSynthesisFilter::v_halves) at a ring position; false, writing
// nothing, where the processor lacks the form.
QUAVER_API bool window_with(SimdPath path, const float* current_half, int ring_position, float scale,
                            std::int16_t* out);
// The same window sums as 32 floats, each multiplied by `gain` and nothing
// else (no clipping, no conversion); false where the processor lacks the form.
QUAVER_API bool window_float_with(SimdPath path, const float* current_half, int ring_position, float gain,
                                  float* out);

// Where a filter delivers its samples as floats: full scale is 1.0, so that a
// 16-bit sample is the float times 32768, clipped and truncated. Values are
// neither clipped nor rounded, so a loud stream may go beyond +-1.
class FloatOutput {
 public:
    // `count` samples of `channel` in time order.
    virtual void PutFloatSamples(std::uint32_t channel, const float* values, std::uint32_t count) = 0;

 protected:
    ~FloatOutput() = default;
};

}  // namespace quaver::output

class QUAVER_API CSynthesisFilter {
 public:
    static constexpr float kDefaultScale = 32768.0f;

    explicit CSynthesisFilter(std::uint32_t channel, float scale = kDefaultScale);

    // Subbands outside 0..31 are ignored.
    void SetSample(std::uint32_t subband, float value) {
        if (subband < 32) subband_samples[subband] = value;
    }
    // One time slot: its 32 samples, j = 0..31 in order, go to the output in
    // one PutSamples(channel, ...) call; then all 32 subband samples are cleared.
    void Synthesize(COutputBuffer& output);
    // Same, for callers holding a pointer; a null output still advances the
    // filter (the history stays consistent) but emits nothing, to the float
    // output neither.
    void Synthesize(COutputBuffer* output);
    // Several slots at once, the same as for each slot s < slots in turn
    // SetSample(sb, samples[stride * sb + s]) for every subband sb and then
    // Synthesize(output); samples set before are not used. The layout is the
    // hybrid filter's (stride 18), whose slots the transform takes eight at a
    // time where the processor has a vector form for that.
    void SynthesizeSlots(const float* samples, std::uint32_t stride, std::uint32_t slots, COutputBuffer* output);
    // Silence in the history and the inputs; the next slot writes column 15.
    void Reset();
    // With a float output set (not null), every slot's 32 samples go there
    // as floats instead of to the 16-bit output: the window sums times
    // scale / kDefaultScale. At the default scale they are the sums
    // themselves, so the 16-bit sample would be exactly the float times
    // 32768, clipped and truncated. Null returns to 16-bit output.
    void SetFloatOutput(quaver::output::FloatOutput* sink) { float_output = sink; }

    // V history: two halves of 32 rows x 16 columns. A column is one time slot
    // of a 16-slot ring and is stored contiguously: element (row r, column c)
    // at 32 c + r, so each slot writes 32 adjacent values and each window tap
    // reads 32 adjacent values. The current half receives V[0..31] at the next
    // slot, the other V[32..63].
    float v_halves[2][512];
    std::uint32_t current_half;      // index into v_halves, 0 after Reset
    std::int32_t ring_position;      // column written by the next slot, 0..15
    float subband_samples[32];
    std::uint32_t channel;
    float scale;
    quaver::output::FloatOutput* float_output = nullptr;

 private:
    // One slot from subband_samples; true when its 32 16-bit samples were
    // stored at pcm (emitted, and no float output set).
    bool run_slot(std::int16_t* pcm, bool emit);
    // A slot's V values from its transform X, then its window sums.
    bool finish_slot(const float* X, std::int16_t* pcm, bool emit);
};
