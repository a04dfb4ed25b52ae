// SPDX-License-Identifier: MIT
// decode_pcm IN.mp3 OUT.raw: writes the file's PCM (16-bit little-endian,
// interleaved) with quaver::Decoder and tells its format on stderr.
//
// Built against an installed Quaver, with pkg-config:
//   c++ -std=c++17 decode_pcm.cpp $(pkg-config --cflags --libs quaver)
// or with CMake: find_package(Quaver) and link Quaver::quaver (see
// CMakeLists.txt here).

#include <quaver/decoder.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: decode_pcm IN.mp3 OUT.raw\n");
        return 2;
    }
    quaver::Decoder decoder(argv[1]);
    if (!decoder.is_open()) {
        // The system's reason where there is one, else the decoder's.
        const int os_error = decoder.os_error();
        std::fprintf(stderr, "decode_pcm: %s: %s%s%s\n", argv[1], quaver::Decoder::error_text(decoder.error()),
                     os_error != 0 ? ": " : "", os_error != 0 ? std::strerror(os_error) : "");
        return 1;
    }
    std::FILE* out = std::fopen(argv[2], "wb");
    if (out == nullptr) {
        std::fprintf(stderr, "decode_pcm: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    const quaver::PcmFormat format = decoder.format();
    std::fprintf(stderr, "%s: %u Hz, %u channel(s), %llu frames, %.3f s\n", argv[1],
                 format.sample_rate, format.channels,
                 static_cast<unsigned long long>(decoder.frames()), decoder.duration_seconds());

    std::vector<unsigned char> buffer(64 * 1024);
    for (;;) {
        const std::size_t n = decoder.read(buffer.data(), buffer.size());
        if (n > 0 && std::fwrite(buffer.data(), 1, n, out) != n) break;
        if (n < buffer.size()) break;
    }
    if (std::ferror(out) != 0 || std::fclose(out) != 0) {
        std::fprintf(stderr, "decode_pcm: %s: %s\n", argv[2], std::strerror(errno));
        return 1;
    }
    return 0;
}
