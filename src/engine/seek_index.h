// SPDX-License-Identifier: MIT
#pragma once
// Where each frame of a stream begins and what a seek needs to know of it
// to prime a decoding there, kept as the frames are first read (the walk at
// open, or the decoding itself), so that a seek moves straight to the
// frames in front of its target instead of reading the stream again from
// its start. Eight bytes a frame: its offset, and one word with its main
// data's size and reach, its layer, its samples and whether a decoding from
// the start finds its main data; the counts of samples and Layer III frames
// in front of every 64th frame.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "quaver/export.h"

class CIbitstream;
class CHeader;

namespace quaver::engine {

// What the bit reservoir does with one Layer III frame, from its side
// information alone: where its main data begins and how many bits its
// granules take.
struct MainDataUse {
    std::uint64_t appended_before = 0;  // main data bytes of the frames before it
    std::uint32_t begin = 0;            // main_data_begin
    std::uint32_t bits = 0;             // part2_3_length of every granule and channel
    std::uint32_t bytes = 0;            // main data it adds
    bool layer3 = false;
};

// Reads the side information of the frame the stream has loaded (the bit
// cursor behind its header and checksum); moves the cursor.
MainDataUse main_data_use(CIbitstream& stream, const CHeader& header, bool granules2);

// The reservoir's read position, in bits of all the main data appended, as
// the decoder keeps it: a frame whose main data begins before what has been
// read (or before the decoding began) lacks it and reads nothing.
struct ReservoirModel {
    std::uint64_t read_bits = 0;
    // Takes the frame; whether it found its main data.
    bool take(const MainDataUse& u) {
        const std::uint64_t read_bytes = (read_bits + 7) / 8;
        if (u.appended_before < std::uint64_t{u.begin} + read_bytes) return false;
        read_bits = 8 * (u.appended_before - u.begin) + u.bits;
        return true;
    }
};

class QUAVER_API SeekIndex {
 public:
    // How the session that reads the stream counts: all_layers decodes
    // Layer I and II frames too (else they give no samples and end the Layer
    // III decoder); pass_over_info gives later info frames no samples.
    SeekIndex(bool all_layers, bool pass_over_info);

    // Takes the frame the stream has just loaded, when it is the next one
    // the index lacks (frame_index == frames()); any other is ignored. The
    // frame's bit cursor is left where it was. False when the frame lies
    // beyond what the index can hold (4 GiB into the source).
    bool add(CIbitstream& stream, const CHeader& header);

    std::size_t frames() const { return offsets_.size(); }
    // No frame can be added any more.
    bool full() const { return full_; }

    std::int64_t offset(std::size_t k) const { return offsets_[k]; }
    std::uint32_t main_bytes(std::size_t k) const { return facts_[k] & kMainBytesMask; }
    std::uint32_t main_begin(std::size_t k) const { return (facts_[k] >> kBeginShift) & kBeginMask; }
    std::uint32_t layer(std::size_t k) const { return (facts_[k] >> kLayerShift) & 3u; }
    // A decoding from the start finds the frame's main data (Layer III).
    bool found(std::size_t k) const { return (facts_[k] >> kFoundShift) & 1u; }
    // A later info frame that the session passes over.
    bool info(std::size_t k) const { return (facts_[k] >> kInfoShift) & 1u; }
    std::uint32_t samples(std::size_t k) const { return kSamples[(facts_[k] >> kSamplesShift) & 3u]; }

    // Samples and Layer III frames of the frames in front of frame k.
    std::uint64_t samples_before(std::size_t k) const;
    std::uint64_t layer3_before(std::size_t k) const;
    // The first frame whose samples reach beyond `sample`; frames() when none.
    std::size_t frame_of_sample(std::uint64_t sample) const;
    // The first frame with at least `count` Layer III frames in front of it.
    std::size_t frame_after_layer3(std::uint64_t count) const;

 private:
    static constexpr std::uint32_t kMainBytesMask = 0xFFF;  // up to the longest free-format frame
    static constexpr std::uint32_t kBeginShift = 12;
    static constexpr std::uint32_t kBeginMask = 0x1FF;
    static constexpr std::uint32_t kLayerShift = 21;
    static constexpr std::uint32_t kFoundShift = 23;
    static constexpr std::uint32_t kInfoShift = 24;
    static constexpr std::uint32_t kSamplesShift = 25;
    static constexpr std::uint32_t kSamples[4] = {0, 384, 576, 1152};
    static constexpr std::size_t kMarkEvery = 64;

    struct Mark {
        std::uint64_t samples = 0;
        std::uint64_t layer3 = 0;
    };

    bool all_layers_;
    bool pass_over_info_;
    bool full_ = false;
    std::vector<std::uint32_t> offsets_;
    std::vector<std::uint32_t> facts_;
    // marks_[i]: the counts in front of frame i * kMarkEvery.
    std::vector<Mark> marks_;
    Mark total_;
    // The bit reservoir of a decoding from the start, followed from the side
    // information: main data bytes appended, and its read position in bits.
    std::uint64_t appended_ = 0;
    ReservoirModel from_start_;
};

}  // namespace quaver::engine
