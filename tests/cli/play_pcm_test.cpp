// SPDX-License-Identifier: MIT
// quaver play through the capture device, and quaver pcm into files and pipes.

#include <cstring>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "quaver/decoder.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

// Runs the quaver command line and compares the bytes it delivers with a reference. For play, the
// output goes to a capture file that expect_captured checks. For pcm, it is read from standard
// output. The reference usually comes from decoded_pcm, which runs the decode command on the same
// input; the tests of WAVE input use the data they built, and the float test asks quaver::Decoder
// directly. Other tests check the exit status and the messages on standard error. kHeader is the
// number of bytes skipped in front of the PCM in decoded and captured files, so both writers must
// keep to that length.
constexpr std::size_t kHeader = 46;

// Uses EXPECT, not ASSERT, because ASSERT returns without a value and so needs a void function. A
// failed decode is therefore recorded while the caller goes on with whatever bytes were read.
std::vector<std::uint8_t> decoded_pcm(const std::string& mp3) {
    const std::string wav = scratch_dir() + "/decoded.wav";
    const CliResult r = run_quaver({"decode", "-q", mp3, "-o", wav});
    EXPECT_EQ(r.status, 0) << r.err;
    const auto bytes = read_file(wav);
    // For a shorter file, begin() + kHeader would lie past the end.
    if (bytes.size() < kHeader) return {};
    return {bytes.begin() + kHeader, bytes.end()};
}

// The capture file's PCM is `expected` and nothing more: no silence after it.
void expect_captured(const std::string& capture, const std::vector<std::uint8_t>& expected) {
    const auto bytes = read_file(capture);
    // Must come before the subtraction below: sizes are unsigned, so 10 - 46 would wrap to a huge
    // number. A failure here leaves only this helper, and the calling test continues.
    ASSERT_GE(bytes.size(), kHeader) << capture;
    EXPECT_EQ(bytes.size() - kHeader, expected.size()) << capture;
    // The form of std::equal with four iterators also compares the lengths, so it does not read
    // past the shorter range when the sizes differ.
    EXPECT_TRUE(std::equal(bytes.begin() + kHeader, bytes.end(), expected.begin(), expected.end()));
}

TEST(PlayCli, CaptureHoldsExactlyTheDecodedPcm) {
    // MPEG-1 two channels, MPEG-1 one channel, MPEG-2 two channels.
    for (const char* name : {"l3_44k_js_128_cbr.mp3", "l3_44k_mono_64_cbr.mp3", "l3_22k_js_vbr_v5.mp3"}) {
        SCOPED_TRACE(name);
        const std::string capture = scratch_dir() + "/capture.wav";
        const CliResult r = run_quaver({"play", data_path(name), "--device", "capture:" + capture, "--fast"});
        // Each pass uses the same capture name, so a failed run has to stop the test before an
        // earlier stream's file could be taken for its result.
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_NE(r.err.find("Playing"), std::string::npos) << r.err;
        expect_captured(capture, decoded_pcm(data_path(name)));
        const Wave w = read_wave(capture);  // the header describes the file
        EXPECT_GT(w.rate, 0u);
    }
}

TEST(PlayCli, EveryKindOfStreamPlaysItsDecodedPcm) {
    // Layer I, MPEG-2 Layer II, MPEG-2.5, free format, and streams whose
    // frames change layer and length (Layer I then III, Layer II then III):
    // the device gets exactly what decode writes, no gap between frames.
    for (const char* name : {"conformance/l1-fl1.bit", "layers/l2_22k_js_56_crc_twolame.mp2",
                             "layers/l3_8k_mono_mpeg25.mp3", "layers/l3_44k_free_400.mp3",
                             "corpus/l1_l3_mix_32k_mono.mp3", "corpus/l2_l3_switch_44k_mono.mp3"}) {
        SCOPED_TRACE(name);
        const std::string capture = scratch_dir() + "/capture.wav";
        const CliResult r = run_quaver({"play", data_path(name), "--device", "capture:" + capture, "--fast"});
        ASSERT_EQ(r.status, 0) << r.err;
        expect_captured(capture, decoded_pcm(data_path(name)));
    }
}

TEST(PcmCli, EveryKindOfStreamGivesTheDecodedPcm) {
    for (const char* name : {"conformance/l1-fl1.bit", "layers/l2_22k_js_56_crc_twolame.mp2",
                             "layers/l3_8k_mono_mpeg25.mp3", "corpus/l1_l3_mix_32k_mono.mp3"}) {
        SCOPED_TRACE(name);
        const CliResult r = run_quaver({"pcm", data_path(name)});
        ASSERT_EQ(r.status, 0) << r.err;
        // The command's standard output is raw PCM without a header, so all of it is compared. The
        // iterators keep zero bytes, which are ordinary sample data.
        EXPECT_EQ(std::vector<std::uint8_t>(r.out.begin(), r.out.end()), decoded_pcm(data_path(name)));
    }
}

TEST(PlayCli, WaveFilePlaysItsDataAndIsDescribed) {
    std::vector<std::uint8_t> data(50000);
    // The cast keeps the low 8 bits: i = 36 gives 253 and i = 37 gives 260, stored as 4. As 7 is
    // odd, all 256 values occur before the pattern repeats, so lost or shifted bytes show.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7 + 1);
    const std::string wav = WaveBuilder().fmt(1, 22050).chunk("data", data).write("mono.wav");
    const std::string capture = scratch_dir() + "/capture.wav";
    const CliResult r = run_quaver({"play", wav, "--device", "capture:" + capture, "--fast"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("22050 Hz, 1 channel"), std::string::npos) << r.err;
    expect_captured(capture, data);
    EXPECT_EQ(read_wave(capture).rate, 22050u);
}

// A WAVE file whose 1 s of data is followed by 10 s worth of LIST chunk
// (tags, cover art): playback ends with the data, not 10 s of silence later.
TEST(PlayCli, WavePlaybackEndsAtTheEndOfTheDataChunk) {
    // One second: 44100 frames of 2 channels with 2 bytes each.
    std::vector<std::uint8_t> data(176400);
    // The values run from 1 to 251 and start again (i = 250 gives 251, i = 251 gives 1). Zero
    // never occurs, so silence in place of data cannot match.
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i % 251 + 1);
    // The LIST chunk holds 1764000 bytes. Played as sound, it would make the capture about eleven
    // times as long as the data.
    const std::string wav = WaveBuilder()
                                .fmt(2, 44100)
                                .chunk("data", data)
                                .chunk("LIST", std::vector<std::uint8_t>(10 * 176400, 0x55))
                                .write("list_after.wav");
    const std::string capture = scratch_dir() + "/capture.wav";
    const CliResult r = run_quaver({"play", wav, "--device", "capture:" + capture, "--fast"});
    ASSERT_EQ(r.status, 0) << r.err;
    expect_captured(capture, data);
}

TEST(PlayCli, FailuresAreToldAndNeverHang) {
    struct Case {
        std::vector<std::string> args;
        int status;
        const char* said;
    };
    const std::string mp3 = data_path("l3_44k_mono_64_cbr.mp3");
    // Status 2 goes with a command line that is refused, status 1 with a well-formed one that
    // fails when carried out. The values 0 for --loop and 801 for --volume lie just outside the
    // accepted ranges.
    const Case cases[] = {
        {{"play", mp3, "--device", "no-such-sound-device"}, 1, "no-such-sound-device"},
        {{"play", data_path("no-such-file.mp3")}, 1, "no-such-file.mp3"},
        {{"play"}, 2, "FILE is required (see 'quaver play --help')"},
        {{"play", mp3, "--loop", "0"}, 2, "--loop: 0 is neither a count from 1 nor inf"},
        {{"play", mp3, "--volume", "801"}, 2, "--volume: 801 is not a percentage from 0 to 800"},
        {{"play", "-@", data_path("no-such-list.txt")}, 1, "no-such-list.txt: No such file or directory"},
        {{"play", "-@", "/dev/null"}, 1, "nothing to play: the lists named no files"},
        {{"play", data_path("alsa")}, 1, "holds no audio files (-r looks into its subfolders)"},
        {{"play", mp3, "--device"}, 2, "--device: 1 required NAME missing"},
        {{"play", mp3, "--loud"}, 2, "not expected: --loud"},
        // A device that cannot take what it is given is a device error.
        {{"play", mp3, "--device", "capture:/dev/full"}, 1, "cannot write the capture file /dev/full"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.back());
        const auto start = std::chrono::steady_clock::now();
        const CliResult r = run_quaver(c.args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.said), std::string::npos) << r.err;
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    }
}

// A machine without a sound card: the ALSA configuration's default device is
// a card that does not exist (in a build without ALSA there is no device at
// all). The message says so and names the way to play into a file.
TEST(PlayCli, WithoutASoundCardSaysSoAndNamesTheCaptureDevice) {
    // The program under test inherits this process's environment. The destructor also runs when
    // the test is left early, so later tests do not see the missing card.
    struct Env {
        Env() {
            ::setenv("ALSA_CONFIG_PATH", data_path("alsa/no_card.conf").c_str(), 1);
            // Copied before the variable is removed, since the pointer from getenv may not outlive
            // the change. With PULSE_SERVER set, a sound server could still be reached.
            if (const char* p = std::getenv("PULSE_SERVER")) pulse = p;
            ::unsetenv("PULSE_SERVER");
        }
        ~Env() {
            ::unsetenv("ALSA_CONFIG_PATH");
            if (!pulse.empty()) ::setenv("PULSE_SERVER", pulse.c_str(), 1);
        }
        // The earlier PULSE_SERVER, empty when there was none to put back.
        std::string pulse;
    } env;
    const std::string wav = WaveBuilder().fmt(2, 44100).chunk("data", std::vector<std::uint8_t>(4000, 1)).write("nocard.wav");
    for (const std::string& file : {data_path("l3_44k_mono_64_cbr.mp3"), wav}) {
        SCOPED_TRACE(file);
        const CliResult r = run_quaver({"play", file});
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_NE(r.err.find("quaver: no sound device was found"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("--device capture:FILE.wav"), std::string::npos) << r.err;
        // The exact count also catches extra output, such as messages the ALSA library prints to
        // standard error by itself.
        EXPECT_EQ(lines_of(r.err).size(), 3u) << r.err;  // "Playing", the format, the one error line
    }
}

TEST(PcmCli, WritesTheDecodedPcmAndTellsTheFormat) {
    struct Case {
        const char* file;
        const char* format;
    };
    for (const Case c : {Case{"l3_44k_js_128_cbr.mp3", "44100 Hz, 2 channels, s16le"},
                         Case{"l3_24k_mono_48_crc.mp3", "24000 Hz, 1 channel, s16le"}}) {
        SCOPED_TRACE(c.file);
        const auto expected = decoded_pcm(data_path(c.file));
        // The chunk size must not change the output. A chunk of 1 splits every 16-bit sample,
        // while 4608 bytes are 1152 whole stereo frames or 2304 mono ones.
        for (const char* chunk : {"1", "4608", "1000000"}) {
            const CliResult r = run_quaver({"pcm", data_path(c.file), "--chunk", chunk});
            ASSERT_EQ(r.status, 0) << r.err;
            // Compares all of standard error, so any additional message fails too.
            EXPECT_EQ(r.err, std::string(c.format) + "\n");
            EXPECT_TRUE(std::vector<std::uint8_t>(r.out.begin(), r.out.end()) == expected) << chunk;
        }
    }
}

// --format f32, s24, s32: the samples quaver::Decoder gives in that format,
// whatever the chunk (one that ends inside a sample included).
TEST(PcmCli, FloatFormatWritesTheDecodersFloats) {
    const std::string mp3 = data_path("l3_44k_js_128_cbr.mp3");
    struct Format {
        const char* name;
        SampleFormat format;
    };
    for (const Format f : {Format{"f32", SampleFormat::f32}, Format{"s24", SampleFormat::s24},
                           Format{"s32", SampleFormat::s32}}) {
        SCOPED_TRACE(f.name);
        DecoderOptions o;
        o.sample_format = f.format;
        Decoder d(o);
        ASSERT_TRUE(d.open(mp3.c_str()));
        // For f32 in two channels a frame takes 8 bytes, so 1000 frames give a buffer of 8001. The
        // extra byte keeps the buffer from being empty even at length 0.
        std::vector<std::uint8_t> expected(d.length() * d.format().block_align() + 1);
        // A single read has to deliver the whole stream; the vector is then cut to the bytes it
        // returned.
        expected.resize(d.read(expected.data(), expected.size()));
        ASSERT_FALSE(expected.empty());
        for (const char* chunk : {"3", "1000000"}) {
            const CliResult r = run_quaver({"pcm", "--format", f.name, mp3, "--chunk", chunk});
            ASSERT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(r.err, "44100 Hz, 2 channels, " + std::string(f.name) + "le\n");
            EXPECT_TRUE(std::vector<std::uint8_t>(r.out.begin(), r.out.end()) == expected) << chunk;
        }
    }
    EXPECT_EQ(run_quaver({"pcm", "--format", "f64", mp3}).status, 2);
    // Layer II decodes too: the same samples as the 16-bit output, as floats.
    const CliResult l2 = run_quaver({"pcm", "--format", "f32", data_path("conformance/l2-fl10.bit")});
    ASSERT_EQ(l2.status, 0) << l2.err;
    const CliResult l2_s16 = run_quaver({"pcm", data_path("conformance/l2-fl10.bit")});
    ASSERT_EQ(l2_s16.status, 0) << l2_s16.err;
    // A float takes 4 bytes against 2 for a 16-bit sample. The loop below relies on this ratio to
    // stay inside both outputs.
    ASSERT_EQ(l2.out.size(), l2_s16.out.size() * 2);
    ASSERT_FALSE(l2.out.empty());
    for (std::size_t i = 0; i < l2_s16.out.size() / 2; ++i) {
        std::int16_t s;
        float f;
        // memcpy reads a sample from the character buffer without breaking alignment or aliasing
        // rules.
        std::memcpy(&s, l2_s16.out.data() + 2 * i, 2);
        std::memcpy(&f, l2.out.data() + 4 * i, 4);
        // Full scale is 32768, so a sample of 16384 stands for 0.5. The float may differ by one
        // and a half 16-bit steps, here from 16382.5 / 32768 to 16385.5 / 32768.
        ASSERT_NEAR(f, s / 32768.0f, 1.5f / 32768) << i;
    }
    // Input without audio must leave standard output empty, so that a receiving program gets no
    // stray bytes.
    const CliResult none = run_quaver({"pcm", "--format", "f32", data_path("corpus/random_bytes.mp3")});
    EXPECT_EQ(none.status, 1);
    EXPECT_TRUE(none.out.empty());
}

TEST(PcmCli, ClosedPipeEndsQuietly) {
    // Without pipefail the pipeline would report the status of head and hide that of quaver. The
    // option is not in every sh, which popen uses, so bash is called by name.
    const std::string command = "set -o pipefail; '" + std::string(QUAVER_CLI_PATH) + "' pcm '" +
                                data_path("l3_44k_js_128_cbr.mp3") + "' 2>&1 | head -c 20 >/dev/null";
    // The echo stands outside the quoted command, so the outer shell prints bash's status. A
    // program killed by SIGPIPE would give 141 (128 + 13) instead of 0.
    const std::string shell = "bash -c \"" + command + "\"; echo $?";
    std::FILE* p = ::popen(shell.c_str(), "r");
    ASSERT_NE(p, nullptr);
    char buf[64] = {};
    const std::size_t n = std::fread(buf, 1, sizeof buf - 1, p);
    ::pclose(p);
    EXPECT_EQ(std::string(buf, n), "0\n");
}

TEST(PcmCli, RefusesWhatItCannotDo) {
    const std::string mp3 = data_path("l3_44k_mono_64_cbr.mp3");
    // A missing file, chunk sizes below 1 and a second input are all refused as usage errors.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"pcm"}, {"pcm", mp3, "--chunk", "0"}, {"pcm", mp3, "--chunk", "-5"}, {"pcm", mp3, mp3}}) {
        SCOPED_TRACE(args.back());
        EXPECT_EQ(run_quaver(args).status, 2);
    }
    // Here the command line is valid and only the input is at fault, hence status 1 and a message
    // that names the file.
    const CliResult r = run_quaver({"pcm", data_path("corpus/empty.mp3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("empty.mp3"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
}

}  // namespace
}  // namespace quaver::test
