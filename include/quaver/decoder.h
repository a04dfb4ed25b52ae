// SPDX-License-Identifier: MIT
#pragma once
// quaver::Decoder: one MP3 stream decoded to PCM (16-bit or float) on demand, with all
// of its state in the object. The stream comes from a file path, an open
// file descriptor, a buffer in memory, a pair of read/seek functions, or
// bytes the host pushes in as they come.
// The exported C functions keep one decoding per process in library-wide
// state; a program that decodes several streams at once (a server, a batch
// converter) gives each its own Decoder instead.
//
// Rules of use:
// - One thread at a time per instance; different instances may be used on
//   different threads at the same time, they share nothing.
// - No member throws. A failure shows in the result (false, 0) and in error().
// - Nothing is ever shown to the user or printed: failures are only reported
//   through error() (and os_error() for the system's reason).
// - A source that can seek (a regular file, memory, callbacks with a seek
//   function) is walked once at open to learn its exact length. One that
//   cannot (a pipe, a FIFO, a socket, a terminal, callbacks without seek) is
//   read once, forward, as the data arrives: its length is unknown
//   (length_known() false, length() 0) and seek() refuses with
//   Error::seek_not_possible.
// - With the default options the bytes read() delivers are the ones
//   `quaver decode` writes into its WAVE file for the same input: signed
//   16-bit little-endian samples, interleaved left first when there are two
//   channels. Options (set_options, taken by the next open) choose 32-bit
//   float or 24- or 32-bit integer samples, gapless output, one channel or
//   the mix (or two channels from a one-channel stream), the scale and
//   another sampling rate (which set_rate() also gives a stream just opened).
// - Gapless output leaves out what the encoder added: the info frame, the
//   encoder's delay plus the decoder's 529 samples at the start and the
//   padding at the end, as the info frame states them (a stream without
//   one is left whole). Lengths, positions and seek targets then count the
//   gapless samples. Files joined end to end keep everything behind the
//   first: its padding is left out only where the stream really ends where
//   its info frame says, and a later info frame is left out as the first is.
// - Every MPEG audio frame is decoded: Layers I, II and III of MPEG-1 and
//   MPEG-2, MPEG-2.5 and free format, so a stream that switches layers gives
//   the samples of each frame. (The exported C functions decode Layer III
//   only unless their block asks for all layers.)

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "quaver/export.h"

namespace quaver {

namespace platform {
class File;
}

enum class SampleFormat {
    s16,  // signed 16-bit little-endian: the filter's values times the scale, clipped and truncated
    f32,  // 32-bit IEEE float little-endian: the filter's values times scale / 32768, full scale +-1.0,
          //   neither clipped nor truncated
    // Signed integers made from the f32 samples: times 2^23 (s24) or 2^31
    // (s32), rounded to the nearest (ties to even) and clipped at full scale.
    s24,  // 24-bit little-endian, packed in 3 bytes as WAVE stores them
    s32,  // 32-bit little-endian
};

struct PcmFormat {
    std::uint32_t channels = 0;      // 1 or 2 (0 while no file is open)
    std::uint32_t sample_rate = 0;   // Hz
    std::uint32_t bits_per_sample = 16;  // 16 (s16), 24 (s24) or 32 (f32, s32)
    SampleFormat sample_format = SampleFormat::s16;
    // Bytes of one sample frame (all channels): channels * bits_per_sample / 8.
    std::uint32_t block_align() const { return channels * (bits_per_sample / 8); }
};

// How a stream is decoded; taken at open.
struct DecoderOptions {
    // stereo: two channels whatever the stream has: a one-channel stream's
    // samples in both, a two-channel stream's as they are.
    enum class Channels { both, left, right, mix, stereo };

    SampleFormat sample_format = SampleFormat::s16;
    // Leave out the encoder's delay and padding and the info frame.
    bool gapless = false;
    // One channel of a two-channel stream, or their mean, as one channel;
    // or two channels from one.
    Channels channels = Channels::both;
    // Full scale of the synthesis: 32768 gives full-scale 16-bit samples and
    // float samples of +-1.0. Any finite value.
    float scale = 32768.0f;
    // Sampling rate of the PCM in Hz, 1000 to 768000; 0 keeps the stream's.
    // Another rate than the stream's is converted by libsoxr at its high
    // quality (Error::unsupported in a build without it); lengths,
    // positions and seeks then count frames at this rate, and a seek gives
    // the bytes a reading from the start gives there.
    std::uint32_t rate = 0;
};

// What a stream is, as its frames and its info frame tell: see
// Decoder::stream_info().
struct StreamInfo {
    enum class Mode { stereo, joint_stereo, dual_channel, single_channel };

    // Of the first audio frame (an info frame in front is not the audio's;
    // a walked stream that has nothing else: of the info frame).
    int version = 1;                 // 1 (MPEG-1), 2 (MPEG-2) or 25 (MPEG-2.5)
    int layer = 3;                   // 1, 2 or 3
    Mode mode = Mode::stereo;
    std::uint32_t sample_rate = 0;   // Hz
    std::uint32_t channels = 0;      // of the stream (not of the PCM a channel option makes)
    std::uint32_t bitrate = 0;       // bit/s of the first audio frame (free format: as measured)
    // The audio frames' bit rates differ (a source read forward: the info
    // frame says "Xing").
    bool vbr = false;
    // bit/s over all the audio frames; 0 for a source read forward.
    double average_bitrate = 0.0;
    // Audio frames counted (the info frame not included); -1 for a source read forward.
    std::int64_t audio_frames = -1;

    // The Xing/Info frame, when there is one.
    bool has_info_frame = false;
    char info_tag[5] = {};           // "Xing" or "Info", NUL-terminated
    std::int64_t info_frames = -1;   // audio frames it states; -1 when it states none
    std::int64_t info_bytes = -1;    // stream bytes it states; -1 when it states none
    // Samples per channel of the stated frames less the encoder's delay and
    // padding: the length of the audio the encoder was given; -1 when not stated.
    std::int64_t info_samples = -1;
    // The encoder's tag (LAME and the encoders that write its layout).
    char encoder[10] = {};           // e.g. "LAME3.100"; empty without the tag
    std::int32_t delay = -1;         // samples it put in front; -1 without the tag
    std::int32_t padding = -1;       // samples it appended; -1 without the tag
    // ReplayGain in dB and the peak (full scale 1.0) the tag holds.
    bool has_track_gain = false;
    float track_gain_db = 0.0f;
    bool has_album_gain = false;
    float album_gain_db = 0.0f;
    bool has_peak = false;
    float peak = 0.0f;
};

// The tags of a stream (ID3v1, ID3v2.2 to 2.4, APEv2): see Decoder::tags().
// Text is UTF-8 whatever the tag's encoding; a field the tags do not hold is
// empty (0, false). Where several tags hold a field, ID3v2 wins over APE,
// APE over ID3v1.
struct Tags {
    std::string kinds;         // the tags found, e.g. "ID3v2.4, ID3v1"; empty without any
    std::string title;
    std::string artist;
    std::string album;
    std::string album_artist;
    std::string genre;         // by name, also where the tag gives a number
    std::string comment;
    std::string date;          // as written ("2004", "2004-05-06"); the year where there is no date
    std::uint32_t year = 0;
    std::uint32_t track = 0;
    std::uint32_t track_total = 0;
    std::uint32_t disc = 0;
    std::uint32_t disc_total = 0;
    // ReplayGain in dB and peaks (full scale 1.0): from the tags (ID3v2
    // TXXX or RVA2, APE), else what the encoder's tag holds (see StreamInfo).
    bool has_track_gain = false;
    float track_gain_db = 0.0f;
    bool has_track_peak = false;
    float track_peak = 0.0f;
    bool has_album_gain = false;
    float album_gain_db = 0.0f;
    bool has_album_peak = false;
    float album_peak = 0.0f;
    // The front cover, else the first picture: its type ("front cover",
    // ...), media type and bytes; empty without a picture.
    std::string cover_type;
    std::string cover_mime;
    std::vector<unsigned char> cover;
};

class QUAVER_API Decoder {
public:
    enum class Error {
        none,
        cannot_open,        // the source could not be opened; os_error() says why
        not_mpeg_audio,     // no MPEG audio frames found
        // MPEG audio of a kind still not decoded (every layer, MPEG-2.5 Layer
        // III and measurable free format are):
        free_format,        //   free format whose frame length cannot be measured,
        mpeg_2_5,           //   MPEG-2.5 frames of Layer I or II (not defined),
        layer_1_2_only,     //   Layer I / II frames the frame search cannot take
        read_failed,        // reading the source failed (at open, while reading or seeking)
        seek_not_possible,  // seek() on a source that is read forward only
        out_of_memory,
        bad_argument,       // a null path, buffer or read function, or options out of range
        not_open,           // read or seek without an open stream
        // Not a failure: the stream goes on in another format (another file
        // joined behind, of another sampling rate or version). read() gives
        // this once, with no bytes, after the bytes before the change;
        // format() then gives the new format, and reading goes on in it.
        new_format,
        // An option this build does not have (a rate conversion without libsoxr).
        unsupported,
        // tags(): this library reads no tags (built without TagLib, or its
        // tag module cannot be loaded).
        no_tag_reader,
        // Not a failure: a fed source (open_feed) holds no more bytes that
        // can be decoded yet; read() gave what the bytes fed so far decode to.
        need_more,
    };

    // The read and seek functions of a source the host reads itself.
    struct Callbacks {
        // Up to `bytes` bytes into `buffer`; 0 at the end, -1 on failure.
        // Fewer than asked is fine (whatever has arrived). A -1 is final:
        // the decoder calls neither function again.
        std::int64_t (*read)(void* user, void* buffer, std::size_t bytes) = nullptr;
        // Moves to `offset` from `whence` (SEEK_SET, SEEK_CUR, SEEK_END) and
        // returns the new position, -1 on failure. The size is asked once,
        // at open; after that every move is a SEEK_SET within the source.
        // Null: the source is read forward only.
        std::int64_t (*seek)(void* user, std::int64_t offset, int whence) = nullptr;
        void* user = nullptr;
    };

    // A short English text for an error code.
    static const char* error_text(Error error) noexcept;

    Decoder() noexcept;
    // Opens `path` at once; see is_open() and error().
    explicit Decoder(const char* path) noexcept;
    // Decodes as `options` say from the first open on.
    explicit Decoder(const DecoderOptions& options) noexcept;
    ~Decoder();
    Decoder(Decoder&& other) noexcept;
    Decoder& operator=(Decoder&& other) noexcept;
    Decoder(const Decoder&) = delete;
    Decoder& operator=(const Decoder&) = delete;

    // The options of the opens that follow (the stream open now keeps its own).
    void set_options(const DecoderOptions& options) noexcept;
    const DecoderOptions& options() const noexcept;

    // Each open closes the stream open before and loads the first frame.
    // False when it cannot be decoded; error() says why.
    //
    // A path: a regular file is walked for its length; a FIFO waits for its
    // writer; a pipe or device is read forward.
    bool open(const char* path) noexcept;
    // An open descriptor, read from its current position; the caller keeps
    // it open while the decoder lives and closes it afterwards.
    bool open_fd(int fd) noexcept;
    // `size` bytes at `data`, not copied: the caller keeps them alive and
    // unchanged while the decoder lives.
    bool open_memory(const void* data, std::size_t size) noexcept;
    // The host's functions; `callbacks.user` goes to each call.
    bool open_callbacks(const Callbacks& callbacks) noexcept;
    // Bytes the host pushes in with feed(), in pieces of any size, copied:
    // read() gives what they decode to and then stops short with error()
    // need_more until more are fed, or feed_end() says that none will come
    // (then the stream ends where they do). The PCM is the same as from the
    // same bytes in a file, however they are split. Read forward only: no
    // length, and seek() refuses. Until the first frame has been found
    // format() is all zeros.
    bool open_feed() noexcept;
    // False (not_open, out_of_memory, bad_argument) when the bytes cannot
    // be taken: no feed is open, or feed_end() was called.
    bool feed(const void* data, std::size_t size) noexcept;
    bool feed_end() noexcept;
    // After a read() that stopped with need_more: how many bytes the feed
    // must have taken in all before another read can give more (0 when
    // any read may); a host that pushes little at a time asks no sooner.
    QUAVER_INTERNAL std::int64_t fed_bytes_wanted() const noexcept;
    void close() noexcept;
    bool is_open() const noexcept;
    // What went wrong in the latest open, read or seek (none when it went
    // well); a read at the point where the source failed fails again.
    Error error() const noexcept;
    // The system's errno for cannot_open and read_failed, else 0.
    int os_error() const noexcept;

    // Format of the PCM that read() delivers.
    PcmFormat format() const noexcept;
    // Whether length() and frames() are known: true for a source that can
    // seek, false for one read forward only (then both are 0).
    bool length_known() const noexcept;
    // Frames in the stream, counted by walking every frame header (up to a
    // change of format: length(), frames() and seek() keep to the part
    // before the first one).
    std::uint64_t frames() const noexcept;
    // Sample frames (one sample per channel) that those frames decode to:
    // 1152 per frame (Layer II, Layer III), 576 for Layer III at the lower
    // sampling rates, 384 for Layer I; with gapless output less what is left
    // out (a LAME file: the samples it was given). Exactly what read()
    // delivers from the start: a Layer III frame whose main data the bit
    // reservoir does not hold (the first frames of a stream cut in the
    // middle) decodes to silence of its length.
    std::uint64_t length() const noexcept;
    double duration_seconds() const noexcept;
    // Sample frame that the next byte of read() belongs to.
    std::uint64_t position() const noexcept;
    // Where the audio ended, as a byte offset in the source, when the frame
    // search gave up after 256 KiB without a frame that follows the one
    // before it (junk after the audio, or a source that never ends): read()
    // then ends there. -1 while it has not.
    std::int64_t audio_end() const noexcept;

    // Copies up to `bytes` bytes of PCM into `buffer`, decoding frames as
    // needed. Returns the bytes written: `bytes` unless the stream ended
    // (0 at the end and when no file is open; running out of memory closes
    // the decoder, error() out_of_memory). A request need not be a whole
    // number of samples; the next call continues with the byte that follows.
    // Where the format changes the read ends short, with the bytes before
    // the change; the next one gives 0 bytes and error() new_format, after
    // which format() is the new format and reading goes on.
    std::size_t read(void* buffer, std::size_t bytes) noexcept;

    // Continues at sample frame `sample` (counted from the first frame of the
    // stream; with gapless output from the first sample kept). A few frames
    // before the target are
    // decoded and dropped so that the bit reservoir and the filters hold what
    // a decoding from the start would hold. A target at or beyond length()
    // leaves the decoder at the end. After a change of format a seek goes
    // back to the first format. False without an open stream
    // (not_open), on a forward-only source (seek_not_possible, the decoder
    // stays where it was) and when the source fails (read_failed): after a
    // failed seek function the decoder is back where it stood, after a
    // failed read (final for the source) it is closed.
    bool seek(std::uint64_t sample) noexcept;
    // Gives the stream open now another output rate (DecoderOptions::rate:
    // 0 keeps the stream's), as if it had been among the options at open:
    // the same bytes, lengths, positions and seeks (the options of later
    // opens stay as they are). For hosts that set the
    // options at open through a structure that cannot grow (the handle
    // interface). Only before the first read() or seek(): bad_argument after
    // them, and for a rate out of range; not_open without a stream;
    // unsupported without libsoxr; seek_not_possible on a forward-only
    // source, whose first bytes are gone. A refusal leaves the decoder as it
    // was; read_failed when the source fails in going back to its start,
    // which closes it.
    bool set_rate(std::uint32_t rate) noexcept;

    // What the open stream is (a default StreamInfo without one): its
    // audio frames' version, layer, mode and bit rate, the figures of the
    // walk at open, and what its info frame and encoder tag state. A source
    // read forward is described by its first frame alone.
    StreamInfo stream_info() const noexcept;

    // The stream's tags, read at the first call (the decoding goes on where
    // it stood) and kept until the next open or close; null on failure, with
    // error() no_tag_reader, not_open or out_of_memory. A source that can
    // seek has all of its tags read, those at its end (ID3v1, APE) too; one
    // read forward (a pipe, callbacks without seek) has only the ID3v2 tag
    // it begins with, kept at open, as the bytes at its end cannot be
    // reached without seeking.
    const Tags* tags() noexcept;

private:
    struct State;
    bool begin_open(bool argument_given) noexcept;
    bool open_file(platform::File&& file, const char* name) noexcept;
    QUAVER_INTERNAL bool start_stream(State& state, platform::File&& file, const char* name);
    QUAVER_INTERNAL bool open_fed();
    std::unique_ptr<State> state_;
    Error error_ = Error::none;
    int os_error_ = 0;
    DecoderOptions options_;
};

}  // namespace quaver
