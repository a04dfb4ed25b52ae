// SPDX-License-Identifier: MIT
#include "engine/stream_info.h"

#include <cstring>

#include "stream/header.h"

namespace quaver::engine {

namespace {

// The header fields of a frame, as a StreamInfo gives them.
void set_frame(StreamInfo& s, e_version version, bool mpeg25, std::uint32_t layer, std::uint32_t mode,
               std::uint32_t sample_rate) {
    // The 2.5 flag is asked first, so it wins over whatever the version says; anything else that
    // is not MPEG1 is given as 2.
    s.version = mpeg25 ? 25 : version == MPEG1 ? 1 : 2;
    s.layer = static_cast<int>(layer);
    s.mode = static_cast<StreamInfo::Mode>(mode & 3);
    s.sample_rate = sample_rate;
    s.channels = mode == SINGLE_CHANNEL ? 1 : 2;
}

// Fills `s` in stages and returns at the first part the info frame lacks, so the fields after that
// point keep the values `s` came with.
void set_encoder(StreamInfo& s, const stream::EncoderHeader& e, std::uint32_t samples_per_frame) {
    if (!e.present) return;
    s.has_info_frame = true;
    // One byte less than the array is copied, which leaves its last byte as it was, for the
    // terminating zero.
    std::memcpy(s.info_tag, e.tag, sizeof s.info_tag - 1);
    if (e.has_frames) {
        s.info_frames = e.frames;
        // Widened before multiplying: 4,000,000 frames of 1152 samples are 4,608,000,000, more
        // than 32 bits hold.
        s.info_samples = static_cast<std::int64_t>(e.frames) * samples_per_frame;
    }
    if (e.has_bytes) s.info_bytes = e.bytes;
    if (!e.has_encoder_info) return;
    std::memcpy(s.encoder, e.encoder, sizeof s.encoder - 1);
    s.delay = static_cast<std::int32_t>(e.delay);
    s.padding = static_cast<std::int32_t>(e.padding);
    // A negative total stands for an unknown one and is not trimmed. With 100 frames of 1152, a
    // delay of 576 and a padding of 1000, 115200 - 1576 leaves 113624; a cut as long as the total
    // or longer gives 0, never a negative length.
    if (s.info_samples >= 0) {
        const std::int64_t cut = std::int64_t{e.delay} + e.padding;
        s.info_samples = s.info_samples > cut ? s.info_samples - cut : 0;
    }
    s.has_track_gain = e.has_track_gain;
    s.track_gain_db = e.track_gain_db;
    s.has_album_gain = e.has_album_gain;
    s.album_gain_db = e.album_gain_db;
    // A peak of zero counts as not given.
    s.has_peak = e.peak > 0.0f;
    s.peak = e.peak;
}

}  // namespace

StreamInfo describe_walked(const stream::StreamMeasure& m, const CHeader& first, const CHeader& first_audio) {
    StreamInfo s;
    // Without an audio frame the info frame is all there is to describe.
    const CHeader& h = m.frames > 0 ? first_audio : first;
    if (m.found) set_frame(s, h.version(), h.mpeg25, h.layer(), h.mode, h.sample_rate());
    // The header's own rate, not whole kb/s: a measured free-format rate has
    // no round figure.
    s.bitrate = m.found ? h.bitrate() : 0;
    s.vbr = m.vbr;
    // From kb/s to bits per second: 128.5 becomes 128500.
    s.average_bitrate = m.average_kbps * 1000.0;
    s.audio_frames = static_cast<std::int64_t>(m.frames);
    set_encoder(s, m.encoder_header, m.samples_per_frame);
    return s;
}

StreamInfo describe_first_frame(const CHeader& first, const stream::EncoderHeader& e) {
    StreamInfo s;
    set_frame(s, first.version(), first.mpeg25, first.layer(), first.mode, first.sample_rate());
    // The info frame's own bit rate is not the audio's.
    if (!e.present) s.bitrate = first.bitrate();
    // Judged by the tag alone, since one frame cannot show whether the rate changes; without an
    // info frame this is false.
    s.vbr = e.present && std::memcmp(e.tag, "Xing", 4) == 0;
    set_encoder(s, e, first.samples_per_frame());
    return s;
}

// Clears `out` first, so nothing of its earlier contents remains.
void to_details(const StreamInfo& in, quaver_stream_details& out) {
    out = quaver_stream_details{};
    out.version = in.version;
    out.layer = in.layer;
    out.mode = static_cast<int32_t>(in.mode);
    out.sample_rate = in.sample_rate;
    out.channels = in.channels;
    out.bitrate = in.bitrate;
    out.vbr = in.vbr ? 1 : 0;
    out.average_bitrate = in.average_bitrate;
    out.audio_frames = in.audio_frames;
    out.has_info_frame = in.has_info_frame ? 1 : 0;
    // The size is the destination's, so the array in StreamInfo must be at least as long.
    std::memcpy(out.info_tag, in.info_tag, sizeof out.info_tag);
    out.info_frames = in.info_frames;
    out.info_bytes = in.info_bytes;
    out.info_samples = in.info_samples;
    std::memcpy(out.encoder, in.encoder, sizeof out.encoder);
    out.delay = in.delay;
    out.padding = in.padding;
    out.has_track_gain = in.has_track_gain ? 1 : 0;
    out.track_gain_db = in.track_gain_db;
    out.has_album_gain = in.has_album_gain ? 1 : 0;
    out.album_gain_db = in.album_gain_db;
    out.has_peak = in.has_peak ? 1 : 0;
    out.peak = in.peak;
}

}  // namespace quaver::engine
