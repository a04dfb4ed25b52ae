#pragma once
// quaver::Decoder: one MP3 file decoded to 16-bit PCM on demand, with all of
// its state in the object. The exported C functions keep one decoding per
// process in library-wide state; a program that decodes several files at
// once (a server, a batch converter) gives each its own Decoder instead.
//
// Rules of use:
// - One thread at a time per instance; different instances may be used on
//   different threads at the same time, they share nothing.
// - No member throws. A failure shows in the result (false, 0) and in error().
// - The bytes read() delivers are the ones `quaver decode` writes into its
//   WAVE file for the same input: signed 16-bit little-endian samples,
//   interleaved left first when there are two channels.
// - Every MPEG audio frame is decoded: Layers I, II and III of MPEG-1 and
//   MPEG-2, MPEG-2.5 and free format, so a stream that switches layers gives
//   the samples of each frame. (The exported C functions decode Layer III
//   only unless their block asks for all layers.)

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/export.h"

namespace quaver {

struct PcmFormat {
    std::uint32_t channels = 0;      // 1 or 2 (0 while no file is open)
    std::uint32_t sample_rate = 0;   // Hz
    std::uint32_t bits_per_sample = 16;
    // Bytes of one sample frame (all channels): channels * 2.
    std::uint32_t block_align() const { return channels * 2; }
};

class QUAVER_API Decoder {
public:
    enum class Error {
        none,
        cannot_open,    // the file could not be opened (missing, unreadable)
        no_audio,       // the file holds no MPEG audio frame the library can decode
        out_of_memory,
        not_open,       // read or seek without an open file
    };

    Decoder() noexcept;
    // Opens `path` at once; see is_open() and error().
    explicit Decoder(const char* path) noexcept;
    ~Decoder();
    Decoder(Decoder&& other) noexcept;
    Decoder& operator=(Decoder&& other) noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // Opens a file (closing the one open before) and walks its frames once to
    // learn its length, so `path` must be a file that can be read more than
    // once (not a pipe). False when it cannot be decoded; error() says why.
    // Nothing is shown to the user: failures are only reported here.
    bool open(const char* path) noexcept;
    void close() noexcept;
    bool is_open() const noexcept;
    Error error() const noexcept;

    // Format of the PCM that read() delivers.
    PcmFormat format() const noexcept;
    // Frames in the file, counted by walking every frame header.
    std::uint64_t frames() const noexcept;
    // Sample frames (one sample per channel) that those frames decode to:
    // 1152 per frame (Layer II, Layer III), 576 for Layer III at the lower
    // sampling rates, 384 for Layer I. A Layer III frame whose main data the
    // bit reservoir does not hold gives nothing, so read() delivers less
    // than this for a stream cut in the middle (its first frames point
    // before the cut) and after a run of frames of another layer.
    std::uint64_t length() const noexcept;
    double duration_seconds() const noexcept;
    // Sample frame that the next byte of read() belongs to.
    std::uint64_t position() const noexcept;

    // Copies up to `bytes` bytes of PCM into `buffer`, decoding frames as
    // needed. Returns the bytes written: `bytes` unless the stream ended
    // (0 at the end and when no file is open; running out of memory closes
    // the decoder, error() out_of_memory). A request need not be a whole
    // number of samples; the next call continues with the byte that follows.
    std::size_t read(void* buffer, std::size_t bytes) noexcept;

    // Continues at sample frame `sample` (counted from the first frame of the
    // stream). A few frames before the target are
    // decoded and dropped so that the bit reservoir and the filters hold what
    // a decoding from the start would hold. A target at or beyond length()
    // leaves the decoder at the end. False only without an open file or
    // when the file cannot be read again.
    bool seek(std::uint64_t sample) noexcept;

private:
    struct State;
    std::unique_ptr<State> state_;
    Error error_ = Error::none;
};

}  // namespace quaver
