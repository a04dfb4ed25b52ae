// SPDX-License-Identifier: MIT
// Seek cost: a seek and the 4608 bytes after it, at 20 random points of a
// long file, through the handle interface (path and memory) and
// quaver::Decoder, beside libmpg123 (mpg123_scan at open, then
// mpg123_seek) when it was found at build time; and the open with the first
// read of each. Every row is measured in the same run, in turns, so that the
// machine's load falls on all of them alike.
//
//   bench_seek FILE.mp3 [ROUNDS]
//
// Prints, per row, the median and the maximum in milliseconds over ROUNDS
// (default 5) rounds of the 20 points, and checks that the quaver rows give
// the same bytes at every point.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "quaver/decoder.h"
#include "quaver/handle.h"

#ifdef QUAVER_HAVE_MPG123
#include <mpg123.h>
#endif

namespace {

constexpr std::size_t kPiece = 4608;
constexpr int kPoints = 20;

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// One decoder under test: seek to a sample frame and read kPiece bytes.
struct Row {
    std::string name;
    std::function<bool(std::uint64_t, std::uint8_t*)> seek_read;
    std::vector<double> times;
};

std::vector<std::uint8_t> read_file(const char* path) {
    std::vector<std::uint8_t> bytes;
    std::FILE* f = std::fopen(path, "rb");
    if (f == nullptr) return bytes;
    std::uint8_t buffer[65536];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
    return bytes;
}

bool handle_seek_read(quaver_decoder* d, std::uint64_t frame, std::uint8_t* out) {
    if (quaver_seek(d, frame) != QUAVER_OK) return false;
    std::size_t got = 0;
    return quaver_read(d, out, kPiece, &got) == QUAVER_OK && got == kPiece;
}

#ifdef QUAVER_HAVE_MPG123
// kPiece bytes, past the format notice libmpg123 gives at its first read.
bool peer_read(mpg123_handle* m, std::uint8_t* out) {
    std::size_t have = 0;
    for (int tries = 0; have < kPiece && tries < 8; ++tries) {
        std::size_t done = 0;
        const int e = mpg123_read(m, out + have, kPiece - have, &done);
        have += done;
        if (e != MPG123_OK && e != MPG123_NEW_FORMAT) break;
    }
    return have == kPiece;
}
#endif

void print(const char* name, std::vector<double> t) {
    std::sort(t.begin(), t.end());
    const double median = t.size() % 2 ? t[t.size() / 2] : (t[t.size() / 2 - 1] + t[t.size() / 2]) / 2;
    std::printf("%-24s median %8.3f ms   max %8.3f ms   (%zu)\n", name, median, t.back(), t.size());
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: bench_seek FILE.mp3 [ROUNDS]\n");
        return 2;
    }
    const char* path = argv[1];
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    const std::vector<std::uint8_t> bytes = read_file(path);

    // Opens, each with its first read, in turns with the peer's.
    std::vector<double> open_path, open_peer;
    std::uint8_t first[kPiece];
    for (int i = 0; i < rounds; ++i) {
        const Clock::time_point start = Clock::now();
        quaver_decoder* d = nullptr;
        std::size_t got = 0;
        if (quaver_open_path(&d, path, nullptr) != QUAVER_OK || quaver_read(d, first, kPiece, &got) != QUAVER_OK) {
            std::fprintf(stderr, "bench_seek: %s cannot be decoded\n", path);
            return 1;
        }
        open_path.push_back(ms_since(start));
        quaver_close(d);
#ifdef QUAVER_HAVE_MPG123
        if (i == 0) mpg123_init();
        const Clock::time_point peer = Clock::now();
        mpg123_handle* m = mpg123_new(nullptr, nullptr);
        mpg123_param(m, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
        if (m == nullptr || mpg123_open(m, path) != MPG123_OK || !peer_read(m, first)) return 1;
        open_peer.push_back(ms_since(peer));
        mpg123_delete(m);
#endif
    }

    quaver_decoder* from_path = nullptr;
    quaver_decoder* from_memory = nullptr;
    quaver::Decoder decoder(path);
    if (quaver_open_path(&from_path, path, nullptr) != QUAVER_OK ||
        quaver_open_memory(&from_memory, bytes.data(), bytes.size(), nullptr) != QUAVER_OK || !decoder.is_open()) {
        std::fprintf(stderr, "bench_seek: %s cannot be opened\n", path);
        return 1;
    }
    std::int64_t length = 0;
    quaver_length(from_path, &length);
    if (length < static_cast<std::int64_t>(10 * kPiece)) {
        std::fprintf(stderr, "bench_seek: %s is too short\n", path);
        return 1;
    }

    std::vector<Row> rows;
    rows.push_back({"quaver handle (path)", [&](std::uint64_t f, std::uint8_t* out) {
                        return handle_seek_read(from_path, f, out);
                    }, {}});
    rows.push_back({"quaver handle (memory)", [&](std::uint64_t f, std::uint8_t* out) {
                        return handle_seek_read(from_memory, f, out);
                    }, {}});
    rows.push_back({"quaver::Decoder", [&](std::uint64_t f, std::uint8_t* out) {
                        return decoder.seek(f) && decoder.read(out, kPiece) == kPiece;
                    }, {}});
#ifdef QUAVER_HAVE_MPG123
    mpg123_handle* peer = mpg123_new(nullptr, nullptr);
    mpg123_param(peer, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    if (peer == nullptr || mpg123_open(peer, path) != MPG123_OK || mpg123_scan(peer) != MPG123_OK) {
        std::fprintf(stderr, "bench_seek: libmpg123 cannot open %s\n", path);
        return 1;
    }
    rows.push_back({"libmpg123 (after scan)", [&](std::uint64_t f, std::uint8_t* out) {
                        if (mpg123_seek(peer, static_cast<off_t>(f), SEEK_SET) < 0) return false;
                        return peer_read(peer, out);
                    }, {}});
#endif

    std::mt19937_64 random(20270104);
    std::uniform_int_distribution<std::uint64_t> point(0, static_cast<std::uint64_t>(length) - kPiece);
    std::vector<std::uint64_t> points(kPoints);
    for (std::uint64_t& p : points) p = point(random);
    std::vector<std::uint8_t> out(kPiece), reference(kPiece);
    bool same = true;
    for (int round = 0; round < rounds; ++round) {
        for (const std::uint64_t p : points) {
            for (std::size_t r = 0; r < rows.size(); ++r) {
                const Clock::time_point start = Clock::now();
                const bool ok = rows[r].seek_read(p, out.data());
                rows[r].times.push_back(ms_since(start));
                if (!ok) {
                    std::fprintf(stderr, "bench_seek: %s failed at %llu\n", rows[r].name.c_str(),
                                 static_cast<unsigned long long>(p));
                    return 1;
                }
                // The quaver rows agree byte for byte (the peer's samples differ a little).
                if (r == 0) reference = out;
                else if (rows[r].name.rfind("quaver", 0) == 0 && out != reference) same = false;
            }
        }
    }

    std::printf("seek + %zu bytes at %d random points of %s (%.0f s), %d rounds:\n", kPiece, kPoints, path,
                static_cast<double>(length) / 44100.0, rounds);
    for (const Row& r : rows) print(r.name.c_str(), r.times);
    std::printf("open + first %zu bytes:\n", kPiece);
    print("quaver_open_path", open_path);
    if (!open_peer.empty()) print("libmpg123 mpg123_open", open_peer);
#ifdef QUAVER_HAVE_MPG123
    mpg123_delete(peer);
#else
    std::printf("libmpg123: not found at build time (libmpg123-dev); no peer row\n");
#endif
    quaver_close(from_path);
    quaver_close(from_memory);
    if (!same) {
        std::printf("FAILED: the quaver rows gave different bytes\n");
        return 1;
    }
    return 0;
}
