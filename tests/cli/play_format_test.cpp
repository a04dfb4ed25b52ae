// SPDX-License-Identifier: MIT
// What quaver play says of each kind of MPEG audio it plays.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"

namespace {

using namespace quaver::test;

TEST(PlayFormat, TheLineNamesTheVersionAndLayerPlayed) {
    struct Case {
        const char* file;
        const char* line;
    };
    const Case cases[] = {
        {"layers/l2_44k_stereo_192_ffmpeg.mp2", "  MPEG-1 Layer II, 192 kb/s, 44100 Hz, Stereo"},
        {"layers/l2_22k_mono_64_twolame.mp2", "  MPEG-2 Layer II, 64 kb/s, 22050 Hz, Single channel"},
        {"conformance/l1-fl1.bit", "  MPEG-1 Layer I, 384 kb/s, 32000 Hz, Stereo"},
        {"layers/l3_8k_mono_mpeg25.mp3", "  MPEG-2.5 Layer III, 16 kb/s, 8000 Hz, Single channel"},
        {"l3_44k_mono_64_cbr.mp3", "  MPEG-1 Layer III, 64 kb/s, 44100 Hz, Single channel"},
        // The first audio frame, not the info frame in front of it ("Stereo"; 64 kb/s).
        {"info/ffmpeg_44k_js_64_info.mp3", "  MPEG-1 Layer III, 64 kb/s, 44100 Hz, Joint stereo"},
        {"info/lame_22k_js_vbr_xing.mp3", "  MPEG-2 Layer III, 112 kb/s, 22050 Hz, Joint stereo"},
    };
    const std::string capture = "capture:" + scratch_dir() + "/heard.wav";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const CliResult r = run_quaver({"play", "--device", capture, "--fast", data_path(c.file)});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::vector<std::string> lines = lines_of(r.err);
        ASSERT_GE(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[1], c.line);
    }
}

}  // namespace
