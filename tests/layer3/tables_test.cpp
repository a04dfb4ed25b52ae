// SPDX-License-Identifier: MIT
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <sstream>

#include "layer3/layer3_tables_data.h"
#include "support/test_support.h"
#include "support/tsv.h"

namespace {

using namespace quaver::layer3;

// Compares the decoder's built-in tables with tab-separated data files, then spot-checks some
// computed entries. Each file row arrives as a map from column name to text, and cells holding
// number lists are split into integers before comparison. The file's rows drive the loops, so the
// band tables also count their rows to show that no block type or rate was left out.
std::vector<std::map<std::string, std::string>> read_table(const std::string& name) {
    return quaver::test::read_tsv(quaver::test::data_path("tables/" + name));
}

// Reading stops at the first token that is not an integer, and an empty cell gives an empty
// vector; the size checks in the test catch a list cut short this way.
std::vector<int> ints(const std::string& s) {
    std::vector<int> v;
    std::istringstream is(s);
    for (int x; is >> x;) v.push_back(x);
    return v;
}

TEST(DecoderTables, MatchTheStandardsTableFiles) {
    const auto sfb = read_table("sfb_bands.tsv");
    const auto lsf = read_table("lsf_scalefactor_partitions.tsv");
    const auto misc = read_table("misc.tsv");
    // Stops here because a loop over an empty table would compare nothing and still pass.
    ASSERT_FALSE(sfb.empty() || lsf.empty() || misc.empty()) << "table files missing under tests/data/tables";

    // The order is that of the rows in sfb_bounds, so 44100 selects row 3.
    const int rate_of_index[6] = {22050, 24000, 16000, 44100, 48000, 32000};
    int matched = 0;
    for (const auto& r : sfb) {
        const int rate = std::stoi(r.at("sample_rate_hz"));
        // An unlisted rate makes find return the end, index 6, which the assertion rejects before
        // it can select a row.
        const int index = static_cast<int>(std::find(rate_of_index, rate_of_index + 6, rate) - rate_of_index);
        ASSERT_LT(index, 6) << rate;
        const std::vector<int> b = ints(r.at("boundaries"));
        const bool is_long = r.at("block") == "long";
        const std::int32_t* ours = is_long ? sfb_bounds[index].l : sfb_bounds[index].s;
        // 22 long or 13 short bands need one more bound to close the last band. This must hold
        // before the loop, which indexes the decoder's array by the file's length.
        ASSERT_EQ(b.size(), is_long ? 23u : 14u);
        for (std::size_t i = 0; i < b.size(); ++i) EXPECT_EQ(ours[i], b[i]) << rate << " " << r.at("block") << " " << i;
        ++matched;
    }
    // Six rates, each with a long and a short row.
    EXPECT_EQ(matched, 12);

    // MPEG-2.5, from the project's own file: rows 6..8, strictly rising
    // boundaries from 0 to 576 / 192, each width the difference.
    const auto sfb25 = read_table("sfb_bands_mpeg25.tsv");
    const int rate25[3] = {11025, 12000, 8000};
    int matched25 = 0;
    for (const auto& r : sfb25) {
        const int rate = std::stoi(r.at("sample_rate_hz"));
        const int index = 6 + static_cast<int>(std::find(rate25, rate25 + 3, rate) - rate25);
        ASSERT_LT(index, 9) << rate;
        const std::vector<int> b = ints(r.at("boundaries"));
        const std::vector<int> w = ints(r.at("widths"));
        const bool is_long = r.at("block") == "long";
        const std::int32_t* ours = is_long ? sfb_bounds[index].l : sfb_bounds[index].s;
        ASSERT_EQ(b.size(), is_long ? 23u : 14u);
        // One width fewer than bounds keeps b[i + 1] in range below.
        ASSERT_EQ(w.size() + 1, b.size());
        EXPECT_EQ(b.front(), 0);
        EXPECT_EQ(b.back(), is_long ? 576 : 192);
        for (std::size_t i = 0; i < b.size(); ++i) EXPECT_EQ(ours[i], b[i]) << rate << " " << i;
        for (std::size_t i = 0; i < w.size(); ++i) EXPECT_EQ(b[i + 1] - b[i], w[i]) << rate << " " << i;
        ++matched25;
    }
    EXPECT_EQ(matched25, 6);
    // 11.025 and 12 kHz share the 16 kHz bands; 8 kHz doubles the lowest ones.
    for (int r = 6; r <= 7; ++r) {
        EXPECT_TRUE(std::equal(sfb_bounds[r].l, sfb_bounds[r].l + 23, sfb_bounds[2].l));
        EXPECT_TRUE(std::equal(sfb_bounds[r].s, sfb_bounds[r].s + 14, sfb_bounds[2].s));
    }
    for (int b = 0; b <= 6; ++b) EXPECT_EQ(sfb_bounds[8].l[b], 2 * sfb_bounds[2].l[b]) << b;

    for (const auto& r : lsf) {
        const int row = std::stoi(r.at("row")), col = std::stoi(r.at("col"));
        // The file numbers its columns from 1, so p = 0 reads n1.
        for (int p = 0; p < 4; ++p)
            EXPECT_EQ(lsf_partition_sizes[row][col][p], std::stoi(r.at("n" + std::to_string(p + 1)))) << row << "/" << col;
    }

    for (const auto& r : misc) {
        const std::string& t = r.at("table");
        const int i = std::stoi(r.at("index"));
        if (t == "slen1" || t == "slen2") {
            // The comparison serves as the row index: slen1 gives 0, slen2 gives 1.
            EXPECT_EQ(scf_bit_lengths[t == "slen2"][i], std::stoi(r.at("value"))) << t << " " << i;
        } else if (t == "pretab") {
            EXPECT_EQ(preemphasis[i], std::stoi(r.at("value"))) << i;
        } else if (t == "alias_cs" || t == "alias_ca") {
            EXPECT_NEAR((t == "alias_cs" ? alias_cs : alias_ca)[i], std::stod(r.at("value")), 1e-7) << t << " " << i;
        }
    }
}

// The rest of these tables is checked value by value in stage_tables_test.cpp.
TEST(DecoderTables, FormulaTablesHoldTheirValues) {
    EXPECT_EQ(is_ratios[0], 0.0f);
    // Position 3 is 3 pi / 12, or 45 degrees, whose tangent is 1.
    EXPECT_FLOAT_EQ(is_ratios[3], 1.0f);
    EXPECT_FLOAT_EQ(is_ratios[1], 0.26794919f);
    // Every magnitude Huffman decoding can produce has an entry.
    ASSERT_EQ(pow43_size, 15u + 8191u + 1u);
    EXPECT_EQ(pow43[0], 0.0f);
    EXPECT_EQ(pow43[1], 1.0f);
    // 4096 is 2^12, and 12 * 4/3 = 16, giving 2^16.
    EXPECT_EQ(pow43[4096], 65536.0f);
    // Line 36 ends subband 1 and starts short band 3 at every rate; long band
    // 8 (MPEG-1) or 6 (LSF) starts there too.
    for (int r = 0; r < 6; ++r) {
        EXPECT_EQ(3 * sfb_bounds[r].s[3], 36);
        EXPECT_EQ(sfb_bounds[r].l[r < 3 ? 6 : 8], 36);
    }
}

}  // namespace
