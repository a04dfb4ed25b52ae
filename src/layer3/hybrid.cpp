// SPDX-License-Identifier: MIT
// Hybrid synthesis: the inverse MDCT of each subband's 18 lines with its
// window, overlapped with the second half of the previous granule's output.
//
// Long blocks use a 36-point transform reduced to two 9-point cosine
// transforms; the window is stored already multiplied by the reduction's
// output factors (imdct_windows). Short blocks use three 12-point transforms
// reduced to 3-point ones, with the sine window folded into the last step.
#include <algorithm>

#if defined(__SSE2__)
#include <immintrin.h>

#include "output/avx2_transpose.h"
#endif

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "layer3/stage_helpers.h"

namespace {

// 2 cos(k pi / 18) for the 9-point transforms.
constexpr float k2cos2 = 1.8793852f;   // 2 cos(pi/9)
constexpr float k2cos4 = 1.5320889f;   // 2 cos(2 pi/9)
constexpr float k2cos8 = 0.34729636f;  // 2 cos(4 pi/9)
constexpr float k2cos1 = 1.9696155f;   // 2 cos(pi/18)
constexpr float k2cos5 = 1.2855753f;   // 2 cos(5 pi/18)
constexpr float k2cos7 = 0.6840403f;   // 2 cos(7 pi/18)
constexpr float kSqrt3 = 1.7320508f;   // 2 cos(3 pi/18)

// 1 / (2 cos((2m + 1) pi / 36)): the odd half's factors, m = 0..8.
constexpr float kOddScale[9] = {0.5019099f, 0.5176381f, 0.55168897f, 0.61038727f, 0.70710677f,
                                0.8717234f, 1.1831008f, 1.9318516f,  5.7368565f};

// The long transform is written once for any number type with +, - and *:
// for float, and for four floats side by side (four subbands at once). Both
// run the same operations in the same order, so each lane of the vector form
// gives exactly the float form's result.

// F[m] = sum over p of v[p] 2 cos(p (2m + 1) pi / 18), p = 0..8, for m != 4
// (the p = 0 term counts twice), and the plain sum (half of that) for m = 4,
// whose cosines are 1, 0, -1, 0, ... and need no multiplication. The window
// factors in imdct_windows account for both scalings.
// v[p] is at in[2 p + first]: the even or odd lines of the input, read in
// place rather than copied out (copies of the eight-lane form went through
// general registers).
template <typename T>
[[gnu::always_inline]] inline void cosine9(const T* in, int first, T F[9]) {
    const T v[9] = {in[first], in[first + 2], in[first + 4], in[first + 6], in[first + 8],
                    in[first + 10], in[first + 12], in[first + 14], in[first + 16]};
    const T c2(k2cos2), c4(k2cos4), c8(k2cos8), c1(k2cos1), c5(k2cos5), c7(k2cos7), s3(kSqrt3);
    const T v0x2 = v[0] + v[0];
    // Even p: cos(p (2m+1) pi/18) takes the same value for m and 8 - m, odd p
    // the opposite sign, so each pair of outputs shares one even and one odd
    // partial sum.
    const T e0 = v0x2 + c2 * v[2] + c4 * v[4] + v[6] + c8 * v[8];
    const T e1 = v0x2 + v[2] - v[4] - (v[6] + v[6]) - v[8];
    const T e2 = v0x2 - c8 * v[2] - c2 * v[4] + v[6] + c4 * v[8];
    const T e3 = v0x2 - c4 * v[2] + c8 * v[4] + v[6] - c2 * v[8];
    const T o0 = c1 * v[1] + s3 * v[3] + c5 * v[5] + c7 * v[7];
    const T o1 = s3 * (v[1] - v[5] - v[7]);
    const T o2 = c5 * v[1] - s3 * v[3] - c7 * v[5] + c1 * v[7];
    const T o3 = c7 * v[1] - s3 * v[3] + c1 * v[5] - c5 * v[7];
    F[0] = e0 + o0;
    F[8] = e0 - o0;
    F[1] = e1 + o1;
    F[7] = e1 - o1;
    F[2] = e2 + o2;
    F[6] = e2 - o2;
    F[3] = e3 + o3;
    F[5] = e3 - o3;
    F[4] = v[0] - v[2] + v[4] - v[6] + v[8];
}

// W holds the window's factors as floats, or (for the eight-lane form) each
// already in every lane of a vector.
template <typename T, typename Factor>
void long_imdct(T* in, T* out, const Factor* W) {
    // Input aliasing: the 36-point transform becomes an 18-point one on
    // neighbour sums, whose odd half becomes a 9-point one on further sums.
    for (int k = 17; k >= 1; --k) in[k] = in[k] + in[k - 1];
    for (int k = 17; k >= 3; k -= 2) in[k] = in[k] + in[k - 2];

    T E[9], O[9];
    cosine9(in, 0, E);
    cosine9(in, 1, O);

    // Output unfolding: the first half is antisymmetric about 8.5, the
    // second symmetric about 26.5.
    // Unrolled, so that each factor is a constant (in every lane at once).
#pragma GCC unroll 9
    for (int i = 0; i < 9; ++i) {
        const int m = 8 - i;
        const T odd_part = O[m] * T(kOddScale[m]);
        const T t = E[m] - odd_part;
        const T s = E[m] + odd_part;
        out[i] = -t * T(W[i]);
        out[17 - i] = t * T(W[17 - i]);
        out[18 + i] = s * T(W[18 + i]);
        out[35 - i] = s * T(W[35 - i]);
    }
}

#if defined(__SSE2__)

// Four floats, one per subband, with the arithmetic long_imdct needs.
struct Lanes {
    __m128 v;
    Lanes() = default;
    explicit Lanes(float c) : v(_mm_set1_ps(c)) {}
    explicit Lanes(__m128 x) : v(x) {}
    friend Lanes operator+(Lanes a, Lanes b) { return Lanes(_mm_add_ps(a.v, b.v)); }
    friend Lanes operator-(Lanes a, Lanes b) { return Lanes(_mm_sub_ps(a.v, b.v)); }
    friend Lanes operator*(Lanes a, Lanes b) { return Lanes(_mm_mul_ps(a.v, b.v)); }
    // Flips the sign bit, as float negation does.
    Lanes operator-() const { return Lanes(_mm_xor_ps(v, _mm_set1_ps(-0.0f))); }
};

// Eight floats, one per subband, for the AVX2 form. The arithmetic is GCC's
// vector extension, which any target compiles; inlined into the AVX2 function
// it becomes AVX instructions. Arguments by reference keep 32-byte vectors out
// of the calling convention of code built for the baseline.
using Vec8 = float __attribute__((vector_size(32)));

struct Lanes8 {
    Vec8 v;
    Lanes8() = default;
    [[gnu::always_inline]] explicit Lanes8(float c) : v{c, c, c, c, c, c, c, c} {}
    [[gnu::always_inline]] explicit Lanes8(const Vec8& x) : v(x) {}
    [[gnu::always_inline]] friend Lanes8 operator+(const Lanes8& a, const Lanes8& b) { return Lanes8(a.v + b.v); }
    [[gnu::always_inline]] friend Lanes8 operator-(const Lanes8& a, const Lanes8& b) { return Lanes8(a.v - b.v); }
    [[gnu::always_inline]] friend Lanes8 operator*(const Lanes8& a, const Lanes8& b) { return Lanes8(a.v * b.v); }
    // Flips the sign bit, as float negation does.
    [[gnu::always_inline]] Lanes8 operator-() const { return Lanes8(-v); }
};

// The windows with each factor in all eight lanes: made from a float at run
// time inside the transform, each took a load and four inserts.
struct Windows8 {
    Lanes8 w[4][36];
};

const Windows8 kWindows8 = [] {
    Windows8 t;
    for (int r = 0; r < 4; ++r)
        for (int i = 0; i < 36; ++i) t.w[r][i] = Lanes8(quaver::layer3::imdct_windows[r][i]);
    return t;
}();

__attribute__((target("avx2"))) void long_imdct_x8_avx2(const float* lines, float* out, const Lanes8* window) {
    // Subband b's line k into lane b of in[k]: lines 0..15 by two 8 x 8
    // transposes, lines 16 and 17 one by one.
    Lanes8 in[18], z[36];
    for (int k = 0; k < 16; k += 8) {
        __m256 rows[8], cols[8];
        for (int b = 0; b < 8; ++b) rows[b] = _mm256_loadu_ps(lines + 18 * b + k);
        quaver::output::transpose8(rows, cols);
        for (int i = 0; i < 8; ++i) in[k + i] = Lanes8(reinterpret_cast<const Vec8&>(cols[i]));
    }
    for (int k = 16; k < 18; ++k) {
        const __m256 v = _mm256_setr_ps(lines[k], lines[18 + k], lines[36 + k], lines[54 + k], lines[72 + k],
                                        lines[90 + k], lines[108 + k], lines[126 + k]);
        in[k] = Lanes8(reinterpret_cast<const Vec8&>(v));
    }
    long_imdct(in, z, window);
    for (int i = 0; i < 32; i += 8) {
        __m256 rows[8], cols[8];
        for (int r = 0; r < 8; ++r) rows[r] = reinterpret_cast<const __m256&>(z[i + r].v);
        quaver::output::transpose8(rows, cols);
        for (int b = 0; b < 8; ++b) _mm256_storeu_ps(out + 36 * b + i, cols[b]);
    }
    for (int i = 32; i < 36; ++i) {
        alignas(32) float lane[8];
        _mm256_store_ps(lane, reinterpret_cast<const __m256&>(z[i].v));
        for (int b = 0; b < 8; ++b) out[36 * b + i] = lane[b];
    }
}

const bool kHaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

#endif

}  // namespace

namespace quaver::layer3 {

bool all_zero18(const float* lines) {
#if defined(__SSE2__)
    // Lines 0..15 four at a time, then 14..17 (two of them again); a zero of
    // either sign compares equal to zero, NaN does not.
    const __m128 zero = _mm_setzero_ps();
    __m128 equal = _mm_cmpeq_ps(_mm_loadu_ps(lines + 14), zero);
    for (int k = 0; k < 16; k += 4) equal = _mm_and_ps(equal, _mm_cmpeq_ps(_mm_loadu_ps(lines + k), zero));
    return _mm_movemask_ps(equal) == 15;
#else
    return std::all_of(lines, lines + 18, [](float v) { return v == 0.0f; });
#endif
}

bool long_imdct_x8(const float* lines, float* out, std::int32_t block_type) {
#if defined(__SSE2__)
    if (!kHaveAvx2) return false;
    const int row = (block_type == 1 || block_type == 3) ? block_type : 0;
    long_imdct_x8_avx2(lines, out, kWindows8.w[row]);
    return true;
#else
    (void)lines, (void)out, (void)block_type;
    return false;
#endif
}

void short_window_imdct(float* X, float* out) {
    X[5] += X[4];
    X[4] += X[3];
    X[3] += X[2];
    X[2] += X[1];
    X[1] += X[0];
    X[5] += X[3];
    X[3] += X[1];

    const float e = X[0] + 0.5f * X[4];
    const float p = 0.8660254f * X[2];
    const float t0 = e + p;
    const float t1 = X[0] - X[4];
    const float t2 = e - p;

    const float eo = X[1] + 0.5f * X[5];
    const float po = 0.8660254f * X[3];
    const float t5 = (eo + po) * 0.5176381f;
    const float t4 = (X[1] - X[5]) * 0.70710677f;
    const float t3 = (eo - po) * 1.9318516f;

    const float a0 = (t0 + t5) * 0.5043145f;
    const float a5 = (t0 - t5) * 3.830649f;
    const float a1 = (t1 + t4) * 0.5411961f;
    const float a4 = (t1 - t4) * 1.306563f;
    const float a2 = (t2 + t3) * 0.6302362f;
    const float a3 = (t2 - t3) * 0.8213398f;

    // sin(pi/12 (i + 0.5)), i = 0..5: the short window, folded in here.
    out[0] += 0.13052619f * a3;
    out[1] += 0.38268343f * a4;
    out[2] += 0.6087614f * a5;
    out[3] -= 0.7933533f * a5;
    out[4] -= 0.9238795f * a4;
    out[5] -= 0.9914449f * a3;
    out[6] -= 0.9914449f * a2;
    out[7] -= 0.9238795f * a1;
    out[8] -= 0.7933533f * a0;
    out[9] -= 0.6087614f * a0;
    out[10] -= 0.38268343f * a1;
    out[11] -= 0.13052619f * a2;
}

bool long_imdct_x4(const float* lines, float* out, std::int32_t block_type) {
#if defined(__SSE2__)
    const int row = (block_type == 1 || block_type == 3) ? block_type : 0;
    // Subband b's line k into lane b of in[k], four lines at a time.
    Lanes in[18], z[36];
    for (int k = 0; k < 16; k += 4) {
        __m128 r0 = _mm_loadu_ps(lines + k), r1 = _mm_loadu_ps(lines + 18 + k), r2 = _mm_loadu_ps(lines + 36 + k),
               r3 = _mm_loadu_ps(lines + 54 + k);
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        in[k] = Lanes(r0), in[k + 1] = Lanes(r1), in[k + 2] = Lanes(r2), in[k + 3] = Lanes(r3);
    }
    for (int k = 16; k < 18; ++k) in[k] = Lanes(_mm_setr_ps(lines[k], lines[18 + k], lines[36 + k], lines[54 + k]));
    long_imdct(in, z, imdct_windows[row]);
    for (int i = 0; i < 36; i += 4) {
        __m128 r0 = z[i].v, r1 = z[i + 1].v, r2 = z[i + 2].v, r3 = z[i + 3].v;
        _MM_TRANSPOSE4_PS(r0, r1, r2, r3);
        _mm_storeu_ps(out + i, r0);
        _mm_storeu_ps(out + 36 + i, r1);
        _mm_storeu_ps(out + 72 + i, r2);
        _mm_storeu_ps(out + 108 + i, r3);
    }
    return true;
#else
    (void)lines, (void)out, (void)block_type;
    return false;
#endif
}

}  // namespace quaver::layer3

void imdct_window(float* in, float* out, std::int32_t block_type) {
    if (block_type == 2) {
        std::fill(out, out + 36, 0.0f);
        for (int w = 0; w < 3; ++w) {
            float X[6];
            for (int k = 0; k < 6; ++k) X[k] = in[3 * k + w];
            quaver::layer3::short_window_imdct(X, out + 6 + 6 * w);
        }
        return;
    }
    // Block types come from two bits; anything else gets the normal window.
    const int row = (block_type == 1 || block_type == 3) ? block_type : 0;
    long_imdct<float>(in, out, quaver::layer3::imdct_windows[row]);
}

void CLayer3Decoder::hybrid_synthesis(std::int32_t ch, std::int32_t gr) {
    const GranuleInfo& g = side->ch[ch].gr[gr];
    const std::int32_t type = quaver::layer3::window_type(g);
    const bool mixed = g.window_switching_flag == 1 && g.mixed_block_flag == 1;
    float* saved = overlap[ch];
    // Above the last subband holding a non-zero line the transform's output
    // is all zeros: what remains is the saved half, and silence to save. The
    // transform of zeros gives only signed zeros, which cannot change a sum
    // that is not zero itself, so skipping it leaves every output sample as
    // it was.
    std::int32_t bands = 32;
    while (bands > 0 && quaver::layer3::all_zero18(hybrid_buf + 18 * (bands - 1))) --bands;
    std::copy(saved + 18 * bands, saved + 576, hybrid_buf + 18 * bands);
    std::fill(saved + 18 * bands, saved + 576, 0.0f);
    float z[8 * 36];
    for (std::int32_t sb = 0; sb < bands;) {
        const std::int32_t block_type = (mixed && sb < 2) ? 0 : type;
        float* lines = hybrid_buf + 18 * sb;
        // Eight or four long subbands of the same window at once where they exist.
        std::int32_t done = 1;
        const bool together = block_type != 2 && !(mixed && sb < 2);
        if (together && sb + 8 <= bands && quaver::layer3::long_imdct_x8(lines, z, block_type)) {
            done = 8;
        } else if (together && sb + 4 <= bands && quaver::layer3::long_imdct_x4(lines, z, block_type)) {
            done = 4;
        } else {
            imdct_window(lines, z, block_type);
        }
        for (std::int32_t b = 0; b < done; ++b, ++sb) {
            const float* zb = z + 36 * b;
            float* out = hybrid_buf + 18 * sb;
            float* keep = saved + 18 * sb;
            for (std::int32_t i = 0; i < 18; ++i) {
                out[i] = zb[i] + keep[i];
                keep[i] = zb[18 + i];
            }
        }
    }
}
