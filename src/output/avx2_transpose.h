// SPDX-License-Identifier: MIT
#pragma once
// An 8 x 8 float transpose in AVX2, for the vector forms that run eight
// independent transforms side by side (one per lane) and must turn rows of
// inputs into lanes and lanes back into rows. Callers check the processor.
#if defined(__SSE2__)
#include <immintrin.h>

namespace quaver::output {

// out[r] lane c = in[c] lane r.
__attribute__((target("avx2"), always_inline)) inline void transpose8(const __m256 (&in)[8], __m256 (&out)[8]) {
    __m256 t[8], u[8];
    for (int i = 0; i < 8; i += 2) {
        t[i] = _mm256_unpacklo_ps(in[i], in[i + 1]);
        t[i + 1] = _mm256_unpackhi_ps(in[i], in[i + 1]);
    }
    for (int i = 0; i < 8; i += 4) {
        u[i] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 1] = _mm256_shuffle_ps(t[i], t[i + 2], _MM_SHUFFLE(3, 2, 3, 2));
        u[i + 2] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(1, 0, 1, 0));
        u[i + 3] = _mm256_shuffle_ps(t[i + 1], t[i + 3], _MM_SHUFFLE(3, 2, 3, 2));
    }
    for (int i = 0; i < 4; ++i) {
        out[i] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x20);
        out[i + 4] = _mm256_permute2f128_ps(u[i], u[i + 4], 0x31);
    }
}

}  // namespace quaver::output
#endif
