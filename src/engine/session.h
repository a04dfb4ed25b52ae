// SPDX-License-Identifier: MIT
#pragma once
// One decoding of one stream: the synthesis filters, the decoders and the
// output they feed, driven frame by frame. Every entry point (the
// worker, the pull interface, quaver::Decoder, the command) decodes through
// this, so that the filters, the decoder and the output are built in one
// place and a change of layer, a frame without memory and a seek are met
// the same way everywhere.
//
// The session does not own its stream and header (the argument block or the
// Decoder does) and keeps its filters, decoder and output in slots given to
// it, so that the worker's objects stay where the rest of the engine looks
// for them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#include "engine/seek_index.h"
#include "layer2/layer12_decoder.h"
#include "layer3/layer3_decoder.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "platform/report.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "stream/source.h"
#include "quaver/export.h"

class MPEG_Args;

namespace quaver::engine {

// Where a session keeps what it builds.
struct SessionSlots {
    std::unique_ptr<CSynthesisFilter>& left;
    std::unique_ptr<CSynthesisFilter>& right;
    std::unique_ptr<COutputBuffer>& output;
    std::unique_ptr<CLayer3Decoder>& decoder;
};

// How seek targets count frames.
enum class FrameCount {
    all,       // every frame of the stream, as frame_index counts them
    layer3,    // Layer III frames only, as samples do when only they are decoded
    samples,   // sample frames of the frames decoded (all layers: each its own length)
};

enum class SeekResult {
    done,        // the target frame is loaded, not yet decoded
    past_end,    // the stream ended before the target
    impossible,  // the stream cannot go back to its start (a pipe)
};

class QUAVER_API Session {
 public:
    // `stream` holds its first frame (header synced). choice: 0 both
    // channels, 1 left, 2 right, 3 the mix. A stream whose first-header
    // search took every kind (all_kinds) has every layer decoded; any other
    // only its Layer III frames, as the exported functions document.
    Session(CIbitstream& stream, CHeader& header, SessionSlots slots, std::int32_t channel_choice,
            float scale);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // PCM channels: one for a single-channel stream or a channel choice.
    std::uint32_t channels() const { return channels_; }

    // The filters hand their samples to the output as floats (its
    // FloatOutput, a float WAVE buffer) instead of as 16-bit PCM, from the
    // next start() on.
    void set_float_samples(bool on) { float_samples_ = on; }
    // Gapless output: an info frame after the first Layer III frame (the
    // second of two files joined end to end) is decoded into nothing and
    // counts no samples, as the first one is left out.
    void set_pass_over_info_frames(bool on) { pass_over_info_ = on; }
    // Builds the filters (any held before go).
    void build_filters();
    // Builds the decoder for the loaded frame, once the output slot is
    // filled; none while the loaded frame is of another layer.
    void start();

    // Decodes the loaded frame into the output. A change of layer is met
    // here. Decoding Layer III only, the Layer III decoder goes at the first
    // frame of another layer, and a new one (with an empty reservoir) comes
    // with the next Layer III frame. Decoding every layer, Layer I and II
    // frames go to their own decoder and the Layer III one stays, reservoir
    // and all: a Layer III frame after them may still point back into the
    // main data of the ones before; the synthesis filters start over at
    // each change of layer. A frame the decoder has no memory for is
    // skipped. Returns the PCM bytes the frame gave (0 for frames not decoded).
    std::uint32_t decode();
    // Decodes the loaded frame into nothing (the frames before a seek target).
    void decode_dropped();
    // Whether every layer is decoded.
    bool all_layers() const { return all_layers_; }
    // Reads the next frame's header and body. False at the end.
    bool next();

    // What next() counts, to put back when a frame search is undone.
    struct Counts {
        std::uint64_t samples_before = 0;
        std::uint64_t layer3_seen = 0;
        bool info_loaded = false;
    };
    Counts counts() const { return {samples_before_, layer3_seen_, info_loaded_}; }
    void restore(const Counts& c) {
        samples_before_ = c.samples_before;
        layer3_seen_ = c.layer3_seen;
        info_loaded_ = c.info_loaded;
    }

    // Continues at frame `target` (counted as `count` says), with the
    // reservoir and the filters holding what a decoding from the start holds
    // there, so that the bytes that follow are the same. The frame index
    // (kept as frames are read; use_index, or one of the session's own made
    // at its first seek) places the stream a little in front of the target:
    // the frames there only fill the reservoir with their main data, until
    // it holds as much as its ring keeps, and the last few, from one whose
    // main data a decoding from the start finds, are decoded in full into
    // nothing. Where the index cannot serve (frames of other layers close in
    // front, no frame found from the start within reach) the stream is
    // walked again from its start, the frames before a priming frame are
    // passed over and the ones from it on decoded into nothing; that priming
    // frame lies kPrimingFrames in front of the target, or a multiple of
    // that further back where the side information shows a damaged stretch
    // whose reading depends on frames further back.
    SeekResult seek(std::uint64_t target, FrameCount count);
    // Keeps the offsets of the frames read in `index` (built for this
    // session's way of counting, SeekIndex) and seeks through it; it may
    // already hold them all (the walk at open).
    void use_index(SeekIndex* index) { index_ = index; }

    // The filters and the Layer III reservoir and overlap start empty, as
    // after a jump in the stream (Layer I and II frames keep nothing else).
    void forget_past();

    // Whether the output is a file that takes no more (a full disk): the
    // run should end, keeping what was written.
    bool output_failed() const;
    // Completes a file output; false when its end could not be written.
    bool finish_output();

    // Layer III frames decoded as silence because their main data was not
    // at hand (decoding every layer; a stream cut in the middle, damage).
    std::uint64_t frames_without_data() const { return without_data_; }
    // Layer III frames loaded since the start (the one loaded now included).
    std::uint64_t layer3_frames() const { return layer3_seen_; }
    // Sample frames of the frames in front of the loaded one that are
    // decoded (with Layer III only: of its frames only).
    std::uint64_t samples_before() const { return samples_before_; }

    // Frames decoded and dropped in front of a seek target. The bit
    // reservoir reaches back at most 511 bytes (MPEG-1) or 255 (MPEG-2);
    // even at the lowest bit rates that is less than 12 frames of main data.
    // One frame more settles the overlap of the hybrid synthesis, and the
    // polyphase history (16 slots) refills within a frame.
    static constexpr std::uint64_t kPrimingFrames = 16;

 private:
    std::unique_ptr<CLayer3Decoder> new_decoder();
    // Where a seek begins decoding, and the counts of the session there.
    struct PrimingStart {
        std::int64_t search_from = -1;  // where its header search begins; -1: the first frame
        std::int32_t frame_index = 0;
        std::uint64_t samples_before = 0;
        std::uint64_t layer3_seen = 0;
        bool info = false;
    };
    // The frame a seek to `target` begins decoding at; walks the stream
    // from its first frame, loaded, to the target.
    PrimingStart priming_frame(std::uint64_t target, FrameCount count);
    // Places the stream at its first frame, loaded. False when it has none.
    bool load_first_frame();
    // Loads indexed frame k and sets the counts of the session there.
    bool load_indexed(std::size_t k);
    // The indexed frame a seek to `target` lands in, the index extended by
    // reading on where it ends short of it; false when the stream ends first.
    bool indexed_target(std::uint64_t target, FrameCount count, std::size_t& frame);
    // The seek through the index; false when it cannot serve this target.
    bool indexed_seek(std::uint64_t target, FrameCount count, SeekResult& result);
    CLayer12Decoder& layer12();
    // Decoding every layer: resets the filters when the loaded frame's
    // layer differs from the one decoded before.
    void meet_layer();
    // Sample frames the loaded frame decodes to (0 for a frame not decoded).
    std::uint64_t loaded_samples() const;
    // Position of the loaded frame and its length as `count` counts.
    std::uint64_t passed(FrameCount count) const;
    std::uint64_t span(FrameCount count) const;

    CIbitstream& stream_;
    CHeader& header_;
    SessionSlots slots_;
    std::int32_t choice_;
    float scale_;
    std::uint32_t channels_;
    std::uint32_t layer_ = 0;
    // Layer of the frame decoded last (all layers decoded).
    std::uint32_t decoded_layer_ = 0;
    std::uint64_t layer3_seen_ = 0;
    std::uint64_t samples_before_ = 0;
    std::uint64_t without_data_ = 0;
    bool all_layers_;
    // Made at the first Layer I or II frame of a session that decodes them.
    std::unique_ptr<CLayer12Decoder> layer12_;
    bool float_samples_ = false;
    bool pass_over_info_ = false;
    // The loaded frame is a later info frame that is passed over.
    bool info_loaded_ = false;
    SeekIndex* index_ = nullptr;
    std::unique_ptr<SeekIndex> own_index_;
};

// The output an argument block's OutputMode asks for: the sound device
// (through the installed factory), a WAVE file or memory. What it meets is
// held in its reports (reports_of) for the run to tell.
std::unique_ptr<COutputBuffer> create_output(MPEG_Args& block);
// The reports of an output the engine makes; null for any other output.
platform::Reports* reports_of(COutputBuffer* output);

// Decoded PCM handed out in pieces of any size: what is left of the latest
// frame first, then further frames as the request needs them. A frame is
// decoded only once the bytes of the one before are used up.
struct PcmCursor {
    const std::uint8_t* data = nullptr;  // the latest frame's PCM
    std::uint32_t offset = 0;            // bytes of it handed out
    std::uint32_t left = 0;              // bytes of it still to hand out

    void take_frame(const std::uint8_t* pcm, std::uint32_t bytes) {
        data = pcm;
        offset = 0;
        left = bytes;
    }

    // Copies up to n bytes to `out` (null: drops them); `decode_next`
    // decodes one more frame into the cursor (take_frame) and is false at
    // the end of the stream. Returns the bytes handed out.
    template <typename DecodeNext>
    std::size_t fill(std::uint8_t* out, std::size_t n, DecodeNext&& decode_next) {
        std::size_t copied = 0;
        while (copied < n) {
            if (left == 0) {
                if (!decode_next()) break;
                continue;
            }
            const std::uint32_t take = n - copied < left ? static_cast<std::uint32_t>(n - copied) : left;
            if (out != nullptr) std::memcpy(out + copied, data + offset, take);
            copied += take;
            left -= take;
            offset = left == 0 ? 0 : offset + take;
        }
        return copied;
    }
};

// A session into memory, read in pieces of any size, with a position in
// samples and a sample-exact seek: what quaver::Decoder decodes through. It
// owns its filters, decoder and one-frame memory output; the stream and its
// header (holding the first frame) stay its owner's.
class PcmReader {
 public:
    // With float_samples the PCM is 32-bit floats instead of 16-bit samples.
    PcmReader(CIbitstream& stream, CHeader& header, std::int32_t channel_choice, float scale,
              bool float_samples = false);
    // With samples stored as `encoding` says (floats, or 16, 24 or 32 bits);
    // with mono_to_both a one-channel output is given as two channels of
    // the same samples.
    PcmReader(CIbitstream& stream, CHeader& header, std::int32_t channel_choice, float scale,
              output::SampleEncoding encoding, bool mono_to_both = false);
    PcmReader(const PcmReader&) = delete;
    PcmReader& operator=(const PcmReader&) = delete;

    std::uint32_t channels() const { return session_.channels() * copies_; }
    std::uint32_t sample_rate() const { return sample_rate_; }
    // Sample frames of the first frame (the info frame's, for gapless trimming).
    std::uint32_t samples_per_frame() const { return samples_per_frame_; }
    // Bytes of one sample frame.
    std::uint32_t frame_bytes() const { return channels() * sample_bytes_; }

    // Gapless output: later info frames give no samples (Session).
    void pass_over_info_frames(bool on) { session_.set_pass_over_info_frames(on); }
    // Seeks through `index` (Session::use_index).
    void use_index(SeekIndex* index) { session_.use_index(index); }
    // Whether the stream holds more than `frames` Layer III frames, as far
    // as can be told without decoding ahead: the next frame's header is read
    // once the loaded one is decoded. False while frames up to `frames` are
    // still to be decoded.
    bool holds_more_than(std::uint64_t frames);
    // Up to n bytes of PCM into `out` (null: dropped); fewer only at the end.
    std::size_t read(std::uint8_t* out, std::size_t n);
    // Sample frame that the next byte belongs to.
    std::uint64_t position() const;
    // Bytes of that sample frame already read (a read may end inside one).
    std::uint64_t partial_bytes() const { return delivered_ % frame_bytes(); }
    // Continues at sample frame `sample` (the samples of the frames decoded
    // counted). Past the end of the stream the reader is left at its end,
    // its position `end`.
    void seek(std::uint64_t sample, std::uint64_t end);

    // The stream's bytes come from `feed`, which a host fills as it likes:
    // a frame is read only once all the bytes its search looks at are
    // there. A search that runs out of them is undone (stream, header and
    // counts as before it) and tried again once the feed holds what it
    // wanted, so the PCM is the same for any split of the bytes.
    void set_feed(const stream::FeedSource* feed) { feed_ = feed; }
    // Whether the latest read() or holds_more_than() stopped for want of
    // fed bytes (rather than at the end of the stream).
    bool waiting() const { return waiting_; }
    // Feed bytes (counted from the stream's start) the search that ran dry wanted.
    std::int64_t retry_at() const { return retry_at_; }

 private:
    bool decode_next();
    // Session::next(), undone when a fed source runs dry in it.
    bool next_frame();
    CIbitstream& stream_;
    CHeader& header_;
    const stream::FeedSource* feed_ = nullptr;
    std::int64_t retry_at_ = 0;  // feed bytes the search that ran dry wanted
    bool waiting_ = false;
    const std::uint8_t* pcm() const;

    std::unique_ptr<CSynthesisFilter> left_, right_;
    std::unique_ptr<COutputBuffer> output_;
    std::unique_ptr<CLayer3Decoder> decoder_;
    Session session_;
    PcmCursor cursor_;
    std::uint32_t sample_rate_ = 0;
    std::uint32_t samples_per_frame_ = 0;
    std::uint32_t sample_bytes_ = 2;
    std::uint32_t copies_ = 1;  // 2: the session's one channel is given twice
    bool frame_loaded_ = true;  // the stream holds a frame not yet decoded
    bool ended_ = false;
    std::uint64_t base_sample_ = 0;  // position that delivered_ counts from
    std::uint64_t delivered_ = 0;    // bytes read since base_sample_
};

}  // namespace quaver::engine
