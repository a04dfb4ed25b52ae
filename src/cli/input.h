// SPDX-License-Identifier: MIT
#pragma once
// The files the commands read. "-" is standard input. An input that is not a
// regular file (a pipe, a FIFO, a device, standard input) is read once,
// forward, as its bytes arrive; only a regular file can be walked for its
// length or read again. Nothing is ever copied aside.
#include <string>
#include <vector>

#include "platform/file.h"
#include "platform/report.h"
#include "stream/measure.h"

namespace quaver::cli {

class Input {
 public:
    // Checks `arg`; on failure error() says why (the system's reason).
    explicit Input(const std::string& arg);

    bool ok() const { return error_.empty(); }
    const std::string& error() const { return error_; }
    // The name for messages: the argument, or "standard input".
    const std::string& shown() const { return shown_; }
    // The name to give the library.
    const std::string& path() const { return path_; }
    // Whether the input is a regular file, which can be read twice.
    bool walkable() const { return walkable_; }
    // Opens the input to be read once, forward: standard input as it stands,
    // a FIFO once its writer has connected. Not open on failure (errno says
    // why).
    platform::File open() const;

 private:
    std::string shown_;
    std::string path_;
    bool standard_input_ = false;
    bool walkable_ = false;
    std::string error_;
};

// Walks the frames of every layer of the regular file `path`, as
// stream::measure_file does; what the walk meets is added to `reports`
// instead of being shown.
stream::StreamMeasure measure_file_held(const std::string& path, std::vector<platform::Report>& reports);
// The same, keeping the first header and the first audio frame's and
// telling `seen` of each frame (see stream::measure_stream).
stream::StreamMeasure measure_file_held(const std::string& path, std::vector<platform::Report>& reports,
                                        CHeader& first, CHeader& first_audio, const stream::FrameSeen& seen);

// The line (without the prefix) for a stream whose frame search stopped at
// a long stretch without frames: where its audio ended.
std::string audio_end_line(const std::string& shown, std::int64_t end);

// The text the system gives for errno value `error`.
std::string os_reason(int error);

// The first bytes of a stream opened with Input::open, looked at and put back
// (a stream read forward keeps its first megabyte at hand).
struct StreamStart {
    bool empty = false;  // nothing came at all
    bool wave = false;   // starts like a RIFF file of form type WAVE
    // The format tag of such a file when its "fmt " chunk comes within the
    // first few kilobytes, else 0.
    unsigned wave_format_tag = 0;
    // The ID3v2 tag the stream begins with (empty without one); the stream is
    // left at its start either way.
    std::vector<unsigned char> id3v2;
};
StreamStart look_at_start(platform::File& file, bool keep_id3v2);

}  // namespace quaver::cli
