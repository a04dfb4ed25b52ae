// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <set>

#include "layer3/huffman_cache.h"
#include "layer3/layer3_tables_data.h"
#include "layer3_test_util.h"
#include "support/test_support.h"
#include "support/tsv.h"

namespace {

using namespace quaver::layer3;
using namespace quaver::layer3::test;

// Walks every path of a tree; returns false on a node index outside the
// table. Records leaf values and code lengths.
bool walk_all(const HuffmanTable& t, std::uint32_t node, int depth, std::multiset<std::uint32_t>& leaves,
              int& max_depth, double& kraft) {
    if (node >= t.node_count) return false;
    if (t.tree[node][0] == 0) {
        leaves.insert(t.tree[node][1]);
        max_depth = std::max(max_depth, depth);
        kraft += 1.0 / static_cast<double>(1ull << depth);
        return true;
    }
    for (int bit = 0; bit < 2; ++bit) {
        std::uint32_t next = node, d;
        do {
            d = t.tree[next][bit];
            next += d;
            if (next >= t.node_count) return false;
        } while (d >= TREE_LONG_JUMP);
        if (!walk_all(t, next, depth + 1, leaves, max_depth, kraft)) return false;
    }
    return true;
}

TEST(HuffmanTables, TreesAreCompleteCodesOverTheWholeValueGrid) {
    const std::uint32_t kLinbits[34] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1,
                                        2, 3, 4, 6, 8, 10, 13, 4, 5, 6, 7, 8, 9, 11, 13, 0, 0};
    int longest_table = -1, longest = 0;
    for (int t = 0; t < 34; ++t) {
        SCOPED_TRACE(t);
        const HuffmanTable& h = huffman_tables[t];
        EXPECT_EQ(std::string(h.name), std::to_string(t));
        EXPECT_EQ(h.linbits, kLinbits[t]);
        if (t == 0 || t == 4 || t == 14) {
            EXPECT_EQ(h.node_count, 0u);
            continue;
        }
        std::multiset<std::uint32_t> leaves;
        int depth = 0;
        double kraft = 0;
        ASSERT_TRUE(walk_all(h, 0, 0, leaves, depth, kraft));
        EXPECT_DOUBLE_EQ(kraft, 1.0);
        std::multiset<std::uint32_t> grid;
        if (t >= 32) {
            EXPECT_EQ(h.xlen, 1u);
            EXPECT_EQ(h.ylen, 16u);
            for (std::uint32_t v = 0; v < 16; ++v) grid.insert(v);
        } else {
            for (std::uint32_t x = 0; x < h.xlen; ++x)
                for (std::uint32_t y = 0; y < h.ylen; ++y) grid.insert(16 * x + y);
        }
        EXPECT_EQ(leaves, grid);
        // A complete binary tree without jump nodes: 2 leaves - 1 nodes.
        EXPECT_EQ(h.node_count, 2 * leaves.size() - 1);
        if (depth > longest) {
            longest = depth;
            longest_table = t;
        }
        if (t >= 17 && t <= 23) {
            EXPECT_EQ(h.tree, huffman_tables[16].tree);
        }
        if (t >= 25 && t <= 31) {
            EXPECT_EQ(h.tree, huffman_tables[24].tree);
        }
    }
    EXPECT_EQ(longest, 19);
    EXPECT_EQ(longest_table, 13);
    EXPECT_EQ(huffman_tables[1].node_count, 7u);
    EXPECT_EQ(huffman_tables[7].node_count, 71u);
    EXPECT_EQ(huffman_tables[13].node_count, 511u);
    EXPECT_EQ(huffman_tables[33].node_count, 31u);
}

// Every code word of the standard's tables decodes to its value.
TEST(HuffmanTables, EveryStandardCodeWordDecodes) {
    const auto table = quaver::test::read_tsv(quaver::test::data_path("tables/huffman.tsv"));
    ASSERT_FALSE(table.empty()) << "test data missing: tables/huffman.tsv";
    int rows = 0;
    for (const auto& row : table) {
        const int t = std::stoi(row.at("table"));
        const std::uint32_t x = std::stoul(row.at("x"));
        const std::uint32_t value = t >= 32 ? x : 16 * x + std::stoul(row.at("y"));
        std::string found;
        ASSERT_TRUE(find_code(huffman_tables[t], 0, value, found)) << "table " << t << " value " << value;
        EXPECT_EQ(found, row.at("code")) << "table " << t << " value " << value;
        ++rows;
    }
    EXPECT_EQ(rows, 1410);
}

struct CodewordCase {
    const char* what;
    int table;
    std::string bits;  // code word plus linbits/sign bits
    int x, y, v, w;
    int consumed;
};

void PrintTo(const CodewordCase& c, std::ostream* os) { *os << c.what; }

class DecodeCodeword : public ::testing::TestWithParam<CodewordCase> {};

TEST_P(DecodeCodeword, ValuesAndBitsConsumed) {
    const CodewordCase& c = GetParam();
    BitWriter bw;
    bw.put_code(c.bits);
    bw.put(0x5A5A, 16);  // what follows must stay unread
    CBitReserve r;
    for (std::uint8_t b : bw.bytes()) r.append_byte(b);
    std::int32_t x = 99, y = 99, v = 99, w = 99;
    decode_codeword(huffman_tables[c.table], x, y, v, w, r);
    EXPECT_EQ(x, c.x);
    EXPECT_EQ(y, c.y);
    if (c.table >= 32) {
        EXPECT_EQ(v, c.v);
        EXPECT_EQ(w, c.w);
    }
    EXPECT_EQ(r.bit_count(), c.consumed);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeCodeword,
    ::testing::Values(
        CodewordCase{"table 0 reads nothing", 0, "", 0, 0, 0, 0, 0},
        CodewordCase{"table 4 decodes like 0", 4, "", 0, 0, 0, 0, 0},
        CodewordCase{"table 1 (0,0)", 1, "1", 0, 0, 0, 0, 1},
        CodewordCase{"table 1 (1,0), x negative", 1, "01" "1", -1, 0, 0, 0, 3},
        CodewordCase{"table 1 (0,1), y positive", 1, "001" "0", 0, 1, 0, 0, 4},
        CodewordCase{"table 1 (1,1), signs x+, y-", 1, "000" "0" "1", 1, -1, 0, 0, 5},
        CodewordCase{"table 16 x = 15 + 1 linbit", 16, code_of(16, 16 * 15 + 2) + "1" "0" "1", 16, -2, 0, 0,
                     static_cast<int>(code_of(16, 16 * 15 + 2).size()) + 3},
        CodewordCase{"table 15 has no escape", 15, code_of(15, 16 * 15 + 0) + "1", -15, 0, 0, 0,
                     static_cast<int>(code_of(15, 16 * 15).size()) + 1},
        CodewordCase{"table 23 both escaped to 8206", 23,
                     code_of(23, 255) + "1111111111111" "1" "1111111111111" "0", -8206, 8206, 0, 0,
                     static_cast<int>(code_of(23, 255).size()) + 28},
        CodewordCase{"table 31 escape of 0 extra", 31, code_of(31, 16 * 15 + 1) + "0000000000000" "0" "1", 15, -1, 0,
                     0, static_cast<int>(code_of(31, 16 * 15 + 1).size()) + 15},
        CodewordCase{"count1 A: 0000 is a single 1 bit, no signs", 32, "1", 0, 0, 0, 0, 1},
        CodewordCase{"count1 B: 0000 means all four set", 33, "0000" "0101", 1, -1, 1, -1, 8},
        CodewordCase{"count1 B: 1111 means none set", 33, "1111", 0, 0, 0, 0, 4},
        CodewordCase{"count1 A: v and y set", 32, code_of(32, 0b1001) + "1" "0", 0, 1, -1, 0,
                     static_cast<int>(code_of(32, 0b1001).size()) + 2}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A distance of 250 or more chains to the same byte of the node reached.
TEST(DecodeCodewordTree, LongJumpsChainAndDamagedTreesStayInside) {
    static std::uint8_t nodes[300][2] = {};
    nodes[0][0] = 1;    // 0 -> node 1
    nodes[0][1] = 250;  // 1 -> jump to node 250 ...
    nodes[1][0] = 0;
    nodes[1][1] = 0x21;
    nodes[250][1] = 4;  // ... whose second byte moves on to node 254
    nodes[254][0] = 0;
    nodes[254][1] = 0x13;
    const HuffmanTable jumpy{"99", 4, 4, 0, 0, -1, nullptr, nullptr, nodes, 300};
    CBitReserve r;
    r.append_byte(0b10000000);
    std::int32_t x, y, v, w;
    decode_codeword(jumpy, x, y, v, w, r);
    EXPECT_EQ(x, 1);
    EXPECT_EQ(y, 3);
    EXPECT_EQ(r.bit_count(), 1 + 2);  // code bit, then the two sign bits

    // A distance leading past the table ends the walk with zeros.
    static std::uint8_t broken[2][2] = {{5, 5}, {0, 0}};
    const HuffmanTable bad{"98", 2, 2, 0, 0, -1, nullptr, nullptr, broken, 2};
    decode_codeword(bad, x, y, v, w, r);
    EXPECT_EQ(x, 0);
    EXPECT_EQ(y, 0);

    // A chain of inner nodes longer than any code word stops after 32 bits.
    static std::uint8_t deep[64][2];
    for (auto& n : deep) n[0] = n[1] = 1;
    deep[63][0] = 0;
    const HuffmanTable chain{"97", 2, 2, 0, 0, -1, nullptr, nullptr, deep, 64};
    CBitReserve z;
    for (int i = 0; i < 16; ++i) z.append_byte(0);
    decode_codeword(chain, x, y, v, w, z);
    EXPECT_EQ(z.bit_count(), 32);
    EXPECT_EQ(x, 0);
}

// The cached walk that decode_spectrum uses must give the bit-by-bit walk's
// values and take its bits: for every code word of every table, followed by
// random escape and sign bits, from every bit position within a byte, and on
// through runs of random bits (which reach the deep codes and both escapes),
// with the ring wrapping around meanwhile.
class DecodeCodewordCached : public ::testing::Test {
protected:
    std::unique_ptr<CBitReserve> walk = std::make_unique<CBitReserve>();
    std::unique_ptr<CBitReserve> cached = std::make_unique<CBitReserve>();
    std::mt19937 rng{20261224};

    // Appends the bits to both reservoirs; returns the bit count at their end.
    std::int32_t append(const BitWriter& bits) {
        for (std::uint8_t b : bits.bytes()) {
            walk->append_byte(b);
            cached->append_byte(b);
        }
        return walk->bit_count() + static_cast<std::int32_t>(8 * bits.bytes().size());
    }
    void skip_both(std::int32_t to) {
        walk->take_bits(static_cast<std::uint32_t>(to - walk->bit_count()));
        cached->skip_bits(static_cast<std::uint32_t>(to - cached->bit_count()));
    }
    void decode_both(std::uint32_t table, const std::string& what) {
        std::int32_t x1, y1, v1, w1, x2, y2, v2, w2;
        decode_codeword(huffman_tables[table], x1, y1, v1, w1, *walk);
        ReservoirBits reader(*cached);
        decode_codeword_cached(table, reader, x2, y2, v2, w2);
        cached->skip_bits(static_cast<std::uint32_t>(reader.consumed()));
        EXPECT_TRUE(x1 == x2 && y1 == y2 && v1 == v2 && w1 == w2) << "table " << table << " " << what;
        ASSERT_EQ(walk->bit_count(), cached->bit_count()) << "table " << table << " " << what;
    }
};

TEST_F(DecodeCodewordCached, SameValuesAndBitsAsTheTreeWalk) {
    const auto codes = quaver::test::read_tsv(quaver::test::data_path("tables/huffman.tsv"));
    ASSERT_FALSE(codes.empty()) << "test data missing: tables/huffman.tsv";
    for (const auto& row : codes) {
        const std::uint32_t table = std::stoul(row.at("table"));
        const auto lead = static_cast<std::int32_t>(rng() % 8);
        BitWriter bits;
        bits.put(rng(), lead);
        bits.put_code(row.at("code"));
        bits.put(rng(), 32);
        bits.put(rng(), 32);
        const std::int32_t end = append(bits);
        skip_both(walk->bit_count() + lead);
        ASSERT_NO_FATAL_FAILURE(decode_both(table, "code " + row.at("code")));
        skip_both(end);
    }
    for (std::uint32_t table = 0; table < 34; ++table) {
        BitWriter bits;
        for (int i = 0; i < 64; ++i) bits.put(rng(), 32);  // room for 40 of the longest words
        const std::int32_t end = append(bits);
        for (int n = 0; n < 40; ++n) ASSERT_NO_FATAL_FAILURE(decode_both(table, "word " + std::to_string(n)));
        skip_both(end);
    }
}

// skip_bits leaves the reservoir exactly where take_bits leaves it, from any
// position within a byte and for any count, so the reads after it agree.
TEST(BitReserveSkip, SkipsLikeTakeBits) {
    for (std::uint32_t start = 0; start < 8; ++start) {
        for (std::uint32_t n : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u}) {
            auto take = std::make_unique<CBitReserve>();
            auto skip = std::make_unique<CBitReserve>();
            for (int i = 0; i < 32; ++i) {
                take->append_byte(static_cast<std::uint32_t>(37 * i + 11));
                skip->append_byte(static_cast<std::uint32_t>(37 * i + 11));
            }
            take->take_bits(start);
            skip->take_bits(start);
            take->take_bits(n);
            skip->skip_bits(n);
            EXPECT_EQ(take->bit_count(), skip->bit_count());
            EXPECT_EQ(take->take_bits(11), skip->take_bits(11)) << start << " + " << n;
        }
    }
}

// decode_spectrum on a decoder with hand-set side information and reservoir.
class Spectrum : public ::testing::Test {
protected:
    CLayer3Decoder dec{nullptr, nullptr, nullptr, nullptr, nullptr, 0};  // 44.1 kHz, two channels
    GranuleInfo& g = dec.side->ch[0].gr[0];

    void SetUp() override {
        g = GranuleInfo{};
        for (auto& q : dec.quantized) q = 77;  // stale values must be cleared
    }
    // Loads the granule's bits (plus trailing filler) and decodes them.
    void decode(const BitWriter& bits, std::int32_t length = -1, std::int32_t filler_bytes = 8) {
        g.part2_3_length = static_cast<std::uint32_t>(length < 0 ? static_cast<std::int32_t>(bits.bits()) : length);
        for (std::uint8_t b : bits.bytes()) dec.reservoir->append_byte(b);
        for (int i = 0; i < filler_bytes; ++i) dec.reservoir->append_byte(0xFF);
        dec.part2_start = dec.reservoir->bit_count();
        dec.decode_spectrum(0, 0);
    }
    std::int32_t end() const { return static_cast<std::int32_t>(g.part2_3_length); }
};

// The spectrum loops store most code words straight from their lookups. On
// random bits, with every table for the pairs and both count1 tables, they
// give the lines, the line count and the bit position of a plain loop over
// the bit-by-bit walk (the last code word past the granule's end dropped).
TEST(SpectrumLoops, SameLinesAsTheTreeWalkOnRandomBits) {
    std::mt19937 rng(20261225);
    for (int round = 0; round < 600; ++round) {
        auto dec = std::make_unique<CLayer3Decoder>(nullptr, nullptr, nullptr, nullptr, nullptr, 0);
        auto walk = std::make_unique<CBitReserve>();
        GranuleInfo& g = dec->side->ch[0].gr[0];
        g = GranuleInfo{};
        const std::uint32_t table = static_cast<std::uint32_t>(round % 32);
        g.table_select[0] = g.table_select[1] = g.table_select[2] = table;
        g.region0_count = rng() % 16;
        g.region1_count = rng() % 8;
        g.count1table_select = (round / 32) % 2;
        g.big_values = round % 3 == 0 ? 0 : rng() % 289;
        const std::uint32_t bytes = 1 + rng() % 600;
        for (std::uint32_t i = 0; i < bytes; ++i) {
            const auto b = static_cast<std::uint8_t>(rng());
            dec->reservoir->append_byte(b);
            walk->append_byte(b);
        }
        const auto lead = static_cast<std::uint32_t>(rng() % 8);
        dec->reservoir->take_bits(lead);
        walk->take_bits(lead);
        g.part2_3_length = rng() % (8 * bytes - lead);
        const std::int32_t end = static_cast<std::int32_t>(lead + g.part2_3_length);
        dec->part2_start = static_cast<std::int32_t>(lead);
        dec->decode_spectrum(0, 0);

        std::int32_t want[576] = {};
        std::int32_t x, y, v, w, k = 0;
        for (; k < 2 * static_cast<std::int32_t>(g.big_values); k += 2) {
            decode_codeword(huffman_tables[table], x, y, v, w, *walk);
            want[k] = x;
            want[k + 1] = y;
        }
        while (walk->bit_count() < end && k < 576) {
            decode_codeword(huffman_tables[32 + g.count1table_select], x, y, v, w, *walk);
            const std::int32_t quad[4] = {v, w, x, y};
            for (int j = 0; j < 4 && k + j < 576; ++j) want[k + j] = quad[j];
            k += 4;
        }
        if (walk->bit_count() > end) k = std::max(k - 4, 0);
        k = std::min(k, 576);
        for (std::int32_t i = k; i < 576; ++i) want[i] = 0;

        ASSERT_EQ(dec->line_count[0], k) << "round " << round << ", table " << table;
        ASSERT_EQ(dec->reservoir->bit_count(), end) << "round " << round;
        for (int i = 0; i < 576; ++i)
            ASSERT_EQ(dec->quantized[i], want[i]) << "round " << round << ", table " << table << ", line " << i;
    }
}

TEST_F(Spectrum, EmptyGranuleStoresNothing) {
    decode(BitWriter{});
    EXPECT_EQ(dec.line_count[0], 0);
    for (std::int32_t q : dec.quantized) ASSERT_EQ(q, 0);
    EXPECT_EQ(dec.reservoir->bit_count(), 0);
}

TEST_F(Spectrum, RegionsPickTheirTablesAndTableZeroReadsNothing) {
    // Region 0 = long band 0 (lines 0..3) with table 1, region 1 = bands 1..2
    // (lines 4..11) with table 0, region 2 with table 2.
    g.big_values = 8;
    g.region0_count = 0;
    g.region1_count = 1;
    g.table_select[0] = 1;
    g.table_select[1] = 0;
    g.table_select[2] = 2;
    BitWriter b;
    put_pair(b, 1, 1, -1);
    put_pair(b, 1, 0, 1);
    put_pair(b, 2, 2, 0);
    put_pair(b, 2, -1, 2);
    decode(b);
    const std::int32_t want[16] = {1, -1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, -1, 2};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(dec.quantized[i], want[i]) << i;
    EXPECT_EQ(dec.reservoir->bit_count(), end());
    // The count1 region was empty (no bits left), so it ended at the pairs.
    EXPECT_EQ(dec.line_count[0], 16);
}

TEST_F(Spectrum, ShortBlockRegionsEndAtLine36) {
    g.window_switching_flag = 1;
    g.block_type = 2;
    g.big_values = 20;
    g.table_select[0] = 1;
    g.table_select[1] = 0;
    BitWriter b;
    for (int i = 0; i < 18; ++i) put_pair(b, 1, 1, 0);  // lines 0..35
    decode(b);
    for (int i = 0; i < 36; ++i) EXPECT_EQ(dec.quantized[i], i % 2 ? 0 : 1) << i;
    EXPECT_EQ(dec.quantized[36], 0);
    EXPECT_EQ(dec.line_count[0], 40);
}

TEST_F(Spectrum, Count1QuadrupleCrossingTheEndIsDropped) {
    g.count1table_select = 1;
    BitWriter b;
    put_quad(b, 33, 1, 0, 0, -1);  // 4 + 2 bits
    put_quad(b, 33, 0, 1, 0, 0);   // 4 + 1 bits
    put_quad(b, 33, 1, 1, 1, 1);   // 4 + 4 bits, cut short below
    decode(b, static_cast<std::int32_t>(b.bits()) - 3);
    EXPECT_EQ(dec.reservoir->bit_count(), end());
    EXPECT_EQ(dec.line_count[0], 8);
    const std::int32_t want[12] = {1, 0, 0, -1, 0, 1, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 12; ++i) EXPECT_EQ(dec.quantized[i], want[i]) << i;
}

TEST_F(Spectrum, Count1StopsAtLine576AndSkipsTheRest) {
    g.big_values = 286;  // lines 0..571 with table 0: no bits
    g.count1table_select = 0;
    BitWriter b;
    put_quad(b, 32, 1, 1, 0, 1);
    put_quad(b, 32, 1, 1, 1, 1);  // never read
    b.put(0, 20);
    decode(b);
    EXPECT_EQ(dec.line_count[0], 576);
    EXPECT_EQ(dec.quantized[572], 1);
    EXPECT_EQ(dec.quantized[574], 0);
    EXPECT_EQ(dec.quantized[575], 1);
    EXPECT_EQ(dec.reservoir->bit_count(), end());
}

TEST_F(Spectrum, OversizedSideInformationStaysInsideTheGranule) {
    // big_values 400 would mean 800 lines; region counts 15 and 7 name bands
    // beyond the last boundary.
    g.big_values = 400;
    g.region0_count = 15;
    g.region1_count = 7;
    g.table_select[0] = g.table_select[1] = g.table_select[2] = 1;
    BitWriter b;
    for (int i = 0; i < 288; ++i) put_pair(b, 1, 0, i == 287 ? 1 : 0);
    b.put(0, 40);
    decode(b);
    EXPECT_EQ(dec.line_count[0], 576);
    EXPECT_EQ(dec.quantized[575], 1);
    EXPECT_EQ(dec.reservoir->bit_count(), end());
}

TEST_F(Spectrum, BigValuesRunningPastTheEndLeaveTheReservoirAtTheEnd) {
    g.big_values = 10;
    g.table_select[0] = g.table_select[1] = g.table_select[2] = 1;
    BitWriter b;
    for (int i = 0; i < 10; ++i) put_pair(b, 1, 1, 1);  // 5 bits each
    decode(b, 23);
    EXPECT_EQ(dec.reservoir->bit_count(), 23);
    EXPECT_EQ(dec.line_count[0], 16);
    for (int i = 16; i < 576; ++i) ASSERT_EQ(dec.quantized[i], 0);
}

}  // namespace
