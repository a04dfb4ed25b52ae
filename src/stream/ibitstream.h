// SPDX-License-Identifier: MIT
#pragma once
// One open MPEG audio file: the frame search, the frame buffer and its bit reader.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "quaver/export.h"
#include "platform/file.h"
#include "platform/report.h"

class CHeader;

// Total length of an ID3v2 tag (footer included) whose header is these 10
// bytes, or 0 when they are no tag header.
QUAVER_INTERNAL std::uint64_t id3v2_tag_length(const unsigned char* b);

namespace quaver::stream {

// What went wrong with a stream, kept for whoever reads it (with its report,
// reports()); the user is told where it happens only when the stream was
// built to tell the user.
enum class StreamFault {
    none,
    open_failed,     // os_error says why
    name_too_long,
    read_failed,     // os_error says why; the stream ends there
    search_limit,    // no header in the first kUnsizedSearchLimit bytes of an endless source
    sample_rate,     // the first header has the reserved sampling frequency
};

// Longest frame body the buffer takes. Every header with a bit rate from the
// tables describes at most 1,725 bytes (Layer II, 384 kbit/s, 32 kHz,
// padded); free-format frames may be longer, up to kLongestFreeFrame.
constexpr std::size_t kFrameBufferWords = 721;
constexpr std::size_t kFrameBufferBytes = kFrameBufferWords * 4;

// Bits 31..19 (sync word and version bit) and 11..10 (sampling frequency): what
// every header of one file repeats.
constexpr std::uint32_t kSyncPatternMask = 0xFFF80C00u;
// The pattern mask plus the two channel-mode bits, as set_sync_pattern expects it.
constexpr std::uint32_t kSyncPatternModeMask = 0xFFF80CC0u;

// Longest free-format frame taken, header and padding included: a 640 kbit/s
// Layer III frame at 32 kHz, the highest rate encoders write in free format.
constexpr std::uint32_t kLongestFreeFrame = 2881;

// The first-header search reads the file in pieces of this size: the header
// of most files is in the first one, and the pages read stay in the heap.
constexpr std::size_t kFirstSearchPiece = 16 * 1024;
// An input without a size (a device, a pipe) is searched this far for a first
// header before the search gives up; a regular file is searched to its end.
constexpr std::size_t kUnsizedSearchLimit = 16 * 1024 * 1024;

// The search for a later header reads ahead in pieces of this size once the
// bytes where the frame before ended are no header.
constexpr std::size_t kNextSearchPiece = 64 * 1024;
// A stream in which the later-header search passes this many bytes without
// a frame that follows its predecessor (damage, or junk after the audio, or
// a source that sends noise for ever) ends there; an ID3v2 or APE tag met
// on the way does not count.
constexpr std::size_t kJunkStretchLimit = 256 * 1024;

// 2^n - 1 for n = 0..32.
inline constexpr auto kBitMasks = [] {
    std::array<std::uint32_t, 33> m{};
    for (std::size_t n = 0; n < 32; ++n) m[n] = (std::uint32_t{1} << n) - 1;
    m[32] = 0xFFFFFFFFu;
    return m;
}();

}  // namespace quaver::stream

class QUAVER_API CIbitstream {
public:
    // The file handle; shared with copies, which never close it. Null when built
    // without a file, a closed File when the open failed.
    std::shared_ptr<quaver::platform::File> file_handle;
    // Body of the current frame, each word holding four file bytes with the
    // earliest one most significant.
    std::array<std::uint32_t, quaver::stream::kFrameBufferWords> frame_buffer{};
    std::uint32_t frame_bytes = 0;
    std::uint32_t word_cursor = 0;
    std::uint32_t bit_offset = 0;
    std::uint32_t sync_pattern = 0;
    // Whether the first header was single channel; later headers need not
    // repeat it.
    bool single_channel_sync = false;
    // Number of the frame whose header was found last (-1 before the first); read
    // without a lock by other threads for progress display.
    std::atomic<std::int32_t> frame_index{-1};
    std::atomic<std::int32_t> highest_frame{-1};
    bool shares_handle = false;
    char file_name[quaver::platform::kMaxPath] = {};
    // Byte where the audio begins: behind any leading ID3v2 tags, else 0. Frame
    // positions and size estimates count from here.
    std::uint32_t audio_start = 0;
    // Set before the first header is searched: the first header may then be
    // of any layer, MPEG-2.5 or free format, not Layer III of MPEG-1 or 2
    // with a tabled bit rate only.
    bool all_kinds = false;
    // Free format: the length of the stream's unpadded frames, header
    // included, measured from the first header to the next; 0 otherwise.
    std::uint32_t free_frame_bytes = 0;
    // Set by readers that follow a stream into another format: the search
    // for a later header stops at a run of frames of another version or
    // sampling frequency (another file joined behind) instead of passing
    // over them, and sets new_format_ahead. The stream is then placed at
    // that header, which a first-header search (a header not yet synced)
    // takes as the first frame of the new format.
    bool stop_at_new_format = false;
    bool new_format_ahead = false;

    CIbitstream();
    // Opens `name` for reading; on failure shows "Error opening file: <name>" and
    // every later read fails. What it meets later is shown where it happens.
    explicit CIbitstream(const char* name);
    // The same, with `tell` choosing who learns of what the stream meets:
    // Tell::caller keeps it in reports() for the code that built it.
    QUAVER_INTERNAL CIbitstream(const char* name, quaver::platform::Tell tell);
    // Reads `file` (any source: a file, a pipe, memory, a reader); `name`
    // is the one reports use. With tell_user false the stream's reports
    // wait in reports() for its builder, which may never show them.
    CIbitstream(quaver::platform::File file, const char* name, bool tell_user);
    CIbitstream(const CIbitstream& other);
    CIbitstream& operator=(const CIbitstream& other);
    ~CIbitstream();
    // Opens `name` with all_kinds set (before the first-header search).
    static std::unique_ptr<CIbitstream> open_all_kinds(const char* name);

    // Finds the next frame header from the current position. mode 0: the first
    // Layer III header whose frame is followed by a matching header, by the end
    // of the file or by a trailing ID3v1/APE tag; mode 1: the next header repeating sync_pattern. Headers whose frame
    // cannot be measured (free format, forbidden bit rate, reserved layer or
    // sampling frequency) are passed over. On success `header` holds the four
    // bytes, first byte on top, and the position is just behind them.
    bool find_sync(std::uint32_t& header, int mode);
    void set_sync_pattern(std::uint32_t masked_first_header);
    // Reads an n-byte frame body and prepares it for read_bits; false when
    // fewer bytes came (those that did are kept). Everything behind the body
    // reads as zero bits. A negative n or one above the buffer is refused
    // without reading.
    bool load_frame(std::int32_t n);
    // Reads n body bytes without preparing them (frame counting only); true
    // whenever the read works, even if the file ends first.
    bool skip_frame_data(std::int32_t n);

    // The next n bits of the loaded body, first bit most significant. Meant for
    // n <= 17 as the decoder uses it; anything up to 32 works. Past the end of
    // the buffer it yields 0 bits without moving.
    std::uint32_t read_bits(std::uint32_t n) {
        if (n == 0 || n > 32 || word_cursor >= quaver::stream::kFrameBufferWords) [[unlikely]]
            return 0;
        const std::uint32_t s = bit_offset + n;
        const std::uint32_t word = frame_buffer[word_cursor];
        if (s <= 32) {
            const std::uint32_t result = (word >> (32 - s)) & quaver::stream::kBitMasks[n];
            if (s == 32) {
                ++word_cursor;
                bit_offset = 0;
            } else {
                bit_offset = s;
            }
            return result;
        }
        const std::uint32_t next =
            word_cursor + 1 < quaver::stream::kFrameBufferWords ? frame_buffer[word_cursor + 1] : 0;
        const std::uint64_t window = (std::uint64_t{word} << 32) | next;
        ++word_cursor;
        bit_offset = s - 32;
        return static_cast<std::uint32_t>(window >> (64 - s)) & quaver::stream::kBitMasks[n];
    }

    // Size of the file in bytes (low 32 bits); 0 without an open file.
    std::uint32_t file_size();

    // Both place frame k, counting frames from audio_start as if all had the
    // current frame's length (plus the padding bytes the offset table counts).
    // The fixed seek only moves: the next find_sync finds frame k. The indexed
    // one loads frame k, reading forward when it lies beyond the frames seen
    // so far or beyond the table.
    bool seek_frame_fixed(std::int32_t k, std::int32_t frame_size);
    bool seek_frame_indexed(std::int32_t k, std::int32_t unpadded_size, CHeader* header,
                            const std::uint32_t* offsets);

    // The first fault met, and the system's reason (errno) where there is one.
    quaver::stream::StreamFault fault() const { return fault_; }
    int fault_error() const { return fault_error_; }
    bool tells_user() const { return reports_.tell() == quaver::platform::Tell::user; }
    // Keeps a fault (the first one only) and makes its report: the text the
    // user is shown for it, its number and the file.
    void note_fault(quaver::stream::StreamFault fault, int os_error);
    // What the stream (and the block that holds it) met, in order. The
    // block's own failures ("Error getting header") join its stream's.
    quaver::platform::Reports& reports() { return reports_; }
    const quaver::platform::Reports& reports() const { return reports_; }
    // Whether the source failed (a read or a host's seek gave -1); the fault
    // is noted as read_failed the first time this finds it.
    QUAVER_INTERNAL bool source_failed();
    // After a failed seek of a host's source: the source may be moved again
    // and the fault is forgotten. False when a read failed, which is final.
    QUAVER_INTERNAL bool forgive_seek_failure();
    // Where the audio ended when the later-header search stopped after
    // kJunkStretchLimit bytes without a frame (the end of the last frame
    // that followed its predecessor); -1 when it did not stop so.
    std::int64_t audio_end() const { return audio_end_; }
    // Where the stream stands between two frames: what the frame search
    // keeps, the loaded frame's place and the file position. A search made
    // again from such a place (a source fed by a host that ran dry in the
    // middle of it) finds what the first one would have found.
    struct Place {
        std::int64_t position = 0;
        std::uint32_t frame_bytes = 0, word_cursor = 0, bit_offset = 0;
        std::uint32_t sync_pattern = 0, free_frame_bytes = 0;
        bool single_channel_sync = false, new_format_ahead = false, in_sync = true;
        std::int32_t frame_index = -1, highest_frame = -1;
        std::int64_t body_start = 0, frame_end = -1, valid_end = 0, stretch_from = 0, audio_end = -1;
        std::int64_t chain_target = -1;
    };
    QUAVER_INTERNAL Place place() const;
    // Back to `place` (its file position must still be in the source's window).
    QUAVER_INTERNAL bool return_to(const Place& place);
    // Whether the stream can move back to where its audio starts.
    bool rewindable() const { return file_handle && file_handle->seekable(); }
    // Back to the first frame, as freshly opened (the header search starts again).
    bool rewind();

private:
    quaver::stream::StreamFault fault_ = quaver::stream::StreamFault::none;
    int fault_error_ = 0;
    quaver::platform::Reports reports_;
    bool is_readable() const { return file_handle && file_handle->is_open(); }
    QUAVER_INTERNAL bool next_header_matches(std::uint32_t header) const;
    QUAVER_INTERNAL bool find_next_header(std::uint32_t& header);
    std::vector<unsigned char> search_piece_;
    // Where the loaded frame's body begins and ends, whether its header was
    // found where the frame before it ended, and since where (the end of the
    // last frame that was) the later-header search has found none that was.
    std::int64_t body_start_ = 0;
    std::int64_t frame_end_ = -1;
    bool in_sync_ = true;
    std::int64_t valid_end_ = 0;
    // valid_end_, or the claimed end of an ID3v2 tag met after it.
    std::int64_t stretch_from_ = 0;
    std::int64_t audio_end_ = -1;
    void skip_id3v2_tags();
    // Whether a frame (after zeros), another tag or the end of the file lies
    // at `end`, where a leading tag claims to end. Moves the position.
    QUAVER_INTERNAL bool audio_follows_tag(std::int64_t end);
    bool find_first_header(std::uint32_t& header);
    // The search itself; candidates at or beyond `limit` (when not negative)
    // are not looked at.
    bool search_first_header(std::uint32_t& header, std::int64_t limit);
    // Whether the frames from the one of `header` at `start` on, each where
    // the one before ends, at least three and all of its kind, reach
    // `target` exactly. Leaves the position.
    bool chains_to(std::uint32_t header, std::int64_t start, std::int64_t target);
    // Follows the frames from the one of `header` at `start`, each where the
    // one before ends, for at most `count` of them; their starts go into
    // `starts`, and `same_kind` counts the leading ones of header's layer.
    // Returns where the last one ends. Leaves the position.
    std::int64_t frame_run(std::uint32_t header, std::int64_t start, int count, std::vector<std::int64_t>& starts,
                           int& same_kind);
    // While the all-kinds search looks in front of a Layer III first header:
    // its position, which other candidates must lead to; -1 otherwise.
    std::int64_t chain_target_ = -1;
    // Reads from the file; a read that fails (not the end of the file) is
    // told to the user the first time.
    std::int64_t read_told(void* buffer, std::size_t n);
    bool read_error_told_ = false;
    // Whether the frame of a candidate first header, which starts 4 bytes before
    // the current position, ends at the end of the file, at a trailing tag or at
    // a matching header. Leaves the position where it was.
    bool first_header_confirmed(std::uint32_t header);
    // Whether kLongFrameRun frames of the header's kind follow one another
    // from `start`, or fewer that end the stream.
    bool long_run_ahead(std::uint32_t header, std::int64_t start);
    static constexpr int kLongFrameRun = 16;
    // Whether the frame of `header`, starting at `start`, is followed by
    // count - 1 frames of the same layer, version and sampling frequency,
    // each where the one before ends (or by the end of the file or a tag).
    // Leaves the position where it was.
    bool run_of_frames(std::uint32_t header, std::int64_t start, int count);
    // Whether a header word can start a stream's first frame in this stream.
    bool first_header_candidate(std::uint32_t header) const;
    // The frame of a header found by the later-header search fits the buffer.
    bool measurable(std::uint32_t header) const;
    // Free format: the unpadded length of the frame whose header (bit-rate
    // index 0) starts 4 bytes before the current position, found from the
    // next two matching headers; 0 when they are not where they must be.
    // Leaves the position where it was.
    std::uint32_t measure_free_frame(std::uint32_t header);
};
