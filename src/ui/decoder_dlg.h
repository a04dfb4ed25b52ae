// SPDX-License-Identifier: MIT
#pragma once
// The modeless "MP3 Decoder" window: converts one MP3 file to a RIFF WAVE
// file through mp3Worker, with a destination box, a progress bar and a
// percentage. It deletes itself when its window is destroyed.
#include <cstdint>
#include <memory>
#include <string>

#include "platform/dialog.h"
#include "quaver/export.h"
#include "platform/file.h"
#include "platform/thread.h"
#include "stream/args.h"
#include "ui/worker_control.h"

class QUAVER_API CDecoderDlg : public quaver::platform::Dialog {
public:
    static constexpr unsigned kTimerId = 2;
    static constexpr unsigned kTimerPeriodMs = 500;

    // `args` must outlive the dialog and hold an open stream and header.
    explicit CDecoderDlg(MPEG_Args* args);
    ~CDecoderDlg() override;

    // The name proposed for the WAVE file of `source` when none was given.
    static std::string ProposedName(const char* source);
    // The percentage of a conversion at frame `frame_index`, in 32-bit unsigned
    // arithmetic; `duration` must not be 0.
    static std::uint32_t Percent(std::int32_t frame_index, std::int32_t frame_ms, std::uint32_t duration);

    quaver::platform::Thread* worker() const { return worker_.get(); }
    std::uint32_t duration() const { return duration_; }

    void OnStart();

protected:
    bool OnInitDialog() override;
    void OnCommand(int id) override;
    void OnCancel() override;
    void OnTimer(unsigned id) override;
    void OnClose() override;
    bool OnMessage(std::uint32_t msg, std::uintptr_t wparam, std::intptr_t lparam, std::intptr_t& result) override;
    void PostNcDestroy() override;

private:
    void OnFinished();
    bool StopWorker(unsigned* result = nullptr);
    // Whether the user lets the conversion replace the existing file `name`.
    static bool ReplaceAllowed(const std::string& name);
    // Once the worker has ended: the file it wrote takes the destination's
    // place, or goes. Either leaves nothing more to do.
    void KeepConversion();
    void DiscardConversion();

    char destination_[quaver::platform::kMaxPath] = {};
    MPEG_Args* args_;
    // The file the worker writes (empty when it writes the destination itself,
    // or once kept or discarded) and the file it replaces when complete, so
    // that an earlier file of that name survives a Cancel, a failure or a
    // crash. Declared before the worker, which reads it and must end first.
    quaver::ui::Conversion conversion_;
    std::string target_;
    std::unique_ptr<quaver::platform::Thread> worker_;
    std::uint32_t duration_ = 0;
    std::int32_t frame_length_ = 0;
    bool failed_ = false;   // the conversion ended without reaching the end of the file
};
