// SPDX-License-Identifier: MIT
#pragma once
// Where the engine's entry points tell the user what the streams and outputs
// they built have met. Those objects only keep reports (platform/report.h);
// the exported functions show them, as their message boxes, at the point of
// their work where the failure became known.
#include <vector>

#include "output/output_buffer.h"
#include "platform/report.h"
#include "stream/ibitstream.h"

namespace quaver::engine {

// Shows each report as its box, in order.
void tell_user(const std::vector<platform::Report>& reports);
// Shows what the stream (and the block holding it) met that nobody has been
// told of yet. Null: nothing.
void tell_held(CIbitstream* stream);
// The same for an output the engine made: a WAVE file, a sound device, or
// the stand-in for a missing device. Other outputs hold no reports.
void tell_held(COutputBuffer* output);
// A WAVE file output is completed (what its end meets told) before the
// engine destroys it.
void finish_and_tell(COutputBuffer* output);

// While it lives, what a stream that tells the user meets is held for the
// entry point instead of being shown where it happens: tell() shows what has
// come so far. What is still held when it goes is shown then, and the stream
// tells as before. A stream built to hold its reports for its owner (a
// quiet one) is left alone: nothing of it is shown.
class HeldReports {
 public:
    explicit HeldReports(CIbitstream* stream);
    HeldReports(const HeldReports&) = delete;
    HeldReports& operator=(const HeldReports&) = delete;
    ~HeldReports();

    void tell() const {
        if (held_) tell_held(stream_);
    }

 private:
    CIbitstream* stream_;
    bool held_ = false;
};

}  // namespace quaver::engine
