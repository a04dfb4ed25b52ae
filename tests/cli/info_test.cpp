// SPDX-License-Identifier: MIT
// Runs the built quaver command's info sub-command.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace {

using namespace quaver::test;
namespace fs = std::filesystem;

CliResult run_info(std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    return run_quaver(args);
}

// The number after the last "key": in a JSON line (for a WAVE file holding an
// MP3 stream, the stream's); NaN when the key is missing.
double json_number(const std::string& line, const std::string& key) {
    const std::size_t at = line.rfind("\"" + key + "\":");
    if (at == std::string::npos) return std::nan("");
    return std::strtod(line.c_str() + at + key.size() + 3, nullptr);
}

// A RIFF WAVE file with one second of 8 kHz mono silence.
std::string small_wave() {
    return WaveBuilder().fmt(1, 8000).chunk("data", std::vector<std::uint8_t>(16000)).write("tone.wav");
}

TEST(InfoCommandTest, JsonForAnMp3File) {
    const std::string mp3 = data_path("l3_44k_js_128_cbr.mp3");
    const CliResult r = run_info({"--json", mp3});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    // 26 frames of 1152 samples behind the Info frame: 0.679184 s; the
    // estimate and the sectors come from the 26 frames the Info frame states.
    EXPECT_EQ(out[0], "{\"file\":\"" + mp3 +
                          "\",\"type\":\"mp3\",\"version\":\"MPEG1\",\"layer\":3,\"mode\":\"Joint stereo\","
                          "\"sample_rate\":44100,\"bitrate\":\"128 kb/s\",\"bitrate_kbps\":128,"
                          "\"frame_size\":413,\"channels\":2,\"frames\":26,\"duration_s\":0.679184,"
                          "\"estimated_duration_s\":0,\"sectors\":50,\"vbr\":false,"
                          "\"info_frame\":{\"tag\":\"Info\",\"frames\":26,\"bytes\":11283,"
                          "\"encoder\":\"LAME3.100\",\"delay\":576,\"padding\":711}}");
}

// The exact duration is the decoded length (less the info frame's silence),
// for every file of the corpus that decodes; the estimate stays beside it.
TEST(InfoCommandTest, ExactDurationIsTheDecodedLength) {
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(data_path("corpus")))
        if (e.path().extension() == ".mp3") files.push_back(e.path().string());
    std::sort(files.begin(), files.end());
    ASSERT_GE(files.size(), 20u);
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), files.begin(), files.end());
    const CliResult r = run_info(args);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), files.size()) << r.out;  // one line per argument
    const std::string dir = scratch_dir();
    int decoded = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        SCOPED_TRACE(files[i]);
        EXPECT_EQ(out[i].rfind("{\"file\":", 0), 0u);
        if (out[i].find("\"error\":") != std::string::npos) continue;
        ASSERT_EQ(run_quaver({"decode", "-q", files[i], "-o", dir + "/x.wav"}).status, 0);
        const Wave w = read_wave(dir + "/x.wav");
        ASSERT_GT(w.rate, 0u);
        const double frame_s = (w.rate >= 32000 ? 1152.0 : 576.0) / w.rate;
        const double info_s = out[i].find("\"info_frame\"") != std::string::npos ? frame_s : 0.0;
        const double decoded_s = static_cast<double>(w.pcm.size()) / w.channels / w.rate;
        EXPECT_NEAR(json_number(out[i], "duration_s") + info_s, decoded_s, 1e-6);
        EXPECT_FALSE(std::isnan(json_number(out[i], "estimated_duration_s")));
        EXPECT_FALSE(std::isnan(json_number(out[i], "sectors")));
        ++decoded;
    }
    EXPECT_GE(decoded, 20);
}

TEST(InfoCommandTest, VbrAndTextOutput) {
    const std::string vbr = data_path("corpus/l3_44k_js_vbr_v0.mp3");
    const CliResult json = run_info({"--json", vbr});
    EXPECT_NE(json.out.find("\"vbr\":true,\"average_bitrate_kbps\":199.757"), std::string::npos) << json.out;

    const std::string wave = small_wave();
    const CliResult r = run_info({data_path("l3_32k_js_128_crc.mp3"), wave, vbr});
    EXPECT_EQ(r.status, 0) << r.err;
    for (const char* expected :
         {"MPEG1", "Joint stereo", "32 kHz (32000 Hz)", "128 kb/s", "572 bytes", "20 and the Info frame",
          "0.720 s (estimated from the Info frame's count: 0 s)", "LAME3.100, delay 576 samples, padding 1664 samples",
          "RIFF WAVE", "16000 bytes", "1.000 s", "variable rate 199.8 kb/s on average"})
        EXPECT_NE(r.out.find(expected), std::string::npos) << expected << "\n" << r.out;
}

TEST(InfoCommandTest, WaveFilesAndTheMp3StreamInside) {
    const std::string dir = scratch_dir();
    const std::string odd = dir + "/a \"quoted\\\" name\t.wav";
    fs::copy_file(small_wave(), odd);
    CliResult r = run_info({"--json", odd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"file\":\"" + dir + "/a \\\"quoted\\\\\\\" name\\t.wav\",\"type\":\"wave\","
                     "\"format_tag\":1,\"channels\":1,\"sample_rate\":8000,\"bits_per_sample\":16,"
                     "\"data_length\":16000,\"duration_s\":1.000000}\n");

    // Format tag 85: the container and the stream's own figures.
    r = run_info({"--json", data_path("corpus/l3_22k_js_32_riff_wrapped.mp3")});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\"type\":\"wave\",\"format_tag\":85,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(",\"mp3\":{\"version\":\"MPEG2\",\"layer\":3,"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"frames\":27,\"duration_s\":0.705306,"), std::string::npos) << r.out;
}

// Every argument gives one line, failures included, and every line is valid
// JSON even for names that are not UTF-8.
TEST(InfoCommandTest, FailuresAndOddNamesKeepOneJsonLinePerArgument) {
    const std::string dir = scratch_dir();
    const std::string missing = dir + "/missing.mp3";
    const std::string junk = dir + "/junk.mp3";
    std::ofstream(junk) << std::string(3000, 'z');
    const std::string bad_wave = dir + "/bad.wav";
    std::ofstream(bad_wave, std::ios::binary) << std::string("RIFF\x04\0\0\0WAVE", 12);
    const std::string latin1 = dir + "/caf\xe9.mp3";  // not UTF-8
    fs::copy_file(data_path("l3_22k_js_vbr_v5.mp3"), latin1);
    const std::string utf8 = dir + "/caf\xc3\xa9.mp3";
    fs::copy_file(data_path("l3_22k_js_vbr_v5.mp3"), utf8);

    const CliResult r = run_info({"--json", missing, junk, latin1, bad_wave, utf8});
    EXPECT_EQ(r.status, 1);
    const auto out = lines_of(r.out);
    ASSERT_EQ(out.size(), 5u) << r.out;
    EXPECT_EQ(out[0], "{\"file\":\"" + missing + "\",\"error\":\"No such file or directory\"}");
    EXPECT_EQ(out[1], "{\"file\":\"" + junk + "\",\"error\":\"no MPEG audio frame found\"}");
    EXPECT_EQ(out[2].rfind("{\"file\":\"" + dir + "/caf\\u00e9.mp3\",\"type\":\"mp3\",", 0), 0u) << out[2];
    EXPECT_EQ(out[3], "{\"file\":\"" + bad_wave + "\",\"error\":\"no usable \\\"fmt \\\" or \\\"data\\\" chunk\"}");
    EXPECT_EQ(out[4].rfind("{\"file\":\"" + utf8 + "\",\"type\":\"mp3\",", 0), 0u) << out[4];
    // The errors also go to stderr, one line each.
    EXPECT_EQ(lines_of(r.err), (std::vector<std::string>{
                                "quaver: " + missing + ": No such file or directory",
                                "quaver: " + junk + ": no MPEG audio frame found",
                                "quaver: " + bad_wave + ": no usable \"fmt \" or \"data\" chunk"}));
}

// Standard input that is a regular file is that file: described exactly as
// when named (pipes and FIFOs: stream_input_test.cpp).
TEST(InfoCommandTest, StandardInputFromAFileIsThatFile) {
    const std::string mp3 = data_path("l3_44k_mono_64_cbr.mp3");
    const CliResult from_file = run_info({"--json", mp3});
    ASSERT_EQ(from_file.status, 0) << from_file.err;
    const std::string expected_tail = from_file.out.substr(from_file.out.find(",\"type\""));
    const CliResult from_stdin = run_quaver({"info", "--json", "-"}, mp3);
    EXPECT_EQ(from_stdin.status, 0) << from_stdin.err;
    EXPECT_EQ(from_stdin.out, "{\"file\":\"standard input\"" + expected_tail);
}

// The audio is described by its first frame, not by the info frame in
// front of it (FFmpeg gives that one "Stereo" and a higher rate), and the
// estimate comes from the frames the info frame states.
TEST(InfoCommandTest, TheFirstAudioFrameDescribesTheAudio) {
    struct Case {
        const char* file;
        const char* mode;
        const char* bitrate;
        bool vbr;
        int estimated_s, sectors;
    };
    const Case cases[] = {
        {"info/ffmpeg_44k_js_64_info.mp3", "Joint stereo", "64 kb/s", false, 1, 78},
        // MPEG-2.5 at 16 kb/s behind an Info frame of 24 kb/s: 3.17 s of
        // audio in 47 frames (3.384 s, the encoder's delay and padding in).
        {"info/ffmpeg_8k_mono_16_mpeg25_info.mp3", "Single channel", "16 kb/s", false, 3, 253},
        {"info/ffmpeg_8k_mono_vbr_mpeg25_xing.mp3", "Single channel", "32 kb/s", true, 3, 253},
        // One audio, variable and constant bit rate: one length.
        {"info/lame_22k_js_vbr_xing.mp3", "Joint stereo", "112 kb/s", true, 3, 229},
        {"info/lame_22k_js_64_info.mp3", "Joint stereo", "64 kb/s", false, 3, 229},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CliResult r = run_info({"--json", data_path(c.file)});
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.out.find(std::string("\"mode\":\"") + c.mode + "\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("\"bitrate\":\"") + c.bitrate + "\""), std::string::npos) << r.out;
        EXPECT_NE(r.out.find(std::string("\"vbr\":") + (c.vbr ? "true" : "false")), std::string::npos) << r.out;
        EXPECT_EQ(json_number(r.out, "estimated_duration_s"), c.estimated_s);
        EXPECT_EQ(json_number(r.out, "sectors"), c.sectors);
    }
    const CliResult text = run_info({data_path("info/ffmpeg_8k_mono_vbr_mpeg25_xing.mp3")});
    for (const char* line : {"  mode          Single channel\n", "  bit rate      32 kb/s\n",
                             "  frame size    284 bytes after the header\n",
                             "  variable rate 14.0 kb/s on average\n",
                             "  duration      3.384 s (estimated from the Xing frame's count: 3 s)\n"})
        EXPECT_NE(text.out.find(line), std::string::npos) << line << text.out;
}

// A stream that starts part way (its first frames' main data lies in
// frames that are not there): decoding gives those frames as silence, and
// both info and decode say how many.
TEST(InfoCommandTest, FramesThatCannotBeDecodedAreCounted) {
    const std::string cut = data_path("info/lame_22k_js_vbr_cut_start.mp3");
    const CliResult json = run_info({"--json", cut});
    EXPECT_EQ(json.status, 0) << json.err;
    EXPECT_EQ(json_number(json.out, "frames"), 98);
    EXPECT_EQ(json_number(json.out, "undecodable_frames"), 3);
    const CliResult text = run_info({cut});
    EXPECT_NE(text.out.find("  frames        98; 3 could not be decoded (their main data is missing)\n"),
              std::string::npos)
        << text.out;
    // 97 frames of 576 samples, the 3 without main data as silence: 2.53 s.
    for (const char* jobs : {"1", "3"}) {
        const CliResult decoded = run_quaver({"decode", "--test", "-j", jobs, cut});
        EXPECT_EQ(decoded.status, 0) << decoded.err;
        EXPECT_EQ(decoded.err, "quaver: " + cut + ": decoded 0:02.5 of audio, nothing written; 3 frames could not be "
                                                  "decoded\n");
    }
    // The pieces of a -j run written in order to a pipe.
    int p[2];
    ASSERT_EQ(::pipe2(p, O_CLOEXEC), 0);
    std::thread reader([fd = p[0]] {
        char b[4096];
        while (::read(fd, b, sizeof b) > 0) {
        }
        ::close(fd);
    });
    const std::string dir = scratch_dir();
    Process piped({"decode", "-j", "3", cut, "-o", "-"}, dir, Process::StdoutTo{p[1]});
    ::close(p[1]);
    const CliResult to_pipe = piped.wait();
    reader.join();
    EXPECT_EQ(to_pipe.status, 0) << to_pipe.err;
    EXPECT_EQ(to_pipe.err, "quaver: wrote standard output (0:02.5 of audio; 3 frames could not be decoded)\n");
    // A whole stream has none to count.
    const std::string whole = data_path("info/lame_22k_js_vbr_xing.mp3");
    EXPECT_TRUE(std::isnan(json_number(run_info({"--json", whole}).out, "undecodable_frames")));
    EXPECT_EQ(run_quaver({"decode", "--test", whole}).err,
              "quaver: " + whole + ": decoded 0:03.0 of audio, nothing written\n");
}

TEST(InfoCommandTest, Usage) {
    EXPECT_EQ(run_info({}).status, 2);
    EXPECT_EQ(run_info({"--bogus", "x.mp3"}).status, 2);
    const CliResult help = run_info({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quaver info"), std::string::npos);
}

}  // namespace

namespace {

// Each kind of stream: its layer and version, and frame counts and durations
// from the samples its frames decode to (384, 576 or 1152 each); free format
// with the frame length and bit rate it was measured to have.
TEST(InfoCommandTest, EveryKindOfStreamWithItsLayerFramesAndDuration) {
    struct Case {
        const char* file;
        const char* version;
        int layer;
        double frames, duration_s, bitrate_kbps, free_bytes;  // NaN: not reported
        double sectors;
    };
    const double none = std::nan("");
    const Case cases[] = {
        {"conformance/l1-fl1.bit", "MPEG1", 1, 49, 49 * 384 / 32000.0, 384, none, 44},
        {"conformance/l2-fl10.bit", "MPEG1", 2, 49, 49 * 1152 / 32000.0, 192, none, 132},
        {"layers/l2_22k_js_56_crc_twolame.mp2", "MPEG2", 2, 29, 29 * 1152 / 22050.0, 56, none, 113},
        {"layers/l3_8k_mono_mpeg25.mp3", "MPEG2.5", 3, 23, 23 * 576 / 8000.0, 16, none, 124},
        // 31 and 59 audio frames behind an Info frame, which states them:
        // the sectors of those.
        {"layers/l3_11k_js_mpeg25.mp3", "MPEG2.5", 3, 31, 31 * 576 / 11025.0, 32, none, 121},
        {"layers/l3_44k_free_400.mp3", "MPEG1", 3, 59, 59 * 1152 / 44100.0, 400, 1306, 115},
        // The sectors of a stream whose frames all have one length count as
        // the argument block counts them; of one whose frames differ in
        // length (Layer I among others) from its samples.
        // Layer I frames first, then Layer III: 40704 samples in all.
        {"corpus/l1_l3_mix_32k_mono.mp3", "MPEG1", 1, 46, 40704 / 32000.0, 192, none, 95},
        // Layer I, II and I again: 16 x 384 + 4 x 1152 samples.
        {"layers/mix_l1_l2_l1_32k_stereo.mp2", "MPEG1", 1, 20, 10752 / 32000.0, 384, none, 25},
        // Layer II and III frames, all 1152 samples long.
        {"corpus/l2_l3_switch_44k_mono.mp3", "MPEG1", 2, 62, 62 * 1152 / 44100.0, 96, none, 119},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CliResult r = run_info({"--json", data_path(c.file)});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> out = lines_of(r.out);
        ASSERT_EQ(out.size(), 1u);
        EXPECT_NE(out[0].find(std::string("\"version\":\"") + c.version + "\""), std::string::npos) << out[0];
        EXPECT_EQ(json_number(out[0], "layer"), c.layer);
        EXPECT_EQ(json_number(out[0], "frames"), c.frames);
        EXPECT_NEAR(json_number(out[0], "duration_s"), c.duration_s, 1e-5);
        EXPECT_EQ(json_number(out[0], "bitrate_kbps"), c.bitrate_kbps);
        EXPECT_EQ(json_number(out[0], "sectors"), c.sectors);
        if (std::isnan(c.free_bytes))
            EXPECT_TRUE(std::isnan(json_number(out[0], "free_format_frame_bytes")));
        else
            EXPECT_EQ(json_number(out[0], "free_format_frame_bytes"), c.free_bytes);
    }
    // The text form says what was measured.
    const CliResult r = run_info({data_path("layers/l3_44k_free_400.mp3")});
    EXPECT_NE(r.out.find("free format, measured 400 kb/s"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("(free format: 1306 bytes a frame, measured)"), std::string::npos) << r.out;
}

}  // namespace
