// SPDX-License-Identifier: MIT
#pragma once
// Builds small MPEG audio streams byte by byte for the stream tests.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "stream/header.h"
#include "stream/ibitstream.h"
#include "support/test_support.h"

namespace quaver::test {

// Header words used throughout (no CRC, no padding unless or-ed in).
constexpr std::uint32_t kL3_44k_128_Stereo = 0xFFFB9000u;  // 417 bytes
constexpr std::uint32_t kL3_48k_128_Stereo = 0xFFFB9400u;  // 384 bytes
constexpr std::uint32_t kL3_32k_64_Mono = 0xFFFB58C0u;     // 288 bytes
constexpr std::uint32_t kL3_22k_64_Stereo = 0xFFF38000u;   // MPEG-2, 208 bytes
constexpr std::uint32_t kL1_44k_384_Stereo = 0xFFFFC000u;  // Layer I
constexpr std::uint32_t kL2_44k_128_Stereo = 0xFFFD9000u;  // Layer II
constexpr std::uint32_t kPadded = 0x200u;

class StreamBuilder {
public:
    // One frame whose body starts with `tag` (two bytes, big-endian) and is
    // otherwise `fill`; lets a test tell which frame is loaded.
    StreamBuilder& frame(std::uint32_t header, std::uint16_t tag = 0, std::uint8_t fill = 0x11) {
        const std::int32_t body = quaver::stream::frame_length_of(header).frame_size;
        put32(header);
        for (std::int32_t i = 0; i < body; ++i)
            bytes.push_back(i == 0 ? static_cast<std::uint8_t>(tag >> 8)
                            : i == 1 ? static_cast<std::uint8_t>(tag)
                                     : fill);
        return *this;
    }
    StreamBuilder& frames(std::uint32_t header, int count, std::uint16_t first_tag = 0) {
        for (int i = 0; i < count; ++i) frame(header, static_cast<std::uint16_t>(first_tag + i));
        return *this;
    }
    StreamBuilder& raw(const std::vector<std::uint8_t>& b) {
        bytes.insert(bytes.end(), b.begin(), b.end());
        return *this;
    }
    StreamBuilder& fill(std::size_t n, std::uint8_t value) {
        bytes.insert(bytes.end(), n, value);
        return *this;
    }
    StreamBuilder& put32(std::uint32_t v) {
        for (int s = 24; s >= 0; s -= 8) bytes.push_back(static_cast<std::uint8_t>(v >> s));
        return *this;
    }
    // An ID3v2.4 tag of `body` bytes (all zero), with a 10-byte footer if asked.
    StreamBuilder& id3v2(std::uint32_t body, bool footer = false) {
        const std::uint8_t flags = footer ? 0x10 : 0x00;
        raw({'I', 'D', '3', 4, 0, flags, static_cast<std::uint8_t>((body >> 21) & 0x7F),
             static_cast<std::uint8_t>((body >> 14) & 0x7F),
             static_cast<std::uint8_t>((body >> 7) & 0x7F), static_cast<std::uint8_t>(body & 0x7F)});
        fill(body, 0);
        if (footer) raw({'3', 'D', 'I', 4, 0, flags, 0, 0, 0, 0});
        return *this;
    }
    // Drops the last n bytes (a cut file). erase rather than resize: GCC's
    // overflow check misjudges a shrinking resize under the sanitizers.
    StreamBuilder& cut(std::size_t n) {
        bytes.erase(bytes.end() - static_cast<std::ptrdiff_t>(n), bytes.end());
        return *this;
    }
    std::size_t size() const { return bytes.size(); }

    std::string write(const std::string& name = "stream.mp3") const {
        const std::string path = scratch_dir() + "/" + name;
        write_file(path, bytes);
        return path;
    }

    std::vector<std::uint8_t> bytes;
};

// A stream over a built file with its header parser.
struct Opened {
    std::string path;
    std::unique_ptr<CIbitstream> stream;
    CHeader header;
    Ccrc16* crc = nullptr;

    explicit Opened(const StreamBuilder& b, const std::string& name = "stream.mp3")
        : path(b.write(name)), stream(std::make_unique<CIbitstream>(path.c_str())) {}
    bool next() { return header.read_header(stream.get(), &crc); }
    // Tag written into the first two body bytes of the loaded frame.
    std::uint32_t tag() const { return stream->frame_buffer[0] >> 16; }
    std::int64_t position() const { return stream->file_handle->tell(); }
    int count_frames() {
        int n = 0;
        while (next()) ++n;
        return n;
    }
};

// Frame body length of a header word, for expectations.
inline std::int32_t body_of(std::uint32_t header) {
    return quaver::stream::frame_length_of(header).frame_size;
}

}  // namespace quaver::test
