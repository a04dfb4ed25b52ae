// SPDX-License-Identifier: MIT
// The float output of the synthesis filter (the window sums before they are
// scaled to 16 bits), driven by the Layer III decoder, against the float
// decodes of mpg123 and FFmpeg: on every compliance stream, corpus file and
// synthesized stream where those two agree with each other, it must lie
// within the full-accuracy bounds of both: an RMS difference below
// 2^-15 / sqrt(12) of full scale and no difference above 2^-14.
//
// Run the program directly to get the whole table on stdout.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "layer3/layer3_decoder.h"
#include "output/synthesis_filter.h"
#include "stream/args.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "layer3_test_util.h"
#include "support/frame_runs.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "support/tsv.h"

namespace {

namespace fs = std::filesystem;
using quaver::test::split;

// In steps of a 16-bit sample these are about 0.2887 for the RMS and exactly 2.0 for the peak, the
// figures the table heading prints after multiplying by 32768.
const double kMaxRms = std::ldexp(1.0, -15) / std::sqrt(12.0);
const double kMaxAbs = std::ldexp(1.0, -14);

struct FloatCase {
    std::string name;
    std::string bitstream;
    std::string mpg123;  // reference files
    std::string ffmpeg;
};

// GoogleTest finds this overload by argument lookup and names a failing case by its stream path
// instead of dumping the struct.
void PrintTo(const FloatCase& c, std::ostream* os) { *os << c.bitstream; }

// Reads raw 32-bit little-endian floats. A file that cannot be opened gives an empty vector, which
// the test asserts against, and one to three trailing bytes are dropped by the division.
std::vector<float> load_f32(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::vector<char> raw((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<float> v(raw.size() / 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
        std::uint32_t u = 0;
        // Building the word from the highest byte down makes the result independent of the host's
        // byte order: bytes 00 00 80 3F become 0x3F800000, which is 1.0f.
        for (int b = 3; b >= 0; --b) u = (u << 8) | static_cast<std::uint8_t>(raw[4 * i + static_cast<std::size_t>(b)]);
        std::memcpy(&v[i], &u, 4);
    }
    return v;
}

// Collects a filter's floats per channel.
class FloatCollector : public quaver::output::FloatOutput {
public:
    // The values are copied, so the caller's buffer need not outlive the call. The channel check
    // keeps the index inside the two-element array.
    void PutFloatSamples(std::uint32_t channel, const float* values, std::uint32_t count) override {
        if (channel < 2) samples[channel].insert(samples[channel].end(), values, values + count);
    }
    std::vector<float> samples[2];
};

struct FloatDecode {
    std::uint32_t channels = 0;
    std::uint32_t frame_samples = 0;
    std::vector<float> interleaved;
    std::size_t pcm16_samples = 0;  // reached the 16-bit output meanwhile
};

// Decodes the way the decoding worker does, until `max_samples` per channel;
// `choice` as the decoder takes it (3: the mix).
FloatDecode decode_float(const std::string& path, std::size_t max_samples, std::int32_t choice = 0) {
    FloatDecode d;
    MPEG_Args block(path.c_str(), nullptr);
    if (!block.Stream || !block.Header || !block.Header->synced) return d;
    CHeader& header = *block.Header;
    CIbitstream& stream = *block.Stream;
    d.channels = quaver::stream::pcm_channels(header, choice);
    d.frame_samples = header.version() == MPEG1 ? 1152 : 576;
    FloatCollector floats;
    CSynthesisFilter left(0);
    left.SetFloatOutput(&floats);
    std::unique_ptr<CSynthesisFilter> right;
    if (d.channels == 2) {
        right = std::make_unique<CSynthesisFilter>(1);
        right->SetFloatOutput(&floats);
    }
    quaver::layer3::test::CollectingOutput output(d.channels);
    quaver::test::for_each_frame(
        stream, header,
        [&] { return std::make_unique<CLayer3Decoder>(&stream, &header, &left, right.get(), &output, choice); },
        [&](CLayer3Decoder* decoder) {
            if (decoder) decoder->decode_frame();
            return floats.samples[0].size() < max_samples + 2 * d.frame_samples;
        });
    const std::size_t n = d.channels == 2 ? std::min(floats.samples[0].size(), floats.samples[1].size())
                                          : floats.samples[0].size();
    for (std::size_t i = 0; i < n; ++i)
        for (std::uint32_t c = 0; c < d.channels; ++c) d.interleaved.push_back(floats.samples[c][i]);
    d.pcm16_samples = output.pcm[0].size() + output.pcm[1].size();
    return d;
}

struct Difference {
    double rms = 0, max = 0;
    std::size_t compared = 0;  // samples per channel
    long shift = 0;            // in frames; the decode is ahead where positive
};

// Compares b[i] with a[i + offset] over their overlap only; samples of either side without a
// partner are ignored, not counted as errors.
Difference difference(const std::vector<float>& a, const std::vector<float>& b, std::uint32_t channels, long shift,
                      std::size_t frame) {
    Difference d;
    d.shift = shift;
    // Both vectors are interleaved, so the offset is a whole number of channel groups and left is
    // never compared with right. For shift 1, 1152 samples and 2 channels it is 2304: b[0] meets
    // a[2304].
    const long offset = shift * static_cast<long>(frame * channels);
    double sum = 0;
    for (std::size_t i = 0; i < b.size(); ++i) {
        const long j = static_cast<long>(i) + offset;
        if (j < 0 || static_cast<std::size_t>(j) >= a.size()) continue;
        const double e = static_cast<double>(a[static_cast<std::size_t>(j)]) - b[i];
        sum += e * e;
        d.max = std::max(d.max, std::fabs(e));
        ++d.compared;
    }
    // The mean is over all interleaved samples, so it must be taken before the next line turns the
    // count into samples per channel. With no overlap the RMS is 0, which is why within() also
    // looks at the count.
    d.rms = d.compared ? std::sqrt(sum / static_cast<double>(d.compared)) : 0;
    d.compared /= channels;
    return d;
}

// The decode aligned with a reference by whole frames: the shift with the
// smallest RMS difference (decoders disagree about a frame of silence first).
Difference aligned(const std::vector<float>& decode, const std::vector<float>& ref, std::uint32_t channels,
                   std::size_t frame) {
    // If no shift overlaps enough, this is returned with a count of 0, and within() rejects it.
    Difference best;
    bool first = true;
    for (long shift = -2; shift <= 2; ++shift) {
        const Difference d = difference(decode, ref, channels, shift, frame);
        // Without this floor a short overlap, perhaps mere silence, could win with a tiny RMS. For
        // a stereo reference of 23040 values, at least 10368 samples per channel must be compared.
        if (d.compared * channels * 10 < ref.size() * 9) continue;  // under 90 % of the reference
        // The strict comparison means that on a tie the lowest shift is kept.
        if (first || d.rms < best.rms) best = d;
        first = false;
    }
    return best;
}

// A NaN sample can slip through std::max, but it makes the RMS NaN, and the first bound then
// fails.
bool within(const Difference& d) { return d.compared > 0 && d.rms < kMaxRms && d.max <= kMaxAbs; }

// ---------------------------------------------------------------------------
// The streams.

std::vector<FloatCase> all_cases() {
    std::vector<FloatCase> cases;
    const fs::path conf = quaver::test::data_path("conformance");
    for (const char* name : {"l3-compl", "l3-he_32khz", "l3-he_44khz", "l3-he_48khz", "l3-hecommon", "l3-si",
                             "l3-si_block", "l3-si_huff", "l3-sin1k0db", "M2L3_bitrate_16_all", "M2L3_bitrate_22_all",
                             "M2L3_bitrate_24_all", "M2L3_compl24", "M2L3_noise"}) {
        const std::string n = name;
        cases.push_back({n, (conf / (n + ".bit")).string(), (conf / (n + ".mpg123.f32")).string(),
                         (conf / (n + ".ffmpeg.f32")).string()});
    }
    // Corpus files that this decoder decodes, with both decodes (the
    // ".l3only" ones where a stream mixes layers).
    const fs::path corpus = quaver::test::data_path("corpus");
    std::ifstream manifest(corpus / "manifest.tsv");
    std::string line;
    // Drops the column heading row.
    std::getline(manifest, line);
    while (std::getline(manifest, line)) {
        const auto cols = split(line, '\t');
        if (cols.size() < 9 || fs::path(cols[0]).extension() != ".mp3") continue;
        // A match at position 0 is a prefix test, so any text may follow these words.
        if (cols[7].rfind("decodes", 0) != 0 && cols[7].rfind("partial", 0) != 0) continue;
        const auto refs = split(cols[8], ',');
        // Gives the full path of the first listed reference with this ending, or an empty string.
        auto pick = [&](const std::string& suffix) -> std::string {
            for (const auto& r : refs)
                if (r.size() > suffix.size() && r.compare(r.size() - suffix.size(), suffix.size(), suffix) == 0)
                    return (corpus / r).string();
            return {};
        };
        FloatCase c{fs::path(cols[0]).stem().string(), (corpus / cols[0]).string(), pick(".l3only.mpg123.f32"),
                    pick(".l3only.ffmpeg.f32")};
        // Both are picked again if either is missing. The plain endings also match the ".l3only"
        // names, so the order of the list decides between them.
        if (c.mpg123.empty() || c.ffmpeg.empty()) {
            c.mpg123 = pick(".mpg123.f32");
            c.ffmpeg = pick(".ffmpeg.f32");
        }
        if (!c.mpg123.empty() && !c.ffmpeg.empty()) cases.push_back(c);
    }
    // Synthesized streams: each case's reference and the other decoder's,
    // both cut to the same frames.
    const fs::path synth = quaver::test::data_path("synth");
    for (auto& row : quaver::test::read_tsv((synth / "cases.tsv").string())) {
        const std::string ref = row["reference"];
        if (ref.empty() || ref == "-") continue;
        // Keeps the part before the first dot, or the whole name if there is none. The stream is
        // named after the case but its references after this base, so cases can share a reference.
        const std::string base = ref.substr(0, ref.find('.'));
        const std::string name = row["case"];
        cases.push_back({name, (synth / (name + ".mp3")).string(), (synth / (base + ".mpg123.f32")).string(),
                         (synth / (base + ".ffmpeg.f32")).string()});
    }
    return cases;
}

// Built once, on the first call, so the lists are read a single time and do not depend on the
// order in which globals are initialized.
const std::vector<FloatCase>& cases() {
    static const std::vector<FloatCase> list = all_cases();
    return list;
}

// Shared by the tests, which append a line each, and the environment, which prints them all at the
// end.
std::vector<std::string>& rows() {
    static std::vector<std::string> r;
    return r;
}

class FloatTableEnvironment : public ::testing::Environment {
public:
    void SetUp() override { quiet_.emplace(); }
    void TearDown() override {
        quiet_.reset();
        // A lone row was already printed by its own test, so the table would add nothing.
        if (rows().size() < 2) return;
        std::printf("\nFloat output against mpg123 and FFmpeg (16-bit LSB; limits: rms %.4f, max %.1f)\n", kMaxRms * 32768,
                    kMaxAbs * 32768);
        std::printf("%-38s %9s %13s %13s %13s  %s\n", "stream", "samples", "refs rms/max", "mpg123", "ffmpeg",
                    "verdict");
        for (const auto& r : rows()) std::printf("%s\n", r.c_str());
        std::fflush(stdout);
    }

private:
    std::optional<quaver::test::BoxCatcher> quiet_;
};

// GoogleTest takes ownership of the environment and deletes it. The variable exists only so that
// registration happens before main runs the tests.
[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new FloatTableEnvironment);

// GoogleTest allows only letters, digits and underscores here, so "l3-si" becomes "l3_si". Names
// must stay unique after this, so two streams may not differ in punctuation alone.
std::string param_name(const ::testing::TestParamInfo<FloatCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class FloatOutputAccuracy : public ::testing::TestWithParam<FloatCase> {};

TEST_P(FloatOutputAccuracy, WithinFullAccuracyOfBothReferences) {
    const FloatCase& c = GetParam();
    for (const std::string& f : {c.bitstream, c.mpg123, c.ffmpeg}) ASSERT_TRUE(fs::exists(f)) << f << " is missing";
    const std::vector<float> m = load_f32(c.mpg123), f = load_f32(c.ffmpeg);
    ASSERT_FALSE(m.empty());
    ASSERT_FALSE(f.empty());

    // Where the two references disagree, neither can judge the decode.
    const std::vector<float>& shorter = m.size() <= f.size() ? m : f;
    const std::vector<float>& longer = m.size() <= f.size() ? f : m;
    const FloatDecode d = decode_float(c.bitstream, shorter.size());
    ASSERT_GT(d.channels, 0u) << "no Layer III header found";
    EXPECT_EQ(d.pcm16_samples, 0u) << "samples went to the 16-bit output too";
    // The shorter reference is the second argument and the shift is 0, so each of its samples has
    // a partner; extra samples at the end of the longer one are not judged.
    const Difference refs = difference(longer, shorter, d.channels, 0, d.frame_samples);
    const bool judged = within(refs);
    const Difference dm = aligned(d.interleaved, m, d.channels, d.frame_samples);
    const Difference df = aligned(d.interleaved, f, d.channels, d.frame_samples);

    auto cell = [](const Difference& x) {
        char b[32];
        std::snprintf(b, sizeof b, "%.3f/%.3f", x.rms * 32768, x.max * 32768);
        return std::string(b);
    };
    char row[256];
    std::snprintf(row, sizeof row, "%-38s %9zu %13s %13s %13s  %s", c.name.c_str(), dm.compared, cell(refs).c_str(),
                  cell(dm).c_str(), cell(df).c_str(),
                  !judged ? "references differ"
                          : (within(dm) && within(df) && dm.shift == df.shift) ? "ok" : "OUT OF BOUNDS");
    // Recorded before the early return, so streams whose references differ still appear in the
    // table.
    rows().push_back(row);
    std::printf("%s\n", row);
    if (!judged) return;
    EXPECT_TRUE(within(dm)) << "against mpg123: rms " << dm.rms << ", max " << dm.max << ", shift " << dm.shift
                            << " frames, " << dm.compared << " samples per channel";
    EXPECT_TRUE(within(df)) << "against FFmpeg: rms " << df.rms << ", max " << df.max << ", shift " << df.shift
                            << " frames, " << df.compared << " samples per channel";
    // The references were found to agree at shift 0, so one decode has to line up with both at the
    // same frame offset.
    EXPECT_EQ(dm.shift, df.shift);
}

INSTANTIATE_TEST_SUITE_P(Streams, FloatOutputAccuracy, ::testing::ValuesIn(cases()), param_name);

// The mix of a two-channel stream is the mean of its two channels, also
// where the channels use different blocks in a granule (one long, one short,
// one mixed), so that the mix cannot take one channel's windows for both.
TEST(FloatOutputMix, IsTheMeanOfBothChannels) {
    constexpr const char* kStreams[] = {
        "l3_44k_dual_128_bursts.mp3",            // bursts in one channel only: short blocks there
        "synth/m1_dual.mp3",
        "synth/m1_blocks_real.mp3",
        "synth/m1_mixed.mp3",                   // mixed blocks beside long and short ones
        "synth/m2_stereo_blocks.mp3",
        "synth/m2_dual_24k.mp3",
        "corpus/l3_44k_js_128_transients.mp3",  // both channels switch together: mixed in the spectrum
    };
    for (const char* file : kStreams) {
        SCOPED_TRACE(file);
        const std::string path = quaver::test::data_path(file);
        ASSERT_TRUE(quaver::test::file_exists(path)) << "test data missing: " << path;
        const FloatDecode both = decode_float(path, std::size_t{1} << 24, 0);
        const FloatDecode mix = decode_float(path, std::size_t{1} << 24, 3);
        ASSERT_EQ(both.channels, 2u);
        ASSERT_EQ(mix.channels, 1u);
        ASSERT_EQ(2 * mix.interleaved.size(), both.interleaved.size());
        ASSERT_FALSE(mix.interleaved.empty());
        double worst = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < mix.interleaved.size(); ++i) {
            const double mean = (static_cast<double>(both.interleaved[2 * i]) + both.interleaved[2 * i + 1]) / 2;
            const double e = std::fabs(mix.interleaved[i] - mean) * 32768.0;
            if (e > worst) {
                worst = e;
                at = i;
            }
        }
        EXPECT_LE(worst, 1.0) << "LSB from the mean, at sample " << at;
    }
}

}  // namespace
