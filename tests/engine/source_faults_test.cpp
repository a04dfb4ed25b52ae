// SPDX-License-Identifier: MIT
// A host's read, seek and tell functions that fail once, at any call: the
// handle interface and quaver::Decoder either give the bytes of a clean
// decoding, or say QUAVER_ERR_READ_FAILED where the failure came (at open,
// at a read, or at a seek that leaves the decoder where it stood), never
// success with other bytes and never a verdict on the format.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "quaver/decoder.h"
#include "quaver/handle.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// Runs one fixed script of open, read, seek and read-to-the-end through both decoding interfaces,
// breaking a different host call each time. FaultySource serves the input and counts calls by
// kind; run_handle and run_decoder turn a run into an Outcome, which judge compares with a
// decoding from memory that uses no host functions. The test first makes a run without a fault to
// learn how many calls of each kind occur, then repeats the script once for each of those call
// numbers. The enumerator values also index FaultySource::calls.
enum class Call { read, seek, tell };

// Bytes in memory behind host functions that count their calls and fail
// (-1) at call number `fail_at` of the kind `failing`.
struct FaultySource {
    // The test fills the first four members by position (bytes, piece, failing, fail_at), so their
    // order must stay as it is.
    std::vector<std::uint8_t> bytes;
    std::size_t piece = 1;  // bytes per read at most
    Call failing = Call::read;
    // Counts from zero; -1 matches no call, so a source built without it never fails on purpose.
    std::int64_t fail_at = -1;
    std::size_t at = 0;
    // One counter per Call enumerator; a new enumerator needs a larger array.
    std::int64_t calls[3] = {};

    // The counter advances whether or not the call fails, so the chosen number matches once and
    // later calls work again. Calls of the other kinds are counted too, which is what lets one
    // clean run supply all the limits.
    bool fails(Call c) {
        const std::int64_t n = calls[static_cast<int>(c)]++;
        return c == failing && n == fail_at;
    }
    static std::int64_t read(void* user, void* buffer, std::size_t n) {
        auto& s = *static_cast<FaultySource*>(user);
        if (s.fails(Call::read)) {
            errno = EIO;
            return -1;
        }
        // The position is clamped to the size before the subtraction: a position past the end
        // would otherwise wrap the unsigned difference to a huge count. At or past the end this
        // gives 0 bytes.
        const std::size_t take = std::min({n, s.piece, s.bytes.size() - std::min(s.at, s.bytes.size())});
        std::memcpy(buffer, s.bytes.data() + s.at, take);
        s.at += take;
        return static_cast<std::int64_t>(take);
    }
    static std::int64_t seek(void* user, std::int64_t offset, int whence) {
        auto& s = *static_cast<FaultySource*>(user);
        if (s.fails(Call::seek)) return -1;
        const std::int64_t to =
            seek_target(static_cast<std::int64_t>(s.at), static_cast<std::int64_t>(s.bytes.size()), offset, whence);
        // A refused target returns before the position is changed.
        if (to < 0) return -1;
        s.at = static_cast<std::size_t>(to);
        return to;
    }
    static std::int64_t tell(void* user) {
        auto& s = *static_cast<FaultySource*>(user);
        if (s.fails(Call::tell)) return -1;
        return static_cast<std::int64_t>(s.at);
    }
};

// One run of either interface over a source: open, read `first` bytes, seek
// to sample frame `target`, read the rest.
struct Outcome {
    int open = QUAVER_OK;
    int first_read = QUAVER_OK;
    std::vector<std::uint8_t> first;
    bool seek_tried = false;
    int seek = QUAVER_OK;
    std::uint64_t told = 0;  // the position after the seek
    int rest_read = QUAVER_OK;
    std::vector<std::uint8_t> rest;
};

constexpr std::size_t kPiece = 1000;

// Bytes delivered together with an error are kept, so judge can check them as well. The loop ends
// at the first error or at a read of 0 bytes, and `code` holds the result of that last read.
std::vector<std::uint8_t> read_rest(quaver_decoder* d, int& code) {
    std::vector<std::uint8_t> all, buffer(kPiece);
    for (;;) {
        std::size_t done = 0;
        code = quaver_read(d, buffer.data(), buffer.size(), &done);
        all.insert(all.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(done));
        if (code != QUAVER_OK || done == 0) return all;
    }
}

Outcome run_handle(FaultySource& s, std::size_t first, std::uint64_t target) {
    Outcome r;
    quaver_io io{};
    io.read = FaultySource::read;
    io.seek = FaultySource::seek;
    io.tell = FaultySource::tell;
    io.user = &s;
    quaver_decoder* d = nullptr;
    r.open = quaver_open_io(&d, &io, nullptr);
    if (r.open != QUAVER_OK) return r;
    r.first.resize(first);
    std::size_t done = 0;
    r.first_read = quaver_read(d, r.first.data(), first, &done);
    // Cut to what was delivered, so that a short read shows in the size.
    r.first.resize(done);
    if (r.first_read == QUAVER_OK) {
        r.seek_tried = true;
        r.seek = quaver_seek(d, target);
        // Asked even after a failed seek, because judge needs to know where a refused seek left
        // the decoder. If no position can be had, NOT_OPEN is recorded to stand for a closed
        // decoder.
        if (quaver_tell(d, &r.told) == QUAVER_OK) r.rest = read_rest(d, r.rest_read);
        else r.rest_read = QUAVER_ERR_NOT_OPEN;
    }
    quaver_close(d);
    return r;
}

int code_of(const Decoder& d) { return static_cast<int>(d.error()); }

Outcome run_decoder(FaultySource& s, std::size_t first, std::uint64_t target) {
    Outcome r;
    Decoder::Callbacks c;
    c.read = FaultySource::read;
    c.seek = FaultySource::seek;
    c.user = &s;
    Decoder d;
    if (!d.open_callbacks(c)) {
        r.open = code_of(d);
        return r;
    }
    r.first.resize(first);
    // The buffer is first sized for the whole request, then cut to the count that read returns.
    r.first.resize(d.read(r.first.data(), first));
    r.first_read = code_of(d);
    if (r.first_read != QUAVER_OK) return r;
    r.seek_tried = true;
    d.seek(target);
    r.seek = code_of(d);
    // Gives the same NOT_OPEN mark as run_handle, so one judge serves both interfaces.
    if (!d.is_open()) {
        r.rest_read = QUAVER_ERR_NOT_OPEN;
        return r;
    }
    r.told = d.position();
    std::vector<std::uint8_t> buffer(kPiece);
    for (;;) {
        const std::size_t n = d.read(buffer.data(), buffer.size());
        r.rest.insert(r.rest.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(n));
        r.rest_read = code_of(d);
        if (r.rest_read != QUAVER_OK || n == 0) break;
    }
    return r;
}

// The length test comes first and keeps std::equal inside `whole`; an empty part matches at any
// offset up to the end.
bool starts(const std::vector<std::uint8_t>& whole, std::size_t from, const std::vector<std::uint8_t>& part) {
    return from + part.size() <= whole.size() &&
           std::equal(part.begin(), part.end(), whole.begin() + static_cast<std::ptrdiff_t>(from));
}

// What a run may give: the clean bytes, or READ_FAILED where the failure
// came with the clean bytes up to there; a seek that fails leaves the
// decoder where it stood (or, after a failed read, closed).
std::string judge(const Outcome& r, const std::vector<std::uint8_t>& clean, std::size_t first, std::uint64_t target,
                  std::size_t frame_bytes, Call failing) {
    if (r.open != QUAVER_OK) return r.open == QUAVER_ERR_READ_FAILED ? "" : "open gave " + std::to_string(r.open);
    if (!starts(clean, 0, r.first)) return "the first bytes differ";
    if (r.first_read != QUAVER_OK) {
        if (r.first_read != QUAVER_ERR_READ_FAILED) return "the first read gave " + std::to_string(r.first_read);
        // A read that failed must have come short; a full buffer together with an error is
        // rejected.
        return r.first.size() < first ? "" : "a failed read filled its buffer";
    }
    if (r.first.size() != first) return "the first read came short without an error";
    std::size_t from = static_cast<std::size_t>(target) * frame_bytes;
    if (r.seek == QUAVER_ERR_READ_FAILED) {
        // Only a failing read may leave the decoder closed; after a failed seek or tell call it
        // must still be open.
        if (r.rest_read == QUAVER_ERR_NOT_OPEN) return failing == Call::read ? "" : "a failed seek closed the decoder";
        // The division drops the partial frame: with 2-byte frames, first is 1401 and the expected
        // position is 700.
        if (r.told != first / frame_bytes) return "a refused seek moved the decoder";
        // Reading must go on from the exact byte, even in the middle of a frame, not from the
        // frame's start.
        from = first;
    } else if (r.seek != QUAVER_OK) {
        return "the seek gave " + std::to_string(r.seek);
    } else if (r.told != target) {
        return "the seek went to " + std::to_string(r.told);
    }
    if (!starts(clean, from, r.rest)) return "the bytes after the seek differ";
    // The bytes before this failure were already matched above, so a shorter rest is accepted
    // here; without an error the rest must reach the end of the clean bytes.
    if (r.rest_read == QUAVER_ERR_READ_FAILED) return "";
    if (r.rest_read != QUAVER_OK) return "the rest gave " + std::to_string(r.rest_read);
    return from + r.rest.size() == clean.size() ? "" : "the rest came short without an error";
}

TEST(SourceFaults, OneFailingHostCallIsAReadFailureOrNothing) {
    const std::string path = data_path("corpus/l3_16k_mono_8_cbr.mp3");
    const std::vector<std::uint8_t> bytes = read_file(path);
    ASSERT_FALSE(bytes.empty()) << "test data missing: " << path;
    std::vector<std::uint8_t> clean;
    std::size_t frame_bytes = 0;
    {
        quaver_decoder* d = nullptr;
        ASSERT_EQ(quaver_open_memory(&d, bytes.data(), bytes.size(), nullptr), QUAVER_OK);
        quaver_format_info f{};
        ASSERT_EQ(quaver_format(d, &f), QUAVER_OK);
        frame_bytes = f.bytes_per_frame;
        int code = -1;
        clean = read_rest(d, code);
        ASSERT_EQ(code, QUAVER_OK);
        quaver_close(d);
    }
    // Into the second frame, then back into the first.
    const std::size_t first = 700 * frame_bytes + 1;
    const std::uint64_t target = 100;
    ASSERT_GT(clean.size(), first);

    struct Api {
        const char* name;
        Outcome (*run)(FaultySource&, std::size_t, std::uint64_t);
        bool has_tell;
    };
    for (const Api api : {Api{"handle", run_handle, true}, Api{"Decoder", run_decoder, false}}) {
        // One-byte reads put a possible failure at every byte fetched; large pieces make few
        // calls.
        for (const std::size_t piece : {std::size_t{1}, std::size_t{5000}}) {
            FaultySource counting{bytes, piece};
            const Outcome ok = api.run(counting, first, target);
            ASSERT_EQ(judge(ok, clean, first, target, frame_bytes, Call::read), "") << api.name;
            // Checked separately, since judge would also accept a seek that reported READ_FAILED.
            ASSERT_EQ(ok.seek, QUAVER_OK);
            for (const Call c : {Call::read, Call::seek, Call::tell}) {
                // Decoder::Callbacks is given no tell function, so its count would be 0 and the
                // check below would fail.
                if (c == Call::tell && !api.has_tell) continue;
                const std::int64_t count = counting.calls[static_cast<int>(c)];
                // With a count of 0 the loop would test nothing and still pass.
                ASSERT_GT(count, 0);
                int failures = 0;
                for (std::int64_t k = 0; k < count; ++k) {
                    FaultySource s{bytes, piece, c, k};
                    const std::string verdict = judge(api.run(s, first, target), clean, first, target, frame_bytes, c);
                    // Only the first five bad verdicts are printed, but all are counted for the
                    // check after the loop.
                    if (!verdict.empty() && ++failures <= 5)
                        ADD_FAILURE() << api.name << ", reads of " << piece << ", "
                                      << (c == Call::read ? "read" : c == Call::seek ? "seek" : "tell") << " call "
                                      << k << " of " << count << " fails: " << verdict;
                }
                EXPECT_EQ(failures, 0) << api.name << " " << piece;
            }
        }
    }
}


}  // namespace
}  // namespace quaver::test
