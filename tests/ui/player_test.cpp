// SPDX-License-Identifier: MIT
// The player window driven as a user drives it, with a paced stand-in for the
// sound device and a calendar the test moves.
#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "res/dialogs.h"
#include "support/test_support.h"
#include "ui/launchers.h"
#include "ui/player_dlg.h"
#include "ui/ui_test_util.h"

namespace {

using namespace quaver;
using namespace quaver::test;
using res::IDC_FILE_INFO;
using res::IDC_FILE_NAME;
using res::IDC_PAUSE;
using res::IDC_PLAY;
using res::IDC_STATUS;
using res::IDC_STOP;

constexpr const char* kTone = "l3_44k_mono_tone_3s.mp3";  // 3 s, about 115 frames
constexpr const char* kShort = "l3_44k_mono_64_cbr.mp3";  // 41 frames

std::string clock_text(const CLcdClock& c) {
    return std::to_string(c.digit(2).value()) + std::to_string(c.digit(3).value()) + (c.m_bColon ? ":" : " ") +
           std::to_string(c.digit(4).value()) + std::to_string(c.digit(5).value());
}

class PlayerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_headless_ui(); }

    void SetUp() override {
        path = data_path(kTone);
        block = std::make_unique<MPEG_Args>(path.c_str(), nullptr);
        ASSERT_EQ(Mp3Play(path.c_str(), block.get()), 1);
        window = block->NotifyWindow;
        ASSERT_NE(player(), nullptr);
    }
    void TearDown() override {
        if (player()) platform::send_message(window, WM_MP3_CLOSE, 0, 0);
        EXPECT_EQ(platform::find_window("MP3 Player"), 0u);
    }

    CPlayerDlg* player() { return dynamic_cast<CPlayerDlg*>(platform::Dialog::FromHandle(window)); }
    std::string status() { return text_of(window, IDC_STATUS); }
    // Moves the calendar on and lets the player's 10 ms timer notice it.
    void next_second(std::int64_t s = 1) {
        const int before = player()->elapsed();
        calendar.advance(s);
        pump_until([&] { return player()->elapsed() != before; }, 2000);
    }
    void wait_until_held() {
        ASSERT_TRUE(pump_until([&] { return player()->worker()->waiting_at_checkpoint(); }));
    }

    ManualCalendar calendar;
    PacedDevice device;
    Boxes boxes;
    std::string path;
    std::unique_ptr<MPEG_Args> block;
    platform::WindowHandle window = 0;
};

TEST_F(PlayerTest, OpensPlayingWithItsFileAndAZeroClock) {
    EXPECT_EQ(status(), "Playing... ");
    EXPECT_TRUE(is_down(window, IDC_PLAY));
    EXPECT_FALSE(is_down(window, IDC_PAUSE));
    EXPECT_EQ(clock_text(*player()->clock()), "00:00");
    EXPECT_EQ(text_of(window, IDC_FILE_NAME), path);
    EXPECT_EQ(text_of(window, IDC_FILE_INFO), "MPEG1, Layer 3, Single channel, Length: 00:03");
    EXPECT_EQ(platform::find_window("MP3 Player"), window);
    EXPECT_TRUE(player()->IsWindowVisible());
    // The clock sits where the invisible placeholder is.
    EXPECT_EQ(player()->clock()->outer, player()->GetDlgItemRect(res::IDC_CLOCK_AREA));
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(PlayerTest, ClockCountsOnePerCalendarSecondAndFreezesWhilePaused) {
    PacedDevice::pace_ms = 20;  // about 2.3 s of playing
    next_second();
    EXPECT_EQ(clock_text(*player()->clock()), "00:01");
    next_second(5);  // however many seconds passed, one is counted
    EXPECT_EQ(player()->elapsed(), 2);

    // Pause with the mouse: the pushed states survive the button's release.
    QTest::mouseClick(control<QAbstractButton>(window, IDC_PAUSE), Qt::LeftButton);
    platform::process_events(20);
    EXPECT_EQ(status(), "Paused");
    EXPECT_TRUE(is_down(window, IDC_PAUSE));
    EXPECT_FALSE(is_down(window, IDC_PLAY));
    wait_until_held();
    const int frames = PacedDevice::commits;
    calendar.advance(3);
    platform::process_events(100);
    EXPECT_EQ(player()->elapsed(), 2);
    EXPECT_EQ(PacedDevice::commits, frames);  // nothing decoded while paused

    click(window, IDC_PAUSE);  // Pause while paused: nothing
    EXPECT_EQ(status(), "Paused");
    click(window, IDC_PLAY);
    EXPECT_EQ(status(), "Playing... ");
    EXPECT_TRUE(is_down(window, IDC_PLAY));
    EXPECT_FALSE(is_down(window, IDC_PAUSE));
    EXPECT_EQ(player()->elapsed(), 2);
    next_second();
    EXPECT_EQ(clock_text(*player()->clock()), "00:03");
    ASSERT_TRUE(pump_until([&] { return PacedDevice::commits > frames; }));
}

TEST_F(PlayerTest, PlayWhilePlayingChangesNothing) {
    platform::Thread* worker = player()->worker();
    click(window, IDC_PLAY);
    EXPECT_EQ(player()->worker(), worker);
    EXPECT_EQ(status(), "Playing... ");
    EXPECT_TRUE(is_down(window, IDC_PLAY));  // a click does not release the pushed button
}

TEST_F(PlayerTest, StopKeepsTheTimeAndPlayStartsTheFileAgain) {
    PacedDevice::pace_ms = 20;
    next_second();
    next_second();
    click(window, IDC_STOP);
    EXPECT_EQ(status(), "Stopped");
    EXPECT_FALSE(is_down(window, IDC_PLAY));
    EXPECT_EQ(player()->worker(), nullptr);
    EXPECT_FALSE(player()->HasTimer(CPlayerDlg::kTimerId));
    EXPECT_EQ(clock_text(*player()->clock()), "00:02");
    // Re-opened for another Play, at its first frame.
    ASSERT_TRUE(block->Stream && block->Header && block->Header->synced);
    EXPECT_EQ(block->Stream->frame_index, 0);

    click(window, IDC_STOP);  // Stop while stopped: nothing
    click(window, IDC_PAUSE);
    EXPECT_EQ(status(), "Stopped");

    PacedDevice::commits = 0;
    click(window, IDC_PLAY);
    EXPECT_EQ(status(), "Playing... ");
    EXPECT_EQ(clock_text(*player()->clock()), "00:02");  // until the next second
    next_second();
    EXPECT_EQ(clock_text(*player()->clock()), "00:01");
    // The clock follows the calendar, not the worker: its first frame may
    // still be on the way.
    EXPECT_TRUE(pump_until([&] { return PacedDevice::commits > 0; }));
}

TEST_F(PlayerTest, StopWhilePausedLetsTheHeldWorkerEnd) {
    PacedDevice::pace_ms = 20;
    click(window, IDC_PAUSE);
    wait_until_held();
    click(window, IDC_STOP);
    EXPECT_EQ(status(), "Stopped");
    EXPECT_EQ(player()->worker(), nullptr);
}

TEST_F(PlayerTest, EndOfFileStopsReadyToPlayAgain) {
    PacedDevice::pace_ms = 0;
    ASSERT_TRUE(pump_until([&] { return player()->state() == CPlayerDlg::kStopped; }));
    EXPECT_EQ(status(), "Stopped");
    EXPECT_FALSE(player()->HasTimer(CPlayerDlg::kTimerId));
    const int frames = PacedDevice::commits;
    EXPECT_GT(frames, 100);
    PacedDevice::commits = 0;
    click(window, IDC_PLAY);
    ASSERT_TRUE(pump_until([&] { return player()->state() == CPlayerDlg::kStopped; }));
    EXPECT_EQ(PacedDevice::commits, frames);  // the same file once more, whole
}

TEST_F(PlayerTest, ADeviceThatDoesNotOpenEndsInStoppedWithoutAMessage) {
    click(window, IDC_STOP);
    PacedDevice::open_failed = 1;
    click(window, IDC_PLAY);
    ASSERT_TRUE(pump_until([&] { return player()->state() == CPlayerDlg::kStopped; }));
    EXPECT_EQ(status(), "Stopped");
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(PlayerTest, EscapeHidesAndANewFileWhilePausedShowsAndPlaysIt) {
    PacedDevice::pace_ms = 20;
    next_second();
    click(window, IDC_PAUSE);
    QTest::keyClick(platform::qt_dialog_widget(window), Qt::Key_Escape);
    EXPECT_FALSE(player()->IsWindowVisible());
    EXPECT_EQ(status(), "Paused");  // hidden, not stopped

    const std::string other = data_path(kShort);
    EXPECT_EQ(Mp3Play(other.c_str(), block.get()), 1);
    EXPECT_EQ(block->NotifyWindow, window);  // the same window, no second one
    EXPECT_TRUE(player()->IsWindowVisible());
    EXPECT_EQ(status(), "Playing... ");
    EXPECT_EQ(clock_text(*player()->clock()), "00:00");
    EXPECT_EQ(text_of(window, IDC_FILE_NAME), other);
    EXPECT_EQ(text_of(window, IDC_FILE_INFO), "MPEG1, Layer 3, Single channel, Length: 00:01");
}

TEST_F(PlayerTest, CloseButtonAndCloseBoxEndTheWorkerAndTheWindow) {
    for (const bool close_box : {false, true}) {
        if (close_box) {
            ASSERT_EQ(Mp3Play(path.c_str(), block.get()), 1);
            window = block->NotifyWindow;
            ASSERT_NE(player(), nullptr);
            platform::qt_dialog_widget(window)->close();
        } else {
            click(window, res::IDOK_BUTTON);
        }
        platform::process_events();
        EXPECT_EQ(player(), nullptr) << close_box;
        EXPECT_EQ(block->NotifyWindow, 0u);
        EXPECT_FALSE(block->Stream || block->Header || block->Mutex);  // freed, not re-created
    }
}

TEST_F(PlayerTest, AnEndReportedByAnEarlierWorkerDoesNotStopTheNewOne) {
    PacedDevice::pace_ms = 20;
    // As a worker that reached the end just before Stop and Play would leave it queued.
    ASSERT_TRUE(platform::post_message(window, WM_MP3_FINISHED, 0, 0));
    platform::process_events(50);
    ASSERT_TRUE(pump_until([&] { return PacedDevice::commits > 0; }));
    EXPECT_EQ(player()->state(), CPlayerDlg::kPlaying);
    EXPECT_EQ(status(), "Playing... ");
}

// Escape is Cancel wherever the focus is: the player hides and plays on.
TEST_F(PlayerTest, EscapeHidesThePlayerWhicheverControlHasTheFocus) {
    PacedDevice::pace_ms = 20;
    QWidget* dialog = platform::qt_dialog_widget(window);
    // Keys go where the focus is, as the keyboard's do.
    auto focused = [&] {
        if (QWidget* w = dialog->focusWidget()) return w;
        return dialog;
    };
    auto escape_hides = [&](const std::string& what) {
        QWidget* target = focused();
        QTest::keyClick(target, Qt::Key_Escape);
        platform::process_events(5);
        EXPECT_FALSE(player()->IsWindowVisible()) << what;
        EXPECT_NE(player()->state(), CPlayerDlg::kStopped) << what;  // hidden, not stopped
        EXPECT_NE(player()->worker(), nullptr) << what;
        player()->ShowWindow(true);
        dialog->activateWindow();
        platform::process_events(5);
    };
    // The focus right after opening, then on each control that takes it.
    escape_hides("after opening");
    for (const int id : {res::IDOK_BUTTON, IDC_PLAY, IDC_STOP, IDC_PAUSE}) {
        QWidget* c = platform::qt_control(window, id);
        ASSERT_NE(c, nullptr);
        c->setFocus(Qt::TabFocusReason);
        escape_hides("focus on " + std::to_string(id));
    }
    // Key sequences that move the focus or press the focused button first.
    const std::vector<std::vector<Qt::Key>> sequences = {
        {Qt::Key_Tab}, {Qt::Key_Backtab}, {Qt::Key_Tab, Qt::Key_Tab}, {Qt::Key_Down}, {Qt::Key_Tab, Qt::Key_Down},
        {Qt::Key_Tab, Qt::Key_Space}, {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Space}, {Qt::Key_Backtab, Qt::Key_Space},
    };
    for (const auto& keys : sequences) {
        std::string what = "after";
        for (const Qt::Key k : keys) {
            QWidget* target = focused();
            QTest::keyClick(target, k);
            platform::process_events(5);
            what += " " + std::to_string(k);
        }
        // A key may have pressed Stop or Pause: Play again, so there is playing to go on.
        if (player()->state() != CPlayerDlg::kPlaying) player()->OnPlay();
        escape_hides(what);
    }
}

}  // namespace
