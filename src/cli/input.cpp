// SPDX-License-Identifier: MIT
#include "cli/input.h"

#include "stream/header.h"
#include "stream/ibitstream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

namespace quaver::cli {

std::string os_reason(int error) { return std::strerror(error); }

std::string audio_end_line(const std::string& shown, std::int64_t end) {
    return shown + ": the audio ends at byte " + std::to_string(end) + ": no MPEG audio frame in the " +
           std::to_string(stream::kJunkStretchLimit / 1024) + " KiB after it";
}

stream::StreamMeasure measure_file_held(const std::string& path, std::vector<platform::Report>& reports) {
    CHeader first, first_audio;
    return measure_file_held(path, reports, first, first_audio, nullptr);
}

stream::StreamMeasure measure_file_held(const std::string& path, std::vector<platform::Report>& reports,
                                        CHeader& first, CHeader& first_audio, const stream::FrameSeen& seen) {
    platform::File file = platform::File::open_read(path.c_str());
    const int open_error = errno;
    CIbitstream stream(std::move(file), path.c_str(), false);
    stream.all_kinds = true;
    const stream::StreamMeasure m = stream::measure_stream(stream, first, first_audio, seen);
    for (platform::Report& r : stream.reports().take()) {
        // The stream was handed a file that did not open; the system said why.
        if (r.id == platform::MSG_OPEN_FAILED) r.os_error = open_error;
        reports.push_back(std::move(r));
    }
    return m;
}

namespace {

constexpr std::size_t kId3HeaderBytes = 10;
// A leading tag is kept for its fields up to this size (pictures make them
// large); a larger one is left to the frame search to pass over.
constexpr std::uint64_t kLongestKeptTag = 16u << 20;

// The bytes of the ID3v2 tag whose header `b` is, footer included; 0 when
// `b` is no such header.
std::uint64_t id3v2_length(const unsigned char* b) {
    if (std::memcmp(b, "ID3", 3) != 0 || b[3] == 0xFF || b[4] == 0xFF) return 0;
    std::uint64_t size = 0;
    for (int i = 6; i < 10; ++i) {
        if (b[i] & 0x80) return 0;
        size = size << 7 | b[i];
    }
    return kId3HeaderBytes + size + ((b[5] & 0x10) != 0 ? kId3HeaderBytes : 0);
}

}  // namespace

Input::Input(const std::string& arg) {
    struct stat st {};
    if (arg == "-") {
        shown_ = "standard input";
        // The descriptor's own name, for the paths that open it again.
        path_ = "/dev/fd/0";
        standard_input_ = true;
        if (::fstat(STDIN_FILENO, &st) != 0) {
            error_ = os_reason(errno);
            return;
        }
        walkable_ = S_ISREG(st.st_mode);
        return;
    }
    shown_ = arg;
    path_ = arg;
    // stat, not open: opening a FIFO would wait for its writer here, which
    // the reader's open does anyway.
    if (::stat(arg.c_str(), &st) != 0) {
        error_ = os_reason(errno);
        return;
    }
    if (S_ISDIR(st.st_mode)) {
        error_ = os_reason(EISDIR);
        return;
    }
    if (::access(arg.c_str(), R_OK) != 0) {
        error_ = os_reason(errno);
        return;
    }
    walkable_ = S_ISREG(st.st_mode);
}

platform::File Input::open() const {
    if (standard_input_) return platform::File::adopt(STDIN_FILENO, false);
    return platform::File::open_read(path_.c_str());
}

StreamStart look_at_start(platform::File& file, bool keep_id3v2) {
    StreamStart start;
    const std::int64_t at = file.tell();
    unsigned char b[12] = {};
    const std::int64_t got = file.read(b, sizeof b);
    start.empty = got == 0;
    start.wave = got == 12 && std::memcmp(b, "RIFF", 4) == 0 && std::memcmp(b + 8, "WAVE", 4) == 0;
    const std::uint64_t tag = got >= static_cast<std::int64_t>(kId3HeaderBytes) ? id3v2_length(b) : 0;
    file.seek(at, platform::SeekOrigin::Begin);
    if (start.wave) {
        unsigned char head[4096];
        const std::int64_t n = file.read(head, sizeof head);
        for (std::int64_t pos = 12; pos + 10 <= n;) {
            const std::uint32_t size = head[pos + 4] | head[pos + 5] << 8 | head[pos + 6] << 16 |
                                       static_cast<std::uint32_t>(head[pos + 7]) << 24;
            if (std::memcmp(head + pos, "fmt ", 4) == 0) {
                start.wave_format_tag = head[pos + 8] | head[pos + 9] << 8;
                break;
            }
            if (size > static_cast<std::uint64_t>(n)) break;
            pos += 8 + static_cast<std::int64_t>(size) + (size & 1u);
        }
        file.seek(at, platform::SeekOrigin::Begin);
    }
    if (!keep_id3v2 || start.wave || tag == 0 || tag > kLongestKeptTag) return start;
    start.id3v2.resize(static_cast<std::size_t>(tag));
    // Back to the tag afterwards: the frame search judges its length, which
    // may be false and hide the audio.
    file.hold(at);
    const std::int64_t read = file.read(start.id3v2.data(), start.id3v2.size());
    start.id3v2.resize(read > 0 ? static_cast<std::size_t>(read) : 0);
    file.seek(at, platform::SeekOrigin::Begin);
    file.hold(-1);
    return start;
}

}  // namespace quaver::cli
