// SPDX-License-Identifier: MIT
// The tags `quaver info` shows (ID3v1, ID3v2.2-2.4, APE; tests/data/tags,
// written by tools/make_tag_fixtures.sh), and that tags, broken ones too,
// change nothing of what a file decodes to or how its stream is described.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "support/test_support.h"

namespace {

using namespace quaver::test;

// The untagged stream every fixture carries.
const char* const kBase = "l3_44k_mono_64_cbr.mp3";

struct TagCase {
    const char* file;
    const char* json;  // the "tags" member that `info --json` gives; "" for none
    std::vector<const char*> text;  // lines of the text form, in order
};

const std::vector<TagCase>& tag_cases() {
    static const std::vector<TagCase> cases = {
        {"tags/id3v1.mp3",
         R"("tags":{"kinds":["ID3v1"],"title":"One Title","artist":"One Artist","album":"One Album",)"
         R"("genre":"Rock","comment":"One comment","track":7,"year":1999})",
         {"  tags          ID3v1", "  title         One Title", "  track         7", "  year          1999",
          "  genre         Rock"}},
        // Three-letter frames, the genre as "(8)", the picture as a PIC frame.
        {"tags/id3v22.mp3",
         R"("tags":{"kinds":["ID3v2.2"],"title":"Two Title","artist":"Two Artist","album":"Two Album",)"
         R"("genre":"Jazz","comment":"Two comment","track":2,"year":2002,"replaygain":{"track_gain":-3.1},)"
         R"("picture":{"type":"front cover","mime":"image/png","size":69}})",
         {"  tags          ID3v2.2", "  track gain    -3.10 dB", "  picture       front cover, image/png, 69 bytes"}},
        {"tags/id3v23.mp3",
         R"("tags":{"kinds":["ID3v2.3"],"title":"Three Title","artist":"Three Artist","album":"Three Album",)"
         R"("genre":"Jazz","comment":"Three comment","track":3,"year":2003,)"
         R"("replaygain":{"track_gain":-6.2,"track_peak":0.988525},)"
         R"("picture":{"type":"front cover","mime":"image/png","size":69}})",
         {"  tags          ID3v2.3", "  artist        Three Artist", "  track gain    -6.20 dB",
          "  track peak    0.988525"}},
        // UTF-8 text; the ID3v2 tag wins over the ID3v1 tag at the end.
        {"tags/id3v24_id3v1.mp3",
         R"("tags":{"kinds":["ID3v2.4","ID3v1"],"title":"Vier Stücke","artist":"Four Artist",)"
         R"("album":"Four Album","genre":"Ambient","track":4,"year":2004,)"
         R"("replaygain":{"album_gain":1.5,"album_peak":1},)"
         R"("picture":{"type":"back cover","mime":"image/jpeg","size":62}})",
         {"  tags          ID3v2.4, ID3v1", "  title         Vier Stücke", "  album gain    +1.50 dB",
          "  picture       back cover, image/jpeg, 62 bytes"}},
        {"tags/ape.mp3",
         R"("tags":{"kinds":["APE"],"title":"Ape Title","artist":"Ape Artist","album":"Ape Album",)"
         R"("genre":"Electronic","comment":"Ape comment","track":5,"year":2005,)"
         R"("replaygain":{"track_gain":-7.25,"track_peak":0.75},)"
         R"("picture":{"type":"front cover","mime":"image/png","size":69}})",
         {"  tags          APE", "  genre         Electronic", "  picture       front cover, image/png, 69 bytes"}},
        // A frame that claims more bytes than its tag holds: what comes before it is kept.
        {"tags/damaged_id3v2.mp3", R"("tags":{"kinds":["ID3v2.3"],"title":"Broken Title"})",
         {"  tags          ID3v2.3", "  title         Broken Title"}},
        // A footer that claims a tag larger than the file: no tag.
        {"tags/damaged_ape.mp3", "", {}},
        {kBase, "", {}},
    };
    return cases;
}

#if QUAVER_WITH_TAGLIB
std::vector<std::string> lines_of(const std::string& s) {
    std::vector<std::string> v;
    std::size_t start = 0;
    for (std::size_t nl; (nl = s.find('\n', start)) != std::string::npos; start = nl + 1)
        v.push_back(s.substr(start, nl - start));
    return v;
}
#endif

// The JSON line without its "tags" member, which is the last one.
std::string without_tags(std::string line) {
    const std::size_t at = line.find(",\"tags\":{");
    if (at != std::string::npos) line = line.substr(0, at) + "}";
    return line;
}

std::string member(const std::string& line, const std::string& key) {
    const std::size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    return line.substr(at, line.find_first_of(",}", at) - at);
}

TEST(InfoTags, EachKindOfTagInJsonAndText) {
    for (const TagCase& c : tag_cases()) {
        SCOPED_TRACE(c.file);
        const std::string path = data_path(c.file);
        const CliResult json = run_quaver({"info", "--json", path});
        ASSERT_EQ(json.status, 0) << json.err;
        EXPECT_EQ(json.err, "");
        const std::size_t at = json.out.find("\"tags\":");
#if QUAVER_WITH_TAGLIB
        if (*c.json) {
            ASSERT_NE(at, std::string::npos) << json.out;
            EXPECT_EQ(json.out.substr(at), std::string(c.json) + "}\n");
        } else {
            EXPECT_EQ(at, std::string::npos) << json.out;
        }
        const CliResult text = run_quaver({"info", path});
        ASSERT_EQ(text.status, 0) << text.err;
        const std::vector<std::string> got = lines_of(text.out);
        std::size_t next = 0;
        for (const char* want : c.text) {
            while (next < got.size() && got[next] != want) ++next;
            EXPECT_LT(next, got.size()) << "missing or out of order: " << want << "\n" << text.out;
        }
        if (c.text.empty()) {
            EXPECT_EQ(text.out.find("  tags "), std::string::npos) << text.out;
        }
#else
        // Without TagLib the command shows no tags, for any file.
        EXPECT_EQ(at, std::string::npos) << json.out;
#endif
    }
}

// Tags, broken ones included, leave the stream as it was: the same frames,
// duration and Info frame, and the same decoded PCM as the untagged file.
TEST(InfoTags, TaggedFilesDescribeAndDecodeAsTheirStream) {
    const CliResult base = run_quaver({"info", "--json", data_path(kBase)});
    ASSERT_EQ(base.status, 0) << base.err;
    const std::string dir = scratch_dir();
    const std::string base_wav = dir + "/base.wav";
    ASSERT_EQ(run_quaver({"decode", data_path(kBase), "-o", base_wav, "-q"}).status, 0);
    const std::string base_pcm = slurp(base_wav);
    for (const TagCase& c : tag_cases()) {
        SCOPED_TRACE(c.file);
        const CliResult info = run_quaver({"info", "--json", data_path(c.file)});
        ASSERT_EQ(info.status, 0) << info.err;
        const std::string line = without_tags(info.out);
        for (const char* key : {"frames", "duration_s", "sample_rate", "channels", "frame_size", "delay", "padding"})
            EXPECT_EQ(member(line, key), member(base.out, key)) << key;
        const std::string wav = dir + "/tagged.wav";
        const CliResult decode = run_quaver({"decode", data_path(c.file), "-o", wav, "-q"});
        ASSERT_EQ(decode.status, 0) << decode.err;
        EXPECT_TRUE(slurp(wav) == base_pcm);
    }
}

}  // namespace
