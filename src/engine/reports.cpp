// SPDX-License-Identifier: MIT
#include "engine/reports.h"

#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "platform/message_box.h"

namespace quaver::engine {

void tell_user(const std::vector<platform::Report>& reports) {
    for (const platform::Report& r : reports) platform::present(r);
}

void tell_held(CIbitstream* stream) {
    if (stream != nullptr && stream->reports().pending()) tell_user(stream->reports().take());
}

void tell_held(COutputBuffer* output) {
    platform::Reports* reports = reports_of(output);
    if (reports != nullptr && reports->pending()) tell_user(reports->take());
}

// The close comes first, so that a report made while the file is completed is already there when
// tell_held looks. Other outputs fail the cast and are only told.
void finish_and_tell(COutputBuffer* output) {
    if (auto* file = dynamic_cast<CWaveFileBuffer*>(output)) file->Close();
    tell_held(output);
}

// A second holder on the same stream finds Tell::caller and stays inactive, so only the outer one
// switches the stream back.
HeldReports::HeldReports(CIbitstream* stream)
    : stream_(stream), held_(stream != nullptr && stream->reports().tell() == platform::Tell::user) {
    if (held_) stream_->reports().set_tell(platform::Tell::caller);
}

HeldReports::~HeldReports() {
    // Also covers a null stream, which is dereferenced below.
    if (!held_) return;
    // An exception leaving a destructor would end the program.
    try {
        tell();
    } catch (...) {
        // Showing a box needs memory; without it the report stays kept.
    }
    stream_->reports().set_tell(platform::Tell::user);
}

}  // namespace quaver::engine
