// SPDX-License-Identifier: MIT
// Mp3Play and Mp3Decode keep to one window at a time; their refusals and
// questions are answered by the test.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/run_guard.h"
#include "res/dialogs.h"
#include "support/test_support.h"
#include "ui/decoder_dlg.h"
#include "ui/launchers.h"
#include "ui/player_dlg.h"
#include "ui/ui_test_util.h"

namespace {

using namespace quaver;
using namespace quaver::test;

// Runs the two launchers against headless windows and checks what they return, which window is
// open afterwards and which message boxes came up. The fixture hands out argument blocks, and a
// launcher records the window it opened in its block's NotifyWindow, so the tests compare that
// handle with a lookup by window title. Box answers are set before the call that raises the
// question. Whatever a test leaves open is closed in TearDown, while the blocks still exist.
constexpr const char* kTone = "l3_44k_mono_tone_3s.mp3";
constexpr const char* kShort = "l3_44k_mono_64_cbr.mp3";

class LauncherTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_headless_ui(); }
    // At 20 ms a frame, the tone's roughly 115 frames take about 2.3 s, so a player is still
    // playing when a test looks at its state.
    void SetUp() override { PacedDevice::pace_ms = 20; }
    void TearDown() override {
        // Character 4 of the title tells the two apart: 'P' in "MP3 Player", 'D' in "MP3 Decoder".
        // The lookup repeats until no window has the title, so several windows of one kind are all
        // closed.
        for (const char* title : {"MP3 Player", "MP3 Decoder"})
            while (const platform::WindowHandle w = platform::find_window(title))
                platform::send_message(w, title[4] == 'P' ? WM_MP3_CLOSE : platform::WM_CLOSE, 0, 0);
    }

    // The blocks outlive the windows, which TearDown closes.
    MPEG_Args* block_for(const char* file) {
        const std::string p = data_path(file);
        // Each block is a separate heap object, so pointers returned earlier stay valid when the
        // vector grows.
        return blocks.emplace_back(std::make_unique<MPEG_Args>(p.c_str(), nullptr)).get();
    }
    static platform::Dialog* open(const char* title) { return platform::Dialog::FromHandle(platform::find_window(title)); }

    std::vector<std::unique_ptr<MPEG_Args>> blocks;
    Boxes boxes;
    PacedDevice device;
    std::string tone = data_path(kTone);
    std::string dir = scratch_dir();
};

TEST_F(LauncherTest, WhileADecoderIsOpenNeitherLauncherOpensAnything) {
    MPEG_Args* b = block_for(kTone);
    ASSERT_EQ(Mp3Decode(tone.c_str(), (dir + "/a.wav").c_str(), b), 1);
    MPEG_Args* other = block_for(kShort);
    // A result of 1 from Mp3Play does not prove that a window opened: it is also 1 for this
    // refusal, where Mp3Decode gives 0. The window lookup and the untouched NotifyWindow below
    // settle it.
    EXPECT_EQ(Mp3Play(tone.c_str(), other), 1);
    EXPECT_EQ(Mp3Decode(tone.c_str(), (dir + "/b.wav").c_str(), other), 0);
    const std::string refusal = string_of(res::IDS_DECODER_RUNNING);
    EXPECT_EQ(boxes.texts(), (std::vector<std::string>{refusal, refusal}));
    EXPECT_EQ(open("MP3 Player"), nullptr);
    EXPECT_EQ(other->NotifyWindow, 0u);
}

TEST_F(LauncherTest, DecodingWhileAPlayerPlaysAsksFirst) {
    MPEG_Args* b = block_for(kTone);
    ASSERT_EQ(Mp3Play(tone.c_str(), b), 1);
    // Kept because the same block goes to the decoder later, which overwrites NotifyWindow; the
    // old handle is then needed to show that the player is gone.
    const platform::WindowHandle player = b->NotifyWindow;
    const std::string out = dir + "/switched.wav";

    boxes.answer(platform::IDCANCEL);
    EXPECT_EQ(Mp3Decode(tone.c_str(), out.c_str(), b), 0);
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{string_of(res::IDS_SWITCH_TO_DECODING)});
    // The low four bits of the flags select the buttons; the mask drops icon and other bits.
    EXPECT_EQ(boxes.flags().back() & 0x0F, platform::MB_OKCANCEL);
    auto* p = dynamic_cast<CPlayerDlg*>(platform::Dialog::FromHandle(player));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->state(), CPlayerDlg::kPlaying);

    boxes.answer(platform::IDOK);
    EXPECT_EQ(Mp3Decode(tone.c_str(), out.c_str(), b), 1);
    EXPECT_EQ(platform::Dialog::FromHandle(player), nullptr);
    EXPECT_EQ(open("MP3 Player"), nullptr);
    ASSERT_NE(open("MP3 Decoder"), nullptr);
    EXPECT_EQ(b->NotifyWindow, platform::find_window("MP3 Decoder"));
    EXPECT_EQ(text_of(b->NotifyWindow, res::IDC_DESTINATION), out);
    EXPECT_EQ(b->OutputMode, 2);
}

TEST_F(LauncherTest, AClosingRequestWithoutADecodingOnlyClosesThePlayer) {
    MPEG_Args* b = block_for(kTone);
    ASSERT_EQ(Mp3Play(tone.c_str(), b), 1);
    EXPECT_EQ(platform::send_message(b->NotifyWindow, WM_MP3_CLOSE, 0, 0), 1);
    EXPECT_EQ(open("MP3 Player"), nullptr);
    EXPECT_EQ(open("MP3 Decoder"), nullptr);
    EXPECT_EQ(b->NotifyWindow, 0u);
}

TEST_F(LauncherTest, AnotherBlocksPlayerIsClosedBeforeANewOneOpens) {
    MPEG_Args* first = block_for(kTone);
    MPEG_Args* second = block_for(kShort);
    ASSERT_EQ(Mp3Play(tone.c_str(), first), 1);
    // A nonzero handle is no proof of an open window: Mp3Play must still open one and replace this
    // value.
    second->NotifyWindow = 12345678;  // a window long gone
    const std::string s = data_path(kShort);
    ASSERT_EQ(Mp3Play(s.c_str(), second), 1);
    EXPECT_EQ(first->NotifyWindow, 0u);
    EXPECT_EQ(platform::find_window("MP3 Player"), second->NotifyWindow);
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(LauncherTest, AFreshBlocksPlayerClosesAnotherBlocksPlayerFirst) {
    MPEG_Args* first = block_for(kTone);
    MPEG_Args* fresh = block_for(kShort);
    ASSERT_EQ(Mp3Play(tone.c_str(), first), 1);
    ASSERT_EQ(fresh->NotifyWindow, 0u);  // never had a window
    const std::string s = data_path(kShort);
    ASSERT_EQ(Mp3Play(s.c_str(), fresh), 1);
    EXPECT_EQ(first->NotifyWindow, 0u) << "the other block's player is still open";
    // Without this check the next comparison would also pass with no window at all, as 0 equals 0.
    ASSERT_NE(fresh->NotifyWindow, 0u);
    EXPECT_EQ(platform::find_window("MP3 Player"), fresh->NotifyWindow);
    EXPECT_TRUE(boxes.texts().empty());
}

// A window whose worker finds the engine owned by another run (a host's
// WAVE playback, say) leaves its running state and shows why.
TEST_F(LauncherTest, AWindowWhoseWorkerIsRefusedLeavesItsRunningState) {
    // Held to the end of the test body, so both the player's and the decoder's worker find the
    // engine taken.
    const engine::RunClaim host_run;
    ASSERT_TRUE(host_run.owned());
    const std::string busy = engine::kEngineBusy;

    MPEG_Args* b = block_for(kTone);
    ASSERT_EQ(Mp3Play(tone.c_str(), b), 1);
    auto* player = dynamic_cast<CPlayerDlg*>(open("MP3 Player"));
    ASSERT_NE(player, nullptr);
    // The refusal comes from the worker after Mp3Play has already returned 1, so messages must be
    // pumped until the window has dealt with it.
    ASSERT_TRUE(pump_until([&] { return player->state() == CPlayerDlg::kStopped; }));
    EXPECT_EQ(text_of(b->NotifyWindow, res::IDC_STATUS), "Stopped");
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{busy});
    platform::send_message(b->NotifyWindow, WM_MP3_CLOSE, 0, 0);

    MPEG_Args* d = block_for(kTone);
    const std::string out = dir + "/refused.wav";
    ASSERT_EQ(Mp3Decode(tone.c_str(), out.c_str(), d), 1);
    auto* decoder = dynamic_cast<CDecoderDlg*>(open("MP3 Decoder"));
    ASSERT_NE(decoder, nullptr);
    click(d->NotifyWindow, res::IDC_START);
    ASSERT_TRUE(pump_until([&] { return decoder->worker() == nullptr; }));
    EXPECT_EQ(text_of(d->NotifyWindow, res::IDC_PERCENT), "");
    // One message from each worker; the launches themselves added none.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>(2, busy));
    EXPECT_FALSE(file_exists(out));
}

TEST_F(LauncherTest, ABlockWithAStreamIsUsedAsItIs) {
    MPEG_Args* b = block_for(kShort);
    // The name given is not opened: the block's own stream plays.
    ASSERT_EQ(Mp3Play((dir + "/missing.mp3").c_str(), b), 1);
    EXPECT_EQ(text_of(b->NotifyWindow, res::IDC_FILE_NAME), data_path(kShort));
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(LauncherTest, AFileWithoutAHeaderOpensNoWindow) {
    MPEG_Args* b = block_for(kShort);
    // With its stream and header gone, the block can no longer stand in for the named file, which
    // now has to be opened.
    b->Stream.reset();
    b->Header.reset();
    const std::string missing = dir + "/missing.mp3";
    EXPECT_EQ(Mp3Play(missing.c_str(), b), 0);
    // Cleared again so that the second launcher does not depend on what the first failed call left
    // in the block.
    b->Stream.reset();
    b->Header.reset();
    EXPECT_EQ(Mp3Decode(missing.c_str(), (dir + "/x.wav").c_str(), b), 0);
    EXPECT_EQ(open("MP3 Player"), nullptr);
    EXPECT_EQ(open("MP3 Decoder"), nullptr);
    // Must hold before front() is used, which is undefined on an empty vector.
    ASSERT_FALSE(boxes.texts().empty());
    EXPECT_NE(boxes.texts().front().find(missing), std::string::npos);
    EXPECT_EQ(Mp3Play(nullptr, b), 0);
    EXPECT_EQ(Mp3Decode(tone.c_str(), nullptr, nullptr), 0);
}

}  // namespace
