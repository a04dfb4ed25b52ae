// SPDX-License-Identifier: MIT
// What quaver play plays: folders, playlists, lists of names, their order,
// the files it skips, and its volume, as the capture device records it.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "cli/cli_runner.h"
#include "cli/keys.h"
#include "cli/playlist.h"
#include "support/test_support.h"
#include "support/wave_files.h"

namespace quaver::test {
namespace {

namespace fs = std::filesystem;
using cli::KeyAction;

// Checks what quaver play queues and plays, at two levels. The key decoder, the playlist reader,
// the loop value and the play order are called directly, while the PlayCli tests run the whole
// command and read its messages or its recording. folder_of and write_text lay out folders and
// lists under the scratch directory; played and names_of reduce messages and entries to lists of
// names compared whole, so that order and repeats count too. The play runs record to a capture
// device with --fast, and the volume test sets that recording against a decoded WAVE, past the
// first kHeader bytes of each.
constexpr std::size_t kHeader = 46;

// The names after "Playing " in what the command said, in order.
std::vector<std::string> played(const std::string& err) {
    // Cuts the 8 characters of "Playing " and keeps the rest of the line, so a title shown after
    // the name stays in the result, as in "a.mp3: Listed Title". rfind with position 0 matches at
    // the start of a line only.
    std::vector<std::string> names;
    for (const std::string& line : lines_of(err))
        if (line.rfind("Playing ", 0) == 0) names.push_back(line.substr(8));
    return names;
}

// A folder of copies of a short file, by the relative names given.
std::string folder_of(const std::string& name, const std::vector<std::string>& files) {
    const std::string dir = scratch_dir() + "/" + name;
    // Files left by an earlier run would turn up in the folder listings and break the exact
    // comparisons.
    fs::remove_all(dir);
    const auto bytes = read_file(data_path("l3_44k_mono_64_cbr.mp3"));
    for (const std::string& f : files) {
        // Names may hold folders of their own, as "sub/deeper/d.wav" does, and these must exist
        // before the file is written.
        fs::create_directories(fs::path(dir + "/" + f).parent_path());
        write_file(dir + "/" + f, bytes);
    }
    return dir;
}

// Takes the characters byte for byte, so a byte order mark and CRLF line ends in the text are
// handed on unchanged.
void write_text(const std::string& path, const std::string& text) {
    write_file(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

std::vector<std::string> names_of(const std::vector<cli::PlayEntry>& entries) {
    std::vector<std::string> v;
    for (const auto& e : entries) v.push_back(e.name);
    return v;
}

TEST(PlayKeysDecoding, TerminalBytesBecomeTheirKeys) {
    struct Case {
        const char* bytes;
        std::vector<KeyAction> keys;
    };
    // Keys come out in the order of their bytes, several to one read. The last case pairs letters
    // without a meaning and a lone escape with an empty list: they yield no action rather than an
    // error.
    const Case cases[] = {
        {" ", {KeyAction::Pause}},
        {"\x1b[C\x1b[D", {KeyAction::Forward, KeyAction::Back}},
        {"\x1bOC", {KeyAction::Forward}},  // the arrows in application mode
        {"\x1b[A\x1b[B", {KeyAction::ForwardFar, KeyAction::BackFar}},
        {"\x1b[1;2C\x1b[1;2D", {KeyAction::ForwardFar, KeyAction::BackFar}},
        {"\x1b[1;5C", {KeyAction::Forward}},  // Ctrl without Shift: the short step
        {"n>p<", {KeyAction::Next, KeyAction::Next, KeyAction::Previous, KeyAction::Previous}},
        {"+-m", {KeyAction::VolumeUp, KeyAction::VolumeDown, KeyAction::Mute}},
        {"ih?q", {KeyAction::Details, KeyAction::Help, KeyAction::Help, KeyAction::Quit}},
        {"xZ\x1b", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        const std::string b = c.bytes;
        std::vector<KeyAction> got;
        for (const cli::Key& k : cli::decode_keys(reinterpret_cast<const unsigned char*>(b.data()), b.size()))
            got.push_back(k.action);
        EXPECT_EQ(got, c.keys);
    }
    // Digits are checked apart from the table because their action carries a value: '7' must give
    // Jump with tenth 7.
    const std::string digits = "0579";
    const auto keys = cli::decode_keys(reinterpret_cast<const unsigned char*>(digits.data()), digits.size());
    ASSERT_EQ(keys.size(), 4u);
    for (std::size_t i = 0; i < keys.size(); ++i) {
        EXPECT_EQ(keys[i].action, KeyAction::Jump);
        EXPECT_EQ(keys[i].tenth, digits[i] - '0');
    }
}

TEST(PlayList, FoldersGiveTheirAudioFilesByName) {
    // Every file here gets the same MP3 bytes, notes.txt and d.wav included, so the lists expected
    // below can only come from the names. a.MP3 shows that the case of the extension does not
    // matter.
    const std::string dir = folder_of("albums", {"b.mp3", "a.MP3", "notes.txt", "sub/c.mp3", "sub/deeper/d.wav"});
    std::vector<std::string> told;
    // Both lists report into the same vector, so the one check for emptiness at the end covers the
    // flat and the deep reading.
    cli::Playlist flat([&](const std::string& l) { told.push_back(l); });
    flat.add(dir, false);
    EXPECT_EQ(names_of(flat.entries()), (std::vector<std::string>{dir + "/a.MP3", dir + "/b.mp3"}));
    cli::Playlist deep([&](const std::string& l) { told.push_back(l); });
    deep.add(dir, true);
    EXPECT_EQ(names_of(deep.entries()), (std::vector<std::string>{dir + "/a.MP3", dir + "/b.mp3", dir + "/sub/c.mp3",
                                                                  dir + "/sub/deeper/d.wav"}));
    EXPECT_TRUE(told.empty());
    EXPECT_FALSE(deep.failed());
}

TEST(PlayList, PlaylistsTakeRelativeNamesFromTheirFolderAndTitlesFromExtinf) {
    const std::string dir = folder_of("m3u", {"one.mp3", "two.mp3"});
    fs::create_directories(dir + "/lists");
    write_text(dir + "/lists/inner.m3u8", "two.mp3\n");
    write_text(dir + "/lists/self.m3u", "self.m3u\n");
    // Mixes what a playlist may hold: a byte order mark, CRLF and plain line ends, a blank line, a
    // relative name, an absolute one, a URL and another list.
    write_text(dir + "/lists/all.m3u", "\xEF\xBB\xBF#EXTM3U\r\n#EXTINF:12,First Song\r\n../one.mp3\r\n\r\n" + dir +
                                           "/two.mp3\nhttp://example.invalid/stream\n../lists/inner.m3u8\n");
    std::vector<std::string> told;
    cli::Playlist list([&](const std::string& l) { told.push_back(l); });
    list.add(dir + "/lists/all.m3u", false);
    ASSERT_EQ(list.entries().size(), 4u);
    // Normalised before comparing, so a name still spelled with "lists/../" passes as well.
    EXPECT_EQ(fs::path(list.entries()[0].name).lexically_normal(), fs::path(dir + "/one.mp3"));
    EXPECT_EQ(list.entries()[0].title, "First Song");
    EXPECT_EQ(list.entries()[1].name, dir + "/two.mp3");
    // The title belongs to the one entry after its #EXTINF line and must not carry over to the
    // next.
    EXPECT_EQ(list.entries()[1].title, "");
    EXPECT_EQ(list.entries()[2].name, "http://example.invalid/stream");
    // The inner list is replaced by its entry, whose name is taken from the inner list's own
    // folder. No file exists at lists/two.mp3, yet nothing is told: a missing name is still queued
    // here.
    EXPECT_EQ(fs::path(list.entries()[3].name).lexically_normal(), fs::path(dir + "/lists/two.mp3"));
    EXPECT_TRUE(told.empty());
    // A list that names itself ends, told.
    cli::Playlist self([&](const std::string& l) { told.push_back(l); });
    self.add(dir + "/lists/self.m3u", false);
    EXPECT_TRUE(self.failed());
    ASSERT_FALSE(told.empty());
    EXPECT_NE(told.front().find("nested too deep"), std::string::npos) << told.front();
}

TEST(PlayList, ListsOfNamesAndTheLoopValue) {
    cli::Playlist list([](const std::string&) {});
    // Spaces around a name, blank lines and # lines drop out, while "-" and the URL stay as they
    // are.
    list.add_list("# a comment\n  a.mp3  \n\n-\nhttps://example.invalid/x.mp3\n", false);
    EXPECT_EQ(names_of(list.entries()), (std::vector<std::string>{"a.mp3", "-", "https://example.invalid/x.mp3"}));
    // Starts at a value no case expects, so the 0 for "inf" must have been written by parse_loop.
    // As 0 stands for endless, the text "0" is refused below.
    std::uint64_t n = 99;
    EXPECT_TRUE(cli::parse_loop("inf", n));
    EXPECT_EQ(n, 0u);
    EXPECT_TRUE(cli::parse_loop("3", n));
    EXPECT_EQ(n, 3u);
    for (const char* wrong : {"0", "-1", "", "2x", "1.5"}) EXPECT_FALSE(cli::parse_loop(wrong, n)) << wrong;
    // A fixed seed makes the shuffle repeatable. Sorted, the shuffled order must equal the plain
    // one, which shows that each index occurs exactly once.
    std::mt19937 random(7);
    auto order = cli::play_order(20, true, random);
    EXPECT_NE(order, cli::play_order(20, false, random));
    std::sort(order.begin(), order.end());
    EXPECT_EQ(order, cli::play_order(20, false, random));
}

// Folders, playlists and -@ lists from a file and from standard input, with
// a missing and an undecodable file among them: each is named on one line
// and skipped, the rest play in order, and the status says one failed.
TEST(PlayCli, PlaysFoldersListsAndSkipsWhatCannotBePlayed) {
    const std::string dir = folder_of("play_all", {"b.mp3", "a.mp3", "sub/c.mp3"});
    // A run of 'j' has no 0xFF byte, with which an MPEG frame header begins, so there is nothing
    // to decode.
    write_text(dir + "/junk.mp3", std::string(5000, 'j'));
    write_text(dir + "/list.m3u", "#EXTINF:1,Listed Title\na.mp3\nmissing.mp3\n");
    write_text(dir + "/names.txt", dir + "/b.mp3\n");
    const std::string capture = scratch_dir() + "/all.wav";
    // In order: the folder gives c.mp3, the playlist a.mp3 and the missing file, names.txt gives
    // b.mp3, then comes junk.mp3, and "-@ -" reads names.txt again from standard input. b.mp3 is
    // therefore expected twice.
    const CliResult r = run_quaver({"play", "-r", dir + "/sub", dir + "/list.m3u", "-@", dir + "/names.txt",
                                    dir + "/junk.mp3", "-@", "-", "--device", "capture:" + capture, "--fast"},
                                   dir + "/names.txt");
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_EQ(played(r.err), (std::vector<std::string>{dir + "/sub/c.mp3", dir + "/a.mp3: Listed Title",
                                                       dir + "/b.mp3", dir + "/b.mp3"}))
        << r.err;
    std::vector<std::string> errors;
    for (const std::string& line : lines_of(r.err))
        if (line.rfind("quaver: ", 0) == 0) errors.push_back(line);
    ASSERT_EQ(errors.size(), 2u) << r.err;
    EXPECT_NE(errors[0].find("missing.mp3"), std::string::npos) << r.err;
    EXPECT_NE(errors[1].find("junk.mp3"), std::string::npos) << r.err;
}

TEST(PlayCli, LoopAndShufflePlayEveryFileOncePerPass) {
    const std::string dir = folder_of("passes", {"1.mp3", "2.mp3", "3.mp3", "4.mp3", "5.mp3", "6.mp3"});
    const std::string capture = scratch_dir() + "/passes.wav";
    const CliResult r =
        run_quaver({"play", dir, "--shuffle", "--loop", "2", "--device", "capture:" + capture, "--fast"});
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> names = played(r.err);
    ASSERT_EQ(names.size(), 12u) << r.err;
    for (int pass = 0; pass < 2; ++pass) {
        // Pass 0 takes names 0 to 5 and pass 1 names 6 to 11. Sorting each slice by itself accepts
        // any shuffle but fails if a file repeats within a pass.
        std::vector<std::string> one(names.begin() + pass * 6, names.begin() + pass * 6 + 6);
        std::sort(one.begin(), one.end());
        for (int i = 0; i < 6; ++i) EXPECT_EQ(one[i], dir + "/" + std::to_string(i + 1) + ".mp3");
    }
}

// Each file's line names its title, artist and album from its tags (where
// the command reads tags), else the file alone.
TEST(PlayCli, TheFilesLineNamesItsTags) {
    struct Case {
        const char* file;
        const char* about;
    };
    const Case cases[] = {
        {"tags/id3v23.mp3", ": Three Title - Three Artist - Three Album"},
        {"tags/ape.mp3", ": Ape Title - Ape Artist - Ape Album"},
        {"tags/id3v1.mp3", ": One Title - One Artist - One Album"},
        {"l3_44k_mono_64_cbr.mp3", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string file = data_path(c.file);
        const CliResult r = run_quaver({"play", file, "--device", "capture:" + scratch_dir() + "/t.wav", "--fast"});
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string about = QUAVER_WITH_TAGLIB ? c.about : "";
        EXPECT_EQ(played(r.err), std::vector<std::string>{file + about}) << r.err;
    }
}

// The level of 16-bit PCM, in dB against full scale.
double level_db(const std::vector<std::uint8_t>& wav) {
    double sum = 0;
    std::size_t n = 0;
    // Steps over the header, then two bytes a sample with all channels counted together; an odd
    // byte at the end is left out.
    for (std::size_t i = kHeader; i + 1 < wav.size(); i += 2, ++n) {
        const auto v = static_cast<std::int16_t>(wav[i] | (wav[i + 1] << 8));
        sum += double(v) * v;
    }
    // Mean square against full scale, hence 10 times the logarithm: a constant 16384 gives 0.25,
    // about -6.02 dB. The lower bound of 1 keeps the division defined when there are no samples.
    return 10.0 * std::log10(sum / double(std::max<std::size_t>(n, 1)) / (32768.0 * 32768.0));
}

// --volume scales what the device gets by the asked gain, MP3 and WAVE,
// the last samples of the file too.
TEST(PlayCli, VolumeIsTheAskedGain) {
    const std::string mp3 = data_path("l3_44k_mono_tone_3s.mp3");
    const std::string dir = scratch_dir();
    // The decoded file serves twice: as the reference at full level and as the WAVE source.
    ASSERT_EQ(run_quaver({"decode", "-q", mp3, "-o", dir + "/tone.wav"}).status, 0);
    const auto full = read_file(dir + "/tone.wav");
    ASSERT_GT(full.size(), kHeader + 1000);
    for (const std::string& source : {mp3, dir + "/tone.wav"}) {
        for (const double percent : {50.0, 10.0, 150.0}) {
            SCOPED_TRACE(source + " at " + std::to_string(percent) + "%");
            const std::string capture = dir + "/vol.wav";
            const CliResult r = run_quaver({"play", source, "--volume", std::to_string(percent), "--device",
                                            "capture:" + capture, "--fast"});
            ASSERT_EQ(r.status, 0) << r.err;
            const auto got = read_file(capture);
            // The comparison by offset below needs both files to be equally long.
            ASSERT_EQ(got.size(), full.size());
            // 50% must come out near -6.02 dB, 10% at -20 dB and 150% near +3.52 dB.
            EXPECT_NEAR(level_db(got) - level_db(full), 20.0 * std::log10(percent / 100.0), 0.1);
            // Sample by sample, to within the rounding and the clipping.
            const std::size_t last = full.size() - 2;
            const auto sample = [](const std::vector<std::uint8_t>& w, std::size_t i) {
                return static_cast<std::int16_t>(w[i] | (w[i + 1] << 8));
            };
            // A sample of 30000 at 150% would be 45000 and is expected at 32767; the tolerance of
            // 1 allows for either way of rounding.
            const double want = std::clamp(sample(full, last) * percent / 100.0, -32768.0, 32767.0);
            EXPECT_NEAR(sample(got, last), want, 1.0);
        }
    }
}

}  // namespace
}  // namespace quaver::test
