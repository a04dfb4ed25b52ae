// SPDX-License-Identifier: MIT
#include "ui/player_dlg.h"

#include "engine/run_control.h"

#include <cstdio>
#include <ctime>
#include <memory>

#include "engine/engine.h"
#include "engine/run_control.h"
#include "platform/calendar.h"
#include "res/dialogs.h"
#include "res/strings.h"
#include "ui/decoder_app.h"
#include "ui/launchers.h"
#include "ui/worker_control.h"

namespace platform = quaver::platform;
namespace res = quaver::res;

namespace {

// Drives the player window: button clicks, timer ticks and worker messages change state_, and
// UpdateStatus turns it into the status text and pushed buttons through kStatus. OnPlay starts a
// worker on the shared argument block or resumes the held one. StopWorker joins that worker and
// frees the block's stream, header and mutex, so OnStop and OnPlayFile must call reinit_MPEG
// afterwards, and TakeFileInfo only after that. Closing also stops the worker first, and
// PostNcDestroy then deletes the object.
struct StatusRow {
    const char* text;
    bool play_pushed;
    bool pause_pushed;
};
// Indexed directly by state_, so the rows must keep the order of the State values, kStandBy (0) to
// kStopped (3).
constexpr StatusRow kStatus[] = {
    {"Stand by", false, false},
    {"Playing... ", true, false},
    {"Paused", false, true},
    {"Stopped", false, false},
};

// The clock starts from this calendar time, so it shows 00:00:00.
std::int64_t clock_origin() {
    // Years count from 1900 and months from 0, so this is 1 January 1999, midnight local time.
    // With tm_isdst at -1, mktime works out daylight saving itself and the hour stays 0.
    std::tm t{};
    t.tm_year = 99;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t));
}

}  // namespace

CPlayerDlg::CPlayerDlg(MPEG_Args* args) : Dialog(res::IDD_PLAYER), args_(args) {}

CPlayerDlg::~CPlayerDlg() = default;

std::string CPlayerDlg::InfoLine(MPEG_Args& args) {
    // A header that never found a frame (the file could not be opened again) has nothing to show.
    if (!args.Header || !args.Header->synced) return {};
    using quaver::stream::display_text;
    const CHeader& h = *args.Header;
    const unsigned duration = args.GetDuration();
    char length[48];
    // Minutes are not carried into hours: 185 seconds gives 03:05, and 3725 seconds gives 62:05.
    std::snprintf(length, sizeof length, ", Length: %02u:%02u", duration / 60, duration % 60);
    return std::string(display_text(h.version_string())) + ", Layer " + display_text(h.layer_string()) + ", " +
           display_text(h.mode_string()) + length;
}

bool CPlayerDlg::OnInitDialog() {
    SetWindowText(res::load_string(res::IDS_PLAYER_TITLE));
    const CDecoderApp& app = decoder_app();
    SetButtonImage(res::IDC_PLAY, app.play_image);
    SetButtonImage(res::IDC_STOP, app.stop_image);
    SetButtonImage(res::IDC_PAUSE, app.pause_image);
    TakeFileInfo();
    UpdateStatus();
    const std::int64_t origin = clock_origin();
    clock_ = std::make_unique<CLcdClock>(GetDlgItemRect(res::IDC_CLOCK_AREA), false, &origin);
    clock_->SetColor(kClockColor);
    clock_->SetLineWidth(kClockLineWidth);
    clock_->m_bColon = 1;
    DrawClock();
    // Must be set before OnPlay below, which starts the worker on this same block.
    args_->NotifyWindow = GetSafeHwnd();
    CenterWindow();
    OnPlay();
    return true;
}

void CPlayerDlg::TakeFileInfo() {
    const bool opened = args_->Stream && args_->Header && args_->Header->synced;
    file_name_ = opened ? args_->Stream->file_name : "";
    info_line_ = InfoLine(*args_);
}

void CPlayerDlg::UpdateStatus() {
    SetDlgItemText(res::IDC_FILE_NAME, file_name_);
    SetDlgItemText(res::IDC_FILE_INFO, info_line_);
    // Keeps the index into kStatus within its four rows.
    if (state_ < kStandBy || state_ > kStopped) {
        SetDlgItemText(res::IDC_STATUS, "");
        return;
    }
    const StatusRow& row = kStatus[state_];
    SetDlgItemText(res::IDC_STATUS, row.text);
    SetButtonState(res::IDC_PLAY, row.play_pushed);
    SetButtonState(res::IDC_PAUSE, row.pause_pushed);
}

void CPlayerDlg::DrawClock() {
    if (clock_) DrawNow([this](platform::Surface& dc) { clock_->Draw(&dc); });
}

void CPlayerDlg::OnCommand(int id) {
    switch (id) {
        case res::IDC_PLAY: OnPlay(); break;
        case res::IDC_STOP: OnStop(); break;
        case res::IDC_PAUSE: OnPause(); break;
        default: break;
    }
}

void CPlayerDlg::OnPlay() {
    if (state_ == kPlaying) return;
    // A worker that exists while the state is not kPlaying is a paused one, because StopWorker
    // empties worker_.
    if (worker_) {
        quaver::engine::resume_run(*worker_, platform::load_slot(args_->WaveOutSlot));
    } else {
        worker_ = quaver::ui::start_worker(*args_);
        // Nothing to play (the file could not be opened again): stay as we are.
        if (!worker_) return;
        elapsed_ = 0;
        SetTimer(kTimerId, kTimerPeriodMs);
    }
    // Taken again on resuming too; otherwise the first tick after a pause would see a changed
    // second and count it at once.
    last_second_ = platform::calendar_time();
    state_ = kPlaying;
    UpdateStatus();
}

void CPlayerDlg::OnPause() {
    if (state_ != kPlaying) return;
    // The worker stops before its next frame, so nothing more is queued.
    quaver::engine::pause_run(*worker_, platform::load_slot(args_->WaveOutSlot));
    state_ = kPaused;
    UpdateStatus();
}

void CPlayerDlg::OnStop() {
    if (state_ == kStopped) return;
    StopWorker();
    reinit_MPEG(args_);
    TakeFileInfo();
    KillTimer(kTimerId);
    state_ = kStopped;
    UpdateStatus();
}

void CPlayerDlg::OnTimer(unsigned id) {
    // The timer keeps running during a pause, so its ticks are dropped here.
    if (id != kTimerId || state_ == kPaused) return;
    const std::int64_t now = platform::calendar_time();
    if (now == last_second_) return;
    last_second_ = now;
    // One per change of second, however many passed.
    ++elapsed_;
    clock_->SetSeconds(elapsed_);
    DrawClock();
}

void CPlayerDlg::OnPaint(platform::Surface& dc) {
    if (clock_) clock_->Draw(&dc);
}

void CPlayerDlg::OnFinished() {
    if (!quaver::ui::finish_is_current(*args_, worker_.get())) return;
    // OnStop returns early when already stopped and would then leave the timer alone.
    KillTimer(kTimerId);
    OnStop();
}

void CPlayerDlg::OnPlayFile() {
    KillTimer(kTimerId);
    StopWorker();
    reinit_MPEG(args_);
    TakeFileInfo();
    // OnPlay returns at once in kPlaying; with this state and no worker it starts a new run.
    state_ = kStopped;
    clock_->SetSeconds(0);
    DrawClock();
    OnPlay();
    // A file that did not open leaves the player stopped, with empty lines.
    if (state_ != kPlaying) UpdateStatus();
    ShowWindow(true);
}

void CPlayerDlg::OnClose() {
    StopWorker();
    DestroyWindow();
}

void CPlayerDlg::OnOK() { OnClose(); }

// The message carries a DecodeRequest pointer as an integer, and this handler takes ownership of
// it. Zero just closes the window.
void CPlayerDlg::OnCloseRequest(std::intptr_t request) {
    // The record is ours whatever it holds.
    std::unique_ptr<DecodeRequest> owned(reinterpret_cast<DecodeRequest*>(request));
    KillTimer(kTimerId);
    StopWorker();
    DestroyWindow();
    // From here on this object is gone.
    if (owned && owned->code == MP3_REQUEST_DECODE) {
        const std::string source = owned->source;
        const std::string destination = owned->destination;
        Mp3Decode(source.c_str(), destination.c_str(), owned->block);
    }
}

bool CPlayerDlg::OnMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t lparam, std::intptr_t& result) {
    switch (msg) {
        case WM_MP3_FINISHED: OnFinished(); break;
        case WM_MP3_PLAY_FILE: OnPlayFile(); break;
        case WM_MP3_CLOSE: OnCloseRequest(lparam); break;
        default: return false;
    }
    result = 1;
    return true;
}

void CPlayerDlg::StopWorker() {
    quaver::ui::stop_worker(*args_, worker_);
}

void CPlayerDlg::PostNcDestroy() {
    // The block outlives the dialog, so it must not keep the handle of a destroyed window. The
    // delete requires a dialog created with new.
    args_->NotifyWindow = 0;
    delete this;
}
