// SPDX-License-Identifier: MIT
#pragma once
// The modeless "MP3 Player" window: Play, Pause, Stop and Close, the file's
// name and format, a status word and the elapsed time on a seven-segment
// clock. It plays through mp3Worker on a thread of its own, holds and
// resumes it, and deletes itself when its window is destroyed.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dialog.h"
#include "quaver/export.h"
#include "platform/thread.h"
#include "stream/args.h"
#include "ui/lcd_clock.h"

class QUAVER_API CPlayerDlg : public quaver::platform::Dialog {
public:
    enum State : std::int32_t { kStandBy = 0, kPlaying = 1, kPaused = 2, kStopped = 3 };
    static constexpr unsigned kTimerId = 1;
    static constexpr unsigned kTimerPeriodMs = 10;
    static constexpr quaver::platform::ColorRef kClockColor = 0x00FFFF00;
    static constexpr int kClockLineWidth = 4;

    // `args` must outlive the dialog and hold an open stream and header.
    explicit CPlayerDlg(MPEG_Args* args);
    ~CPlayerDlg() override;

    std::int32_t state() const { return state_; }
    std::int32_t elapsed() const { return elapsed_; }
    const CLcdClock* clock() const { return clock_.get(); }
    quaver::platform::Thread* worker() const { return worker_.get(); }
    // The format and length line shown under the file name.
    static std::string InfoLine(MPEG_Args& args);

    void OnPlay();
    void OnStop();
    void OnPause();

protected:
    bool OnInitDialog() override;
    void OnOK() override;
    void OnCommand(int id) override;
    void OnTimer(unsigned id) override;
    void OnPaint(quaver::platform::Surface& dc) override;
    void OnClose() override;
    bool OnMessage(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam, std::intptr_t& result) override;
    void PostNcDestroy() override;

private:
    void OnFinished();
    void OnPlayFile();
    void OnCloseRequest(std::intptr_t request);
    void StopWorker();
    // The labels are refreshed from these: the header is the worker's while it runs.
    void TakeFileInfo();
    void UpdateStatus();
    void DrawClock();

    MPEG_Args* args_;
    std::unique_ptr<quaver::platform::Thread> worker_;
    std::int32_t state_ = kStandBy;
    std::int64_t last_second_ = 0;
    std::int32_t elapsed_ = 0;
    std::unique_ptr<CLcdClock> clock_;
    std::string file_name_;
    std::string info_line_;
};
