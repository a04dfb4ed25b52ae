// SPDX-License-Identifier: MIT
// Walks every frame of the shared corpus and conformance streams and checks the
// frame counts and positions against the corpus manifest and known figures.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "stream/header.h"
#include "stream/ibitstream.h"
#include "stream/stream_builder.h"
#include "support/message_boxes.h"
#include "support/test_support.h"
#include "support/tsv.h"

namespace {

using namespace quaver::test;

// The result of one walk. A stream in which no frame is read keeps the starting values, so its
// first and end stay -1, and the tables below expect exactly that for streams with no usable
// header.
struct Walk {
    bool opened = false;    // a first header was found
    int frames = 0;         // frames read in full
    std::int64_t first = -1;  // offset of frame 0's header
    std::int64_t end = -1;    // offset just behind the last frame read
    bool contiguous = true;   // every frame began where the one before ended
    // Frames counted per layer number. An entry appears only once a frame of that layer is read,
    // so comparing whole maps also proves that no other layer turned up.
    std::map<unsigned, int> layers;
    // Copied from the stream right after it is opened, before any header is read, so it shows what
    // the constructor found and not where the search ended.
    std::uint32_t audio_start = 0;
};

// Reads frames until read_header returns false, checking each one on the way. The checks are
// EXPECTs, so a bad frame is reported with the path and the walk still goes on to deliver its
// totals.
Walk walk(const std::string& path) {
    BoxCatcher quiet;
    Walk w;
    CIbitstream stream(path.c_str());
    w.audio_start = stream.audio_start;
    CHeader header;
    Ccrc16* crc = nullptr;
    while (header.read_header(&stream, &crc)) {
        const std::int64_t behind = stream.file_handle->tell();
        // The file stands behind the body, and frame_size leaves out the 4 header bytes. A lone
        // 192-byte frame at offset 0 gives tell() 192 and frame_size 188, so the start is 192 -
        // 188 - 4 = 0.
        const std::int64_t start = behind - header.frame_size - 4;
        EXPECT_GE(header.frame_size, 0) << path;
        // A body longer than the frame buffer could not be held. The cast turns a negative size
        // into a huge one, which fails here too.
        EXPECT_LE(static_cast<std::size_t>(header.frame_size), quaver::stream::kFrameBufferBytes)
            << path;
        // Main data is a Layer III notion: it is shorter than the body because the side
        // information comes first. The other layers must report 0.
        if (header.layer() == 3) {
            EXPECT_GT(header.main_data_size, 0) << path;
            EXPECT_LT(header.main_data_size, header.frame_size) << path;
        } else {
            EXPECT_EQ(header.main_data_size, 0) << path;
        }
        // At this point w.end still belongs to the frame before, so a gap or an overlap shows as a
        // difference. Updating w.end any earlier would compare a frame with itself.
        if (w.frames == 0) w.first = start;
        else if (start != w.end) w.contiguous = false;
        w.end = behind;
        ++w.layers[header.layer()];
        ++w.frames;
        // The index counts from 0 and w.frames has just been raised, so the first frame must have
        // index 0.
        EXPECT_EQ(stream.frame_index, w.frames - 1) << path;
    }
    // Taken after the last, failed read: the flag has to outlive the end of the stream, as callers
    // expect opened to be true wherever frames were counted.
    w.opened = header.synced;
    return w;
}

TEST(CorpusWalkTest, FrameCountsMatchTheManifest) {
    const std::string dir = data_path("corpus");
    std::ifstream manifest(dir + "/manifest.tsv");
    ASSERT_TRUE(manifest) << "test data missing: corpus/manifest.tsv";
    std::string line;
    std::getline(manifest, line);
    const auto columns = quaver::test::split(line);
    // Columns are found by their titles, so their order in the manifest may change. Index 0
    // doubles as "not found" for the last two, which is why the asserts below want them above 0;
    // neither may become the first column.
    std::size_t file_col = 0, frames_col = 0, expected_col = 0;
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i] == "file") file_col = i;
        if (columns[i] == "frames") frames_col = i;
        if (columns[i] == "expected behaviour") expected_col = i;
    }
    ASSERT_GT(frames_col, 0u);
    ASSERT_GT(expected_col, 0u);

    int checked = 0;
    while (std::getline(manifest, line)) {
        const auto cells = quaver::test::split(line);
        // Rows too short to have an expected behaviour, such as an empty line, are passed over and
        // not counted as checked.
        if (cells.size() <= expected_col) continue;
        const std::string& name = cells[file_col];
        if (name.size() < 4 || name.substr(name.size() - 4) != ".mp3") continue;
        const std::string& expected = cells[expected_col];
        const Walk w = walk(dir + "/" + name);
        // This is a prefix test: rfind with position 0 can match only at the start of the cell.
        // Refused files must not even yield a first header.
        if (expected.rfind("refused", 0) == 0) {
            EXPECT_FALSE(w.opened) << name;
            EXPECT_EQ(w.frames, 0) << name;
        } else {
            // "27 incl. Info frame", "52 (L2:10 L3:42)": the leading number.
            const int frames = std::atoi(cells[frames_col].c_str());
            EXPECT_EQ(w.frames, frames) << name;
            EXPECT_TRUE(w.contiguous) << name;
        }
        ++checked;
    }
    // Without a lower bound, a manifest that lost its rows or its .mp3 names would pass with
    // nothing checked.
    EXPECT_GE(checked, 30);
}

TEST(CorpusWalkTest, WhereTheAudioLies) {
    const std::string dir = data_path("corpus");
    // A fatal check up front gives one clear message when the data is absent, in place of a
    // failure for every row.
    ASSERT_TRUE(file_exists(dir + "/manifest.tsv")) << "test data missing: " << dir;
    struct Case {
        const char* name;
        std::uint32_t audio_start;
        std::int64_t first, end;
        std::map<unsigned, int> layers;
    };
    // audio_start moves only for the ID3v2 tag here. Junk or a RIFF wrapper leaves it at 0 while
    // first moves on, to 70 for the wrapped file. Data behind the audio stays outside end: 4176 is
    // 29 frames of 144 bytes.
    const Case cases[] = {
        // The 74 kB tag holds false syncs; its size field leads past them.
        {"l3_44k_js_128_id3v23_apic.mp3", 74275, 74275, 85558, {{3, 27}}},
        {"l3_24k_stereo_64_junk_random.mp3", 0, 3001, 8953, {{3, 31}}},
        {"l3_22k_js_32_riff_wrapped.mp3", 0, 70, 2891, {{3, 27}}},
        {"l3_44k_js_128_truncated.mp3", 0, 0, 7522, {{3, 18}}},
        {"l3_32k_mono_32_id3v1.mp3", 0, 0, 4176, {{3, 29}}},
        {"l3_44k_mono_64_apev2.mp3", 0, 0, 8567, {{3, 41}}},
        {"l2_l3_switch_44k_mono.mp3", 0, 3130, 15036, {{2, 10}, {3, 42}}},
        {"l1_l3_mix_32k_mono.mp3", 0, 2304, 13248, {{1, 8}, {3, 30}}},
        {"l3_22k_mono_24_long60s.mp3", 0, 0, 180167, {{3, 2299}}},
    };
    for (const Case& c : cases) {
        const Walk w = walk(dir + "/" + c.name);
        EXPECT_EQ(w.audio_start, c.audio_start) << c.name;
        EXPECT_EQ(w.first, c.first) << c.name;
        EXPECT_EQ(w.end, c.end) << c.name;
        EXPECT_EQ(w.layers, c.layers) << c.name;
    }
}

TEST(ConformanceWalkTest, EveryStream) {
    const std::string dir = data_path("conformance");
    ASSERT_TRUE(file_exists(dir + "/README.md")) << "test data missing: " << dir;
    struct Case {
        const char* name;
        int frames;  // 0: no Layer III header
        std::int64_t first, end;
    };
    // Rows with 0 frames carry the -1 offsets Walk starts with. For streams of equal frames the
    // figures can be checked by hand: l3-compl.bit has 216 frames of 192 bytes, which end at
    // 41472. The tagged single frame begins at 1856 and ends 192 bytes later, at 2048.
    const Case cases[] = {
        {"ILL4_ext_id1.bit", 0, -1, -1},  // Layer II streams
        {"ILL4_sync.bit", 0, -1, -1},
        {"ILL4_wrong_length1.bit", 0, -1, -1},
        {"ILL4_wrong_length2.bit", 0, -1, -1},
        {"ILL4_wrongcrc.bit", 0, -1, -1},
        {"M2L3_bitrate_16_all.bit", 476, 0, 154224},
        {"M2L3_bitrate_22_all.bit", 476, 0, 111908},
        {"M2L3_bitrate_24_all.bit", 476, 0, 102816},
        {"M2L3_compl24.bit", 212, 0, 81408},
        {"M2L3_noise.bit", 386, 0, 120999},
        {"l1-fl1.bit", 0, -1, -1},
        {"l2-fl10.bit", 0, -1, -1},
        {"l3-compl.bit", 216, 0, 41472},
        {"l3-compl-cut.mp3", 1, 0, 192},
        {"l3-he_32khz.bit", 150, 0, 95760},
        {"l3-he_44khz.bit", 410, 0, 166661},
        {"l3-he_48khz.bit", 150, 0, 63840},
        {"l3-he_free.bit", 0, -1, -1},  // free format
        {"l3-he_mode.bit", 128, 0, 53498},  // switches between one and two channels
        {"l3-hecommon.bit", 30, 0, 12538},
        {"l3-nonstandard-apetag.bit", 1, 0, 192},
        {"l3-nonstandard-big-iscf.bit", 0, -1, -1},  // free format
        {"l3-nonstandard-compl-sideinfo-bigvalues.bit", 216, 0, 41472},
        {"l3-nonstandard-compl-sideinfo-blocktype.bit", 216, 0, 41472},
        {"l3-nonstandard-compl-sideinfo-size.bit", 216, 0, 41472},  // frame 26 claims joint stereo
        // Behind the 44.1 kHz part, the 48 kHz frames are no headers, but their
        // data holds Layer I look-alikes (dual channel) that the decoder skips.
        {"l3-nonstandard-he_44_48khz.bit", 560, 0, 229601},
        {"l3-nonstandard-id3v1-apetag.bit", 1, 0, 192},
        {"l3-nonstandard-id3v1.bit", 1, 0, 192},
        {"l3-nonstandard-id3v2-only.bit", 0, -1, -1},
        {"l3-nonstandard-id3v2.bit", 1, 1856, 2048},
        {"l3-nonstandard-sideinfo-size.bit", 0, -1, -1},
        {"l3-nonstandard-sin1k0db_lame_vbrtag.bit", 317, 0, 132492},
        {"l3-nonstandard-small.bit", 0, -1, -1},
        {"l3-nonstandard-vbrtag-corrupted.bit", 1, 0, 417},
        {"l3-nonstandard-vbrtag-empty.bit", 1, 0, 417},
        {"l3-nonstandard-vbrtag-noframes.bit", 1, 0, 417},
        {"l3-nonstandard-vbrtag-only.bit", 1, 0, 417},
        {"l3-nonstandard-vbrtag-oob-read.bit", 1, 0, 104},
        {"l3-si.bit", 118, 0, 24659},
        {"l3-si_block.bit", 64, 0, 13374},
        {"l3-si_huff.bit", 75, 0, 15673},
        {"l3-sin1k0db.bit", 317, 215, 132708},
        {"l3-test45.bit", 822, 0, 391105},
        {"l3-test46.bit", 250, 0, 130613},
    };
    for (const Case& c : cases) {
        const std::string path = dir + "/" + c.name;
        // A missing file fails the test but not the loop, so the remaining streams are still
        // walked.
        if (!file_exists(path)) {
            ADD_FAILURE() << "missing " << path;
            continue;
        }
        const Walk w = walk(path);
        // A header that is found but leads to no complete frame would fail here, since the two
        // must agree.
        EXPECT_EQ(w.opened, c.frames > 0) << c.name;
        EXPECT_EQ(w.frames, c.frames) << c.name;
        EXPECT_EQ(w.first, c.first) << c.name;
        EXPECT_EQ(w.end, c.end) << c.name;
    }
}

}  // namespace
