// SPDX-License-Identifier: MIT
// Decoding speed: a whole MP3 file to memory, the way the pull interface does
// it (memory output, one frame's PCM copied out after each frame), reported as
// a realtime factor: seconds of audio decoded per second of CPU time.
//
//   bench_decode [benchmark flags] [file.mp3]
//   bench_decode --once file.mp3      (one decode and nothing else, for
//                                      counting its instructions)
//
// Without a file it decodes the 60-second 128 kbit/s stereo stream in bench/data.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "layer3/layer3_decoder.h"
#include "output/synthesis_filter.h"
#include "output/wave_file_buffer.h"
#include "stream/args.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "support/frame_runs.h"

namespace {

std::string g_file = QUAVER_BENCH_DATA_DIR "/bench_60s_128k_stereo.mp3";

struct DecodeResult {
    bool ok = false;
    std::uint64_t pcm_bytes = 0;
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
};

// Opens the file, decodes every frame into the memory output and copies each
// frame's PCM into `sink`, which is sized once and reused; with `one_frame`
// each frame's PCM goes to the start of the sink instead, as a host reading
// into its own buffer would take it (no sink that grows with the file).
DecodeResult decode_to_memory(const std::string& path, std::vector<std::uint8_t>& sink, bool one_frame = false) {
    DecodeResult r;
    MPEG_Args block(path.c_str(), nullptr);
    if (!block.Stream || !block.Header || !block.Header->synced) return r;
    block.OutputMode = 3;
    CHeader& header = *block.Header;
    CIbitstream& stream = *block.Stream;
    r.channels = quaver::stream::pcm_channels(header, 0);
    r.sample_rate = sample_rate_table[header.version()][header.sample_frequency & 3];

    CSynthesisFilter left(0);
    std::unique_ptr<CSynthesisFilter> right;
    if (r.channels == 2) right = std::make_unique<CSynthesisFilter>(1);
    std::unique_ptr<CWaveFileBuffer> output = CreateFileOutput(block);
    if (!output) return r;
    const std::int32_t channel_choice = r.channels == 1 ? 1 : 0;

    quaver::test::for_each_frame(
        stream, header,
        [&] {
            return std::make_unique<CLayer3Decoder>(&stream, &header, &left, right.get(), output.get(),
                                                    channel_choice);
        },
        [&](CLayer3Decoder* decoder) {
            const std::uint32_t n = decoder ? decoder->decode_frame_bytes() : 0;
            if (n > 0) {
                const std::uint64_t at = one_frame ? 0 : r.pcm_bytes;
                if (sink.size() < at + n) sink.resize((at + n) * 2);
                std::memcpy(sink.data() + at, output->PcmData(), n);
                r.pcm_bytes += n;
            }
            return true;
        });
    r.ok = true;
    return r;
}

void BM_DecodeFileToMemory(benchmark::State& state) {
    std::vector<std::uint8_t> sink;
    const DecodeResult probe = decode_to_memory(g_file, sink);
    if (!probe.ok || probe.pcm_bytes == 0) {
        state.SkipWithError(("cannot decode " + g_file).c_str());
        return;
    }
    const double audio_seconds =
        static_cast<double>(probe.pcm_bytes) / (2.0 * probe.channels * probe.sample_rate);
    for (auto _ : state) {
        const DecodeResult r = decode_to_memory(g_file, sink);
        benchmark::DoNotOptimize(sink.data());
        benchmark::DoNotOptimize(r.pcm_bytes);
    }
    // Divided by the CPU time of all iterations: audio seconds per CPU second.
    state.counters["realtime_factor"] =
        benchmark::Counter(audio_seconds, benchmark::Counter::kIsIterationInvariantRate);
    state.counters["audio_seconds"] = audio_seconds;
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(probe.pcm_bytes));
}
BENCHMARK(BM_DecodeFileToMemory)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--once") {
        std::vector<std::uint8_t> sink;
        const DecodeResult r = decode_to_memory(argv[2], sink, true);
        return r.ok && r.pcm_bytes > 0 ? 0 : 1;
    }
    benchmark::Initialize(&argc, argv);
    if (argc > 1) g_file = argv[1];
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
