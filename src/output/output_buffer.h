// SPDX-License-Identifier: MIT
#pragma once
// The one sink through which PCM leaves the library. The synthesis filters put
// samples in one at a time; the frame driver and the WAVE player mark the end
// of each unit; the engine creates, discards, stops and destroys it.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "quaver/export.h"

// Kinds of Commit: the end of one decoded frame, or a fill buffer that was
// filled in one piece and must go out at once.
constexpr std::int32_t COMMIT_FRAME = 1;
constexpr std::int32_t COMMIT_BUFFER = 4;

// Abstract, without data. The order of the virtual operations is part of the
// interface (slot 0 destructor, then PutSample, Commit, OpenFailed, Discard,
// RequestStop); do not reorder them.
class QUAVER_API COutputBuffer {
 public:
    // Closes the output: a file is completed, a device plays out or drops.
    virtual ~COutputBuffer() {}
    // Stores one signed 16-bit sample of `channel` (0 = left/first, 1 = right).
    virtual void PutSample(std::uint32_t channel, std::int16_t value) = 0;
    // `kind` is COMMIT_FRAME or COMMIT_BUFFER.
    virtual void Commit(std::int32_t kind) = 0;
    // Non-zero when the output could not be opened.
    virtual std::int32_t OpenFailed() = 0;
    // Drops whatever audio is buffered, so nothing from before a seek is heard.
    virtual void Discard() = 0;
    // Asks the destructor to end quickly instead of playing out.
    virtual void RequestStop() = 0;
    // `count` samples of `channel` in order (the synthesis filter hands over a
    // whole time slot of 32), stored exactly as that many PutSample calls
    // would store them. Appended after the operations above so that their
    // order stays; outputs override it to store a slot without a call per
    // sample.
    virtual void PutSamples(std::uint32_t channel, const std::int16_t* values, std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) PutSample(channel, values[i]);
    }

    COutputBuffer() = default;
    COutputBuffer(const COutputBuffer&) = delete;
    COutputBuffer& operator=(const COutputBuffer&) = delete;
};

namespace quaver::output {

// Bytes of one sample of each sample format the outputs store.
constexpr std::uint32_t kS16Bytes = 2;
constexpr std::uint32_t kF32Bytes = 4;
constexpr std::uint32_t kS24Bytes = 3;
constexpr std::uint32_t kS32Bytes = 4;

// How an output stores its samples. Everything but s16 is made from the
// synthesis filters' floats (full scale 1.0), so that the wider integers
// hold the bits the 16-bit path truncates away.
enum class SampleEncoding : std::uint8_t {
    s16,  // signed 16-bit, as the 16-bit path clips and truncates them
    f32,  // the floats themselves, IEEE little-endian
    s24,  // signed 24-bit packed in 3 bytes (as WAVE stores them): float * 2^23, rounded, clipped
    s32,  // signed 32-bit: float * 2^31, rounded, clipped
};

constexpr std::uint32_t sample_bytes(SampleEncoding e) {
    switch (e) {
        case SampleEncoding::s16: return kS16Bytes;
        case SampleEncoding::f32: return kF32Bytes;
        case SampleEncoding::s24: return kS24Bytes;
        case SampleEncoding::s32: return kS32Bytes;
    }
    return kS16Bytes;
}

// Float (full scale 1.0) to a wider integer sample: scaled by a power of
// two (exact in float), clipped to the integer's range, then rounded to the
// nearest integer, ties to even. Clipping first to bounds that are integers
// keeps the rounding inside the range; a float at or beyond 2^24 in
// magnitude is an integer already, so 32-bit samples need no double. NaN
// gives 0.
inline std::int32_t to_pcm24(float x) {
    float v = x * 8388608.0f;
    v = v > 8388607.0f ? 8388607.0f : v;
    v = v < -8388608.0f ? -8388608.0f : v;
    v = std::isnan(v) ? 0.0f : v;
    return static_cast<std::int32_t>(std::lrint(v));
}

inline std::int32_t to_pcm32(float x) {
    const float v = x * 2147483648.0f;
    // 2^31 - 1 is no float: everything from 2^31 on is clipped to it.
    if (v >= 2147483648.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    if (std::isnan(v)) return 0;
    return static_cast<std::int32_t>(std::lrint(v));
}

// How many of `count` samples of `bytes` each fit from `pos` on, one every
// `bytes * channels` bytes, in a buffer of `buffer_bytes`.
inline std::uint32_t samples_that_fit(std::uint32_t buffer_bytes, std::uint32_t pos, std::uint32_t bytes,
                                      std::uint32_t channels, std::uint32_t count) {
    if (pos > buffer_bytes || buffer_bytes - pos < bytes) return 0;
    const std::uint32_t room = 1 + (buffer_bytes - pos - bytes) / (bytes * channels);
    return count < room ? count : room;
}

// Stores `count` floats of one channel as 24- or 32-bit little-endian
// integers (`bytes` 3 or 4) at its position, interleaved as
// put_float_samples stores floats; what does not fit is dropped.
inline void put_integer_samples(std::uint8_t* buffer, std::uint32_t buffer_bytes, std::uint32_t channels,
                                std::uint32_t (&write_pos)[2], std::uint32_t channel, const float* values,
                                std::uint32_t count, std::uint32_t bytes) {
    if (channel >= channels || channel > 1) return;
    const std::uint32_t pos = write_pos[channel];
    const std::uint32_t n = samples_that_fit(buffer_bytes, pos, bytes, channels, count);
    if (n == 0) return;
    const std::uint32_t step = bytes * channels;
    std::uint8_t* out = buffer + pos;
    for (std::uint32_t i = 0; i < n; ++i, out += step) {
        const auto u = static_cast<std::uint32_t>(bytes == kS24Bytes ? to_pcm24(values[i]) : to_pcm32(values[i]));
        out[0] = static_cast<std::uint8_t>(u);
        out[1] = static_cast<std::uint8_t>(u >> 8);
        out[2] = static_cast<std::uint8_t>(u >> 16);
        if (bytes == kS32Bytes) out[3] = static_cast<std::uint8_t>(u >> 24);
    }
    write_pos[channel] = pos + n * step;
}

// Stores `count` floats of one channel at its position, interleaved as
// put_pcm_samples does with 16-bit samples but four bytes (little-endian
// IEEE) each; what does not fit is dropped.
inline void put_float_samples(std::uint8_t* buffer, std::uint32_t buffer_bytes, std::uint32_t channels,
                              std::uint32_t (&write_pos)[2], std::uint32_t channel, const float* values,
                              std::uint32_t count) {
    if (channel >= channels || channel > 1) return;
    const std::uint32_t pos = write_pos[channel];
    const std::uint32_t n = samples_that_fit(buffer_bytes, pos, kF32Bytes, channels, count);
    if (n == 0) return;
    const std::uint32_t step = kF32Bytes * channels;
    std::uint8_t* out = buffer + pos;
    if constexpr (std::endian::native == std::endian::little) {
        // The floats' own bytes are in file order: one store per sample,
        // and one copy for a single channel (a float output's every frame
        // passes here, so a byte at a time would cost a fifth of a decoding).
        if (step == kF32Bytes) {
            std::memcpy(out, values, kF32Bytes * std::size_t{n});
        } else {
            for (std::uint32_t i = 0; i < n; ++i) std::memcpy(out + std::size_t{i} * step, values + i, kF32Bytes);
        }
    } else {
        for (std::uint32_t i = 0; i < n; ++i) {
            const auto u = std::bit_cast<std::uint32_t>(values[i]);
            std::uint8_t* at = out + std::size_t{i} * step;
            at[0] = static_cast<std::uint8_t>(u);
            at[1] = static_cast<std::uint8_t>(u >> 8);
            at[2] = static_cast<std::uint8_t>(u >> 16);
            at[3] = static_cast<std::uint8_t>(u >> 24);
        }
    }
    write_pos[channel] = pos + n * step;
}

// The position a channel starts at in a buffer of `sample_bytes`-byte samples.
inline void rewind_write_pos(std::uint32_t (&write_pos)[2], std::uint32_t channels, std::uint32_t sample_bytes) {
    write_pos[0] = 0;
    write_pos[1] = channels / 2 * sample_bytes;
}

// The argument block's OutputMode values.
constexpr std::int32_t kDeviceMode = 0;     // the sound device
constexpr std::int32_t kDeviceModeAlt = 1;  // the sound device as well
constexpr std::int32_t kFileMode = 2;       // a WAVE file named by Destination
constexpr std::int32_t kMemoryMode = 3;     // the latest frame in memory (pull)

// The PCM layout both implementations share: samples interleaved left, right,
// left, right ... (or one channel back to back), 16-bit little-endian. Each
// channel has its own byte position that advances by one whole sample frame;
// channel c starts at c * channels bytes.
inline void rewind_write_pos(std::uint32_t (&write_pos)[2], std::uint32_t channels) {
    write_pos[0] = 0;
    write_pos[1] = channels;
}

// Stores one sample at its channel's position and moves that position on.
// Samples of a channel the buffer does not have, or past its end, are dropped:
// the producers never make such calls, and a stray one must not write outside
// the buffer.
inline void put_pcm_sample(std::uint8_t* buffer, std::uint32_t buffer_bytes, std::uint32_t channels,
                           std::uint32_t (&write_pos)[2], std::uint32_t channel, std::int16_t value) {
    if (channel >= channels || channel > 1) return;
    const std::uint32_t pos = write_pos[channel];
    if (pos > buffer_bytes || buffer_bytes - pos < 2) return;
    const auto u = static_cast<std::uint16_t>(value);
    buffer[pos] = static_cast<std::uint8_t>(u & 0xFFu);
    buffer[pos + 1] = static_cast<std::uint8_t>(u >> 8);
    write_pos[channel] = pos + 2 * channels;
}

// Same as put_pcm_sample for each of `count` samples in turn, with the checks
// made once: the samples that still fit are stored, the rest dropped.
inline void put_pcm_samples(std::uint8_t* buffer, std::uint32_t buffer_bytes, std::uint32_t channels,
                            std::uint32_t (&write_pos)[2], std::uint32_t channel, const std::int16_t* values,
                            std::uint32_t count) {
    if (channel >= channels || channel > 1) return;
    const std::uint32_t pos = write_pos[channel];
    if (pos > buffer_bytes || buffer_bytes - pos < 2) return;
    const std::uint32_t step = 2 * channels;
    const std::uint32_t room = 1 + (buffer_bytes - pos - 2) / step;
    const std::uint32_t n = count < room ? count : room;
    std::uint8_t* out = buffer + pos;
    if constexpr (std::endian::native == std::endian::little) {
        // The samples' own bytes are already in file order: one channel is a
        // plain copy, two are a copy with a stride.
        if (step == 2) {
            std::memcpy(out, values, 2 * std::size_t{n});
            write_pos[channel] = pos + n * step;
            return;
        }
        std::uint32_t i = 0;
#if defined(__SSE2__)
        // Eight samples at a time into their 32-bit sample frames, keeping
        // the other channel's halves as they are; only where all 32 bytes
        // touched lie inside the buffer.
        const __m128i zero = _mm_setzero_si128();
        const __m128i other = _mm_set1_epi32(static_cast<int>(0xFFFF0000u));
        // Whole sample frames from pos to the buffer's end (pos <= buffer_bytes).
        const std::uint32_t whole = (buffer_bytes - pos) / 4;
        const std::uint32_t vector_end = n < whole ? n : whole;
        for (; i + 8 <= vector_end; i += 8) {
            const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + i));
            auto* at = reinterpret_cast<__m128i*>(out + 4 * i);
            _mm_storeu_si128(at, _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at), other), _mm_unpacklo_epi16(s, zero)));
            _mm_storeu_si128(at + 1,
                             _mm_or_si128(_mm_and_si128(_mm_loadu_si128(at + 1), other), _mm_unpackhi_epi16(s, zero)));
        }
#endif
        for (; i < n; ++i) std::memcpy(out + 4 * i, values + i, 2);
    } else {
        for (std::uint32_t i = 0; i < n; ++i, out += step) {
            const auto u = static_cast<std::uint16_t>(values[i]);
            out[0] = static_cast<std::uint8_t>(u & 0xFFu);
            out[1] = static_cast<std::uint8_t>(u >> 8);
        }
    }
    write_pos[channel] = pos + n * step;
}

}  // namespace quaver::output
