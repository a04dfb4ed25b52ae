// SPDX-License-Identifier: MIT
#pragma once
// Recorded SHA-256 digests of decoded PCM, so that a change which alters a
// single output sample of any test stream fails a test even where it stays
// within the accuracy limits.
//
// The digests live in tests/data/pcm_hashes.txt, one "<hex digest>  <name>"
// line per decode (the format of sha256sum). After an intended change of the
// output, tools/update_pcm_hashes.sh rewrites that file: it runs the decoding
// tests with QUAVER_PCM_HASHES_WRITE naming a file, to which every decode then
// appends its line instead of being checked.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace quaver::test {

// SHA-256 (FIPS 180-4) of a byte string, as 64 lower-case hex digits.
inline std::string sha256_hex(const std::uint8_t* data, std::size_t size) {
    static constexpr std::uint32_t k[64] = {
        0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
        0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
        0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
        0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
        0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
        0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
        0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
        0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};
    std::uint32_t h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                          0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    auto rotr = [](std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); };

    // The message, a 1 bit, zeros, and the bit length, in whole 64-byte blocks.
    std::vector<std::uint8_t> m(data, data + size);
    m.push_back(0x80);
    while (m.size() % 64 != 56) m.push_back(0);
    const std::uint64_t bits = static_cast<std::uint64_t>(size) * 8;
    for (int i = 7; i >= 0; --i) m.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));

    for (std::size_t block = 0; block < m.size(); block += 64) {
        std::uint32_t w[64];
        for (int i = 0; i < 16; ++i) {
            const std::uint8_t* p = &m[block + 4 * static_cast<std::size_t>(i)];
            w[i] = std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
        }
        for (int i = 16; i < 64; ++i) {
            const std::uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
            const std::uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
        for (int i = 0; i < 64; ++i) {
            const std::uint32_t t1 = hh + (rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25)) + ((e & f) ^ (~e & g)) + k[i] + w[i];
            const std::uint32_t t2 = (rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22)) + ((a & b) ^ (a & c) ^ (b & c));
            hh = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        h[0] += a, h[1] += b, h[2] += c, h[3] += d, h[4] += e, h[5] += f, h[6] += g, h[7] += hh;
    }
    std::string hex;
    char digits[9];
    for (std::uint32_t v : h) {
        std::snprintf(digits, sizeof digits, "%08x", v);
        hex += digits;
    }
    return hex;
}

// The digest of 16-bit samples as they are stored: little-endian bytes.
inline std::string pcm_sha256(const std::vector<std::int16_t>& pcm) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(2 * pcm.size());
    for (std::int16_t v : pcm) put_le16(bytes, static_cast<std::uint16_t>(v));
    return sha256_hex(bytes.data(), bytes.size());
}

// Checks the decode called `name` against its recorded digest (or, while the
// digests are being rewritten, records it).
inline ::testing::AssertionResult pcm_matches_recorded_hash(const std::string& name,
                                                            const std::vector<std::int16_t>& pcm) {
    const std::string digest = pcm_sha256(pcm);
    if (const char* out = std::getenv("QUAVER_PCM_HASHES_WRITE"); out && *out) {
        std::ofstream(out, std::ios::app) << digest << "  " << name << "\n";
        return ::testing::AssertionSuccess();
    }
    static const std::map<std::string, std::string> recorded = [] {
        std::map<std::string, std::string> m;
        std::ifstream in(data_path("pcm_hashes.txt"));
        std::string hex, file;
        while (in >> hex >> file) m[file] = hex;
        return m;
    }();
    const auto it = recorded.find(name);
    if (it == recorded.end())
        return ::testing::AssertionFailure() << "no recorded PCM digest for " << name
                                             << " in tests/data/pcm_hashes.txt (tools/update_pcm_hashes.sh)";
    if (it->second != digest)
        return ::testing::AssertionFailure() << "the decoded PCM of " << name << " changed: SHA-256 " << digest
                                             << ", recorded " << it->second
                                             << " (if intended, rewrite them with tools/update_pcm_hashes.sh)";
    return ::testing::AssertionSuccess();
}

}  // namespace quaver::test
