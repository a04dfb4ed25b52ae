// SPDX-License-Identifier: MIT
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace quaver::test {

// A file under tests/data (its conformance/, corpus/ and tables/ folders included).
std::string data_path(const std::string& name);
bool file_exists(const std::string& path);
std::vector<std::uint8_t> read_file(const std::string& path);
// Creates or replaces the file with exactly these bytes.
void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes);
// A fresh, empty scratch directory for one test; removed at exit.
std::string scratch_dir();

// Little-endian fields, as RIFF files hold them.
// Where an lseek-style move of a source of `size` bytes standing at `at`
// lands; -1 in front of its start.
inline std::int64_t seek_target(std::int64_t at, std::int64_t size, std::int64_t offset, int whence) {
    const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? at : size;
    return base + offset < 0 ? -1 : base + offset;
}

inline std::uint16_t le16(const std::vector<std::uint8_t>& b, std::size_t at) {
    return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8);
}
inline std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return le16(b, at) | std::uint32_t{le16(b, at + 2)} << 16;
}
inline void put_le16(std::vector<std::uint8_t>& b, std::uint16_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put_le32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    put_le16(b, static_cast<std::uint16_t>(v));
    put_le16(b, static_cast<std::uint16_t>(v >> 16));
}

}  // namespace quaver::test
