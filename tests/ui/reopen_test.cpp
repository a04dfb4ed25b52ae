// SPDX-License-Identifier: MIT
// When the file a window would open again is gone, or a block never found its
// first frame: the player stops with empty lines and the launchers open
// nothing, whichever way the failing re-open was reached.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "res/dialogs.h"
#include "support/test_support.h"
#include "ui/decoder_dlg.h"
#include "ui/launchers.h"
#include "ui/player_dlg.h"
#include "ui/ui_test_util.h"

namespace {

using namespace quaver;
using namespace quaver::test;
using res::IDC_FILE_INFO;
using res::IDC_FILE_NAME;
using res::IDC_STATUS;

constexpr const char* kTone = "l3_44k_mono_tone_3s.mp3";

class ReopenTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_headless_ui(); }
    void SetUp() override {
        dir = scratch_dir();
        copy = dir + "/vanishing.mp3";
        std::filesystem::copy_file(data_path(kTone), copy, std::filesystem::copy_options::overwrite_existing);
        // Bytes without a single frame header: the block keeps its stream, not a first frame.
        headerless = dir + "/headerless.mp3";
        write_file(headerless, std::vector<std::uint8_t>(4096, 0));
    }
    void TearDown() override {
        for (const char* title : {"MP3 Player", "MP3 Decoder"})
            while (const platform::WindowHandle w = platform::find_window(title))
                platform::send_message(w, title[4] == 'P' ? WM_MP3_CLOSE : platform::WM_CLOSE, 0, 0);
    }

    // A player for `block` on the copy, playing.
    CPlayerDlg* play_copy(MPEG_Args& block) {
        if (Mp3Play(copy.c_str(), &block) != 1) return nullptr;
        return dynamic_cast<CPlayerDlg*>(platform::Dialog::FromHandle(block.NotifyWindow));
    }

    PacedDevice device;
    Boxes boxes;
    std::string dir, copy, headerless;
};

struct PlayerCase {
    const char* name;
    // Makes the player's re-open fail; returns false when it could not.
    std::function<bool(const std::string& file, MPEG_Args&, platform::WindowHandle)> fail;
};

TEST_F(ReopenTest, AFailedReopenInThePlayerStopsWithEmptyLinesAndPlayWaitsForAFile) {
    const PlayerCase cases[] = {
        {"Stop after the file went",
         [](const std::string& file, MPEG_Args&, platform::WindowHandle w) {
             std::remove(file.c_str());
             click(w, res::IDC_STOP);
             return true;
         }},
        {"end of the file after it went",
         [](const std::string& file, MPEG_Args&, platform::WindowHandle) {
             // The open stream still reads the removed file, to its end.
             std::remove(file.c_str());
             PacedDevice::pace_ms = 0;
             return true;
         }},
        {"a missing file handed to the open player",
         [](const std::string&, MPEG_Args& b, platform::WindowHandle w) {
             const std::string missing = scratch_dir() + "/missing.mp3";
             return Mp3Play(missing.c_str(), &b) == 1 && b.NotifyWindow == w;
         }},
    };
    for (const PlayerCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(data_path(kTone), copy, std::filesystem::copy_options::overwrite_existing);
        PacedDevice::pace_ms = 20;
        MPEG_Args block(copy.c_str(), nullptr);
        CPlayerDlg* player = play_copy(block);
        ASSERT_NE(player, nullptr);
        const platform::WindowHandle w = block.NotifyWindow;
        ASSERT_EQ(player->state(), CPlayerDlg::kPlaying);

        const std::size_t boxes_before = boxes.texts().size();
        ASSERT_TRUE(c.fail(copy, block, w));
        ASSERT_TRUE(pump_until([&] { return player->state() == CPlayerDlg::kStopped; }));
        ASSERT_EQ(platform::Dialog::FromHandle(w), player);  // still there
        EXPECT_EQ(text_of(w, IDC_STATUS), "Stopped");
        EXPECT_EQ(text_of(w, IDC_FILE_NAME), "");
        EXPECT_EQ(text_of(w, IDC_FILE_INFO), "");
        EXPECT_EQ(player->worker(), nullptr);
        EXPECT_GT(boxes.texts().size(), boxes_before);  // the re-open said why it failed

        // Play has nothing to play.
        click(w, res::IDC_PLAY);
        EXPECT_EQ(player->state(), CPlayerDlg::kStopped);
        EXPECT_EQ(player->worker(), nullptr);
        EXPECT_EQ(text_of(w, IDC_STATUS), "Stopped");

        // Until a file opens again.
        std::filesystem::copy_file(data_path(kTone), copy, std::filesystem::copy_options::overwrite_existing);
        ASSERT_EQ(Mp3Play(copy.c_str(), &block), 1);
        EXPECT_EQ(player->state(), CPlayerDlg::kPlaying);
        EXPECT_EQ(text_of(w, IDC_FILE_NAME), copy);
        EXPECT_EQ(text_of(w, IDC_FILE_INFO), "MPEG1, Layer 3, Single channel, Length: 00:03");
        platform::send_message(w, WM_MP3_CLOSE, 0, 0);
        EXPECT_EQ(platform::find_window("MP3 Player"), 0u);
    }
}

TEST_F(ReopenTest, LaunchersGiveZeroAndOpenNothingForABlockWithoutAFirstFrame) {
    const std::string wav = dir + "/headerless.wav";
    const struct {
        const char* name;
        std::function<int(MPEG_Args&)> launch;
        bool other_player;  // another block's player is open meanwhile
    } cases[] = {
        {"Mp3Play", [&](MPEG_Args& b) { return Mp3Play(headerless.c_str(), &b); }, false},
        {"Mp3Decode", [&](MPEG_Args& b) { return Mp3Decode(headerless.c_str(), wav.c_str(), &b); }, false},
        {"Mp3Play beside another player", [&](MPEG_Args& b) { return Mp3Play(headerless.c_str(), &b); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PacedDevice::pace_ms = 20;
        MPEG_Args other(copy.c_str(), nullptr);
        platform::WindowHandle other_window = 0;
        if (c.other_player) {
            ASSERT_NE(play_copy(other), nullptr);
            other_window = other.NotifyWindow;
        }
        MPEG_Args block(headerless.c_str(), nullptr);
        ASSERT_TRUE(block.Stream);
        ASSERT_TRUE(block.Header && !block.Header->synced);
        // A window of the host that takes the worker's messages, not a player.
        if (c.other_player) block.NotifyWindow = 0x7fff;
        const std::size_t boxes_before = boxes.texts().size();
        EXPECT_EQ(c.launch(block), 0);
        EXPECT_EQ(platform::find_window("MP3 Player"), other_window);  // the other one plays on
        EXPECT_EQ(platform::find_window("MP3 Decoder"), 0u);
        EXPECT_EQ(boxes.texts().size(), boxes_before);  // nothing shown
        if (other_window != 0) platform::send_message(other_window, WM_MP3_CLOSE, 0, 0);
    }
}

TEST_F(ReopenTest, TheWindowsShowNothingForAHeaderThatNeverFoundAFrame) {
    MPEG_Args block(headerless.c_str(), nullptr);
    ASSERT_TRUE(block.Header && !block.Header->synced);
    EXPECT_EQ(CPlayerDlg::InfoLine(block), "");
    const CHeader& h = *block.Header;
    for (const char* s : {stream::display_text(h.version_string()), stream::display_text(h.layer_string()),
                          stream::display_text(h.mode_string()), stream::display_text(h.bitrate_string()),
                          stream::display_text(h.sample_frequency_string())})
        ASSERT_NE(s, nullptr);
}

}  // namespace
