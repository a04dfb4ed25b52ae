// SPDX-License-Identifier: MIT
#pragma once
// Exact figures of an MP3 stream from a walk over all its frames, beside the
// estimates that the header and the argument block make from the file size:
// the number of frames, the exact duration, the average bit rate, and the
// Xing/Info header with the LAME encoder delay and padding when there is one.
//
// The walk reads the frames exactly as the decoding worker does (the same
// header search and frame loading), so `decoded_samples` is the length of
// what decoding the stream produces.

#include <cstddef>
#include <cstdint>
#include <functional>

#include "quaver/export.h"
#include "stream/header.h"

class CIbitstream;

namespace quaver::stream {

// The info frame an encoder puts first: a Layer III frame of silence whose
// body carries "Xing" (variable bit rate) or "Info" (constant bit rate) and
// what the encoder knew about the stream.
struct EncoderHeader {
    bool present = false;
    char tag[5] = {};              // "Xing" or "Info"
    bool has_frames = false;
    std::uint32_t frames = 0;      // audio frames as stated, the info frame itself not included
    bool has_bytes = false;
    std::uint32_t bytes = 0;       // stream bytes as stated
    // The LAME extension (also written by other encoders in the same layout).
    bool has_encoder_info = false;
    char encoder[10] = {};         // e.g. "LAME3.100", NUL-terminated
    std::uint32_t delay = 0;       // samples the encoder put in front of the audio
    std::uint32_t padding = 0;     // samples it appended at the end
    // The LAME tag's ReplayGain fields (0 in a field means it was not set)
    // and the peak it measured, full scale 1.0 (0 when it measured none).
    bool has_track_gain = false;
    float track_gain_db = 0.0f;    // "radio" gain
    bool has_album_gain = false;
    float album_gain_db = 0.0f;    // "audiophile" gain
    float peak = 0.0f;
};

struct StreamMeasure {
    bool found = false;            // a first Layer III frame header was found
    e_version version = MPEG1;
    std::uint32_t sample_rate = 0; // Hz, from the first header
    std::uint32_t samples_per_frame = 0;  // per channel: 1152, or 576 for MPEG-2
    // Layer III frames carrying audio; the info frame is not counted here.
    std::uint64_t frames = 0;
    // Frames of other layers in the stream, which decode to nothing.
    std::uint64_t other_layer_frames = 0;
    // Per-channel PCM samples that decoding writes: every Layer III frame, the
    // info frame's silence included (with all kinds taken: every frame).
    std::uint64_t decoded_samples = 0;
    // Frames that decoding runs through: the Layer III frames, the info
    // frame included (with all kinds taken: every frame).
    std::uint64_t decoded_frames = 0;
    std::uint32_t first_layer = 0;  // layer of the first frame, 1..3
    // Free format: the measured length of an unpadded frame, header included.
    std::uint32_t free_frame_bytes = 0;
    double duration_s = 0.0;       // frames * samples_per_frame / sample_rate
    std::uint64_t audio_bytes = 0; // bytes of the audio frames, headers included
    double average_kbps = 0.0;     // audio_bytes * 8 / duration_s / 1000
    bool vbr = false;              // the audio frames' bit rates differ
    std::uint32_t first_bitrate_kbps = 0;  // nominal rate of the first audio frame
    EncoderHeader encoder_header;
    // Info frames after the first Layer III frame (files joined end to end):
    // counted in `frames` and `decoded_frames`, and left out of gapless output.
    std::uint64_t later_info_frames = 0;
    // Where the audio ended when the walk stopped at a stretch without
    // frames (CIbitstream::audio_end); -1 when it did not.
    std::int64_t audio_end = -1;
    // A read failed part way: the figures count only what came before it.
    bool read_failed = false;
};

// Told of every frame a walk reads, its body loaded in `stream`, with the
// figures so far (an audio frame already counted in them).
using FrameSeen = std::function<void(CIbitstream& stream, CHeader& header, const StreamMeasure& so_far)>;

// Walks the whole of a freshly opened stream (no header read from it yet).
// Moves the stream to its end. A stream whose all_kinds is set counts
// frames of every layer as audio (the decoding paths that decode them all).
QUAVER_API StreamMeasure measure_stream(CIbitstream& stream);
// The same, keeping the first header in `first` (untouched when none is
// found): all a stream read once, forward, tells of its first frame.
QUAVER_API StreamMeasure measure_stream(CIbitstream& stream, CHeader& first);
// The same, keeping in `first_audio` the first audio frame's header (the
// one behind an info frame), which is what describes the audio, and
// telling `seen` (when set) of each frame as it is read.
QUAVER_API StreamMeasure measure_stream(CIbitstream& stream, CHeader& first, CHeader& first_audio,
                                        const FrameSeen& seen);

// The info frame in the frame the stream has loaded (`header` its header),
// when that frame is one: all a stream read once, forward, tells of its
// encoder's delay and padding.
QUAVER_API EncoderHeader loaded_encoder_header(const CIbitstream& stream, const CHeader& header);
// Whether the loaded frame is an info frame (its tag where its side
// information ends), without reading what it states.
QUAVER_API bool loaded_frame_is_info(const CIbitstream& stream, const CHeader& header);

// The frames an info frame states (0: none), where they are the stream's:
// not where the bytes it states end in front of another stream's frame or
// ID3v2 tag (files joined end to end, whose first part alone it counts).
// Looks there in a stream that can seek, and leaves its position.
std::uint32_t stated_stream_frames(CIbitstream& stream, const EncoderHeader& e);

// Opens `path` and measures it. A file that cannot be opened shows the usual
// "Error opening file: " message and gives found == false.
QUAVER_API StreamMeasure measure_file(const char* path);
// The same with every kind of frame taken (all_kinds), as the paths that
// decode all layers read the file.
QUAVER_API StreamMeasure measure_file(const char* path, bool all_kinds);

// Reads an info frame's body (the bytes after its 4-byte header word, the
// checksum word of a protected frame included). Nothing is present when the
// tag is not where the frame's side information ends.
QUAVER_API EncoderHeader parse_encoder_header(e_version version, bool single_channel,
                                              bool protected_frame, const std::uint8_t* body,
                                              std::size_t body_bytes);

// Samples that a decoder's filter bank puts in front of the first encoded
// sample; encoders count their delay without it.
constexpr std::uint32_t kDecoderDelay = 529;

// What a gapless decoding leaves out, in samples per channel of the decoded
// stream (the info frame's silence included): `skip` at the start, and after
// that at most `keep` samples.
struct GaplessTrim {
    std::uint64_t skip = 0;
    std::uint64_t keep = UINT64_MAX;  // UINT64_MAX: up to the end of the stream
};

// The info frame itself is left out; with the encoder's figures also its
// delay plus the decoder's, and its padding at the end. The end comes from
// the frame count the info frame states, else from `walked_frames` (audio
// frames counted by a walk; 0 when the stream could not be walked, and then
// the padding stays in). A walk that found more frames than stated (another
// file joined behind) leaves the end alone: the padding is trimmed only
// where the stream really ends.
QUAVER_API GaplessTrim gapless_trim(const EncoderHeader& e, std::uint64_t walked_frames,
                                    std::uint32_t samples_per_frame);

// Why a file that is MPEG audio cannot be decoded here.
enum class Unplayable {
    None,           // no run of MPEG audio frames found (not MPEG audio at all)
    FreeFormat,     // Layer III frames with the free-format bit rate
    Mpeg25,         // MPEG-2.5 (8 to 12 kHz)
    OtherLayers,    // Layer I or II frames only
};

// Looks through the first `limit` bytes of a file for two consecutive MPEG
// audio frame headers and says which kind the decoder cannot take. Meant for
// files in which no Layer III frame was found.
QUAVER_API Unplayable classify_unplayable(const char* path, std::uint64_t limit = 1u << 20);
// The same for bytes at hand.
QUAVER_API Unplayable classify_unplayable_bytes(const std::uint8_t* bytes, std::size_t n);

}  // namespace quaver::stream
