// SPDX-License-Identifier: MIT
// Decodes every Layer III stream of the shared conformance set and corpus and
// measures how far the PCM lies from independent reference decodes.
//
// The decode and its reference are aligned by whole frames first (see
// support/pcm_compare.h). A correct decoder truncates toward zero, so against
// a rounded 16-bit reference it is about 0.71 LSB RMS away (about 0.58
// against a float one), with its mean error, signed toward the reference's
// sign, near -0.5 LSB.
//
// Run the program directly to get the whole table on stdout; under ctest each
// stream is its own test and prints its own row.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "layer3/layer3_decoder.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "stream/args.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "layer3_test_util.h"
#include "support/frame_runs.h"
#include "support/message_boxes.h"
#include "support/pcm_compare.h"
#include "support/pcm_hashes.h"
#include "support/test_support.h"
#include "support/tsv.h"

namespace {

namespace fs = std::filesystem;
using namespace quaver::test::pcm;
using quaver::layer3::test::CollectingOutput;
using quaver::test::split;

// Audio decoded per stream at most; keeps the sanitizer run short.
constexpr double kMaxSecondsPerStream = 30.0;

// What a stream is expected to give.
enum class Expect {
    match,     // within the limits of its reference
    differs,   // figures are reported but not judged
    no_audio,  // the decoder must refuse it or emit nothing
};

struct KnownCase {
    std::string_view name;  // stream name without extension; a trailing '*' matches a prefix
    Expect expect;
    std::string_view reason;
};

// Streams whose reference is not a plain decode of what this decoder accepts.
//
// l3-test45 and l3-test46 (MPEG-2 intensity stereo) stay judged although the
// origin of their references is unknown: three other decoders disagree with
// those references and with one another by 470 to 1400 LSB RMS there, while
// this decoder lands within the truncation error of them. They are the only
// streams that exercise MPEG-2 intensity stereo, so a change in how those
// frames decode should show up here.
constexpr KnownCase kKnownCases[] = {
    {"l3-he_free", Expect::differs, "free-format bit rate: refused"},
    {"l3-he_mode", Expect::differs, "switches between one and two channels: judged by ModeSwitchKeepsTheFirstChannelCount"},
    {"l3-nonstandard-he_44_48khz", Expect::differs, "switches sampling rate mid-stream"},
    {"l3-nonstandard-*", Expect::differs, "damaged or unusual input: the reference is one decoder's choice"},
    {"ILL4_*", Expect::no_audio, "illegal Layer II streams: no Layer III header"},
    {"l1-*", Expect::no_audio, "Layer I only: no Layer III header"},
    {"l2-*", Expect::no_audio, "Layer II only: no Layer III header"},
    {"l3_8k_mono_16_mpeg25", Expect::no_audio, "MPEG-2.5 headers lack the 12-bit sync word"},
    {"l3_44k_js_free_400", Expect::differs, "free-format bit rate: refused or stops"},
};

const KnownCase* find_known_case(std::string_view name) {
    for (const auto& c : kKnownCases) {
        if (!c.name.empty() && c.name.back() == '*') {
            if (name.substr(0, c.name.size() - 1) == c.name.substr(0, c.name.size() - 1)) return &c;
        } else if (name == c.name) {
            return &c;
        }
    }
    return nullptr;
}

struct StreamCase {
    std::string name;       // stream file name without extension
    std::string bitstream;  // path of the stream
    Reference primary;      // judged against the limits
    std::optional<Reference> secondary;  // float decode, reported beside it
    Expect expect = Expect::match;
    std::string reason;
    // Samples per channel the whole stream decodes to, where the corpus
    // manifest predicts it for a strict Layer III decoder.
    std::optional<std::size_t> expected_samples;
};

void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.bitstream; }

struct Decoded {
    bool opened = false;  // a first Layer III header was found
    std::uint32_t channels = 0;
    std::uint32_t sample_rate = 0;
    std::uint32_t frame_samples = 0;  // per channel: 1152 for MPEG-1, 576 for MPEG-2
    std::uint32_t frames_read = 0;
    bool capped = false;  // stopped at kMaxSecondsPerStream
    bool channels_balanced = true;
    std::uint32_t stray_samples = 0;
    std::uint32_t commits = 0;
    std::vector<std::int16_t> pcm;  // interleaved
    std::vector<std::uint32_t> frame_modes;  // channel mode of every Layer III frame decoded
};

// Decodes the way the decoding worker does (see support/frame_runs.h).
// A non-zero channel_choice (1 left, 2 right, 3 the mix) gives one output channel.
Decoded decode_stream(const std::string& path, double max_seconds, std::int32_t choice = 0) {
    Decoded d;
    MPEG_Args block(path.c_str(), nullptr);
    if (!block.Stream || !block.Header || !block.Header->synced) return d;
    d.opened = true;
    CHeader& header = *block.Header;
    CIbitstream& stream = *block.Stream;
    d.channels = quaver::stream::pcm_channels(header, choice);
    d.sample_rate = sample_rate_table[header.version()][header.sample_frequency & 3];
    d.frame_samples = header.version() == MPEG1 ? 1152 : 576;
    const auto max_frames = static_cast<std::uint32_t>(max_seconds * d.sample_rate / d.frame_samples) + 1;

    CSynthesisFilter left(0);
    std::unique_ptr<CSynthesisFilter> right;
    if (d.channels == 2) right = std::make_unique<CSynthesisFilter>(1);
    CollectingOutput output(d.channels);
    quaver::test::for_each_frame(
        stream, header,
        [&] {
            return std::make_unique<CLayer3Decoder>(&stream, &header, &left, right.get(), &output, choice);
        },
        [&](CLayer3Decoder* decoder) {
            if (decoder) {
                decoder->decode_frame();
                d.frame_modes.push_back(header.mode);
            }
            if (++d.frames_read < max_frames) return true;
            d.capped = true;
            return false;
        });
    d.pcm = output.interleaved();
    d.channels_balanced = output.channels_balanced();
    d.stray_samples = output.stray_samples;
    d.commits = output.commits;
    return d;
}

// ---------------------------------------------------------------------------
// The streams.

std::string stem_of(const fs::path& p) { return p.stem().string(); }

void add_conformance_cases(std::vector<StreamCase>& cases) {
    const fs::path dir = quaver::test::data_path("conformance");
    std::error_code ec;
    if (!fs::is_directory(dir, ec)) return;
    std::vector<fs::path> bits;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        if (entry.path().extension() == ".bit") bits.push_back(entry.path());
    std::sort(bits.begin(), bits.end());
    for (const auto& bit : bits) {
        fs::path pcm = bit;
        pcm.replace_extension(".pcm");
        if (!fs::exists(pcm)) continue;
        StreamCase c;
        c.name = stem_of(bit);
        c.bitstream = bit.string();
        c.primary = {pcm.string(), RefFormat::s16};
        cases.push_back(std::move(c));
    }
}

// The corpus manifest names the references of each file (files made from
// another case's stream name that case's references). Where a stream mixes
// layers, the ".l3only" references are what a Layer III decoder should give.
void add_corpus_cases(std::vector<StreamCase>& cases) {
    const fs::path dir = quaver::test::data_path("corpus");
    std::ifstream manifest(dir / "manifest.tsv");
    if (!manifest) return;
    std::string line;
    std::getline(manifest, line);  // column names
    while (std::getline(manifest, line)) {
        const auto cols = split(line, '\t');
        if (cols.size() < 9 || fs::path(cols[0]).extension() != ".mp3") continue;
        const auto refs = split(cols[8], ',');
        auto pick = [&](std::string_view suffix) -> std::optional<std::string> {
            for (const auto& r : refs)
                if (r.size() > suffix.size() && r.compare(r.size() - suffix.size(), suffix.size(), suffix) == 0 &&
                    fs::exists(dir / r))
                    return (dir / r).string();
            return std::nullopt;
        };
        StreamCase c;
        c.name = stem_of(cols[0]);
        c.bitstream = (dir / cols[0]).string();
        // The prediction follows a search that does not skip an ID3v2 tag by
        // its size, so where it locks onto a false header inside the tag, the
        // count both reference decoders give (the tag skipped) stands instead.
        if (cols.size() >= 12) {
            const std::string& count = c.name == "l3_44k_js_128_id3v23_apic" ? cols[11] : cols[10];
            if (!count.empty() && std::isdigit(static_cast<unsigned char>(count[0])))
                c.expected_samples = std::stoul(count);
        }
        auto s16 = pick(".l3only.ffmpeg.s16");
        auto f32 = pick(".l3only.mpg123.f32");
        if (!s16) s16 = pick(".ffmpeg.s16");
        if (!f32) f32 = pick(".mpg123.f32");
        if (s16) {
            c.primary = {*s16, RefFormat::s16};
            if (f32) c.secondary = Reference{*f32, RefFormat::f32};
        } else if (f32) {
            c.primary = {*f32, RefFormat::f32};
        } else {
            continue;  // no sample reference (the 60-second file, files without audio)
        }
        cases.push_back(std::move(c));
    }
}

// Synthesized streams (intensity stereo, mixed blocks, every table, the
// reservoir at its limits): cases.tsv names each stream's reference decode and
// the samples per channel it holds; "-" marks a stream without a reference.
void add_synth_cases(std::vector<StreamCase>& cases) {
    const fs::path dir = quaver::test::data_path("synth");
    for (auto& row : quaver::test::read_tsv((dir / "cases.tsv").string())) {
        if (row["reference"].empty() || row["reference"] == "-") continue;
        StreamCase c;
        c.name = row["case"];
        c.bitstream = (dir / (c.name + ".mp3")).string();
        c.primary = {(dir / row["reference"]).string(), RefFormat::f32};
        c.expected_samples = std::stoul(row["samples"]);
        cases.push_back(std::move(c));
    }
}

std::vector<StreamCase> all_cases() {
    std::vector<StreamCase> cases;
    add_conformance_cases(cases);
    add_corpus_cases(cases);
    add_synth_cases(cases);
    for (auto& c : cases) {
        if (const KnownCase* k = find_known_case(c.name)) {
            c.expect = k->expect;
            c.reason = std::string(k->reason);
        }
    }
    return cases;
}

const std::vector<StreamCase>& cases() {
    static const std::vector<StreamCase> list = all_cases();
    return list;
}

// ---------------------------------------------------------------------------
// Reporting.

std::string fmt(const char* format, double v) {
    char buf[32];
    std::snprintf(buf, sizeof buf, format, v);
    return buf;
}

// The table rows of the streams that ran, in order.
std::vector<std::string>& rows() {
    static std::vector<std::string> r;
    return r;
}

const char* kTableHead =
    "stream                                    judged ch  rate frames shift cover%    rms   max    mean  tozero "
    "| f32: rms   max  tozero | note";

// Where a dump directory is named, each decode is also written there as raw
// 16-bit little-endian PCM (<stream>.s16), for listening or other tools.
void dump_pcm(const std::string& name, const std::vector<std::int16_t>& pcm) {
    const char* dir = std::getenv("QUAVER_ACCURACY_DUMP_DIR");
    if (!dir || !*dir) return;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * pcm.size());
    for (std::int16_t v : pcm) quaver::test::put_le16(bytes, static_cast<std::uint16_t>(v));
    quaver::test::write_file((fs::path(dir) / (name + ".s16")).string(), bytes);
}

// Prints the rows of every stream that ran; message boxes (for the streams
// that are refused) stay off the console meanwhile.
class AccuracyEnvironment : public ::testing::Environment {
public:
    void SetUp() override { quiet_.emplace(); }
    void TearDown() override {
        quiet_.reset();
        if (rows().size() < 2) return;
        std::cout << "\nLayer III accuracy (LSB of 16-bit PCM; limits: rms " << kMaxRmsLsb << ", max " << kMaxAbsLsb
                  << ")\n"
                  << kTableHead << "\n";
        for (const auto& r : rows()) std::cout << r << "\n";
        std::cout << std::flush;
    }

private:
    std::optional<quaver::test::BoxCatcher> quiet_;
};

[[maybe_unused]] const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new AccuracyEnvironment);

std::string param_name(const ::testing::TestParamInfo<StreamCase>& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
    return name;
}

class LayerIIIAccuracy : public ::testing::TestWithParam<StreamCase> {};

TEST_P(LayerIIIAccuracy, MatchesReferenceDecode) {
    const StreamCase& c = GetParam();
    const Decoded d = decode_stream(c.bitstream, kMaxSecondsPerStream);
    dump_pcm(c.name, d.pcm);
    EXPECT_TRUE(quaver::test::pcm_matches_recorded_hash(c.name, d.pcm));

    const auto ref = load_reference(c.primary);
    const Figures f = compare(d.pcm, ref, d.channels, d.frame_samples);
    Figures f2;
    if (c.secondary) f2 = compare(d.pcm, load_reference(*c.secondary), d.channels, d.frame_samples);

    const std::size_t ours = d.channels ? d.pcm.size() / d.channels : 0;
    const std::size_t ref_len = d.channels ? ref.size() / d.channels : ref.size();
    // Cover: how much of the reference (up to the decode limit) the decode reached.
    std::size_t wanted = ref_len;
    if (d.capped) wanted = std::min(wanted, ours);
    const double cover = wanted ? 100.0 * static_cast<double>(f.overlap) / static_cast<double>(wanted) : 100.0;

    const char* judged = c.expect == Expect::match ? "yes" : c.expect == Expect::no_audio ? "none" : "no";
    auto num = [](bool have, const char* format, double v) { return have ? fmt(format, v) : std::string("-"); };
    const std::string note = !d.opened ? "refused; " + c.reason
                             : ours == 0 ? "no PCM; " + c.reason
                                         : c.reason;
    char line[512];
    std::snprintf(line, sizeof line, "%-41s %-6s %2u %5u %6u %+5d %6s %6s %5s %7s %7s | %8s %5s %7s | %s",
                  c.name.c_str(), judged, d.channels, d.sample_rate, d.frames_read, f.shift_frames,
                  num(f.compared, "%.1f", cover).c_str(), num(f.compared, "%.3f", f.rms).c_str(),
                  num(f.compared, "%.0f", f.max_abs).c_str(), num(f.compared, "%+.3f", f.mean).c_str(),
                  num(f.compared, "%+.3f", f.toward_zero).c_str(), num(f2.compared, "%.3f", f2.rms).c_str(),
                  num(f2.compared, "%.2f", f2.max_abs).c_str(), num(f2.compared, "%+.3f", f2.toward_zero).c_str(),
                  note.c_str());
    rows().push_back(line);
    std::cout << kTableHead << "\n" << line << std::endl;

    RecordProperty("reference", fs::path(c.primary.path).filename().string());
    RecordProperty("samples_per_channel", std::to_string(ours));
    RecordProperty("shift_frames", std::to_string(f.shift_frames));
    RecordProperty("rms_lsb", fmt("%.4f", f.rms));
    RecordProperty("max_lsb", fmt("%.1f", f.max_abs));
    RecordProperty("mean_lsb", fmt("%.4f", f.mean));
    if (f2.compared) RecordProperty("f32_rms_lsb", fmt("%.4f", f2.rms));

    // Whatever a stream holds, every sample belongs to a channel the output has.
    EXPECT_EQ(d.stray_samples, 0u);
    EXPECT_TRUE(d.channels_balanced) << "the two channels received different sample counts";
    // Each commit closes one whole frame.
    EXPECT_EQ(ours, std::size_t{d.commits} * d.frame_samples);

    switch (c.expect) {
    case Expect::differs:
        break;
    case Expect::no_audio:
        EXPECT_EQ(ours, 0u) << c.reason;
        break;
    case Expect::match:
        ASSERT_TRUE(d.opened) << "no Layer III header found";
        ASSERT_GT(ours, 0u) << "no PCM decoded";
        ASSERT_TRUE(f.compared) << "decode (" << ours << " samples per channel) and reference (" << ref_len
                                << ") do not overlap by half at any frame shift";
        EXPECT_LE(f.rms, kMaxRmsLsb) << "shift " << f.shift_frames << " frames";
        EXPECT_LE(f.max_abs, kMaxAbsLsb) << "shift " << f.shift_frames << " frames";
        EXPECT_GE(f.overlap + kLengthSlackFrames * d.frame_samples, wanted)
            << "the decode covers " << f.overlap << " of " << wanted << " reference samples per channel";
        if (c.expected_samples && !d.capped) {
            EXPECT_EQ(ours, *c.expected_samples) << "samples per channel";
        }
        break;
    }
}

INSTANTIATE_TEST_SUITE_P(SharedStreams, LayerIIIAccuracy, ::testing::ValuesIn(cases()), param_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(LayerIIIAccuracy);

// Without the shared streams the table above is empty; say so instead of
// passing silently. With them, every entry of the known-case list must still
// decide some stream: a misspelt, renamed or shadowed entry would otherwise
// quietly put its stream back under the limits or take it out of judgement.
TEST(LayerIIIAccuracySet, SharedStreamsPresent) {
    ASSERT_FALSE(cases().empty()) << "no conformance or corpus streams under tests/data";
    ASSERT_TRUE(fs::is_directory(quaver::test::data_path("conformance")) &&
                fs::exists(fs::path(quaver::test::data_path("corpus")) / "manifest.tsv") &&
                fs::exists(fs::path(quaver::test::data_path("synth")) / "cases.tsv"))
        << "only part of the test streams is present";
    for (const KnownCase& k : kKnownCases) {
        bool decides = false;
        for (const StreamCase& c : cases()) decides = decides || find_known_case(c.name) == &k;
        EXPECT_TRUE(decides) << "no stream is decided by the entry " << k.name;
    }
}

// One output channel from a two-channel stream: the left or right channel of
// the reference, or the mean of both (mixed before synthesis, so within the
// same truncation error of the float reference's mean).
TEST(LayerIIIAccuracyChannels, ChannelChoiceSelectsOrMixesChannels) {
    const std::string stream = quaver::test::data_path("corpus/l3_44k_js_128_transients.mp3");
    const std::string reference = quaver::test::data_path("corpus/l3_44k_js_128_transients.mpg123.f32");
    ASSERT_TRUE(quaver::test::file_exists(stream) && quaver::test::file_exists(reference))
        << "test data missing: " << stream;
    const auto ref = load_reference({reference, RefFormat::f32});
    struct Case {
        std::int32_t choice;
        const char* what;
    };
    for (const Case& c : {Case{1, "left"}, Case{2, "right"}, Case{3, "mix"}}) {
        SCOPED_TRACE(c.what);
        std::vector<double> want(ref.size() / 2);
        for (std::size_t i = 0; i < want.size(); ++i) {
            const double l = ref[2 * i], r = ref[2 * i + 1];
            want[i] = c.choice == 1 ? l : c.choice == 2 ? r : (l + r) / 2;
        }
        const Decoded d = decode_stream(stream, kMaxSecondsPerStream, c.choice);
        ASSERT_EQ(d.channels, 1u);
        EXPECT_TRUE(quaver::test::pcm_matches_recorded_hash(
            "l3_44k_js_128_transients.choice" + std::to_string(c.choice), d.pcm));
        EXPECT_EQ(d.stray_samples, 0u);
        const Figures f = compare(d.pcm, want, 1, d.frame_samples);
        ASSERT_TRUE(f.compared);
        EXPECT_EQ(f.shift_frames, 0);
        EXPECT_GE(f.overlap + kLengthSlackFrames * d.frame_samples, want.size());
        EXPECT_LE(f.rms, kMaxRmsLsb);
        EXPECT_LE(f.max_abs, kMaxAbsLsb);
    }
}

// l3-he_mode switches from one channel to two and back. Its output keeps the
// first header's single channel; the two-channel frames give the chosen
// channel, the left one when none is chosen. The reference holds a
// two-channel decode of the two-channel frames and, of each single-channel
// frame, its samples one after another across both channels (1152 samples in
// 576 pairs). Its right channel starts each two-channel run afresh and its
// single-channel frames continue the left channel, while a right-only output
// here continues the channel heard; so for that choice the first frame after
// each switch is not compared.
TEST(LayerIIIAccuracyChannels, ModeSwitchKeepsTheFirstChannelCount) {
    const std::string stream = quaver::test::data_path("conformance/l3-he_mode.bit");
    const std::string reference = quaver::test::data_path("conformance/l3-he_mode.pcm");
    ASSERT_TRUE(quaver::test::file_exists(stream) && quaver::test::file_exists(reference))
        << "test data missing: " << stream;
    const auto ref = load_reference({reference, RefFormat::s16});
    for (std::int32_t choice : {0, 1, 2}) {
        SCOPED_TRACE(choice);
        const Decoded d = decode_stream(stream, kMaxSecondsPerStream, choice);
        ASSERT_EQ(d.channels, 1u);
        EXPECT_EQ(d.stray_samples, 0u);
        ASSERT_EQ(d.frame_modes.size(), 128u) << "every frame is decoded";
        ASSERT_EQ(d.commits, 128u);
        int switches = 0;
        for (std::size_t i = 1; i < d.frame_modes.size(); ++i)
            switches += (d.frame_modes[i] == SINGLE_CHANNEL) != (d.frame_modes[i - 1] == SINGLE_CHANNEL);
        EXPECT_EQ(switches, 2);
        std::vector<double> want;
        std::vector<std::int16_t> ours;
        std::size_t at = 0;
        for (std::size_t i = 0; i < d.frame_modes.size(); ++i) {
            const bool single = d.frame_modes[i] == SINGLE_CHANNEL;
            const bool switched = i > 0 && single != (d.frame_modes[i - 1] == SINGLE_CHANNEL);
            const std::size_t channel = !single && choice == 2 ? 1 : 0;
            for (std::uint32_t k = 0; k < d.frame_samples && at < ref.size(); ++k, at += single ? 1 : 2) {
                if (switched && choice == 2) continue;
                want.push_back(ref[at + channel]);
                ours.push_back(d.pcm[i * d.frame_samples + k]);
            }
        }
        EXPECT_EQ(at, ref.size()) << "the reference holds every frame";
        const Figures f = compare(ours, want, 1, d.frame_samples);
        ASSERT_TRUE(f.compared);
        EXPECT_EQ(f.shift_frames, 0);
        EXPECT_EQ(f.overlap, want.size());
        EXPECT_LE(f.rms, kMaxRmsLsb);
        EXPECT_LE(f.max_abs, kMaxAbsLsb);
    }
}

// Positions that decoders read differently (7, the largest value of a
// partition's length, 16..31) must not stop or derail the decode.
TEST(LayerIIISynthStreams, ContestedLsfPositionsDecodeInFull) {
    const std::string stream = quaver::test::data_path("synth/m2_is_illegal_pos.mp3");
    ASSERT_TRUE(quaver::test::file_exists(stream)) << "test data missing: " << stream;
    const Decoded d = decode_stream(stream, kMaxSecondsPerStream);
    ASSERT_EQ(d.channels, 2u);
    EXPECT_EQ(d.frames_read, 60u);
    EXPECT_EQ(d.commits, 60u);
    EXPECT_EQ(d.pcm.size(), 60u * 576 * 2);
    EXPECT_EQ(d.stray_samples, 0u);
}

// Each pair codes the same spectra two ways (other tables, regions, scale
// factor and gain trades, scfsi, reservoir layout, CRC).
TEST(LayerIIISynthStreams, EquivalentCodingsDecodeAlike) {
    for (const char* pair : {"eq_tables", "eq_sf", "eq_lsf_tables", "eq_lsf_sf"}) {
        SCOPED_TRACE(pair);
        const std::string a = quaver::test::data_path(std::string("synth/") + pair + "_a.mp3");
        const std::string b = quaver::test::data_path(std::string("synth/") + pair + "_b.mp3");
        ASSERT_TRUE(quaver::test::file_exists(a) && quaver::test::file_exists(b)) << "test data missing: " << a;
        const Decoded da = decode_stream(a, kMaxSecondsPerStream);
        const Decoded db = decode_stream(b, kMaxSecondsPerStream);
        ASSERT_GT(da.pcm.size(), 0u);
        ASSERT_EQ(da.pcm.size(), db.pcm.size());
        std::size_t differing = 0;
        int worst = 0;
        for (std::size_t i = 0; i < da.pcm.size(); ++i) {
            const int diff = std::abs(da.pcm[i] - db.pcm[i]);
            differing += diff != 0;
            worst = std::max(worst, diff);
        }
        // Equal spectra give equal PCM; a rounding step apart in a gain may
        // now and then move a sample by one.
        EXPECT_LE(worst, 1);
        EXPECT_LE(differing, da.pcm.size() / 1000);
    }
}

// One stream per decoding rule, written from the JSON description beside
// it. Where the reference decoders follow the rule, the expected PCM is their
// decode of the stream itself; where they differ from it, their decode of a
// twin (".twin.json") that codes the same output without the feature in
// question, in plain stereo or in the same channel mode throughout.
struct FixtureCase {
    const char* name;
    const char* rule;
    std::uint32_t channels;
};

void PrintTo(const FixtureCase& c, std::ostream* os) { *os << c.name; }

class RuleFixtures : public ::testing::TestWithParam<FixtureCase> {};

TEST_P(RuleFixtures, DecodeAsExpected) {
    const FixtureCase& c = GetParam();
    SCOPED_TRACE(c.rule);
    const std::string stream = quaver::test::data_path(std::string("fixtures/") + c.name + ".mp3");
    const std::string expected = quaver::test::data_path(std::string("fixtures/") + c.name + ".expected.f32");
    ASSERT_TRUE(quaver::test::file_exists(stream) && quaver::test::file_exists(expected))
        << "test data missing: " << stream;
    const auto want = load_reference({expected, RefFormat::f32});
    const Decoded d = decode_stream(stream, kMaxSecondsPerStream);
    ASSERT_EQ(d.channels, c.channels);
    EXPECT_EQ(d.stray_samples, 0u);
    EXPECT_TRUE(d.channels_balanced);
    EXPECT_EQ(d.pcm.size(), want.size()) << "every frame is decoded";
    const Figures f = compare(d.pcm, want, d.channels, d.frame_samples);
    ASSERT_TRUE(f.compared);
    EXPECT_EQ(f.shift_frames, 0);
    EXPECT_LE(f.rms, kMaxRmsLsb);
    EXPECT_LE(f.max_abs, kMaxAbsLsb);
}

INSTANTIATE_TEST_SUITE_P(
    Streams, RuleFixtures,
    ::testing::Values(
        FixtureCase{"is_silent_right_mpeg1", "MPEG-1: a silent right channel is intensity-coded from band 0", 2},
        FixtureCase{"lsf_is_compress_255", "LSF intensity compress 510/511: lengths 3, 2", 2},
        FixtureCase{"is_top_band_mpeg1", "MPEG-1: band 21 above a band that is not intensity-coded stays uncoded", 2},
        FixtureCase{"is_top_band_lsf", "LSF: band 21 above a band that is not intensity-coded takes position 0", 2},
        FixtureCase{"lsf_is_largest_uncoded", "LSF: the largest value of a length (0 included) is uncoded", 2},
        FixtureCase{"lsf_is_positions_above_6", "LSF: 7 and above are positions", 2},
        FixtureCase{"mode_switch_from_stereo", "single-channel frames fill both channels of a two-channel output", 2},
        FixtureCase{"mode_switch_from_mono", "two-channel frames give the left channel of a one-channel output", 1}),
    [](const auto& info) { return std::string(info.param.name); });

// The comparison itself: a decode that is a reference truncated toward zero
// scores the expected figures, and a one-frame delay is found and undone.
TEST(LayerIIIAccuracyCompare, FindsFrameShiftAndMeasuresTruncation) {
    constexpr std::uint32_t kFrame = 576;
    std::vector<double> ref(kFrame * 20 * 2);
    for (std::size_t i = 0; i < ref.size(); ++i) ref[i] = 9000.0 * std::sin(0.013 * i) + 0.37 * (i % 7);
    std::vector<std::int16_t> pcm(kFrame * 2, 0);  // one frame of priming silence
    for (double r : ref) pcm.push_back(static_cast<std::int16_t>(static_cast<std::int32_t>(r)));
    const Figures f = compare(pcm, ref, 2, kFrame);
    ASSERT_TRUE(f.compared);
    EXPECT_EQ(f.shift_frames, 1);
    EXPECT_EQ(f.overlap, kFrame * 20);
    EXPECT_LT(f.max_abs, 1.0);
    EXPECT_GT(f.rms, 0.3);
    EXPECT_LT(f.rms, 0.8);

    // Samples at full scale in the reference are not counted.
    std::vector<double> clipped(ref.size(), 40000.0);
    const Figures g = compare(pcm, clipped, 2, kFrame);
    EXPECT_EQ(g.rms, 0.0);
    EXPECT_GT(g.excluded, 0u);
}

// The digest the PCM hashes rest on, against the standard's own examples.
TEST(PcmHashes, Sha256OfKnownMessages) {
    const std::string abc = "abc";
    const std::string two_blocks = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
    EXPECT_EQ(quaver::test::sha256_hex(nullptr, 0),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(quaver::test::sha256_hex(reinterpret_cast<const std::uint8_t*>(abc.data()), abc.size()),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(quaver::test::sha256_hex(reinterpret_cast<const std::uint8_t*>(two_blocks.data()), two_blocks.size()),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
