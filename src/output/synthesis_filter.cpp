#include "output/synthesis_filter.h"

#include <cstring>
#include <utility>

#include "output/synthesis_window_table.h"

namespace quaver::output {

namespace {

std::array<float, 31> make_dct_constants() {
    std::array<float, 31> c{};
    const double pi = 3.14159265358979323846;
    std::size_t n = 0;
    for (int N = 64; N >= 4; N /= 2) {
        for (int k = 1; k < N / 2; k += 2) {
            const double arg = static_cast<double>(k) * pi / static_cast<double>(N);
            c[n++] = static_cast<float>(1.0 / (2.0 * std::cos(arg)));
        }
    }
    return c;
}

// One level of the halving factorisation for length N; its multipliers are
// c(2i + 1, 2N), which start at index 32 - N of the constant table.
template <int N>
struct Dct {
    static void run(const float* x, float* X) {
        constexpr int H = N / 2;
        const float* c = dct_constants.data() + (32 - N);
        float g[H];
        float h[H];
        for (int i = 0; i < H; ++i) {
            g[i] = x[i] + x[N - 1 - i];
            h[i] = (x[i] - x[N - 1 - i]) * c[i];
        }
        float G[H];
        float Hs[H];
        Dct<H>::run(g, G);
        Dct<H>::run(h, Hs);
        for (int k = 0; k < H; ++k) X[2 * k] = G[k];
        for (int k = 0; k < H - 1; ++k) X[2 * k + 1] = Hs[k] + Hs[k + 1];
        X[N - 1] = Hs[H - 1];
    }
};

template <>
struct Dct<1> {
    static void run(const float* x, float* X) { X[0] = x[0]; }
};

// The window sums for one ring position. With P fixed at compile time every
// column offset is a constant, so the inner loop needs no modulo.
template <int P>
void window_slot(const float* cur, float scale, std::int16_t* out) {
    const float* w = synthesis_window.data();
    for (int j = 0; j < 32; ++j) {
        const float* row = cur + 16 * j;
        const float* wj = w + 16 * j;
        float a = 0.0f;
        for (int i = 0; i < 16; ++i) a += wj[i] * row[(P - i) & 15];
        const float x = a * scale;
        out[j] = to_pcm16(x);
    }
}

using WindowFn = void (*)(const float*, float, std::int16_t*);

template <std::size_t... P>
constexpr std::array<WindowFn, 16> make_window_table(std::index_sequence<P...>) {
    return {{&window_slot<static_cast<int>(P)>...}};
}

constexpr std::array<WindowFn, 16> window_by_position =
    make_window_table(std::make_index_sequence<16>{});

}  // namespace

const std::array<float, 31> dct_constants = make_dct_constants();

void fast_dct32(const float* x, float* X) { Dct<32>::run(x, X); }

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

template <typename Sink>
void CSynthesisFilter::run_slot(Sink&& sink) {
    using namespace quaver::output;
    const int p = ring_position & 15;
    float* cur = v_halves[current_half & 1];
    float* oth = v_halves[(current_half & 1) ^ 1];

    float X[32];
    fast_dct32(subband_samples, X);

    // The 64 values of V, of which only 32 are distinct, go straight into
    // column p: V[0..31] into the current half, V[32..63] into the other.
    for (int r = 0; r < 16; ++r) cur[16 * r + p] = X[16 + r];
    cur[16 * 16 + p] = 0.0f;
    for (int r = 17; r < 32; ++r) cur[16 * r + p] = -X[48 - r];
    for (int r = 0; r <= 16; ++r) oth[16 * r + p] = -X[16 - r];
    for (int r = 17; r < 32; ++r) oth[16 * r + p] = -X[r - 16];

    std::int16_t pcm[32];
    window_by_position[static_cast<std::size_t>(p)](cur, scale, pcm);
    sink(pcm);

    ring_position = (p + 1) & 15;
    current_half = (current_half & 1) ^ 1;
    std::memset(subband_samples, 0, sizeof subband_samples);
}

void CSynthesisFilter::Synthesize(COutputBuffer& output) {
    run_slot([&](const std::int16_t* pcm) {
        for (int j = 0; j < 32; ++j) output.PutSample(channel, pcm[j]);
    });
}

void CSynthesisFilter::Synthesize(COutputBuffer* output) {
    if (output) {
        Synthesize(*output);
    } else {
        run_slot([](const std::int16_t*) {});
    }
}
