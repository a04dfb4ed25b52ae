#include "stream/header.h"

#include <algorithm>
#include <cstring>

#include "platform/message_box.h"
#include "stream/ibitstream.h"

namespace quaver::stream {

FrameLength frame_length_of(std::uint32_t header) {
    return frame_length(static_cast<e_version>((header >> 19) & 1), (0u - (header >> 17)) & 3,
                        (header >> 12) & 15, (header >> 10) & 3, ((header >> 9) & 1) != 0,
                        ((header >> 16) & 1) == 0, ((header >> 6) & 3) == 3);
}

FrameLength frame_length(e_version version, std::uint32_t layer, std::uint32_t bitrate_index,
                         std::uint32_t sample_frequency, bool padded, bool protected_frame,
                         bool single_channel) {
    constexpr FrameLength kUnmeasurable{-1, 0};
    if (layer < 1 || layer > 3 || sample_frequency > 2 || bitrate_index > 15 || version > MPEG1)
        return kUnmeasurable;
    const std::uint32_t bitrate = bitrate_table[version][layer - 1][bitrate_index];
    if (bitrate == 0) return kUnmeasurable;  // free format or forbidden
    const std::uint32_t rate = sample_rate_table[version][sample_frequency];
    const std::uint32_t padding = padded ? 1 : 0;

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
    n = std::min<std::uint32_t>(n, 32);
    for (std::uint32_t i = n; i-- > 0;) {
        const bool data_bit = (word >> i) & 1;
        const bool top_bit = (crc & 0x8000u) != 0;
        crc = static_cast<std::uint16_t>(crc << 1);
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
    if (!synced) {
        version_ = static_cast<e_version>((header >> 19) & 1);
        sample_frequency = (header >> 10) & 3;
        first_mode = (header >> 6) & 3;
    }
    protection_bit = (header >> 16) & 1;
    padding_bit = (header >> 9) & 1;
    layer_ = (0u - (header >> 17)) & 3;
    bitrate_index_ = (header >> 12) & 15;
    mode = (header >> 6) & 3;
    mode_extension = (header >> 4) & 3;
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
        if (h.sample_frequency == 3) {
            stream->note_fault(quaver::stream::StreamFault::sample_rate, 0);
            return false;
        }
        stream->set_sync_pattern(word & quaver::stream::kSyncPatternModeMask);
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

    if (sample_frequency != 0) return true;
    record_frame_offset(stream);
    return true;
}

void CHeader::record_frame_offset(CIbitstream* stream) {
    if (!frame_offsets) {
        frame_offset_count = estimated_frame_count(stream);
        frame_offsets = std::make_unique<std::uint32_t[]>(frame_offset_count);
    }
    const std::int32_t k = stream->frame_index;
    if (k < 0 || static_cast<std::uint32_t>(k) >= frame_offset_count) return;
    if (k == 0) {
        frame_offsets[0] = padding_bit;
    } else if (k == stream->highest_frame) {
        frame_offsets[k] = frame_offsets[k - 1] + padding_bit;
    }
}

bool CHeader::scan_frame(CIbitstream* stream, Ccrc16**, unsigned int*) {
    std::uint32_t h = 0;
    if (!take_header(*this, stream, h)) return false;
    compute_frame_size();
    return stream->skip_frame_data(frame_size);
}

void CHeader::compute_frame_size() {
    const quaver::stream::FrameLength len = quaver::stream::frame_length(
        version_, layer_, bitrate_index_, sample_frequency, (padding_bit & 1) != 0,
        (protection_bit & 1) == 0, (mode & 3) == SINGLE_CHANNEL);
    frame_size = len.frame_size;
    main_data_size = len.main_data_size;
    published_unpadded_.store(frame_size - static_cast<std::int32_t>(padding_bit) + 4,
                              std::memory_order_relaxed);
}

const char* CHeader::layer_string() const {
    switch (published_layer()) {
        case 1: return "1";
        case 2: return "2";
        case 3: return "3";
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
    if (sample_frequency > 2 || version_ > MPEG1) return nullptr;
    return kNames[version_][sample_frequency];
}

const char* CHeader::mode_string() const {
    static constexpr const char* kNames[4] = {"Stereo", "Joint stereo", "Dual channel",
                                              "Single channel"};
    return kNames[current_mode()];
}

const char* CHeader::version_string() const {
    switch (version_) {
        case MPEG2: return "MPEG2";
        case MPEG1: return "MPEG1";
        default: return nullptr;
    }
}

bool CHeader::seek_frame(CIbitstream* stream, std::int32_t k) {
    if (stream == nullptr || !synced || k < 0) return false;
    if (sample_frequency != 0) return stream->seek_frame_fixed(k, frame_size);
    return stream->seek_frame_indexed(k, frame_size - static_cast<std::int32_t>(padding_bit), this,
                                      frame_offsets.get());
}

std::uint32_t CHeader::estimated_frame_count(CIbitstream* stream) const {
    if (stream == nullptr) return 0;
    const std::int64_t unpadded = published_unpadded_.load(std::memory_order_relaxed);
    if (unpadded <= 0) return 0;
    const std::uint32_t size = stream->file_size();
    const std::uint32_t audio = size > stream->audio_start ? size - stream->audio_start : 0;
    return static_cast<std::uint32_t>(audio / unpadded);
}

float CHeader::ms_per_frame() const {
    const std::uint32_t layer = published_layer();
    if (sample_frequency > 2) return 0.0f;
    return frame_ms_table[layer][sample_frequency];
}

float CHeader::estimated_ms(CIbitstream* stream) const {
    const auto count = static_cast<float>(estimated_frame_count(stream));
    return static_cast<float>(static_cast<double>(ms_per_frame()) * static_cast<double>(count));
}
