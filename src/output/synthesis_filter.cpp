// SPDX-License-Identifier: MIT
#include "output/synthesis_filter.h"

#include <cstring>
#include <type_traits>
#include <utility>

#include "output/avx2_transpose.h"
#include "output/synthesis_window_table.h"

#if defined(__SSE2__)
#include <immintrin.h>
#endif

namespace quaver::output {

namespace {

// One level of the halving factorisation for length N; its multipliers are
// c(2i + 1, 2N), which start at index 32 - N of the constant table. T is a
// float, or a vector of floats of as many independent transforms, one in each
// lane: every lane then goes through exactly the operations of the float form.
template <int N, typename T = float>
struct Dct {
    [[gnu::always_inline]] static inline void run(const T* x, T* X) {
        constexpr int H = N / 2;
        const float* c = dct_constants.data() + (32 - N);
        T g[H];
        T h[H];
        for (int i = 0; i < H; ++i) {
            g[i] = x[i] + x[N - 1 - i];
            h[i] = (x[i] - x[N - 1 - i]) * c[i];
        }
        T G[H];
        T Hs[H];
        Dct<H, T>::run(g, G);
        Dct<H, T>::run(h, Hs);
        for (int k = 0; k < H; ++k) X[2 * k] = G[k];
        for (int k = 0; k < H - 1; ++k) X[2 * k + 1] = Hs[k] + Hs[k + 1];
        X[N - 1] = Hs[H - 1];
    }
};

template <typename T>
struct Dct<1, T> {
    [[gnu::always_inline]] static inline void run(const T* x, T* X) { X[0] = x[0]; }
};

// The window sums of one slot. Tap i of output j pairs D[32 i + j] with row j
// of column (p - i) mod 16 of the current half. The taps are the outer loop and
// the 32 outputs the inner one, so the inner loop is a plain element-wise
// multiply-add over adjacent memory, while each output's sum still runs over
// i = 0..15 in order, starting from zero, exactly as a serial loop over the
// taps would add it up. This is the reference the vector forms below follow
// operation for operation (a multiply, then an add: never a fused one, whose
// single rounding would change results), so all give the same samples.
void window_sums_scalar(const float* cur, int p, float* acc) {
    for (int j = 0; j < 32; ++j) acc[j] = 0.0f;
    for (int i = 0; i < 16; ++i) {
        const float* w = synthesis_window.data() + 32 * i;
        const float* col = cur + 32 * ((p - i) & 15);
        for (int j = 0; j < 32; ++j) acc[j] += w[j] * col[j];
    }
}

void window_slot_scalar(const float* cur, int p, float scale, std::int16_t* out) {
    float acc[32];
    window_sums_scalar(cur, p, acc);
    for (int j = 0; j < 32; ++j) out[j] = static_cast<std::int16_t>(clip_to_pcm(acc[j] * scale));
}

void window_float_scalar(const float* cur, int p, float gain, float* out) {
    window_sums_scalar(cur, p, out);
    for (int j = 0; j < 32; ++j) out[j] *= gain;
}

#if defined(__SSE2__)

// clip_to_pcm on four values at once: NaN to 0, then the clamps, then the
// truncating conversion; the saturating pack cannot change values in range.
__m128i clip4(__m128 x) {
    x = _mm_and_ps(x, _mm_cmpord_ps(x, x));
    x = _mm_max_ps(_mm_min_ps(x, _mm_set1_ps(32767.0f)), _mm_set1_ps(-32768.0f));
    return _mm_cvttps_epi32(x);
}

void window_sums_sse2(const float* cur, int p, __m128 (&acc)[8]) {
    for (auto& a : acc) a = _mm_setzero_ps();
    for (int i = 0; i < 16; ++i) {
        const float* w = synthesis_window.data() + 32 * i;
        const float* col = cur + 32 * ((p - i) & 15);
        for (int k = 0; k < 8; ++k)
            acc[k] = _mm_add_ps(acc[k], _mm_mul_ps(_mm_loadu_ps(w + 4 * k), _mm_loadu_ps(col + 4 * k)));
    }
}

void window_float_sse2(const float* cur, int p, float gain, float* out) {
    __m128 acc[8];
    window_sums_sse2(cur, p, acc);
    const __m128 g = _mm_set1_ps(gain);
    for (int k = 0; k < 8; ++k) _mm_storeu_ps(out + 4 * k, _mm_mul_ps(acc[k], g));
}

void window_slot_sse2(const float* cur, int p, float scale, std::int16_t* out) {
    __m128 acc[8];
    window_sums_sse2(cur, p, acc);
    const __m128 s = _mm_set1_ps(scale);
    for (int k = 0; k < 8; k += 2) {
        const __m128i lo = clip4(_mm_mul_ps(acc[k], s));
        const __m128i hi = clip4(_mm_mul_ps(acc[k + 1], s));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * k), _mm_packs_epi32(lo, hi));
    }
}

// The AVX2 form in one variant per ring position, so that every column
// offset is a constant and the taps unroll: tap I reads column (P - I) mod 16.
template <int I, int P>
__attribute__((target("avx2"), always_inline)) inline void avx2_tap(const float* cur, __m256 (&acc)[4]) {
    const float* w = synthesis_window.data() + 32 * I;
    const float* col = cur + 32 * ((P - I) & 15);
    for (int k = 0; k < 4; ++k)
        acc[k] = _mm256_add_ps(acc[k], _mm256_mul_ps(_mm256_loadu_ps(w + 8 * k), _mm256_loadu_ps(col + 8 * k)));
}

// Out is std::int16_t (the sums scaled, clipped and converted) or float (the
// sums times the gain).
template <int P, typename Out, int... I>
__attribute__((target("avx2"))) void window_avx2_at(std::integer_sequence<int, I...>, const float* cur, float scale,
                                                     Out* out) {
    __m256 acc[4];
    for (auto& a : acc) a = _mm256_setzero_ps();
    (avx2_tap<I, P>(cur, acc), ...);  // taps 0, 1, ..., 15 in this order
    const __m256 s = _mm256_set1_ps(scale);
    for (int k = 0; k < 4; ++k) {
        __m256 x = _mm256_mul_ps(acc[k], s);
        if constexpr (std::is_same_v<Out, float>) {
            _mm256_storeu_ps(out + 8 * k, x);
        } else {
            x = _mm256_and_ps(x, _mm256_cmp_ps(x, x, _CMP_ORD_Q));
            x = _mm256_max_ps(_mm256_min_ps(x, _mm256_set1_ps(32767.0f)), _mm256_set1_ps(-32768.0f));
            const __m256i v = _mm256_cvttps_epi32(x);
            const __m128i packed = _mm_packs_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8 * k), packed);
        }
    }
}

template <int P, typename Out>
void window_avx2_position(const float* cur, float scale, Out* out) {
    window_avx2_at<P>(std::make_integer_sequence<int, 16>{}, cur, scale, out);
}

template <typename Out, int... P>
constexpr std::array<void (*)(const float*, float, Out*), 16> avx2_positions(std::integer_sequence<int, P...>) {
    return {&window_avx2_position<P, Out>...};
}

constexpr auto kAvx2Positions = avx2_positions<std::int16_t>(std::make_integer_sequence<int, 16>{});
constexpr auto kAvx2FloatPositions = avx2_positions<float>(std::make_integer_sequence<int, 16>{});

// The same in sixteen lanes (AVX-512F): two vectors per tap instead of four,
// the same products added in the same order. NaN becomes 0 through a mask
// instead of an and, and the conversion to 16 bits keeps the lanes in order.
template <int I, int P>
__attribute__((target("avx512f"), always_inline)) inline void avx512_tap(const float* cur, __m512 (&acc)[2]) {
    const float* w = synthesis_window.data() + 32 * I;
    const float* col = cur + 32 * ((P - I) & 15);
    for (int k = 0; k < 2; ++k)
        acc[k] = _mm512_add_ps(acc[k], _mm512_mul_ps(_mm512_loadu_ps(w + 16 * k), _mm512_loadu_ps(col + 16 * k)));
}

template <int P, typename Out, int... I>
__attribute__((target("avx512f"))) void window_avx512_at(std::integer_sequence<int, I...>, const float* cur,
                                                         float scale, Out* out) {
    __m512 acc[2];
    for (auto& a : acc) a = _mm512_setzero_ps();
    (avx512_tap<I, P>(cur, acc), ...);  // taps 0, 1, ..., 15 in this order
    const __m512 s = _mm512_set1_ps(scale);
    for (int k = 0; k < 2; ++k) {
        __m512 x = _mm512_mul_ps(acc[k], s);
        if constexpr (std::is_same_v<Out, float>) {
            _mm512_storeu_ps(out + 16 * k, x);
        } else {
            // The zero-masking forms with every lane selected: the plain ones
            // start from an undefined vector, which GCC 12 warns about.
            constexpr __mmask16 all = 0xFFFF;
            x = _mm512_maskz_mov_ps(_mm512_cmp_ps_mask(x, x, _CMP_ORD_Q), x);
            x = _mm512_maskz_max_ps(all, _mm512_maskz_min_ps(all, x, _mm512_set1_ps(32767.0f)),
                                    _mm512_set1_ps(-32768.0f));
            const __m512i v = _mm512_maskz_cvttps_epi32(all, x);
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 16 * k), _mm512_maskz_cvtsepi32_epi16(all, v));
        }
    }
}

template <int P, typename Out>
void window_avx512_position(const float* cur, float scale, Out* out) {
    window_avx512_at<P>(std::make_integer_sequence<int, 16>{}, cur, scale, out);
}

template <typename Out, int... P>
constexpr std::array<void (*)(const float*, float, Out*), 16> avx512_positions(std::integer_sequence<int, P...>) {
    return {&window_avx512_position<P, Out>...};
}

constexpr auto kAvx512Positions = avx512_positions<std::int16_t>(std::make_integer_sequence<int, 16>{});
constexpr auto kAvx512FloatPositions = avx512_positions<float>(std::make_integer_sequence<int, 16>{});

void window_slot_avx512(const float* cur, int p, float scale, std::int16_t* out) {
    kAvx512Positions[static_cast<std::size_t>(p & 15)](cur, scale, out);
}

void window_float_avx512(const float* cur, int p, float gain, float* out) {
    kAvx512FloatPositions[static_cast<std::size_t>(p & 15)](cur, gain, out);
}

void window_slot_avx2(const float* cur, int p, float scale, std::int16_t* out) {
    kAvx2Positions[static_cast<std::size_t>(p & 15)](cur, scale, out);
}

void window_float_avx2(const float* cur, int p, float gain, float* out) {
    kAvx2FloatPositions[static_cast<std::size_t>(p & 15)](cur, gain, out);
}

#endif

#if defined(__SSE2__)

// The 32-point transform with the first levels four values at a time and the
// four 8-point transforms below them side by side, one in each lane. Every
// value goes through the same additions and multiplications, in the same
// order, as in Dct<32>, so the results are the same floats.
__m128 reversed(__m128 v) { return _mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)); }

// One halving level on n = 4 m values held in m vectors: g into g_out[0..m/2),
// h into h_out[0..m/2), with the multipliers of that level at c.
void halve(const __m128* in, int m, const float* c, __m128* g_out, __m128* h_out) {
    for (int q = 0; q < m / 2; ++q) {
        const __m128 a = in[q];
        const __m128 b = reversed(in[m - 1 - q]);
        g_out[q] = _mm_add_ps(a, b);
        h_out[q] = _mm_mul_ps(_mm_sub_ps(a, b), _mm_loadu_ps(c + 4 * q));
    }
}

// Dct<8> on eight vectors, lane by lane.
void dct8_lanes(const __m128* y, __m128* out) {
    const float* c = dct_constants.data();
    auto k = [&](int i) { return _mm_set1_ps(c[i]); };
    __m128 g[4], h[4];
    for (int i = 0; i < 4; ++i) {
        g[i] = _mm_add_ps(y[i], y[7 - i]);
        h[i] = _mm_mul_ps(_mm_sub_ps(y[i], y[7 - i]), k(24 + i));
    }
    // Dct<4>, then Dct<2>, of g and of h.
    auto dct4 = [&](const __m128* z, __m128* r) {
        const __m128 g0 = _mm_add_ps(z[0], z[3]);
        const __m128 g1 = _mm_add_ps(z[1], z[2]);
        const __m128 h0 = _mm_mul_ps(_mm_sub_ps(z[0], z[3]), k(28));
        const __m128 h1 = _mm_mul_ps(_mm_sub_ps(z[1], z[2]), k(29));
        const __m128 G0 = _mm_add_ps(g0, g1);
        const __m128 G1 = _mm_mul_ps(_mm_sub_ps(g0, g1), k(30));
        const __m128 H0 = _mm_add_ps(h0, h1);
        const __m128 H1 = _mm_mul_ps(_mm_sub_ps(h0, h1), k(30));
        r[0] = G0;
        r[2] = G1;
        r[1] = _mm_add_ps(H0, H1);
        r[3] = H1;
    };
    __m128 G[4], H[4];
    dct4(g, G);
    dct4(h, H);
    for (int i = 0; i < 4; ++i) out[2 * i] = G[i];
    for (int i = 0; i < 3; ++i) out[2 * i + 1] = _mm_add_ps(H[i], H[i + 1]);
    out[7] = H[3];
}

// The recombination of one level from m vectors of each half: out[2k] =
// even[k], out[2k + 1] = odd[k] + odd[k + 1], and the last odd value alone,
// which is added to -0, the one value whose sum leaves every float as it is.
void join(const __m128* even, const __m128* odd, int m, __m128* out) {
    const __m128 negative_zero = _mm_set1_ps(-0.0f);
    for (int q = 0; q < m; ++q) {
        const __m128 following = q + 1 < m ? odd[q + 1] : negative_zero;
        // odd[4q + 1 .. 4q + 4]
        const __m128 rotated = _mm_move_ss(odd[q], following);
        const __m128 next = _mm_shuffle_ps(rotated, rotated, _MM_SHUFFLE(0, 3, 2, 1));
        const __m128 sum = _mm_add_ps(odd[q], next);
        out[2 * q] = _mm_unpacklo_ps(even[q], sum);
        out[2 * q + 1] = _mm_unpackhi_ps(even[q], sum);
    }
}

void fast_dct32_sse2(const float* x, float* X) {
    const float* c = dct_constants.data();
    __m128 in[8];
    for (int q = 0; q < 8; ++q) in[q] = _mm_loadu_ps(x + 4 * q);
    __m128 g[4], h[4];
    halve(in, 8, c, g, h);
    // Four inputs of 8 values: gg, gh, hg, hh, two vectors each.
    __m128 parts[4][2];
    halve(g, 4, c + 16, parts[0], parts[1]);
    halve(h, 4, c + 16, parts[2], parts[3]);
    __m128 rows[8];
    for (int half = 0; half < 2; ++half) {
        __m128 r0 = parts[0][half], r1 = parts[1][half], r2 = parts[2][half], r3 = parts[3][half];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        rows[4 * half + 0] = r0;
        rows[4 * half + 1] = r1;
        rows[4 * half + 2] = r2;
        rows[4 * half + 3] = r3;
    }
    __m128 t[8];
    dct8_lanes(rows, t);
    // Back to one 8-point result per part, two vectors each.
    __m128 r[4][2];
    for (int half = 0; half < 2; ++half) {
        __m128 r0 = t[4 * half + 0], r1 = t[4 * half + 1], r2 = t[4 * half + 2], r3 = t[4 * half + 3];
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        r[0][half] = r0;
        r[1][half] = r1;
        r[2][half] = r2;
        r[3][half] = r3;
    }
    // The 16-point results of g and h, then the 32-point one.
    __m128 G[4], H[4], out[8];
    join(r[0], r[1], 2, G);
    join(r[2], r[3], 2, H);
    join(G, H, 4, out);
    for (int q = 0; q < 8; ++q) _mm_storeu_ps(X + 4 * q, out[q]);
}

#endif

#if defined(__SSE2__)

// Eight transforms side by side, one per lane: input k of transform t is
// x[stride * k + t], and transform t's results go to X[32 t .. 32 t + 31].
using Lanes8 = float __attribute__((vector_size(32)));

__attribute__((target("avx2"))) void dct32_x8_avx2(const float* x, std::size_t stride, float* X) {
    Lanes8 in[32];
    for (std::size_t k = 0; k < 32; ++k) std::memcpy(&in[k], x + stride * k, sizeof in[k]);
    Lanes8 out[32];
    Dct<32, Lanes8>::run(in, out);
    // Lane t of out[m] is X[m] of transform t.
    for (int block = 0; block < 4; ++block) {
        __m256 rows[8], cols[8];
        for (int r = 0; r < 8; ++r) rows[r] = reinterpret_cast<const __m256&>(out[8 * block + r]);
        transpose8(rows, cols);
        for (int t = 0; t < 8; ++t) _mm256_storeu_ps(X + 32 * t + 8 * block, cols[t]);
    }
}

#endif

// A slot's V values from its transform X: V[0..31] into the column of the
// current half, V[32..63] into that of the other half. Negation flips the
// sign bit in every form.
void store_v_scalar(const float* X, float* cur_col, float* oth_col) {
    for (int r = 0; r < 16; ++r) cur_col[r] = X[16 + r];
    cur_col[16] = 0.0f;
    for (int r = 17; r < 32; ++r) cur_col[r] = -X[48 - r];
    for (int r = 0; r <= 16; ++r) oth_col[r] = -X[16 - r];
    for (int r = 17; r < 32; ++r) oth_col[r] = -X[r - 16];
}

#if defined(__SSE2__)

void store_v_sse2(const float* X, float* cur_col, float* oth_col) {
    const __m128 sign = _mm_set1_ps(-0.0f);
    auto negated_reversed = [&](const float* from) {  // -from[3], -from[2], -from[1], -from[0]
        const __m128 v = _mm_loadu_ps(from);
        return _mm_xor_ps(_mm_shuffle_ps(v, v, _MM_SHUFFLE(0, 1, 2, 3)), sign);
    };
    for (int q = 0; q < 4; ++q) _mm_storeu_ps(cur_col + 4 * q, _mm_loadu_ps(X + 16 + 4 * q));
    cur_col[16] = 0.0f;
    cur_col[17] = -X[31];
    cur_col[18] = -X[30];
    cur_col[19] = -X[29];
    for (int q = 1; q < 4; ++q) _mm_storeu_ps(cur_col + 16 + 4 * q, negated_reversed(X + 29 - 4 * q));
    for (int q = 0; q < 4; ++q) _mm_storeu_ps(oth_col + 4 * q, negated_reversed(X + 13 - 4 * q));
    oth_col[16] = -X[0];
    for (int q = 0; q < 3; ++q) _mm_storeu_ps(oth_col + 17 + 4 * q, _mm_xor_ps(_mm_loadu_ps(X + 1 + 4 * q), sign));
    for (int r = 29; r < 32; ++r) oth_col[r] = -X[r - 16];
}

// Eight values at a time: of the current half's column, rows 0..15 are
// X[16..31], row 16 is +0 and rows 17..31 are -X[31..17]; of the other's,
// rows 0..16 are -X[16..0] and rows 17..31 are -X[1..15].
// -from[7], ..., -from[0].
__attribute__((target("avx2"), always_inline)) inline __m256 negated_reversed8(const float* from) {
    return _mm256_xor_ps(_mm256_permutevar8x32_ps(_mm256_loadu_ps(from), _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0)),
                         _mm256_set1_ps(-0.0f));
}

__attribute__((target("avx2"))) void store_v_avx2(const float* X, float* cur_col, float* oth_col) {
    const __m256 sign = _mm256_set1_ps(-0.0f);
    _mm256_storeu_ps(cur_col, _mm256_loadu_ps(X + 16));
    _mm256_storeu_ps(cur_col + 8, _mm256_loadu_ps(X + 24));
    // +0, -X[31], ..., -X[25]: X[24..31] turned round by one lane more.
    const __m256 tail = _mm256_permutevar8x32_ps(_mm256_loadu_ps(X + 24), _mm256_setr_epi32(0, 7, 6, 5, 4, 3, 2, 1));
    _mm256_storeu_ps(cur_col + 16, _mm256_blend_ps(_mm256_xor_ps(tail, sign), _mm256_setzero_ps(), 1));
    _mm256_storeu_ps(cur_col + 24, negated_reversed8(X + 17));
    _mm256_storeu_ps(oth_col, negated_reversed8(X + 9));
    _mm256_storeu_ps(oth_col + 8, negated_reversed8(X + 1));
    _mm256_storeu_ps(oth_col + 16, _mm256_xor_ps(_mm256_loadu_ps(X), sign));
    _mm256_storeu_ps(oth_col + 24, _mm256_xor_ps(_mm256_loadu_ps(X + 8), sign));
}

#endif

using StoreVFn = void (*)(const float*, float*, float*);

StoreVFn store_v_fn(SimdPath path) {
    switch (path) {
    case SimdPath::scalar:
        return store_v_scalar;
#if defined(__SSE2__)
    case SimdPath::sse2:
        return store_v_sse2;
    case SimdPath::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? store_v_avx2 : nullptr;
#endif
    default:
        return nullptr;
    }
}

const StoreVFn store_v = store_v_fn(SimdPath::avx2)   ? store_v_fn(SimdPath::avx2)
                         : store_v_fn(SimdPath::sse2) ? store_v_fn(SimdPath::sse2)
                                                      : store_v_scalar;

using Dct8Fn = void (*)(const float*, std::size_t, float*);

Dct8Fn dct8_fn(SimdPath path) {
    switch (path) {
    case SimdPath::scalar:
        return [](const float* x, std::size_t stride, float* X) {
            for (std::size_t t = 0; t < 8; ++t) {
                float in[32];
                for (std::size_t k = 0; k < 32; ++k) in[k] = x[stride * k + t];
                Dct<32>::run(in, X + 32 * t);
            }
        };
#if defined(__SSE2__)
    case SimdPath::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? dct32_x8_avx2 : nullptr;
#endif
    default:
        return nullptr;
    }
}

// Only a vector form is worth batching slots for; null without one.
const Dct8Fn dct32_x8 = dct8_fn(SimdPath::avx2);

using DctFn = void (*)(const float*, float*);

DctFn dct_fn(SimdPath path) {
    switch (path) {
    case SimdPath::scalar:
        return [](const float* x, float* X) { Dct<32>::run(x, X); };
#if defined(__SSE2__)
    case SimdPath::sse2:
        return fast_dct32_sse2;
#endif
    default:
        return nullptr;
    }
}

const DctFn dct32 = dct_fn(SimdPath::sse2) ? dct_fn(SimdPath::sse2) : dct_fn(SimdPath::scalar);

using WindowFn = void (*)(const float*, int, float, std::int16_t*);

WindowFn window_fn(SimdPath path) {
    switch (path) {
    case SimdPath::scalar:
        return window_slot_scalar;
#if defined(__SSE2__)
    case SimdPath::sse2:
        return window_slot_sse2;
    case SimdPath::avx2:
        // Also reached from static initialisation, before the processor's
        // features may have been read.
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? window_slot_avx2 : nullptr;
    case SimdPath::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? window_slot_avx512 : nullptr;
#endif
    default:
        return nullptr;
    }
}

// The fastest form this processor runs, chosen once.
WindowFn best_window_fn() {
    for (SimdPath path : {SimdPath::avx512, SimdPath::avx2, SimdPath::sse2})
        if (WindowFn fn = window_fn(path)) return fn;
    return window_slot_scalar;
}

const WindowFn window_slot = best_window_fn();

using WindowFloatFn = void (*)(const float*, int, float, float*);

WindowFloatFn window_float_fn(SimdPath path) {
    switch (path) {
    case SimdPath::scalar:
        return window_float_scalar;
#if defined(__SSE2__)
    case SimdPath::sse2:
        return window_float_sse2;
    case SimdPath::avx2:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") ? window_float_avx2 : nullptr;
    case SimdPath::avx512:
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx512f") ? window_float_avx512 : nullptr;
#endif
    default:
        return nullptr;
    }
}

WindowFloatFn best_window_float_fn() {
    for (SimdPath path : {SimdPath::avx512, SimdPath::avx2, SimdPath::sse2})
        if (WindowFloatFn fn = window_float_fn(path)) return fn;
    return window_float_scalar;
}

const WindowFloatFn window_float = best_window_float_fn();

}  // namespace

// Written out (float(1 / (2 cos(k pi / N))), each from its double) rather
// than computed when the library loads: no cosine runs at start, and the
// maths library's pages stay out of every process that loads this one.
const std::array<float, 31> dct_constants = {
    0x1.004f0ap-1f, 0x1.02cd16p-1f, 0x1.07e8b6p-1f, 0x1.0fe4dp-1f,  // N = 64
    0x1.1b307p-1f,  0x1.2a7674p-1f, 0x1.3eb8dcp-1f, 0x1.59807ap-1f,
    0x1.7d33dcp-1f, 0x1.adbf3cp-1f, 0x1.f1f476p-1f, 0x1.2b606ap+0f,
    0x1.7bf236p+0f, 0x1.07655ep+1f, 0x1.b42c84p+1f, 0x1.46148cp+3f,
    0x1.013d1ap-1f, 0x1.0b84fp-1f,  0x1.22467ep-1f, 0x1.4b2c3ap-1f,  // N = 32
    0x1.9389p-1f,   0x1.0f8892p+0f, 0x1.b8f24cp+0f, 0x1.467938p+2f,
    0x1.0503eep-1f, 0x1.33e37ap-1f, 0x1.ccc9aep-1f, 0x1.480d9ep+1f,  // N = 16
    0x1.1517a8p-1f, 0x1.4e7aeap+0f,                                  // N = 8
    0x1.6a09e6p-1f,                                                  // N = 4
};

void fast_dct32(const float* x, float* X) { Dct<32>::run(x, X); }

bool simd_path_available(SimdPath path) { return window_fn(path) != nullptr; }

bool dct32_with(SimdPath path, const float* x, float* X) {
    const DctFn fn = dct_fn(path);
    if (!fn) return false;
    fn(x, X);
    return true;
}

bool dct32_x8_with(SimdPath path, const float* x, std::size_t stride, float* X) {
    const Dct8Fn fn = dct8_fn(path);
    if (!fn) return false;
    fn(x, stride, X);
    return true;
}

bool store_v_with(SimdPath path, const float* X, float* current_column, float* other_column) {
    const StoreVFn fn = store_v_fn(path);
    if (!fn) return false;
    fn(X, current_column, other_column);
    return true;
}

bool window_with(SimdPath path, const float* current_half, int ring_position, float scale, std::int16_t* out) {
    const WindowFn fn = window_fn(path);
    if (!fn) return false;
    fn(current_half, ring_position & 15, scale, out);
    return true;
}

bool window_float_with(SimdPath path, const float* current_half, int ring_position, float gain, float* out) {
    const WindowFloatFn fn = window_float_fn(path);
    if (!fn) return false;
    fn(current_half, ring_position & 15, gain, out);
    return true;
}

}  // namespace quaver::output

CSynthesisFilter::CSynthesisFilter(std::uint32_t channel_number, float scale_factor)
    : channel(channel_number), scale(scale_factor) {
    Reset();
}

void CSynthesisFilter::Reset() {
    std::memset(v_halves, 0, sizeof v_halves);
    std::memset(subband_samples, 0, sizeof subband_samples);
    current_half = 0;
    ring_position = 15;
}

bool CSynthesisFilter::run_slot(std::int16_t* pcm, bool emit) {
    float X[32];
    quaver::output::dct32(subband_samples, X);
    const bool stored = finish_slot(X, pcm, emit);
    std::memset(subband_samples, 0, sizeof subband_samples);
    return stored;
}

bool CSynthesisFilter::finish_slot(const float* X, std::int16_t* pcm, bool emit) {
    using namespace quaver::output;
    const int p = ring_position & 15;
    float* cur = v_halves[current_half & 1];
    float* oth = v_halves[(current_half & 1) ^ 1];

    // The 64 values of V, of which only 32 are distinct, go straight into
    // column p: V[0..31] into the current half, V[32..63] into the other.
    float* cur_col = cur + 32 * p;
    float* oth_col = oth + 32 * p;
    store_v(X, cur_col, oth_col);

    bool stored = false;
    if (!emit) {
        // The history above is all a slot that is not heard leaves behind.
    } else if (float_output) {
        float values[32];
        window_float(cur, p, scale * (1.0f / kDefaultScale), values);
        float_output->PutFloatSamples(channel, values, 32);
    } else {
        window_slot(cur, p, scale, pcm);
        stored = true;
    }

    ring_position = (p + 1) & 15;
    current_half = (current_half & 1) ^ 1;
    return stored;
}

void CSynthesisFilter::Synthesize(COutputBuffer& output) {
    std::int16_t pcm[32];
    if (run_slot(pcm, true)) output.PutSamples(channel, pcm, 32);
}

void CSynthesisFilter::Synthesize(COutputBuffer* output) {
    if (output) {
        Synthesize(*output);
    } else {
        std::int16_t pcm[32];
        run_slot(pcm, false);
    }
}

void CSynthesisFilter::SynthesizeSlots(const float* samples, std::uint32_t stride, std::uint32_t slots,
                                       COutputBuffer* output) {
    using namespace quaver::output;
    const bool emit = output != nullptr;
    // The slots' samples go to the output together, a granule's worth in one
    // PutSamples call (the same samples in the same order as one call per
    // slot), rather than a call and its checks for every 32 of them.
    constexpr std::uint32_t kHeldSlots = 18;
    alignas(16) std::int16_t pcm[kHeldSlots * 32];
    std::uint32_t held = 0;
    auto slot_done = [&](bool stored) {
        if (stored && ++held == kHeldSlots) {
            output->PutSamples(channel, pcm, 32 * held);
            held = 0;
        }
    };
    std::uint32_t s = 0;
    if (dct32_x8) {
        alignas(32) float X[8][32];
        for (; s + 8 <= slots; s += 8) {
            dct32_x8(samples + s, stride, &X[0][0]);
            for (const float* x : X) slot_done(finish_slot(x, pcm + 32 * held, emit));
        }
    }
    for (; s < slots; ++s) {
        for (std::uint32_t sb = 0; sb < 32; ++sb) subband_samples[sb] = samples[std::size_t{stride} * sb + s];
        slot_done(run_slot(pcm + 32 * held, emit));
    }
    if (held > 0) output->PutSamples(channel, pcm, 32 * held);
    std::memset(subband_samples, 0, sizeof subband_samples);
}
