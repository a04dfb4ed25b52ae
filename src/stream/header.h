// SPDX-License-Identifier: MIT
#pragma once
// MPEG audio frame headers: field decoding, frame sizes, the frame-offset table
// for seeking, duration arithmetic, display strings, and the CRC-16 register.

#include <atomic>
#include <cstdint>
#include <memory>

#include "quaver/export.h"

class CIbitstream;

enum e_version : std::uint32_t {
    MPEG2 = 0,  // ISO/IEC 13818-3 lower sampling frequencies
    MPEG1 = 1,
};

// The header's channel mode.
enum e_mode : std::uint32_t {
    STEREO = 0,
    JOINT_STEREO = 1,
    DUAL_CHANNEL = 2,
    SINGLE_CHANNEL = 3,
};

// [version][sample_frequency], Hz; the fourth column stands in for the reserved code.
inline constexpr std::uint32_t sample_rate_table[2][4] = {
    {22050, 24000, 16000, 1},
    {44100, 48000, 32000, 1},
};

// [version][layer - 1][bitrate_index], bit/s; 0 for free format and forbidden.
inline constexpr std::uint32_t bitrate_table[2][3][16] = {
    {
        {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 144000, 160000, 176000,
         192000, 224000, 256000, 0},
        {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
         144000, 160000, 0},
        {0, 8000, 16000, 24000, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000,
         144000, 160000, 0},
    },
    {
        {0, 32000, 64000, 96000, 128000, 160000, 192000, 224000, 256000, 288000, 320000, 352000,
         384000, 416000, 448000, 0},
        {0, 32000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000, 224000,
         256000, 320000, 384000, 0},
        {0, 32000, 40000, 48000, 56000, 64000, 80000, 96000, 112000, 128000, 160000, 192000,
         224000, 256000, 320000, 0},
    },
};

// [layer][sample_frequency], milliseconds per frame; row 0 (reserved layer) is empty.
inline constexpr float frame_ms_table[4][3] = {
    {0.0f, 0.0f, 0.0f},
    {8.707483f, 8.0f, 12.0f},
    {26.12245f, 24.0f, 36.0f},
    {26.12245f, 24.0f, 36.0f},
};

// Texts for bitrate_table, indexed the same way.
inline constexpr const char* bitrate_strings[2][3][16] = {
    {
        {"free format", "32 kb/s", "48 kb/s", "56 kb/s", "64 kb/s", "80 kb/s", "96 kb/s",
         "112 kb/s", "128 kb/s", "144 kb/s", "160 kb/s", "176 kb/s", "192 kb/s", "224 kb/s",
         "256 kb/s", "forbidden"},
        {"free format", "8 kb/s", "16 kb/s", "24 kb/s", "32 kb/s", "40 kb/s", "48 kb/s",
         "56 kb/s", "64 kb/s", "80 kb/s", "96 kb/s", "112 kb/s", "128 kb/s", "144 kb/s",
         "160 kb/s", "forbidden"},
        {"free format", "8 kb/s", "16 kb/s", "24 kb/s", "32 kb/s", "40 kb/s", "48 kb/s",
         "56 kb/s", "64 kb/s", "80 kb/s", "96 kb/s", "112 kb/s", "128 kb/s", "144 kb/s",
         "160 kb/s", "forbidden"},
    },
    {
        {"free format", "32 kb/s", "64 kb/s", "96 kb/s", "128 kb/s", "160 kb/s", "192 kb/s",
         "224 kb/s", "256 kb/s", "288 kb/s", "320 kb/s", "352 kb/s", "384 kb/s", "416 kb/s",
         "448 kb/s", "forbidden"},
        {"free format", "32 kb/s", "48 kb/s", "56 kb/s", "64 kb/s", "80 kb/s", "96 kb/s",
         "112 kb/s", "128 kb/s", "160 kb/s", "192 kb/s", "224 kb/s", "256 kb/s", "320 kb/s",
         "384 kb/s", "forbidden"},
        {"free format", "32 kb/s", "40 kb/s", "48 kb/s", "56 kb/s", "64 kb/s", "80 kb/s",
         "96 kb/s", "112 kb/s", "128 kb/s", "160 kb/s", "192 kb/s", "224 kb/s", "256 kb/s",
         "320 kb/s", "forbidden"},
    },
};

namespace quaver::stream {

// The layer field's value for the only layer decoded here.
constexpr std::uint32_t kLayer3 = 3;

struct FrameLength {
    std::int32_t frame_size;      // bytes after the 4-byte header
    std::int32_t main_data_size;  // Layer III main data bytes, 0 for other layers
};

// Body and main-data length of the frame a header word describes, with the version
// and sampling frequency taken from the word itself. frame_size is negative when
// the frame cannot be measured (free format, forbidden bit rate, reserved layer
// or sampling frequency).
QUAVER_API FrameLength frame_length_of(std::uint32_t header);

// The same from decoded fields (layer 1..3, 0 for the reserved code).
QUAVER_API FrameLength frame_length(e_version version, std::uint32_t layer,
                                    std::uint32_t bitrate_index, std::uint32_t sample_frequency,
                                    bool padded, bool protected_frame, bool single_channel);

// The same with the rate halved for MPEG-2.5 (8 to 12 kHz, Layer III only
// in practice, whose frames are measured like MPEG-2 ones) and, for a
// free-format header (bit-rate index 0), the stream's measured length of an
// unpadded frame, header included (0: not measured, unmeasurable).
QUAVER_API FrameLength frame_length_ext(e_version version, bool mpeg25, std::uint32_t layer,
                                        std::uint32_t bitrate_index, std::uint32_t sample_frequency,
                                        bool padded, bool protected_frame, bool single_channel,
                                        std::uint32_t free_frame_bytes);

// Whether a header word is MPEG-2.5 (sync bits 20 and 19 both clear).
constexpr bool is_mpeg25(std::uint32_t header) { return ((header >> 19) & 3) == 0; }

// Sampling rate in Hz of a version, MPEG-2.5 flag and frequency index (0 for index 3).
constexpr std::uint32_t sample_rate_of(e_version version, bool mpeg25, std::uint32_t sample_frequency) {
    if (sample_frequency > 2 || version > MPEG1) return 0;
    const std::uint32_t rate = sample_rate_table[version][sample_frequency];
    return mpeg25 ? rate / 2 : rate;
}

// Bytes of Layer III side information in front of the main data.
constexpr std::int32_t side_info_bytes(e_version version, bool single_channel) {
    if (version == MPEG1) return single_channel ? 17 : 32;
    return single_channel ? 9 : 17;
}

}  // namespace quaver::stream

class QUAVER_API Ccrc16 {
public:
    std::uint16_t crc = 0xFFFF;

    Ccrc16() = default;
    virtual ~Ccrc16();
    // Shifts the low n bits of word through the register, highest bit first.
    void feed_bits(std::uint32_t word, std::uint32_t n);
};

class QUAVER_API CHeader {
    // layer, version and bitrate_index are read through the accessors of the same name.
    std::uint32_t layer_ = 0;

public:
    std::uint32_t protection_bit = 0;

private:
    std::uint32_t bitrate_index_ = 0;

public:
    std::uint32_t padding_bit = 0;
    std::uint32_t mode_extension = 0;

private:
    e_version version_ = MPEG1;

public:
    std::uint32_t mode = 0;
    // The first header's mode: later frames may switch between one and two
    // channels, but the PCM keeps the channel count the stream started with.
    std::uint32_t first_mode = 0;
    std::uint32_t sample_frequency = 0;
    std::uint32_t subband_limit = 0;
    std::uint32_t intensity_bound = 0;
    bool copyright = false;
    bool original = false;
    bool synced = false;
    std::unique_ptr<Ccrc16> crc_checker;
    // Entry i: number of padded frames among frames 0..i (44.1 kHz family only).
    std::unique_ptr<std::uint32_t[]> frame_offsets;
    std::uint32_t frame_offset_count = 0;
    std::uint16_t checksum = 0;
    std::int32_t frame_size = 0;
    std::int32_t main_data_size = 0;
    // MPEG-2.5 stream (version bits 00; version() then says MPEG2, whose
    // frame layout it shares, at half the sampling rates). Set by the first
    // header, which only a stream that accepts every kind of frame takes.
    bool mpeg25 = false;
    // Free format: the length of an unpadded frame, header included, as the
    // stream measured it at the first header; 0 otherwise.
    std::uint32_t free_frame_bytes = 0;
    // The audio frames (the info frame itself not counted) that a Xing or
    // Info header in the first frame states; 0 when it states none. Taken
    // when the first frame is read, before any other thread asks.
    std::uint32_t stated_frames = 0;

    CHeader();
    ~CHeader();
    // Copies the decoded fields and gives the copy its own frame-offset table and
    // CRC register with the same contents.
    CHeader(const CHeader& other);
    CHeader& operator=(const CHeader& other);

    // Reads the next header and loads its frame body. For a protected frame the
    // checksum word is taken off the body and *crc receives crc_checker; else null.
    bool read_header(CIbitstream* stream, Ccrc16** crc);
    // Counts one frame: finds the header and skips its body. The last two
    // arguments are not used.
    bool scan_frame(CIbitstream* stream, Ccrc16** crc, unsigned int* unused);

    e_version version() const { return version_; }
    std::uint32_t layer() const { return layer_; }
    std::uint32_t bitrate_index() const { return bitrate_index_; }

    const char* layer_string() const;
    const char* bitrate_string() const;
    const char* sample_frequency_string() const;
    const char* mode_string() const;
    const char* version_string() const;
    // Sampling rate in Hz from the first header.
    std::uint32_t sample_rate() const {
        return quaver::stream::sample_rate_of(version_, mpeg25, sample_frequency);
    }
    // Samples per channel in a frame of the layer decoded last: 384 for
    // Layer I, 1152 for Layer II and MPEG-1 Layer III, 576 for Layer III at
    // the lower rates.
    std::uint32_t samples_per_frame() const;
    // Bit rate of the current frame in bit/s: the table's, or for free format
    // the one the measured length gives.
    std::uint32_t bitrate() const;

    void compute_frame_size();
    bool seek_frame(CIbitstream* stream, std::int32_t k);
    std::uint32_t estimated_frame_count(CIbitstream* stream) const;
    float ms_per_frame() const;
    float estimated_ms(CIbitstream* stream) const;
    // The length in milliseconds: the frames the info frame states when it
    // states them (a VBR stream's size says nothing of its length), else
    // estimated_ms.
    QUAVER_INTERNAL double length_ms(CIbitstream* stream) const;

    // Sets the per-frame fields from a header word (version, sampling
    // frequency and first_mode only while no first header has been taken).
    void decode_fields(std::uint32_t header);

    // Channel mode of the header decoded last; safe to ask from another
    // thread while a worker reads headers (first_mode never changes then).
    std::uint32_t current_mode() const { return (published_word_.load(std::memory_order_relaxed) >> 6) & 3; }

private:
    void record_frame_offset(CIbitstream* stream);

    // The worker reads headers while a host or a dialog asks for the
    // duration, the position or the strings. Those queries read these copies,
    // written as each header is decoded and measured, instead of the fields
    // above. (Version and sampling frequency never change once synced.)
    std::atomic<std::uint32_t> published_word_{0};
    std::atomic<std::int32_t> published_unpadded_{0};  // frame_size - padding_bit + 4
    std::uint32_t published_layer() const { return (0u - (published_word_.load(std::memory_order_relaxed) >> 17)) & 3; }
};

namespace quaver::stream {

// A display string of CHeader as it is shown: the strings of fields that no
// header has set (a stream whose first frame was never found) are null.
inline const char* display_text(const char* text) { return text != nullptr ? text : ""; }

// Channels of the PCM made from a stream: one for a stream that starts with a
// single-channel frame or when a channel choice (left, right, mix) is made,
// else two.
inline std::uint32_t pcm_channels(const CHeader& header, std::int32_t channel_choice) {
    return header.first_mode == SINGLE_CHANNEL || channel_choice != 0 ? 1 : 2;
}

// The channels of a two-channel frame that reach the output, first to last.
// A stream that starts with one channel has a one-channel output: its
// two-channel frames give the chosen channel, the left one when none is
// chosen. 1 (left) and 3 (the mix) give channel 0; so does anything unknown,
// because the engine builds the second filter only for 0.
struct ChannelRange {
    std::int32_t first;
    std::int32_t last;
};
constexpr ChannelRange decoded_channels(std::int32_t channel_choice, bool single_channel_stream) {
    if (channel_choice == 0) return {0, single_channel_stream ? 0 : 1};
    if (channel_choice == 2) return {1, 1};
    return {0, 0};
}

}  // namespace quaver::stream
