// SPDX-License-Identifier: MIT
#include "ui/decoder_dlg.h"

#include <cstring>
#include <string>

#include "engine/engine.h"
#include "platform/message_box.h"
#include "res/dialogs.h"
#include "res/strings.h"
#include "ui/worker_control.h"

namespace platform = quaver::platform;
namespace res = quaver::res;

CDecoderDlg::CDecoderDlg(MPEG_Args* args) : Dialog(res::IDD_DECODER), args_(args) {}

namespace {

// Beside the file it is to replace, so that the two are in one file system
// and renaming one over the other is a single step; a name nothing has yet.
std::string temporary_name(const std::string& target) {
    constexpr int kTries = 1000;
    for (int n = 0; n < kTries; ++n) {
        const std::string name = target + (n == 0 ? std::string() : "." + std::to_string(n)) + ".partial";
        if (platform::path_kind(name.c_str()) == platform::PathKind::missing) return name;
    }
    return {};
}

}  // namespace

CDecoderDlg::~CDecoderDlg() {
    // A window destroyed while converting leaves no file of its own behind.
    if (!conversion_.path.empty()) {
        StopWorker();
        DiscardConversion();
    }
}

std::string CDecoderDlg::ProposedName(const char* source) {
    // Exactly three characters give way to "wav": song.mp3 -> song.wav.
    const std::string s = source ? source : "";
    return (s.size() < 3 ? std::string() : s.substr(0, s.size() - 3)) + "wav";
}

std::uint32_t CDecoderDlg::Percent(std::int32_t frame_index, std::int32_t frame_ms, std::uint32_t duration) {
    const std::uint32_t product = static_cast<std::uint32_t>(frame_index) * static_cast<std::uint32_t>(frame_ms);
    return product / 1000u * 100u / duration;
}

bool CDecoderDlg::OnInitDialog() {
    static_assert(sizeof destination_ == sizeof args_->Destination);
    std::memcpy(destination_, args_->Destination, sizeof destination_);
    std::string info;
    // A header that never found a frame has nothing to show.
    if (args_->Stream && args_->Header && args_->Header->synced) {
        using quaver::stream::display_text;
        const CHeader& h = *args_->Header;
        info = std::string(args_->Stream->file_name) + "\n\n" + display_text(h.version_string()) + ", Layer " +
               display_text(h.layer_string()) + ", " + display_text(h.mode_string()) +
               "\nSample frequency: " + display_text(h.sample_frequency_string()) +
               ", bit rate: " + display_text(h.bitrate_string());
    }
    SetWindowText(res::load_string(res::IDS_DECODER_TITLE));
    SetDlgItemText(res::IDC_SOURCE_INFO, info);
    SetDlgItemText(res::IDC_DESTINATION,
                   destination_[0] != '\0' || !args_->Stream ? std::string(destination_)
                                                             : ProposedName(args_->Stream->file_name));
    SetProgressRange(res::IDC_PROGRESS, 0, 100);
    SetProgressPos(res::IDC_PROGRESS, 0);
    duration_ = args_->GetDuration();
    // A file shorter than a second still converts; it only shows no percentage until the end.
    if (duration_ == 0) platform::message_box_id(res::IDS_NO_LENGTH);
    if (args_->Header) frame_length_ = static_cast<std::int32_t>(args_->Header->ms_per_frame());
    args_->NotifyWindow = GetSafeHwnd();
    CenterWindow();
    return true;
}

void CDecoderDlg::OnCommand(int id) {
    if (id == res::IDC_START) OnStart();
}

void CDecoderDlg::OnStart() {
    const std::string name = GetDlgItemText(res::IDC_DESTINATION);
    if (name.empty()) {
        platform::message_box_id(res::IDS_NEED_DESTINATION);
        return;
    }
    const platform::PathKind kind = platform::path_kind(name.c_str());
    if (kind == platform::PathKind::regular && !ReplaceAllowed(name)) return;
    // The box holds fewer characters than the field; SetDestination refuses the rest.
    if (name.size() >= sizeof destination_ || !args_->SetDestination(name.c_str())) return;
    std::memcpy(destination_, name.c_str(), name.size() + 1);
    EnableDlgItem(res::IDC_START, false);
    if (worker_) return;
    // A device or a pipe is written as it is: nothing can take its place.
    if (kind != platform::PathKind::other) {
        target_ = platform::real_file_name(destination_);
        conversion_ = {args_, temporary_name(target_)};
    }
    worker_ = conversion_.path.empty() ? quaver::ui::start_worker(*args_) : quaver::ui::start_conversion(conversion_);
    if (!worker_) {
        conversion_.path.clear();
        return;
    }
    SetTimer(kTimerId, kTimerPeriodMs);
}

bool CDecoderDlg::ReplaceAllowed(const std::string& name) {
    const std::string text = "The file " + name + " already exists.\nDo you want to replace it?";
    return platform::message_box_about(platform::MSG_REPLACE_FILE, name.c_str(), text.c_str(), nullptr,
                                       platform::MB_YESNO | platform::MB_ICONQUESTION) == platform::IDYES;
}

void CDecoderDlg::KeepConversion() {
    if (conversion_.path.empty()) return;
    if (!platform::replace_file(conversion_.path.c_str(), target_.c_str())) {
        platform::delete_file(conversion_.path.c_str());
        failed_ = true;
        platform::message_box_id(res::IDS_CLOSE_FILE_FAILED, platform::MB_OK | platform::MB_ICONWARNING, destination_);
    }
    conversion_.path.clear();
}

void CDecoderDlg::DiscardConversion() {
    if (conversion_.path.empty()) return;
    platform::delete_file(conversion_.path.c_str());
    conversion_.path.clear();
}

void CDecoderDlg::OnTimer(unsigned id) {
    if (id != kTimerId || !worker_ || !args_->Stream || duration_ == 0) return;
    const std::uint32_t percent = Percent(args_->Stream->frame_index, frame_length_, duration_);
    SetProgressPos(res::IDC_PROGRESS, static_cast<int>(percent));
    SetDlgItemText(res::IDC_PERCENT, std::to_string(static_cast<int>(percent)) + "%");
}

void CDecoderDlg::OnFinished() {
    KillTimer(kTimerId);
    const bool running = worker_ != nullptr;
    unsigned result = 0;
    // A run that reached its end set Finished and returned 0; anything else
    // (the file could not be opened or written) is not shown as done.
    const bool cut_short = StopWorker(&result);
    if (running && (cut_short || result != 0)) {
        failed_ = true;
        DiscardConversion();
        SetDlgItemText(res::IDC_PERCENT, "");
        return;
    }
    KeepConversion();
    if (failed_) {
        SetDlgItemText(res::IDC_PERCENT, "");
        return;
    }
    SetProgressPos(res::IDC_PROGRESS, 100);
    SetDlgItemText(res::IDC_PERCENT, "100%");
}

void CDecoderDlg::OnCancel() {
    KillTimer(kTimerId);
    unsigned result = 0;
    // A conversion cut short or failed leaves nothing, and an earlier file of
    // the name stays; a finished one is the user's.
    if (StopWorker(&result) || result != 0 || failed_)
        DiscardConversion();
    else
        KeepConversion();
    DestroyWindow();
}

void CDecoderDlg::OnClose() {
    KillTimer(kTimerId);
    unsigned result = 0;
    StopWorker(&result);
    // What was converted stays, a complete WAVE file even when cut short; a
    // failed conversion does not.
    if (result != 0 || failed_)
        DiscardConversion();
    else
        KeepConversion();
    DestroyWindow();
}

bool CDecoderDlg::OnMessage(std::uint32_t msg, std::uintptr_t, std::intptr_t, std::intptr_t& result) {
    if (msg != WM_MP3_FINISHED) return false;
    OnFinished();
    result = 1;
    return true;
}

bool CDecoderDlg::StopWorker(unsigned* result) { return quaver::ui::stop_worker(*args_, worker_, result); }

void CDecoderDlg::PostNcDestroy() {
    args_->NotifyWindow = 0;
    delete this;
}
