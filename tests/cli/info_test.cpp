// Runs the built quaver command's info sub-command.

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace {

using namespace quaver::test;

CliResult run_info(std::vector<std::string> args) {
    args.insert(args.begin(), "info");
    return run_quaver(args);
}

std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> v;
    std::istringstream in(s);
    for (std::string l; std::getline(in, l);) v.push_back(l);
    return v;
}

// A RIFF WAVE file with one second of 8 kHz mono silence.
std::string small_wave() {
    return WaveBuilder().fmt(1, 8000).chunk("data", std::vector<std::uint8_t>(16000)).write("tone.wav");
}

TEST(InfoCommandTest, JsonForAnMp3File) {
    const std::string mp3 = data_path("l3_24k_mono_48_crc.mp3");
    const CliResult r = run_info({"--json", mp3});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    // 44 frames of 24 ms behind none: 1.056 s, 79 sectors from frame 1 on.
    EXPECT_EQ(out[0], "{\"file\":\"" + mp3 +
                          "\",\"version\":\"MPEG2\",\"layer\":3,\"mode\":\"Single channel\","
                          "\"sample_rate\":24000,\"bitrate\":\"48 kb/s\",\"frame_size\":140,"
                          "\"channels\":1,\"duration_s\":1,\"sectors\":79}");
}

TEST(InfoCommandTest, TextForMp3AndWave) {
    const std::string wave = small_wave();
    const CliResult r = run_info({data_path("l3_32k_js_128_crc.mp3"), wave});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("MPEG1"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Joint stereo"), std::string::npos);
    EXPECT_NE(r.out.find("32 kHz (32000 Hz)"), std::string::npos);
    EXPECT_NE(r.out.find("128 kb/s"), std::string::npos);
    EXPECT_NE(r.out.find("572 bytes"), std::string::npos);
    EXPECT_NE(r.out.find("RIFF WAVE"), std::string::npos);
    EXPECT_NE(r.out.find("16000 bytes"), std::string::npos);
}

TEST(InfoCommandTest, JsonForAWaveFileAndEscapedNames) {
    const std::string dir = scratch_dir();
    const std::string odd = dir + "/a \"quoted\\\" name\t.wav";
    std::filesystem::copy_file(small_wave(), odd);
    const CliResult r = run_info({"--json", odd});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "{\"file\":\"" + dir + "/a \\\"quoted\\\\\\\" name\\t.wav\",\"format_tag\":1,"
                     "\"channels\":1,\"sample_rate\":8000,\"bits_per_sample\":16,"
                     "\"data_length\":16000}\n");
}

TEST(InfoCommandTest, FailuresAreToldAndTheRestStillRuns) {
    const std::string dir = scratch_dir();
    const std::string missing = dir + "/missing.mp3";
    const std::string junk = dir + "/junk.mp3";
    std::ofstream(junk) << std::string(3000, 'z');
    const std::string bad_wave = dir + "/bad.wav";
    std::ofstream(bad_wave, std::ios::binary) << std::string("RIFF\x04\0\0\0WAVE", 12);
    const std::string good = data_path("l3_22k_js_vbr_v5.mp3");

    const CliResult r = run_info({"--json", missing, junk, good, bad_wave});
    EXPECT_NE(r.status, 0);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_NE(out[0].find("\"version\":\"MPEG2\""), std::string::npos);
    EXPECT_NE(r.err.find("quaver: Error opening file: " + missing), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("quaver: " + junk + ": Error getting header (no MPEG audio Layer III frame found)"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(bad_wave), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("211"), std::string::npos) << r.err;
}

TEST(InfoCommandTest, Usage) {
    EXPECT_EQ(run_info({}).status, 2);
    EXPECT_EQ(run_info({"--bogus", "x.mp3"}).status, 2);
    const CliResult help = run_info({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.out.find("Usage: quaver info"), std::string::npos);
}

}  // namespace
