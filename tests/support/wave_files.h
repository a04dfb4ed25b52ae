// SPDX-License-Identifier: MIT
#pragma once
// WAVE files for the tests: a builder for inputs of any shape, and a reader for
// the files the decoder writes (a 46-byte header: an 18-byte "fmt " chunk,
// then "data") that checks the header describes the file.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quaver::test {

// Builds a RIFF file chunk by chunk (odd chunks padded) and writes it to a
// scratch directory.
class WaveBuilder {
public:
    WaveBuilder& chunk(const char id[4], const std::vector<std::uint8_t>& data,
                       std::uint32_t declared = 0xFFFFFFFFu) {
        body_.insert(body_.end(), id, id + 4);
        put_le32(body_, declared == 0xFFFFFFFFu ? static_cast<std::uint32_t>(data.size()) : declared);
        body_.insert(body_.end(), data.begin(), data.end());
        if (data.size() & 1) body_.push_back(0);
        return *this;
    }
    WaveBuilder& fmt(std::uint16_t channels, std::uint32_t rate, std::size_t extra = 0) {
        std::vector<std::uint8_t> f;
        put_le16(f, 1);
        put_le16(f, channels);
        put_le32(f, rate);
        put_le32(f, rate * channels * 2);
        put_le16(f, static_cast<std::uint16_t>(channels * 2));
        put_le16(f, 16);
        f.insert(f.end(), extra, 0);
        return chunk("fmt ", f);
    }
    std::string write(const std::string& name, const char form[4] = "WAVE") const {
        std::vector<std::uint8_t> file{'R', 'I', 'F', 'F'};
        put_le32(file, static_cast<std::uint32_t>(body_.size() + 4));
        file.insert(file.end(), form, form + 4);
        file.insert(file.end(), body_.begin(), body_.end());
        const std::string path = scratch_dir() + "/" + name;
        write_file(path, file);
        return path;
    }

private:
    std::vector<std::uint8_t> body_;
};

inline constexpr std::size_t kWaveHeaderBytes = 46;

struct Wave {
    std::uint16_t channels = 0;
    std::uint32_t rate = 0;
    std::vector<std::int16_t> pcm;  // interleaved
};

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
