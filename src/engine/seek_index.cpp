// SPDX-License-Identifier: MIT
#include "engine/seek_index.h"

#include <algorithm>

#include "stream/header.h"
#include "stream/ibitstream.h"
#include "stream/measure.h"

namespace quaver::engine {

// Builds an in-memory table of frame positions and reservoir facts, so a seek can pick its start
// without rereading the source. Each frame's side information is parsed for its reservoir use,
// which add() runs through a model of a decoding from the start and packs into one word beside the
// frame's offset. Running totals are copied into a mark every 64 frames; the lookups jump to a
// mark and step on from there. Frames must arrive in stream order, because the totals and the
// reservoir position build on all earlier ones.
MainDataUse main_data_use(CIbitstream& stream, const CHeader& header, bool granules2) {
    MainDataUse u;
    u.layer3 = true;
    u.bytes = static_cast<std::uint32_t>(std::max(header.main_data_size, 0));
    const bool single = header.mode == SINGLE_CHANNEL;
    const int channels = single ? 1 : 2;
    if (granules2) {
        u.begin = stream.read_bits(9);
        stream.read_bits(single ? 5 : 3);
        stream.read_bits(4 * channels);
    } else {
        u.begin = stream.read_bits(8);
        stream.read_bits(single ? 1 : 2);
    }
    std::uint32_t bits = 0;
    for (int gr = 0; gr < (granules2 ? 2 : 1); ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            bits += stream.read_bits(12);
            stream.read_bits(9 + 8);
            stream.read_bits(granules2 ? 4 : 9);
            const bool switching = stream.read_bits(1) != 0;
            const std::uint32_t block_type = switching ? stream.read_bits(2) : 0;
            // The decoder silences a frame whose side information names a
            // switched window of the normal type: its granules read nothing.
            if (switching && block_type == 0) return u;
            // Both forms take 23 bits counting the flag (1+2+20 or 1+22), so the next channel's
            // fields start at the same place either way.
            stream.read_bits(switching ? 1 + 10 + 9 : 15 + 7);
            stream.read_bits(granules2 ? 3 : 2);
        }
    }
    // Stored only here, so the early return above leaves bits at 0 even when earlier granules had
    // lengths.
    u.bits = bits;
    return u;
}

SeekIndex::SeekIndex(bool all_layers, bool pass_over_info) : all_layers_(all_layers), pass_over_info_(pass_over_info) {}

bool SeekIndex::add(CIbitstream& stream, const CHeader& header) {
    if (full_) return false;
    const std::int32_t k = stream.frame_index.load();
    // A frame read again after a seek must not count twice in the running sums; skipping it is no
    // failure, hence true.
    if (k < 0 || static_cast<std::size_t>(k) != frames()) return true;
    const std::int64_t start = stream.file_handle->tell() - header.frame_size - 4;
    // Offsets are kept in 32 bits. Once one frame is refused, no later one could be next in line,
    // so full_ stays set.
    if (start < 0 || start > std::int64_t{UINT32_MAX}) {
        full_ = true;
        return false;
    }
    const std::uint32_t layer = header.layer();
    std::uint32_t facts = (layer & 3u) << kLayerShift;
    bool info = false;
    if (layer == stream::kLayer3) {
        // The side information is read here without disturbing whoever
        // decodes the frame next.
        const std::uint32_t word = stream.word_cursor, bit = stream.bit_offset;
        MainDataUse use = main_data_use(stream, header, header.version() == MPEG1);
        stream.word_cursor = word;
        stream.bit_offset = bit;
        // Must be taken before appended_ grows. With 1000 bytes appended, begin 100 and 7000 bits
        // read (875 bytes), 1000 >= 975 finds the data and reading resumes at bit 7200.
        use.appended_before = appended_;
        appended_ += use.bytes;
        if (from_start_.take(use)) facts |= 1u << kFoundShift;
        facts |= std::min(use.bytes, kMainBytesMask) | (use.begin & kBeginMask) << kBeginShift;
        // total_ does not yet count this frame, so the first Layer III frame is never marked as
        // info.
        info = pass_over_info_ && total_.layer3 > 0 && stream::loaded_frame_is_info(stream, header);
    } else if (!all_layers_) {
        // A frame of another layer ends the Layer III decoder: the next one
        // starts with an empty reservoir.
        from_start_.read_bits = 8 * appended_;
    }
    std::uint32_t samples = 0;
    if (!info && (all_layers_ || layer == stream::kLayer3)) samples = header.samples_per_frame();
    const std::uint32_t code = samples == 384 ? 1 : samples == 576 ? 2 : samples == 1152 ? 3 : 0;
    facts |= code << kSamplesShift | std::uint32_t{info} << kInfoShift;
    // Pushed before offsets_ and total_ grow, so mark 1 holds the counts of frames 0 to 63 only.
    if (frames() % kMarkEvery == 0) marks_.push_back(total_);
    offsets_.push_back(static_cast<std::uint32_t>(start));
    facts_.push_back(facts);
    total_.samples += kSamples[code];
    if (layer == stream::kLayer3) ++total_.layer3;
    return true;
}

// For k = 130, takes mark 2 and adds frames 128 and 129.
std::uint64_t SeekIndex::samples_before(std::size_t k) const {
    if (k >= frames()) return total_.samples;
    std::uint64_t n = marks_[k / kMarkEvery].samples;
    for (std::size_t j = k - k % kMarkEvery; j < k; ++j) n += samples(j);
    return n;
}

std::uint64_t SeekIndex::layer3_before(std::size_t k) const {
    if (k >= frames()) return total_.layer3;
    std::uint64_t n = marks_[k / kMarkEvery].layer3;
    for (std::size_t j = k - k % kMarkEvery; j < k; ++j) n += layer(j) == stream::kLayer3 ? 1 : 0;
    return n;
}

std::size_t SeekIndex::frame_of_sample(std::uint64_t sample) const {
    if (sample >= total_.samples) return frames();
    // The last mark at or before the sample, then frame by frame.
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), sample,
                                        [](std::uint64_t s, const Mark& m) { return s < m.samples; });
    // At 1152 samples a frame, sample 75000 starts from mark 1 (73728), passes frame 64 (up to
    // 74880) and stops at 65. Frames without samples are stepped over.
    std::size_t k = static_cast<std::size_t>(after - marks_.begin() - 1) * kMarkEvery;
    std::uint64_t at = marks_[k / kMarkEvery].samples;
    while (k < frames() && at + samples(k) <= sample) at += samples(k++);
    return k;
}

std::size_t SeekIndex::frame_after_layer3(std::uint64_t count) const {
    if (count > total_.layer3) return frames();
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), count,
                                        [](std::uint64_t c, const Mark& m) { return c < m.layer3; });
    std::size_t k = static_cast<std::size_t>(after - marks_.begin() - 1) * kMarkEvery;
    // In a stream of 100 Layer III frames, count 70 starts at frame 64 and takes six steps to 70.
    std::uint64_t at = marks_[k / kMarkEvery].layer3;
    while (k < frames() && at < count) at += layer(k++) == stream::kLayer3 ? 1 : 0;
    return k;
}

}  // namespace quaver::engine
