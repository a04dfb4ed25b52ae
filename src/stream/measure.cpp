// SPDX-License-Identifier: MIT
#include "stream/measure.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/file.h"
#include "stream/ibitstream.h"

namespace quaver::stream {

namespace {

std::uint32_t be32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// Byte i of the frame body loaded in the stream's buffer (whose words hold
// the file bytes with the earliest one on top).
std::uint8_t body_byte(const CIbitstream& stream, std::size_t i) {
    return static_cast<std::uint8_t>(stream.frame_buffer[i / 4] >> (24 - 8 * (i % 4)));
}


// The flags word of an info frame says which fields follow it.
constexpr std::uint32_t kHasFrames = 1;
constexpr std::uint32_t kHasBytes = 2;
constexpr std::uint32_t kHasToc = 4;
constexpr std::uint32_t kHasQuality = 8;
constexpr std::size_t kTocBytes = 100;
constexpr std::size_t kEncoderNameBytes = 9;
// From the start of the encoder name to the three bytes holding delay and padding.
constexpr std::size_t kDelayOffset = 21;
// From the same place: the peak (4 bytes) and the two ReplayGain words.
constexpr std::size_t kPeakOffset = 11;
constexpr std::size_t kTrackGainOffset = 15;
constexpr std::size_t kAlbumGainOffset = 17;

// A ReplayGain word: name (3 bits, 1 track, 2 album), originator (3 bits),
// sign, and the gain in tenths of a dB (9 bits). A name of 0 is an unset field.
bool replay_gain(const std::uint8_t* p, std::uint32_t name, float& db) {
    const std::uint32_t word = std::uint32_t{p[0]} << 8 | p[1];
    if ((word >> 13) != name) return false;
    const float tenths = static_cast<float>(word & 0x1FF);
    db = (word & 0x200) != 0 ? -tenths / 10.0f : tenths / 10.0f;
    return true;
}

bool known_encoder(const std::uint8_t* name) {
    static constexpr const char* kPrefixes[] = {"LAME", "Lavf", "Lavc", "L3.9", "GOGO"};
    for (const char* p : kPrefixes)
        if (std::memcmp(name, p, 4) == 0) return true;
    return false;
}

}  // namespace

EncoderHeader parse_encoder_header(e_version version, bool single, bool protected_frame,
                                   const std::uint8_t* body, std::size_t body_bytes) {
    EncoderHeader e;
    if (body == nullptr) return e;
    // Encoders differ on whether a protected info frame's checksum word moves
    // the tag; both places are taken.
    const auto side = static_cast<std::size_t>(side_info_bytes(version, single));
    auto tag_at = [&](std::size_t at) {
        return at + 8 <= body_bytes &&
               (std::memcmp(body + at, "Xing", 4) == 0 || std::memcmp(body + at, "Info", 4) == 0);
    };
    std::size_t at = side + (protected_frame ? 2 : 0);
    if (!tag_at(at) && !(protected_frame && tag_at(at = side))) return e;
    e.present = true;
    std::memcpy(e.tag, body + at, 4);
    const std::uint32_t flags = be32(body + at + 4);
    at += 8;
    auto field = [&](std::uint32_t bit, std::size_t bytes, std::uint32_t* out) {
        if ((flags & bit) == 0) return true;
        if (at + bytes > body_bytes) return false;
        if (out != nullptr) *out = be32(body + at);
        at += bytes;
        return true;
    };
    e.has_frames = (flags & kHasFrames) != 0 && at + 4 <= body_bytes;
    if (!field(kHasFrames, 4, &e.frames)) return e;
    e.has_bytes = (flags & kHasBytes) != 0 && at + 4 <= body_bytes;
    if (!field(kHasBytes, 4, &e.bytes)) return e;
    if (!field(kHasToc, kTocBytes, nullptr) || !field(kHasQuality, 4, nullptr)) return e;
    if (at + kDelayOffset + 3 > body_bytes || !known_encoder(body + at)) return e;
    e.has_encoder_info = true;
    std::memcpy(e.encoder, body + at, kEncoderNameBytes);
    for (char& c : e.encoder)
        if (c != '\0' && (c < 0x20 || c > 0x7E)) c = '?';  // shown to people as it is
    const std::uint8_t* lame = body + at;
    // The peak is a fixed-point number with 23 fraction bits.
    e.peak = static_cast<float>(be32(lame + kPeakOffset)) / 8388608.0f;
    e.has_track_gain = replay_gain(lame + kTrackGainOffset, 1, e.track_gain_db);
    e.has_album_gain = replay_gain(lame + kAlbumGainOffset, 2, e.album_gain_db);
    const std::uint8_t* d = body + at + kDelayOffset;
    e.delay = std::uint32_t{d[0]} << 4 | d[1] >> 4;
    e.padding = (std::uint32_t{d[1]} & 0x0F) << 8 | d[2];
    return e;
}

EncoderHeader loaded_encoder_header(const CIbitstream& stream, const CHeader& header) {
    std::vector<std::uint8_t> body(kFrameBufferBytes);
    const std::size_t n = std::min<std::size_t>(stream.frame_bytes, body.size());
    for (std::size_t i = 0; i < n; ++i) body[i] = body_byte(stream, i);
    return parse_encoder_header(header.version(), header.mode == SINGLE_CHANNEL, header.protection_bit == 0,
                                body.data(), n);
}

bool loaded_frame_is_info(const CIbitstream& stream, const CHeader& header) {
    const auto side = static_cast<std::size_t>(side_info_bytes(header.version(), header.mode == SINGLE_CHANNEL));
    auto tag_at = [&](std::size_t at) {
        if (at + 4 > stream.frame_bytes) return false;
        char tag[4];
        for (std::size_t i = 0; i < 4; ++i) tag[i] = static_cast<char>(body_byte(stream, at + i));
        return std::memcmp(tag, "Xing", 4) == 0 || std::memcmp(tag, "Info", 4) == 0;
    };
    // As parse_encoder_header finds it: behind a checksum word or in its place.
    return tag_at(side + (header.protection_bit == 0 ? 2 : 0)) || (header.protection_bit == 0 && tag_at(side));
}

std::uint32_t stated_stream_frames(CIbitstream& stream, const EncoderHeader& e) {
    if (!e.has_frames) return 0;
    if (!e.has_bytes || !stream.rewindable()) return e.frames;
    platform::File& f = *stream.file_handle;
    const std::int64_t here = f.tell();
    const std::int64_t end = std::int64_t{stream.audio_start} + e.bytes;
    std::uint8_t b[4] = {};
    const bool read = here >= 0 && f.seek(end, platform::SeekOrigin::Begin) == end &&
                      f.read(b, sizeof b) == static_cast<std::int64_t>(sizeof b);
    f.seek(here, platform::SeekOrigin::Begin);
    if (!read) return e.frames;  // the stream ends there, or before
    const bool id3v2 = std::memcmp(b, "ID3", 3) == 0;
    // A header of any MPEG audio stream: sync, a layer, a rate index and a
    // sampling frequency that are not reserved.
    const std::uint32_t h = be32(b);
    const bool frame = (h & 0xFFE00000u) == 0xFFE00000u && ((h >> 17) & 3) != 0 && ((h >> 12) & 15) != 15 &&
                       ((h >> 10) & 3) != 3;
    return id3v2 || frame ? 0 : e.frames;
}

GaplessTrim gapless_trim(const EncoderHeader& e, std::uint64_t walked_frames, std::uint32_t samples_per_frame) {
    GaplessTrim t;
    if (!e.present) return t;
    t.skip = samples_per_frame;
    if (!e.has_encoder_info) return t;
    t.skip += e.delay + kDecoderDelay;
    // The length the encoder stated: a file cut short ends where it ends,
    // without losing its last samples to padding that was cut off with it.
    const std::uint64_t frames = e.has_frames ? e.frames : walked_frames;
    if (frames == 0 || (e.has_frames && walked_frames > e.frames)) return t;
    const std::uint64_t all = frames * samples_per_frame;
    const std::uint64_t cut = std::uint64_t{e.delay} + e.padding;
    t.keep = all > cut ? all - cut : 0;
    return t;
}

namespace {

// Counts the frame `stream` has loaded into `m`; `audio` counts an audio frame.
template <typename CountAudio>
void count_frame(CIbitstream& stream, const CHeader& header, StreamMeasure& m, bool& first_layer3,
                 CountAudio&& audio) {
    if (stream.all_kinds && header.layer() != kLayer3) {
        m.decoded_samples += header.samples_per_frame();
        ++m.decoded_frames;
        // The duration counts frames of the first frame's length.
        audio();
        return;
    }
    if (header.layer() != kLayer3) {
        ++m.other_layer_frames;
        return;
    }
    m.decoded_samples += header.samples_per_frame();
    ++m.decoded_frames;
    if (first_layer3) {
        first_layer3 = false;
        m.encoder_header = loaded_encoder_header(stream, header);
        // The info frame decodes to silence; it is no part of the audio.
        if (m.encoder_header.present) return;
    } else if (loaded_frame_is_info(stream, header)) {
        ++m.later_info_frames;
    }
    audio();
}

}  // namespace

StreamMeasure measure_stream(CIbitstream& stream) {
    CHeader first;
    return measure_stream(stream, first);
}

StreamMeasure measure_stream(CIbitstream& stream, CHeader& first) {
    CHeader first_audio;
    return measure_stream(stream, first, first_audio, nullptr);
}

StreamMeasure measure_stream(CIbitstream& stream, CHeader& first, CHeader& first_audio, const FrameSeen& seen) {
    StreamMeasure m;
    CHeader header;
    Ccrc16* crc = nullptr;
    bool first_layer3 = true;
    std::uint32_t bitrate_index = 0;
    while (header.read_header(&stream, &crc)) {
        if (!m.found) {
            m.found = true;
            first = header;
            m.version = header.version();
            m.sample_rate = header.sample_rate();
            m.samples_per_frame = header.samples_per_frame();
            m.first_layer = header.layer();
            m.free_frame_bytes = header.free_frame_bytes;
        }
        // A frame of the audio: its bit rate and its bytes.
        auto count_audio_frame = [&] {
            if (m.frames == 0) {
                bitrate_index = header.bitrate_index();
                m.first_bitrate_kbps = header.bitrate() / 1000;
                first_audio = header;
            } else if (header.bitrate_index() != bitrate_index) {
                m.vbr = true;
            }
            ++m.frames;
            m.audio_bytes += static_cast<std::uint32_t>(header.frame_size) + 4;
        };
        count_frame(stream, header, m, first_layer3, count_audio_frame);
        if (seen) seen(stream, header, m);
    }
    m.read_failed = stream.fault() == StreamFault::read_failed;
    if (m.found && m.sample_rate > 0) {
        m.duration_s = static_cast<double>(m.frames) * m.samples_per_frame / m.sample_rate;
        // Frames of differing lengths (Layer I among Layer II or III): the
        // samples they decode to give the duration.
        if (stream.all_kinds) {
            const std::uint64_t info = m.decoded_frames - m.frames;
            m.duration_s = static_cast<double>(m.decoded_samples - info * m.samples_per_frame) / m.sample_rate;
        }
        if (m.duration_s > 0.0) m.average_kbps = static_cast<double>(m.audio_bytes) * 8.0 / m.duration_s / 1000.0;
    }
    m.audio_end = stream.audio_end();
    return m;
}

StreamMeasure measure_file(const char* path) {
    CIbitstream stream(path);
    return measure_stream(stream);
}

StreamMeasure measure_file(const char* path, bool all_kinds) {
    CIbitstream stream(path);
    stream.all_kinds = all_kinds;
    return measure_stream(stream);
}

// ---------------------------------------------------------------------------

namespace {

// Frame length in bytes (header included) of any MPEG audio header, MPEG-2.5
// included; 0 when it cannot be measured (free format) and -1 for a word
// that is no header.
std::int64_t any_frame_length(std::uint32_t h) {
    if ((h & 0xFFE00000u) != 0xFFE00000u) return -1;
    const std::uint32_t version_bits = (h >> 19) & 3;  // 0: 2.5, 1: reserved, 2: MPEG-2, 3: MPEG-1
    const std::uint32_t layer = (0u - (h >> 17)) & 3;  // 1..3, 0 reserved
    const std::uint32_t bitrate_index = (h >> 12) & 15;
    const std::uint32_t sf = (h >> 10) & 3;
    if (version_bits == 1 || layer == 0 || bitrate_index == 15 || sf == 3) return -1;
    if (bitrate_index == 0) return 0;
    const e_version v = version_bits == 3 ? MPEG1 : MPEG2;
    std::uint32_t rate = sample_rate_table[v][sf];
    if (version_bits == 0) rate /= 2;
    const std::uint64_t bitrate = bitrate_table[v][layer - 1][bitrate_index];
    const std::uint32_t pad = (h >> 9) & 1;
    if (layer == 1) return static_cast<std::int64_t>((12 * bitrate / rate + pad) * 4);
    const std::uint64_t per_frame = (layer == kLayer3 && v == MPEG2) ? 72 : 144;
    return static_cast<std::int64_t>(per_frame * bitrate / rate + pad);
}

// Bits that two headers of one stream share: sync, version, layer, sampling frequency.
constexpr std::uint32_t kSameStreamMask = 0xFFFE0C00u;
// Free format: the bit rate index too.
constexpr std::uint32_t kSameFreeMask = 0xFFFEFC00u;
// Below the lowest bit rate a free-format stream could usefully have.
constexpr std::size_t kShortestFreeFrame = 48;

}  // namespace

Unplayable classify_unplayable(const char* path, std::uint64_t limit) {
    platform::File f = platform::File::open_read(path);
    if (!f.is_open()) return Unplayable::None;
    std::vector<std::uint8_t> data(static_cast<std::size_t>(limit));
    const std::int64_t got = f.read(data.data(), data.size());
    if (got <= 4) return Unplayable::None;
    return classify_unplayable_bytes(data.data(), static_cast<std::size_t>(got));
}

Unplayable classify_unplayable_bytes(const std::uint8_t* bytes, std::size_t n) {
    if (bytes == nullptr || n <= 4) return Unplayable::None;
    const std::uint8_t* const data = bytes;
    for (std::size_t i = 0; i + 4 <= n; ++i) {
        if (data[i] != 0xFF || (data[i + 1] & 0xE0) != 0xE0) continue;
        const std::uint32_t h = be32(&data[i]);
        const std::int64_t length = any_frame_length(h);
        if (length < 0) continue;
        bool confirmed = false;
        if (length == 0) {
            // The same header again one frame on, and four times more at
            // that distance (give or take the padding slot). A header word that
            // merely recurs, as a run of quiet samples does in PCM audio
            // (FF FF 00 00 reads as a free-format Layer I header), does not
            // keep to frame lengths.
            const auto same = [&](std::size_t at) {
                return at + 4 <= n && (be32(&data[at]) & kSameFreeMask) == (h & kSameFreeMask);
            };
            const std::size_t slot = ((0u - (h >> 17)) & 3) == 1 ? 4 : 1;
            for (std::size_t j = i + 4; j + 4 <= n && j - i <= kLongestFreeFrame && !confirmed; ++j) {
                if (!same(j)) continue;
                // The next frame starts at the first recurrence; one closer
                // than any frame could be is a pattern of the data.
                const std::size_t d = j - i;
                if (d < kShortestFreeFrame) break;
                // The first frame may have been the padded one.
                const std::size_t unpadded = d > slot ? d - slot : d;
                std::size_t at = j;
                int more = 0;
                while (more < 4) {
                    if (same(at + unpadded)) at += unpadded;
                    else if (same(at + unpadded + slot)) at += unpadded + slot;
                    else break;
                    ++more;
                }
                confirmed = more == 4;
                break;
            }
        } else {
            // Sixteen frames in a row, each where the one before says it ends (or
            // three that end with what was read): three chance headers in a
            // row turn up in PCM audio often enough to call a WAVE file
            // Layer I or II.
            constexpr int kRun = 16;
            std::size_t at = i;
            int run = 1;
            bool to_the_end = false;
            while (run < kRun) {
                const std::int64_t here = any_frame_length(be32(&data[at]));
                if (here <= 0) break;
                if (at + static_cast<std::size_t>(here) + 4 > n) {
                    to_the_end = at + static_cast<std::size_t>(here) == n;
                    break;
                }
                at += static_cast<std::size_t>(here);
                if ((be32(&data[at]) & kSameStreamMask) != (h & kSameStreamMask)) break;
                ++run;
            }
            confirmed = run == kRun || (run >= 3 && to_the_end);
        }
        if (!confirmed) continue;
        const std::uint32_t layer = (0u - (h >> 17)) & 3;
        if (((h >> 19) & 3) == 0) return Unplayable::Mpeg25;
        if (layer != kLayer3) return Unplayable::OtherLayers;
        if (length == 0) return Unplayable::FreeFormat;
    }
    return Unplayable::None;
}

}  // namespace quaver::stream
