// SPDX-License-Identifier: MIT
#include "stream/header.h"

#include <algorithm>
#include <cstring>

#include "stream/ibitstream.h"
#include "stream/measure.h"

namespace quaver::stream {

FrameLength frame_length_of(std::uint32_t header) {
    // Version bits 01 are reserved.
    if (((header >> 19) & 3) == 1) return {-1, 0};
    // The layer code runs backwards, so it is negated modulo 4: code 3 is Layer I, 2 is II, 1 is
    // III and 0 stays 0, reserved. For 0xFFFB9000 this gives MPEG-1 Layer III, 128000 bit/s at
    // 44100 Hz, unpadded and unprotected: 417 bytes in all, so frame_size 413 and main data 417 -
    // 32 - 4 = 381. The final 0 leaves free format unmeasurable.
    return frame_length_ext(static_cast<e_version>((header >> 19) & 1), is_mpeg25(header),
                            (0u - (header >> 17)) & 3, (header >> 12) & 15, (header >> 10) & 3,
                            ((header >> 9) & 1) != 0, ((header >> 16) & 1) == 0,
                            ((header >> 6) & 3) == 3, 0);
}

FrameLength frame_length(e_version version, std::uint32_t layer, std::uint32_t bitrate_index,
                         std::uint32_t sample_frequency, bool padded, bool protected_frame,
                         bool single_channel) {
    return frame_length_ext(version, false, layer, bitrate_index, sample_frequency, padded,
                            protected_frame, single_channel, 0);
}

FrameLength frame_length_ext(e_version version, bool mpeg25, std::uint32_t layer,
                             std::uint32_t bitrate_index, std::uint32_t sample_frequency, bool padded,
                             bool protected_frame, bool single_channel, std::uint32_t free_frame_bytes) {
    constexpr FrameLength kUnmeasurable{-1, 0};
    // These limits keep every table index below in range and exclude the reserved sampling
    // frequency, so the rate used as a divisor is never 0.
    if (layer < 1 || layer > 3 || sample_frequency > 2 || bitrate_index > 15 || version > MPEG1)
        return kUnmeasurable;
    // MPEG-2.5 is carried as MPEG2 plus the flag; together with MPEG1 the flag has no meaning.
    if (mpeg25 && version != MPEG2) return kUnmeasurable;
    const std::uint32_t padding = padded ? 1 : 0;
    if (bitrate_index == 0 && free_frame_bytes > 0) {
        // Free format: the measured length, plus the padding slot.
        const std::uint32_t whole = free_frame_bytes + padding * (layer == 1 ? 4 : 1);
        const auto n = static_cast<std::int32_t>(whole);
        const std::int32_t main_data =
            layer == 3 ? n - side_info_bytes(version, single_channel) - (protected_frame ? 2 : 0) - 4 : 0;
        return {n - 4, main_data};
    }
    const std::uint32_t bitrate = bitrate_table[version][layer - 1][bitrate_index];
    if (bitrate == 0) return kUnmeasurable;  // free format not measured, or forbidden
    const std::uint32_t rate = sample_rate_of(version, mpeg25, sample_frequency);

    if (layer == 1) {
        const std::uint32_t n = (12 * bitrate / rate + padding) * 4;
        return {static_cast<std::int32_t>(n) - 4, 0};
    }
    std::uint32_t n = 144 * bitrate / rate;
    // Only Layer III carries half the samples per frame at the lower rates.
    if (version == MPEG2 && layer == 3) n /= 2;
    n += padding;
    const auto whole = static_cast<std::int32_t>(n);
    std::int32_t main_data = 0;
    if (layer == 3)
        main_data = whole - side_info_bytes(version, single_channel) - (protected_frame ? 2 : 0) - 4;
    return {whole - 4, main_data};
}

}  // namespace quaver::stream

Ccrc16::~Ccrc16() = default;

void Ccrc16::feed_bits(std::uint32_t word, std::uint32_t n) {
    // Keeps the shift below within the width of the word; a shift by 32 or more would be
    // undefined. With n at 0 the register stays as it is.
    n = std::min<std::uint32_t>(n, 32);
    for (std::uint32_t i = n; i-- > 0;) {
        const bool data_bit = (word >> i) & 1;
        const bool top_bit = (crc & 0x8000u) != 0;
        crc = static_cast<std::uint16_t>(crc << 1);
        // The polynomial is applied when the incoming bit differs from the bit shifted out. From
        // 0xFFFF, a 1 gives 0xFFFE; a following 0 then gives 0xFFFC ^ 0x8005 = 0x7FF9.
        if (data_bit != top_bit) crc ^= 0x8005u;
    }
}

CHeader::CHeader() = default;
CHeader::~CHeader() = default;

CHeader::CHeader(const CHeader& other) { *this = other; }

CHeader& CHeader::operator=(const CHeader& other) {
    if (this == &other) return *this;
    layer_ = other.layer_;
    protection_bit = other.protection_bit;
    bitrate_index_ = other.bitrate_index_;
    padding_bit = other.padding_bit;
    mode_extension = other.mode_extension;
    version_ = other.version_;
    mode = other.mode;
    first_mode = other.first_mode;
    sample_frequency = other.sample_frequency;
    subband_limit = other.subband_limit;
    intensity_bound = other.intensity_bound;
    copyright = other.copyright;
    original = other.original;
    synced = other.synced;
    checksum = other.checksum;
    frame_size = other.frame_size;
    main_data_size = other.main_data_size;
    mpeg25 = other.mpeg25;
    free_frame_bytes = other.free_frame_bytes;
    stated_frames = other.stated_frames;
    published_word_.store(other.published_word_.load());
    published_unpadded_.store(other.published_unpadded_.load());
    // Both objects free what they hold, so each gets its own register and table.
    crc_checker = other.crc_checker ? std::make_unique<Ccrc16>(*other.crc_checker) : nullptr;
    frame_offset_count = 0;
    frame_offsets.reset();
    if (other.frame_offsets) {
        frame_offsets = std::make_unique<std::uint32_t[]>(other.frame_offset_count);
        std::copy_n(other.frame_offsets.get(), other.frame_offset_count, frame_offsets.get());
        frame_offset_count = other.frame_offset_count;
    }
    return *this;
}

void CHeader::decode_fields(std::uint32_t header) {
    // Only the first header sets these four. Later ones cannot change the sampling rate, which
    // lets other threads read those fields once synced is set.
    if (!synced) {
        version_ = static_cast<e_version>((header >> 19) & 1);
        sample_frequency = (header >> 10) & 3;
        first_mode = (header >> 6) & 3;
        mpeg25 = quaver::stream::is_mpeg25(header);
    }
    protection_bit = (header >> 16) & 1;
    padding_bit = (header >> 9) & 1;
    layer_ = (0u - (header >> 17)) & 3;
    bitrate_index_ = (header >> 12) & 15;
    mode = (header >> 6) & 3;
    mode_extension = (header >> 4) & 3;
    // One relaxed store is enough, because a query takes layer, bit rate index or mode out of this
    // single word and does not depend on other fields being written with it.
    published_word_.store(header, std::memory_order_relaxed);
}

namespace {

// Finds the next header for `h` and fills its per-frame fields; shared by the
// full read and the counting pass.
bool take_header(CHeader& h, CIbitstream* stream, std::uint32_t& word) {
    if (stream == nullptr) return false;
    if (!h.synced) {
        if (!stream->find_sync(word, 0)) return false;
        h.decode_fields(word);
        // Index 3 is the reserved frequency. Returning before synced is set makes the next call
        // search for a first header again, and keeps the index at 2 or below in every synced
        // header.
        if (h.sample_frequency == 3) {
            stream->note_fault(quaver::stream::StreamFault::sample_rate, 0);
            return false;
        }
        stream->set_sync_pattern(word & quaver::stream::kSyncPatternModeMask);
        // Copied before the caller measures the frame, as compute_frame_size needs it for free
        // format.
        h.free_frame_bytes = stream->free_frame_bytes;
        // Must follow decode_fields, which takes version, sampling frequency and first mode only
        // while this is false.
        h.synced = true;
        return true;
    }
    if (!stream->find_sync(word, 1)) return false;
    h.decode_fields(word);
    return true;
}

}  // namespace

bool CHeader::read_header(CIbitstream* stream, Ccrc16** crc) {
    std::uint32_t h = 0;
    const bool first = !synced;
    if (!take_header(*this, stream, h)) return false;

    intensity_bound = mode == JOINT_STEREO ? mode_extension * 4 + 4 : 0;
    copyright = (h >> 3) & 1;
    original = (h >> 2) & 1;

    if (layer_ == 1) {
        subband_limit = 32;
    } else {
        std::uint32_t i = bitrate_index_;
        // Per-channel bit rate of a two-channel stream; indices below 4 wrap to
        // huge values that match none of the ranges below.
        if (mode != SINGLE_CHANNEL) i = i == 4 ? 1 : i - 4;
        if (i == 1 || i == 2)
            subband_limit = sample_frequency == 2 ? 12 : 8;
        else if (sample_frequency == 1 || (i >= 3 && i <= 5))
            subband_limit = 27;
        else
            subband_limit = 30;
    }
    intensity_bound = std::min(intensity_bound, subband_limit);

    compute_frame_size();
    if (!stream->load_frame(frame_size)) return false;

    if (protection_bit == 0) {
        checksum = static_cast<std::uint16_t>(stream->read_bits(16));
        if (!crc_checker) crc_checker = std::make_unique<Ccrc16>();
        crc_checker->feed_bits(h, 16);
        if (crc) *crc = crc_checker.get();
    } else if (crc) {
        *crc = nullptr;
    }
    if (first && layer_ == quaver::stream::kLayer3) {
        const quaver::stream::EncoderHeader e = quaver::stream::loaded_encoder_header(*stream, *this);
        stated_frames = quaver::stream::stated_stream_frames(*stream, e);
    }

    if (sample_frequency != 0) return true;
    record_frame_offset(stream);
    return true;
}

void CHeader::record_frame_offset(CIbitstream* stream) {
    if (!frame_offsets) {
        // Relies on compute_frame_size having run for this header, since the estimate divides by
        // the length published there.
        frame_offset_count = estimated_frame_count(stream);
        frame_offsets = std::make_unique<std::uint32_t[]>(frame_offset_count);
    }
    const std::int32_t k = stream->frame_index;
    // The table is sized by an estimate, so a stream with more frames than expected simply leaves
    // the later ones unrecorded.
    if (k < 0 || static_cast<std::uint32_t>(k) >= frame_offset_count) return;
    // A running total: padding bits 0, 1, 1 are stored as 0, 1, 2. Each entry builds on the one
    // before, and an earlier frame read again after a seek keeps its entry.
    if (k == 0) {
        frame_offsets[0] = padding_bit;
    } else if (k == stream->highest_frame) {
        frame_offsets[k] = frame_offsets[k - 1] + padding_bit;
    }
}

// Leaves the subband limits, the checksum and the padding table untouched, so scanned frames add
// no entries for seeking.
bool CHeader::scan_frame(CIbitstream* stream, Ccrc16**, unsigned int*) {
    std::uint32_t h = 0;
    if (!take_header(*this, stream, h)) return false;
    compute_frame_size();
    return stream->skip_frame_data(frame_size);
}

void CHeader::compute_frame_size() {
    const quaver::stream::FrameLength len = quaver::stream::frame_length_ext(
        version_, mpeg25, layer_, bitrate_index_, sample_frequency, (padding_bit & 1) != 0,
        (protection_bit & 1) == 0, (mode & 3) == SINGLE_CHANNEL, free_frame_bytes);
    frame_size = len.frame_size;
    main_data_size = len.main_data_size;
    // The whole frame without its padding byte, header included: a padded 418-byte frame has
    // frame_size 414 and publishes 414 - 1 + 4 = 417. estimated_frame_count divides by this from
    // any thread.
    published_unpadded_.store(frame_size - static_cast<std::int32_t>(padding_bit) + 4,
                              std::memory_order_relaxed);
}

const char* CHeader::layer_string() const {
    switch (published_layer()) {
        case 1: return "1";
        case 2: return "2";
        case 3: return "3";
        // Covers the reserved code and also the time before the first header, when the published
        // word is still 0.
        default: return nullptr;
    }
}

const char* CHeader::bitrate_string() const {
    const std::uint32_t layer = published_layer();
    const std::uint32_t index = (published_word_.load(std::memory_order_relaxed) >> 12) & 15;
    if (layer < 1 || layer > 3 || version_ > MPEG1) return nullptr;
    return bitrate_strings[version_][layer - 1][index];
}

const char* CHeader::sample_frequency_string() const {
    static constexpr const char* kNames[2][3] = {{"22.05 kHz", "24 kHz", "16 kHz"},
                                                 {"44.1 kHz", "48 kHz", "32 kHz"}};
    static constexpr const char* kMpeg25Names[3] = {"11.025 kHz", "12 kHz", "8 kHz"};
    if (sample_frequency > 2 || version_ > MPEG1) return nullptr;
    if (mpeg25) return kMpeg25Names[sample_frequency];
    return kNames[version_][sample_frequency];
}

const char* CHeader::mode_string() const {
    static constexpr const char* kNames[4] = {"Stereo", "Joint stereo", "Dual channel",
                                              "Single channel"};
    // current_mode masks its result to two bits, so the index stays within the four names.
    return kNames[current_mode()];
}

const char* CHeader::version_string() const {
    switch (version_) {
        case MPEG2: return mpeg25 ? "MPEG2.5" : "MPEG2";
        case MPEG1: return "MPEG1";
        default: return nullptr;
    }
}

bool CHeader::seek_frame(CIbitstream* stream, std::int32_t k) {
    if (stream == nullptr || !synced || k < 0) return false;
    // Away from the 44.1 kHz family one frame length serves for all positions. Otherwise the
    // unpadded body length is passed along with the table of padding counts, from which the extra
    // bytes before frame k can be found.
    if (sample_frequency != 0) return stream->seek_frame_fixed(k, frame_size);
    return stream->seek_frame_indexed(k, frame_size - static_cast<std::int32_t>(padding_bit), this,
                                      frame_offsets.get());
}

std::uint32_t CHeader::estimated_frame_count(CIbitstream* stream) const {
    if (stream == nullptr) return 0;
    const std::int64_t unpadded = published_unpadded_.load(std::memory_order_relaxed);
    if (unpadded <= 0) return 0;
    const std::uint32_t size = stream->file_size();
    // Keeps the unsigned subtraction from wrapping when the audio start lies beyond the reported
    // size.
    const std::uint32_t audio = size > stream->audio_start ? size - stream->audio_start : 0;
    // Padding is left out, so this is an estimate: 4170000 audio bytes at 417 per frame give 10000
    // frames. It follows the frame measured last and moves with a varying bit rate.
    return static_cast<std::uint32_t>(audio / unpadded);
}

float CHeader::ms_per_frame() const {
    const std::uint32_t layer = published_layer();
    if (sample_frequency > 2) return 0.0f;
    // The table holds MPEG-1 and MPEG-2 Layer III; Layers I and II keep
    // their sample counts at the lower rates, and MPEG-2.5 halves the rates.
    if (mpeg25 || (version_ == MPEG2 && layer != 3 && layer != 0))
        return static_cast<float>(samples_per_frame() * 1000.0 / sample_rate());
    // MPEG-2 Layer III shares the MPEG-1 row, because 576 samples at 22050 Hz last as long as 1152
    // at 44100 Hz. MPEG-2 Layer II took the calculation above instead: 1152 samples at 22050 Hz
    // make about 52.2 ms. Row 0 gives 0 before a layer is known.
    return frame_ms_table[layer][sample_frequency];
}

float CHeader::estimated_ms(CIbitstream* stream) const {
    const auto count = static_cast<float>(estimated_frame_count(stream));
    return static_cast<float>(static_cast<double>(ms_per_frame()) * static_cast<double>(count));
}

double CHeader::length_ms(CIbitstream* stream) const {
    // Layer III frames, whose length the first header fixes.
    if (stated_frames != 0 && sample_frequency <= 2)
        return static_cast<double>(stated_frames) * (version_ == MPEG1 ? 1152 : 576) * 1000.0 / sample_rate();
    return static_cast<double>(estimated_ms(stream));
}

std::uint32_t CHeader::samples_per_frame() const {
    switch (published_layer()) {
        case 1: return 384;
        case 2: return 1152;
        default: return version_ == MPEG1 ? 1152 : 576;
    }
}

std::uint32_t CHeader::bitrate() const {
    const std::uint32_t layer = published_layer();
    const std::uint32_t index = (published_word_.load(std::memory_order_relaxed) >> 12) & 15;
    if (layer < 1 || layer > 3 || version_ > MPEG1) return 0;
    // Index 0 without a measured length also ends here and gives the table's 0.
    if (index != 0 || free_frame_bytes == 0) return bitrate_table[version_][layer - 1][index];
    // The measured length over the frame's duration.
    const std::uint64_t rate = sample_rate();
    if (rate == 0) return 0;
    // 1000 bytes at 44100 Hz with 1152 samples per frame give 1000 * 8 * 44100 / 1152 = 306250
    // bit/s. The product is formed in 64 bits so that long frames do not overflow it.
    return static_cast<std::uint32_t>(std::uint64_t{free_frame_bytes} * 8 * rate / samples_per_frame());
}
