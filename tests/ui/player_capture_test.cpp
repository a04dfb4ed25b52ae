// SPDX-License-Identifier: MIT
// The player through the real device output, into the capture device.
#include <gtest/gtest.h>

#include <memory>

#include "cli/cli_runner.h"
#include "platform/sound.h"
#include "res/dialogs.h"
#include "support/test_support.h"
#include "support/wave_files.h"
#include "ui/launchers.h"
#include "ui/player_dlg.h"
#include "ui/ui_test_util.h"

namespace {

using namespace quaver;
using namespace quaver::test;

class PlayerCaptureTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_headless_ui(); }
    void SetUp() override {
        previous_device = platform::sound_device_name();
        previous_fast = platform::sound_device_fast();
        platform::set_sound_device("capture:" + capture, true);
    }
    void TearDown() override {
        if (player()) platform::send_message(block.NotifyWindow, WM_MP3_CLOSE, 0, 0);
        platform::set_sound_device(previous_device, previous_fast);
    }
    CPlayerDlg* player() { return dynamic_cast<CPlayerDlg*>(platform::Dialog::FromHandle(block.NotifyWindow)); }
    // The worker waits for the window to answer its start message before its
    // first frame, so a Pause right after opening holds it with nothing sent.
    void open_paused() {
        ASSERT_EQ(Mp3Play(file.c_str(), &block), 1);
        ASSERT_NE(player(), nullptr);
        click(block.NotifyWindow, res::IDC_PAUSE);
        ASSERT_EQ(player()->state(), CPlayerDlg::kPaused);
        ASSERT_TRUE(pump_until([&] { return player()->worker()->waiting_at_checkpoint(); }));
        ASSERT_NE(*block.WaveOutSlot, nullptr);  // the device is open, and paused
    }
    std::vector<std::int16_t> decoded() {
        const std::string out = dir + "/reference.wav";
        const CliResult r = run_quaver({"decode", file, "-o", out, "-q"});
        EXPECT_EQ(r.status, 0) << r.err;
        return read_wave(out).pcm;
    }

    Boxes boxes;
    std::string dir = scratch_dir();
    std::string capture = dir + "/capture.wav";
    std::string file = data_path("l3_44k_mono_tone_3s.mp3");
    MPEG_Args block{file.c_str(), nullptr};
    std::string previous_device;
    bool previous_fast = false;
};

TEST_F(PlayerCaptureTest, PausedPlaysOnFromWhereItWasToTheWholeFile) {
    open_paused();
    platform::process_events(50);
    EXPECT_EQ(player()->state(), CPlayerDlg::kPaused);
    click(block.NotifyWindow, res::IDC_PLAY);
    ASSERT_TRUE(pump_until([&] { return player()->state() == CPlayerDlg::kStopped; }));
    EXPECT_EQ(text_of(block.NotifyWindow, res::IDC_STATUS), "Stopped");

    // Everything decoded reached the device, in order, and nothing after it.
    const Wave w = read_wave(capture);
    const std::vector<std::int16_t> pcm = decoded();
    ASSERT_FALSE(pcm.empty());
    EXPECT_EQ(w.pcm.size(), pcm.size());
    EXPECT_TRUE(w.pcm == pcm);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(PlayerCaptureTest, StopWhilePausedResetsTheDeviceAndEnds) {
    open_paused();
    click(block.NotifyWindow, res::IDC_STOP);
    EXPECT_EQ(player()->state(), CPlayerDlg::kStopped);
    EXPECT_EQ(player()->worker(), nullptr);
    EXPECT_EQ(*block.WaveOutSlot, nullptr);  // the worker closed its device
    EXPECT_LT(read_wave(capture).pcm.size(), decoded().size());  // cut short
}

}  // namespace
