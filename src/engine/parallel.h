// SPDX-License-Identifier: MIT
#pragma once
// One stream decoded on several threads with the bytes of a decoding from
// its start. The stream is walked once into a frame index, which follows the
// bit reservoir of that decoding frame by frame; the frames are cut into
// pieces at frames where a decoding that begins a little earlier can hold
// what a decoding from the start holds: its reservoir is filled with the
// main data in front and set to where that decoding reads (damage makes
// that position depend on everything before it), and a few frames decoded
// in full settle the IMDCT overlap and the synthesis filter's memory (16
// slots); each piece is decoded on
// its own source, stream and session and handed on in stream order, or,
// for a destination that can be written by position, placed in stream
// order by the thread that decoded it and written by the calling thread
// while the others decode.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "output/wave_file_buffer.h"
#include "platform/file.h"
#include "quaver/export.h"

namespace quaver::engine {

// What the walk learns of one frame.
struct IndexedFrame {
    std::int64_t search_from = 0;     // where the search for its header began
    std::uint32_t main_bytes = 0;     // main data it adds to the reservoir
    // The reservoir of a decoding from the start in front of the frame: bits
    // appended and not yet read (negative after granules that read beyond).
    std::int32_t held_bits = 0;
    std::uint16_t main_begin = 0;     // how far its main data reaches back
    std::uint8_t layer = 0;
    bool after_gap = false;           // bytes that were no frame lie in front of it
    bool decoded = false;             // that decoding finds its main data and decodes it
};

// Where the decoding of a piece begins: from frame `fill` on, frames only
// add their main data to the reservoir; at frame `settle` the reservoir's
// read position is set `held_bits` before its end, and frames are decoded
// in full from there. fill 0: a plain decoding from the start.
struct Priming {
    std::size_t fill = 0;
    std::size_t settle = 0;
    std::int32_t held_bits = 0;
    std::int64_t fill_from = 0;       // where the search for fill's header begins
};

// Opens the stream once more, from its start: one call per piece, from
// that piece's thread.
using SourceOpener = std::function<platform::File()>;

class QUAVER_API FrameIndex {
 public:
    // Walks the source's frames as decoding reads them. Empty (frames() 0)
    // when the source holds no frame or cannot seek.
    static FrameIndex walk(const SourceOpener& open);
    // The same walk, with `found` called after each frame is added; it
    // returns false to end the walk there.
    static FrameIndex walk(const SourceOpener& open, const std::function<bool(const FrameIndex&)>& found);

    std::size_t frames() const { return frames_.size(); }
    const IndexedFrame& operator[](std::size_t k) const { return frames_[k]; }
    // Layer III frames a decoding from the start finds no main data for.
    std::size_t without_data() const {
        std::size_t n = 0;
        for (const IndexedFrame& f : frames_) n += f.layer == 3 && !f.decoded ? 1 : 0;
        return n;
    }
    // Whether a read failed during the walk.
    bool read_failed() const { return read_failed_; }
    // Where the walk found the audio to end, as a decoding from the start
    // finds it (CIbitstream::audio_end); -1 when the stream did not end so.
    std::int64_t audio_end() const { return audio_end_; }

    // How the decoding of a piece starting at `start` is primed; false when
    // no priming reproduces the state there (a gap or a change of layer lies
    // close in front, or too few of the frames in front are decoded).
    bool priming(std::size_t start, Priming& how) const;

    // Piece boundaries for about `pieces` pieces: 0, then ascending safe
    // starts, then frames(). Boundaries that are not safe move forward to
    // the next frame that is.
    std::vector<std::size_t> plan(std::size_t pieces) const;

    // Frames in front of a piece that are decoded in full before its first
    // one: the hybrid synthesis's overlap and the polyphase memory come
    // from these. The first decoded one leaves the overlap as a decoding
    // from the start has it, the second the polyphase memory as well (its
    // 18 or 36 slots fill all 16); a third costs next to nothing.
    static constexpr std::size_t kSettle = 3;
    static constexpr std::size_t kSettleDecoded = 2;
    // How far in front of a piece the frames decoded in full may reach to
    // find kSettleDecoded that a decoding from the start decodes.
    static constexpr std::size_t kSettleReach = 16;

 private:
    std::vector<IndexedFrame> frames_;
    bool read_failed_ = false;
    std::int64_t audio_end_ = -1;
};

struct PieceOptions {
    std::int32_t channel_choice = 0;  // 0 both, 1 left, 2 right, 3 mix
    float scale = 32768.0f;
    // The frames the stream is expected to hold (0: not known). Pieces cut
    // near its end are smaller, down to kSmallestPiece frames, so that the
    // threads run out of work together instead of waiting for the last
    // long piece.
    std::size_t expected_frames = 0;
    // Gapless output: later info frames give nothing (Session::set_pass_over_info_frames).
    bool gapless = false;
};

// The fewest frames a piece is cut to near the end of the stream: priming
// costs a few frames per piece.
constexpr std::size_t kSmallestPiece = 64;

// Decodes frames [first, end) of the stream into `pcm` (appended), primed
// as priming() says. False when the source could not be read.
QUAVER_API bool decode_piece(const SourceOpener& open, const FrameIndex& index, std::size_t first, std::size_t end,
                             const PieceOptions& options, std::vector<std::uint8_t>& pcm);

struct ParallelResult {
    bool read_failed = false;   // a piece could not read its source
    bool stopped = false;       // the sink or the stop flag ended the run early
    bool write_failed = false;  // the writer took no more
    std::uint64_t bytes = 0;    // PCM bytes handed to the sink
    std::size_t frames = 0;     // frames the walk found
    // Layer III frames among them without their main data (decoded as silence).
    std::size_t without_data = 0;
    // Where the walk found the audio to end (FrameIndex::audio_end).
    std::int64_t audio_end = -1;
};

// Where the PCM of pieces goes when they are written by position.
class PieceWriter {
 public:
    virtual ~PieceWriter() = default;
    // The next piece, as the PCM bytes of each of its frames: which of its
    // bytes go where. Called in stream order, one call at a time.
    virtual output::WavePlace place(const std::uint32_t* frame_bytes, std::size_t frames) = 0;
    // Puts the placed bytes of `pcm` where place() said; called on the
    // calling thread of the run, one call at a time, in stream order. False
    // when they did not all go in.
    virtual bool write(const output::WavePlace& place, const std::uint8_t* pcm) = 0;
};

// Walks the stream on the calling thread and, while the walk goes on,
// decodes it on `threads` threads in pieces of about `frames_per_piece`
// frames (moved forward to safe starts); each piece's PCM is placed in
// stream order by the thread that decoded it, or by the one whose piece
// completed the order in front of it, and written on the calling thread,
// during the walk and after it, while the threads decode. A file system
// takes one write to a file at a time: a decoding thread waiting for its
// turn would decode nothing. `go_on` is called on the
// calling thread now and then with the PCM bytes placed so far; false stops
// the run: no piece starts after that, the ones begun are finished, and the
// placed ones form the stream's start up to some frame. So do a read
// failure and a write failure, at the piece where they happen. Pieces
// decoded but not yet written are at most 2 * `threads` + 1.
QUAVER_API ParallelResult decode_parallel_placed(const SourceOpener& open, unsigned threads,
                                                 std::size_t frames_per_piece, const PieceOptions& options,
                                                 PieceWriter& writer,
                                                 const std::function<bool(std::uint64_t)>& go_on);

// Decodes the whole indexed stream on `threads` threads in pieces as
// plan(pieces) cuts it and hands each piece's PCM to `sink` in stream
// order, on the calling thread. The sink returns false to end the run;
// so does `stop` turning true (checked between pieces). Pieces decoded but
// not yet handed on are at most `threads` + 1.
QUAVER_API ParallelResult decode_parallel(const SourceOpener& open, const FrameIndex& index, unsigned threads,
                                          std::size_t pieces, const PieceOptions& options,
                                          const std::function<bool(const std::uint8_t*, std::size_t)>& sink,
                                          const std::atomic<bool>* stop = nullptr);

}  // namespace quaver::engine
