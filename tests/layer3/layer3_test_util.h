// SPDX-License-Identifier: MIT
#pragma once
// Building blocks for Layer III decoder tests: a bit writer, Huffman encoding
// through the decoder's own trees, side-information writing, and a packer
// that lays granule data out over frames the way an encoder's reservoir does.
#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "layer3/layer3_decoder.h"
#include "layer3/layer3_tables_data.h"
#include "output/output_buffer.h"
#include "stream/header.h"
#include "stream/ibitstream.h"

namespace quaver::layer3::test {

class BitWriter {
public:
    void put(std::uint32_t value, int n) {
        for (int i = n - 1; i >= 0; --i) put_bit(i < 32 ? (value >> i) & 1u : 0u);
    }
    void put_bit(std::uint32_t b) {
        if (bits_ % 8 == 0) bytes_.push_back(0);
        if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80u >> (bits_ % 8));
        ++bits_;
    }
    // A code word written as a string of '0' and '1'.
    void put_code(const std::string& code) {
        for (char c : code) put_bit(c == '1');
    }
    void append(const BitWriter& other) {
        for (std::size_t i = 0; i < other.bits_; ++i) put_bit((other.bytes_[i / 8] >> (7 - i % 8)) & 1u);
    }
    std::size_t bits() const { return bits_; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t bits_ = 0;
};

// The code word of leaf value `value` (16 x + y, or vwxy for count1) in a
// table's tree, found by walking every path.
inline bool find_code(const HuffmanTable& t, std::uint32_t node, std::uint32_t value, std::string& path) {
    if (t.tree[node][0] == 0) return t.tree[node][1] == value;
    for (int bit = 0; bit < 2; ++bit) {
        std::uint32_t next = node, d;
        do {
            d = t.tree[next][bit];
            next += d;
        } while (d >= TREE_LONG_JUMP);
        path.push_back(static_cast<char>('0' + bit));
        if (find_code(t, next, value, path)) return true;
        path.pop_back();
    }
    return false;
}

inline std::string code_of(int table, std::uint32_t value) {
    std::string path;
    if (!find_code(huffman_tables[table], 0, value, path)) throw std::runtime_error("value not in tree");
    return path;
}

// Writes a big-value pair with the table's escapes and signs, in the order the
// decoder reads them.
inline void put_pair(BitWriter& w, int table, int x, int y) {
    const HuffmanTable& t = huffman_tables[table];
    auto code_part = [&](int v) {
        const int m = v < 0 ? -v : v;
        return (t.linbits && m >= 15) ? 15 : m;
    };
    w.put_code(code_of(table, static_cast<std::uint32_t>(16 * code_part(x) + code_part(y))));
    for (int v : {x, y}) {
        const int m = v < 0 ? -v : v;
        if (t.linbits && m >= 15) w.put(static_cast<std::uint32_t>(m - 15), static_cast<int>(t.linbits));
        if (m) w.put_bit(v < 0);
    }
}

// Writes a count1 quadruple with its signs.
inline void put_quad(BitWriter& w, int table, int v, int ww, int x, int y) {
    const int vals[4] = {v, ww, x, y};
    std::uint32_t bits = 0;
    for (int val : vals) bits = (bits << 1) | (val != 0);
    w.put_code(code_of(table, bits));
    for (int val : vals)
        if (val) w.put_bit(val < 0);
}

// Side information as the bitstream carries it.
inline void put_side_info(BitWriter& w, const SideInfo& si, bool mpeg1, int channels) {
    w.put(si.main_data_begin, mpeg1 ? 9 : 8);
    w.put(si.private_bits, mpeg1 ? (channels == 1 ? 5 : 3) : (channels == 1 ? 1 : 2));
    if (mpeg1)
        for (int ch = 0; ch < channels; ++ch)
            for (int k = 0; k < 4; ++k) w.put(si.ch[ch].scfsi[k], 1);
    for (int gr = 0; gr < (mpeg1 ? 2 : 1); ++gr) {
        for (int ch = 0; ch < channels; ++ch) {
            const GranuleInfo& g = si.ch[ch].gr[gr];
            w.put(g.part2_3_length, 12);
            w.put(g.big_values, 9);
            w.put(g.global_gain, 8);
            w.put(g.scalefac_compress, mpeg1 ? 4 : 9);
            w.put(g.window_switching_flag, 1);
            if (g.window_switching_flag) {
                w.put(g.block_type, 2);
                w.put(g.mixed_block_flag, 1);
                w.put(g.table_select[0], 5);
                w.put(g.table_select[1], 5);
                for (int i = 0; i < 3; ++i) w.put(g.subblock_gain[i], 3);
            } else {
                for (int i = 0; i < 3; ++i) w.put(g.table_select[i], 5);
                w.put(g.region0_count, 4);
                w.put(g.region1_count, 3);
            }
            if (mpeg1) w.put(g.preflag, 1);
            w.put(g.scalefac_scale, 1);
            w.put(g.count1table_select, 1);
        }
    }
}

// Puts a frame body into the stream's frame buffer as read_header leaves it.
inline void load_body(CIbitstream& s, const std::vector<std::uint8_t>& body) {
    s.frame_buffer.fill(0);
    for (std::size_t i = 0; i < body.size() && i / 4 < s.frame_buffer.size(); ++i)
        s.frame_buffer[i / 4] |= std::uint32_t{body[i]} << (24 - 8 * (i % 4));
    s.frame_bytes = static_cast<std::uint32_t>(body.size());
    s.word_cursor = 0;
    s.bit_offset = 0;
}

// A Layer III header word without checksum. mode 0 stereo, 1 joint, 2 dual, 3 single.
inline std::uint32_t header_word(bool mpeg1, std::uint32_t sample_frequency, std::uint32_t mode,
                                 std::uint32_t mode_extension = 0, std::uint32_t bitrate_index = 9) {
    return 0xFFF00000u | (std::uint32_t{mpeg1} << 19) | (1u << 17) | (1u << 16) | (bitrate_index << 12) |
           (sample_frequency << 10) | (mode << 6) | (mode_extension << 4);
}

// Keeps every sample the synthesis filters deliver, per channel, and counts
// the commits and the samples for a channel the output does not have.
class CollectingOutput : public COutputBuffer {
public:
    explicit CollectingOutput(std::uint32_t channels = 2) : channels_(channels) {}
    void PutSample(std::uint32_t ch, std::int16_t v) override {
        if (ch < channels_) pcm[ch].push_back(v);
        else ++stray_samples;
    }
    void Commit(std::int32_t) override { ++commits; }
    std::int32_t OpenFailed() override { return 0; }
    void Discard() override {}
    void RequestStop() override {}

    std::vector<std::int16_t> interleaved() const {
        const std::size_t n = channels_ == 2 ? std::min(pcm[0].size(), pcm[1].size()) : pcm[0].size();
        std::vector<std::int16_t> out(n * channels_);
        for (std::size_t i = 0; i < n; ++i)
            for (std::uint32_t c = 0; c < channels_; ++c) out[i * channels_ + c] = pcm[c][i];
        return out;
    }
    bool channels_balanced() const { return channels_ == 1 || pcm[0].size() == pcm[1].size(); }

    std::vector<std::int16_t> pcm[2];
    std::uint32_t commits = 0;
    std::uint32_t stray_samples = 0;

private:
    std::uint32_t channels_;  // 1 or 2
};

// One frame's granule data (part 2 and part 3 of every granule and channel, in
// bitstream order) and side information; part2_3_length is filled in from the
// data by the packer.
struct FrameSpec {
    SideInfo side{};
    BitWriter data[2][2];  // [gr][ch]
};

// Lays frames out over fixed-size main-data slots: each frame's granule data
// starts at the end of the previous frame's data plus `gap` bytes of ancillary
// data, but no further back than `max_back` bytes before the frame's own main
// data. Returns the frame bodies (side information and main data).
inline std::vector<std::vector<std::uint8_t>> pack_frames(std::vector<FrameSpec>& frames, bool mpeg1, int channels,
                                                          std::size_t main_bytes, std::size_t max_back,
                                                          std::size_t gap) {
    const int granules = mpeg1 ? 2 : 1;
    std::vector<std::uint8_t> main;
    std::size_t prev_end = 0;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        const std::size_t own = j * main_bytes;
        std::size_t start = prev_end + (j ? gap : 0);
        if (own > max_back && start < own - max_back) start = own - max_back;
        if (start > own) start = own;
        BitWriter all;
        for (int gr = 0; gr < granules; ++gr)
            for (int ch = 0; ch < channels; ++ch) {
                frames[j].side.ch[ch].gr[gr].part2_3_length = static_cast<std::uint32_t>(frames[j].data[gr][ch].bits());
                all.append(frames[j].data[gr][ch]);
            }
        if (start + all.bytes().size() > own + main_bytes) throw std::runtime_error("frame data does not fit");
        if (main.size() < own + main_bytes) main.resize(own + main_bytes, 0xA5);
        for (std::size_t i = 0; i < all.bytes().size(); ++i) main[start + i] = all.bytes()[i];
        frames[j].side.main_data_begin = static_cast<std::uint32_t>(own - start);
        prev_end = start + all.bytes().size();
    }
    std::vector<std::vector<std::uint8_t>> bodies;
    for (std::size_t j = 0; j < frames.size(); ++j) {
        BitWriter w;
        put_side_info(w, frames[j].side, mpeg1, channels);
        std::vector<std::uint8_t> body = w.bytes();
        body.insert(body.end(), main.begin() + static_cast<std::ptrdiff_t>(j * main_bytes),
                    main.begin() + static_cast<std::ptrdiff_t>((j + 1) * main_bytes));
        bodies.push_back(std::move(body));
    }
    return bodies;
}

}  // namespace quaver::layer3::test
