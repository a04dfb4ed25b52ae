#pragma once
// Reads back the WAVE files the decoder writes (a 46-byte header: an 18-byte
// "fmt " chunk, then "data") and checks that the header describes the file.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quaver::test {

struct Wave {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<std::int16_t> pcm;  // interleaved
};

inline constexpr std::size_t kWaveHeaderBytes = 46;

inline Wave read_wave(const std::string& path) {
    const auto b = read_file(path);
    Wave w;
    EXPECT_GE(b.size(), kWaveHeaderBytes) << path;
    if (b.size() < kWaveHeaderBytes) return w;
    EXPECT_EQ(std::memcmp(b.data(), "RIFF", 4), 0);
    EXPECT_EQ(std::memcmp(b.data() + 8, "WAVEfmt ", 8), 0);
    EXPECT_EQ(std::memcmp(b.data() + 38, "data", 4), 0);
    EXPECT_EQ(le32(b, 4), b.size() - 8) << "RIFF size of " << path;
    EXPECT_EQ(le32(b, 42), b.size() - kWaveHeaderBytes) << "data size of " << path;
    EXPECT_EQ(le16(b, 20), 1u);
    w.channels = le16(b, 22);
    w.rate = le32(b, 24);
    EXPECT_EQ(le32(b, 28), w.rate * w.channels * 2u);
    EXPECT_EQ(le16(b, 32), w.channels * 2u);
    EXPECT_EQ(le16(b, 34), 16u);
    for (std::size_t i = kWaveHeaderBytes; i + 1 < b.size(); i += 2)
        w.pcm.push_back(static_cast<std::int16_t>(le16(b, i)));
    return w;
}

}  // namespace quaver::test
