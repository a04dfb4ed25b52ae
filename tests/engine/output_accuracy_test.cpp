// SPDX-License-Identifier: MIT
// The decoder's float output against two independent decoders' float decodes,
// to the full-accuracy bounds of the compliance test (an RMS difference below
// 2^-15 / sqrt(12) of full scale, no difference above 2^-14), its 16-bit
// output as the same values converted, and gapless output as long as mpg123's
// and within one 16-bit step of it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "output/synthesis_filter.h"
#include "quaver/decoder.h"
#include "support/test_support.h"
#include "support/tsv.h"

namespace quaver::test {
namespace {

// In full-scale units (1.0 = 32768 in 16-bit steps).
const double kMaxRms = std::ldexp(1.0, -15) / std::sqrt(12.0);
const double kMaxAbs = std::ldexp(1.0, -14);

std::vector<float> floats(const std::vector<std::uint8_t>& bytes) {
    std::vector<float> out(bytes.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        const std::uint32_t u = le32(bytes, 4 * i);
        std::memcpy(&out[i], &u, sizeof u);
    }
    return out;
}

std::vector<std::int16_t> shorts(const std::vector<std::uint8_t>& bytes) {
    std::vector<std::int16_t> out(bytes.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) out[i] = static_cast<std::int16_t>(le16(bytes, 2 * i));
    return out;
}

std::vector<std::uint8_t> decode(const std::string& path, SampleFormat format, bool gapless = false,
                                 std::uint64_t* length = nullptr, std::uint32_t* channels = nullptr,
                                 std::uint32_t* frame_samples = nullptr) {
    DecoderOptions o;
    o.sample_format = format;
    o.gapless = gapless;
    Decoder d(o);
    EXPECT_TRUE(d.open(path.c_str())) << path << ": " << Decoder::error_text(d.error());
    if (length != nullptr) *length = d.length();
    if (channels != nullptr) *channels = d.format().channels;
    if (frame_samples != nullptr) *frame_samples = d.frames() == 0 ? 1152 : static_cast<std::uint32_t>(d.length() / d.frames());
    std::vector<std::uint8_t> all;
    std::vector<std::uint8_t> buffer(1 << 16);
    for (std::size_t n; (n = d.read(buffer.data(), buffer.size())) > 0;)
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
    return all;
}

struct FloatCase {
    std::string stream;
    std::vector<std::string> references;  // one or two float decodes
    std::string chosen;  // where two disagree: the one that follows the standard there (if known)
};

// Every corpus, compliance and synthesized stream with a peer's float decode
// (free format, MPEG-2.5 and mixed-layer streams included).
std::vector<FloatCase> float_cases() {
    std::vector<FloatCase> cases;
    namespace fs = std::filesystem;
    std::map<std::string, std::string> chosen;  // synth/cases.tsv: the reference of each case
    for (const auto& row : read_tsv(data_path("synth/cases.tsv"))) chosen[row.at("case")] = row.at("reference");
    for (const char* dir : {"conformance", "corpus", "synth"}) {
        std::vector<fs::path> streams;
        for (const auto& e : fs::directory_iterator(data_path(dir)))
            if (e.path().extension() == ".mp3" || e.path().extension() == ".bit") streams.push_back(e.path());
        std::sort(streams.begin(), streams.end());
        for (const fs::path& p : streams) {
            const std::string stem = (p.parent_path() / p.stem()).string();
            FloatCase c{p.string(), {}, {}};
            for (const char* peer : {".mpg123.f32", ".ffmpeg.f32"}) {
                // Every layer is decoded: a mixed stream against the peers' whole decodes.
                if (fs::exists(stem + peer)) c.references.push_back(stem + peer);
            }
            if (std::string(dir) == "synth" && chosen.count(p.stem().string()))
                c.chosen = (p.parent_path() / chosen[p.stem().string()]).string();
            if (c.references.empty()) continue;
            cases.push_back(c);
        }
    }
    return cases;
}

struct Figures {
    double rms = 0, max_abs = 0;
    long shift = 0;  // frames: a's sample i + shift * frame lines up with b's sample i
};

// a against b at the whole-frame shift (up to two frames either way) with
// the smallest RMS difference, over their overlap, which must hold at least
// 90 % of b: decoders disagree about a frame of silence first, and the
// compliance references are cut to their first frames.
Figures measure(const std::vector<float>& a, const std::vector<float>& b, std::size_t frame) {
    Figures best;
    bool found = false;
    for (long shift = -2; shift <= 2; ++shift) {
        const std::size_t a0 = shift > 0 ? static_cast<std::size_t>(shift) * frame : 0;
        const std::size_t b0 = shift < 0 ? static_cast<std::size_t>(-shift) * frame : 0;
        if (a0 >= a.size() || b0 >= b.size()) continue;
        const std::size_t n = std::min(a.size() - a0, b.size() - b0);
        if (n * 10 < b.size() * 9) continue;
        double sse = 0, worst = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const double e = static_cast<double>(a[a0 + i]) - b[b0 + i];
            sse += e * e;
            worst = std::max(worst, std::fabs(e));
        }
        const double rms = std::sqrt(sse / static_cast<double>(n));
        if (!found || rms < best.rms) best = {rms, worst, shift};
        found = true;
    }
    if (!found) best = {1.0, 1.0, 0};  // nothing to line up: as far apart as can be
    return best;
}

const char* peer_name(const std::string& reference) {
    return reference.find("mpg123") != std::string::npos ? "mpg123" : "ffmpeg";
}

// A table over the streams, in 16-bit steps (the bounds: RMS 0.2887, largest 2).
// Where the two peers agree with each other within the bounds, the float
// output is held to the bounds against each; where they do not, against the
// one that follows the standard there, when that is known, and otherwise
// the stream is only listed.
TEST(FloatOutput, WithinFullAccuracyOfThePeersWhereTheyAgree) {
    const std::vector<FloatCase> cases = float_cases();
    ASSERT_FALSE(cases.empty()) << "test data missing under " << data_path("corpus");
    std::printf("%-42s %8s | %-7s %7s %7s | %-7s %7s %7s | peers' largest difference\n", "stream", "samples", "peer",
                "rms", "max", "peer", "rms", "max");
    for (const FloatCase& c : cases) {
        SCOPED_TRACE(c.stream);
        std::uint32_t channels = 0, frame_samples = 0;
        const std::vector<float> ours =
            floats(decode(c.stream, SampleFormat::f32, false, nullptr, &channels, &frame_samples));
        ASSERT_FALSE(ours.empty());
        std::vector<std::vector<float>> refs;
        for (const std::string& r : c.references) refs.push_back(floats(read_file(r)));
        const std::size_t frame = std::size_t{channels} * frame_samples;
        double peers = 0;
        if (refs.size() == 2) peers = measure(refs[0], refs[1], frame).max_abs;
        const bool agree = peers <= kMaxAbs;
        std::printf("%-42s %8zu", std::filesystem::path(c.stream).filename().string().c_str(), ours.size());
        for (std::size_t k = 0; k < 2; ++k) {
            if (k >= refs.size()) {
                std::printf(" | %-7s %7s %7s", "", "", "");
                continue;
            }
            const Figures f = measure(ours, refs[k], frame);
            std::printf(" | %-7s %7.4f %7.4f", peer_name(c.references[k]), f.rms * 32768, f.max_abs * 32768);
            if (!agree && c.references[k] != c.chosen) continue;
            EXPECT_LT(f.rms, kMaxRms) << peer_name(c.references[k]);
            EXPECT_LE(f.max_abs, kMaxAbs) << peer_name(c.references[k]);
        }
        if (refs.size() == 2) std::printf(" | %.4f%s", peers * 32768,
                                          agree ? "" : c.chosen.empty() ? " disagree: listed only"
                                                                        : " disagree: held to the chosen one");
        std::printf("\n");
    }
}

// The 16-bit samples are the float samples times 32768, converted as the
// 16-bit path converts (clipped, truncated toward zero): the float path is
// the same filter, stopped one step earlier.
TEST(FloatOutput, SixteenBitSamplesAreTheFloatsConverted) {
    for (const char* file : {"l3_44k_js_128_cbr.mp3", "l3_24k_mono_48_crc.mp3", "l3_22k_js_vbr_v5.mp3",
                             "corpus/l3_44k_js_192_clipping.mp3", "corpus/l3_44k_js_128_transients.mp3",
                             "l3_l2_l3_switch_44k_mono.mp3", "conformance/l3-compl.bit"}) {
        SCOPED_TRACE(file);
        const std::string path = data_path(file);
        const std::vector<float> f = floats(decode(path, SampleFormat::f32));
        const std::vector<std::int16_t> s = shorts(decode(path, SampleFormat::s16));
        ASSERT_EQ(f.size(), s.size());
        ASSERT_FALSE(s.empty());
        std::size_t differ = 0, beyond_full_scale = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (output::to_pcm16(f[i] * 32768.0f) != s[i]) ++differ;
            if (f[i] >= 1.0f || f[i] < -1.0f) ++beyond_full_scale;
        }
        EXPECT_EQ(differ, 0u);
        // The clipping stream goes past full scale, and the floats say so.
        if (std::string(file).find("clipping") != std::string::npos) {
            EXPECT_GT(beyond_full_scale, 0u);
        }
    }
}

// Gapless output against `mpg123 --gapless` (tests/data/gapless/): the same
// number of samples, from the same place in the stream, within one 16-bit
// step of its float decode rounded (the 16-bit output truncates).
TEST(GaplessOutput, AsLongAsMpg123sAndWithinOneStepOfIt) {
    const auto rows = read_tsv(data_path("gapless/mpg123_gapless.tsv"));
    ASSERT_FALSE(rows.empty()) << "test data missing: gapless/mpg123_gapless.tsv";
    for (const auto& row : rows) {
        const std::string stream = row.at("stream");
        SCOPED_TRACE(stream);
        const std::uint64_t frames = std::stoull(row.at("frames"));
        std::uint64_t length = 0;
        std::uint32_t channels = 0;
        const std::vector<std::int16_t> ours =
            shorts(decode(data_path(stream), SampleFormat::s16, true, &length, &channels));
        EXPECT_EQ(length, frames);
        ASSERT_EQ(channels, std::stoul(row.at("channels")));
        EXPECT_EQ(ours.size(), frames * channels);
        if (row.at("reference") == "-") continue;
        const std::vector<float> full = floats(read_file(data_path(row.at("reference"))));
        // Where mpg123 starts: the encoder's delay and the decoder's after
        // the info frame, here as in mpg123 (a silent stream cannot tell).
        std::uint64_t whole_length = 0;
        const std::vector<std::int16_t> whole =
            shorts(decode(data_path(stream), SampleFormat::s16, false, &whole_length));
        std::size_t skip = 0;
        if (row.at("skip") != "-") {
            skip = std::stoul(row.at("skip")) * channels;
            ASSERT_LE(skip + ours.size(), whole.size());
            EXPECT_TRUE(std::equal(ours.begin(), ours.end(), whole.begin() + static_cast<std::ptrdiff_t>(skip)))
                << "gapless output is the whole decode from mpg123's offset";
        }
        ASSERT_LE(skip + ours.size(), full.size());
        double worst = 0;
        for (std::size_t i = 0; i < ours.size(); ++i) {
            const double rounded = std::clamp(std::nearbyint(static_cast<double>(full[skip + i]) * 32768.0), -32768.0, 32767.0);
            worst = std::max(worst, std::fabs(ours[i] - rounded));
        }
        EXPECT_LE(worst, 1.0);
    }
}

// Seeks count gapless samples: each target gives the gapless output from there.
TEST(GaplessOutput, SeeksCountTheSamplesKept) {
    const std::string path = data_path("gapless/l3_44k_stereo_96_lavc.mp3");
    DecoderOptions o;
    o.gapless = true;
    o.sample_format = SampleFormat::f32;
    Decoder d(o);
    ASSERT_TRUE(d.open(path.c_str()));
    EXPECT_EQ(d.length(), 44100u);
    std::vector<std::uint8_t> whole(d.length() * 8 + 8);
    whole.resize(d.read(whole.data(), whole.size()));
    ASSERT_EQ(whole.size(), 44100u * 8);
    for (const std::uint64_t target : {0u, 1u, 529u, 2257u, 30000u, 44099u, 44100u}) {
        SCOPED_TRACE(target);
        ASSERT_TRUE(d.seek(target));
        EXPECT_EQ(d.position(), target);
        std::vector<std::uint8_t> rest(whole.size() + 8);
        rest.resize(d.read(rest.data(), rest.size()));
        ASSERT_EQ(rest.size(), whole.size() - target * 8);
        EXPECT_TRUE(std::equal(rest.begin(), rest.end(), whole.begin() + static_cast<std::ptrdiff_t>(target * 8)));
    }
}

}  // namespace
}  // namespace quaver::test
