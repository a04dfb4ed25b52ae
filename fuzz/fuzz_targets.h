// SPDX-License-Identifier: MIT
#pragma once
// The work of each fuzz target on one input, shared with the test that
// replays tests/data/regress: what crashed a target once is replayed through
// exactly the same steps.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/engine.h"
#include "engine/session.h"
#include "fuzz/fuzz_input.h"
#include "layer3/layer3_decoder.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "platform/riff.h"
#include "quaver/handle.h"
#include "stream/args.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "stream/measure.h"

namespace quaver::fuzz {

// What one fuzz target does with an input; each target's file defines it.
void fuzz_one(const std::uint8_t* data, std::size_t size);

inline MemoryFile& input_file() {
    static MemoryFile file;
    return file;
}

// The first-header search and the whole frame walk of a file, with every
// question a host may ask the argument block on the way.
inline void run_stream(const std::uint8_t* data, std::size_t size) {
    // Inputs of odd length take every kind of first header (all layers,
    // MPEG-2.5, free format), those of even length Layer III only.
    MPEG_Args block(input_file().hold(data, size), nullptr, size % 2 == 1);
    CHeader& header = *block.Header;
    CIbitstream& stream = *block.Stream;

    pcmwaveformat_tag format{};
    block.GetHeaderInfo(&format);
    const std::uint32_t duration = block.GetDuration();
    block.GetPercentPos();
    header.layer_string();
    header.bitrate_string();
    header.sample_frequency_string();
    header.mode_string();
    header.version_string();
    if (!header.synced) return;

    // The walk the worker makes, asking for the position as a player would.
    Ccrc16* crc = nullptr;
    while (header.read_header(&stream, &crc)) block.GetPercentPos();
    block.GetDuration();

    // Seeks the way the worker carries them out: before the start, inside,
    // at and past the estimated end.
    for (const std::uint32_t second : {0u, duration / 2, duration, duration + 3}) {
        block.SeekToSecond(second);
        if (block.SeekRequest.exchange(false)) {
            header.seek_frame(&stream, static_cast<std::int32_t>(block.SeekTarget.load()));
            block.GetPercentPos();
        }
    }
    header.seek_frame(&stream, 0);
    block.GetNumberOfSectors();
}

// A whole decode in memory: inputs of even length through the pull
// interface, in pieces of varying sizes (smaller than a frame, a frame
// exactly, more than one); those of odd length through the decoding worker
// in memory mode, on one channel, the other or their mix. Every other
// length asks for all layers. The length picks, so the bytes stay the
// file's own.
inline void run_decode(const std::uint8_t* data, std::size_t size) {
    const char* name = input_file().hold(data, size);
    const bool all_layers = size / 16 % 2 == 1;
    if (size % 2 == 1) {
        MPEG_Args block(name, nullptr, all_layers);
        block.OutputMode = 3;
        block.ChannelChoice = static_cast<std::int32_t>(size / 2 % 4);
        mp3Worker(&block);
        return;
    }
    static constexpr unsigned kPieces[] = {1, 575, 1152, 2304, 4607, 4608, 4609, 9999};
    constexpr std::size_t kKinds = sizeof kPieces / sizeof kPieces[0];
    static char buffer[9999];
    MPEG_Args* block = all_layers ? quaver::engine::open_pull_all_layers(name) : Mp3Open(name);
    if (block == nullptr) return;
    pcmwaveformat_tag format{};
    block->GetHeaderInfo(&format);
    for (std::size_t i = size / 2 % kKinds; GetNextBuffer(buffer, kPieces[i % kKinds]) != 0; ++i) {
    }
    GetNextBuffer(buffer, sizeof buffer);  // past the end: nothing more
    Mp3Close(block);
}

// A RIFF WAVE source: the chunk walk that opens it, then every byte of its
// sample data read the way playback reads it, with a seek between.
inline void run_wave(const std::uint8_t* data, std::size_t size) {
    const char* name = input_file().hold(data, size);

    WAVE_Args source(name);
    if (source.SourceFile) {
        unsigned char piece[4096];
        std::uint32_t left = source.DataLength;
        while (left > 0) {
            const std::uint32_t want = left < sizeof piece ? left : sizeof piece;
            const std::int64_t got = source.SourceFile->read(piece, want);
            if (got <= 0) break;
            left -= static_cast<std::uint32_t>(got);
        }
        source.SeekToSecond(0);
        source.SourceFile->read(piece, sizeof piece);
        source.SeekToSecond(1);
        source.SourceFile->read(piece, sizeof piece);
    }

    // A second open on the same block replaces nothing when it fails.
    pcmwaveformat_tag format{};
    std::uint32_t length = 0;
    std::unique_ptr<quaver::platform::RiffFile> file;
    source.OpenWaveFile(name, &format, length, file);
}

// Whether every frame of the input is a Layer III one. Seeks among Layer I
// and II frames do not yet give the reading's bytes in every case (they did
// not before the frame index either), so the seek targets leave such
// streams to the other targets' crash checks.
inline bool layer3_frames_only(const std::uint8_t* data, std::size_t size) {
    const char* name = input_file().hold(data, size);
    const quaver::stream::StreamMeasure layer3 = quaver::stream::measure_file(name, false);
    return layer3.other_layer_frames == 0 &&
           layer3.decoded_frames == quaver::stream::measure_file(name, true).decoded_frames;
}

// The handle interface over the bytes in memory: the whole stream read from
// its start, then seeks to points the input's own bytes pick (in front of
// the start, anywhere inside, at and past the end), each one's bytes checked
// against that reading. Inputs of odd length ask for gapless output, every
// other pair of lengths for floats. Streams of Layer III frames only.
inline void run_seek(const std::uint8_t* data, std::size_t size) {
    if (!layer3_frames_only(data, size)) return;
    quaver_options options{};
    options.gapless = size % 2;
    options.sample_format = size / 2 % 2 == 1 ? QUAVER_F32 : QUAVER_S16;
    quaver_decoder* d = nullptr;
    if (quaver_open_memory(&d, data, size, &options) != QUAVER_OK) return;
    quaver_format_info format{};
    quaver_format(d, &format);
    const std::size_t frame = format.bytes_per_frame;
    std::vector<std::uint8_t> all, piece(2 * 1152 * 8);
    std::size_t done = 0;
    int read = QUAVER_OK;
    while ((read = quaver_read(d, piece.data(), piece.size(), &done)) == QUAVER_OK && done > 0)
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(done));
    if (read == QUAVER_NEW_FORMAT) {
        quaver_close(d);
        return;
    }
    const std::uint64_t frames = frame == 0 ? 0 : all.size() / frame;
    std::int64_t length = -1;
    // A stream that goes on in another format counts the first one; its
    // reading from the start then holds more than that.
    if (quaver_length(d, &length) != QUAVER_OK || length < 0 || static_cast<std::uint64_t>(length) > frames) {
        quaver_close(d);
        return;
    }
    std::uint64_t pick = 0x9E3779B97F4A7C15u ^ size;
    for (std::size_t i = 0; i < size && i < 64; ++i) pick = pick * 31 + data[size - 1 - i];
    for (int n = 0; n < 8; ++n) {
        pick = pick * 6364136223846793005u + 1442695040888963407u;
        const std::uint64_t target = (pick >> 17) % (static_cast<std::uint64_t>(length) + 3);
        if (quaver_seek(d, target) != QUAVER_OK) __builtin_trap();
        std::uint64_t at = 0;
        quaver_tell(d, &at);
        if (at != std::min<std::uint64_t>(target, static_cast<std::uint64_t>(length))) __builtin_trap();
        if (quaver_read(d, piece.data(), piece.size(), &done) != QUAVER_OK) __builtin_trap();
        const std::size_t from = static_cast<std::size_t>(at) * frame;
        const std::size_t expect = std::min(piece.size(), static_cast<std::size_t>(length) * frame - from);
        if (done < expect || (expect > 0 && std::memcmp(piece.data(), all.data() + from, expect) != 0)) __builtin_trap();
    }
    quaver_close(d);
}

namespace detail {

// The host's read and seek functions over bytes in memory; the call
// numbered `fail_at` (reads and seeks counted together) fails when it is a
// read. A seek that fails is not looked at yet: the stream's searches move
// back where they were without checking that they got there.
struct FailingSource {
    const std::uint8_t* data = nullptr;
    std::int64_t size = 0;
    std::int64_t at = 0;
    std::uint64_t calls = 0;
    std::uint64_t fail_at = 0;

    bool fails() { return ++calls == fail_at; }
    static std::int64_t read(void* user, void* buffer, std::size_t n) {
        auto& s = *static_cast<FailingSource*>(user);
        if (s.fails()) return -1;
        const std::int64_t take = std::min<std::int64_t>(s.size - s.at, static_cast<std::int64_t>(n));
        if (take <= 0) return 0;
        std::memcpy(buffer, s.data + s.at, static_cast<std::size_t>(take));
        s.at += take;
        return take;
    }
    static std::int64_t seek(void* user, std::int64_t offset, int whence) {
        auto& s = *static_cast<FailingSource*>(user);
        ++s.calls;
        const std::int64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? s.at : s.size;
        if (base + offset < 0) return -1;
        s.at = base + offset;
        return s.at;
    }
};

}  // namespace detail

// The handle interface over the host's functions, one of whose reads after
// the open fails (the input's last bytes pick which): reads, and seeks to
// points they pick. Whatever a call answers with success is the reading from the
// start's (of the same bytes from memory); a failure says so and closes the
// stream, and nothing crashes on the way. Streams of Layer III frames only.
inline void run_io(const std::uint8_t* data, std::size_t size) {
    if (!layer3_frames_only(data, size)) return;
    quaver_decoder* whole = nullptr;
    if (quaver_open_memory(&whole, data, size, nullptr) != QUAVER_OK) return;
    std::vector<std::uint8_t> all, piece(4608);
    std::size_t done = 0;
    int read = QUAVER_OK;
    while ((read = quaver_read(whole, piece.data(), piece.size(), &done)) == QUAVER_OK && done > 0)
        all.insert(all.end(), piece.begin(), piece.begin() + static_cast<std::ptrdiff_t>(done));
    quaver_format_info format{};
    quaver_format(whole, &format);
    quaver_close(whole);
    // A change of format makes a seek go back into the first one.
    if (read == QUAVER_NEW_FORMAT || format.bytes_per_frame == 0) return;
    const std::size_t frame = format.bytes_per_frame;

    std::uint64_t pick = 0x2545F4914F6CDD1Du ^ size;
    for (std::size_t i = 0; i < size && i < 32; ++i) pick = pick * 31 + data[size - 1 - i];
    detail::FailingSource source;
    source.data = data;
    source.size = static_cast<std::int64_t>(size);
    const quaver_io io{&detail::FailingSource::read, &detail::FailingSource::seek, nullptr, &source};
    quaver_decoder* d = nullptr;
    if (quaver_open_io(&d, &io, nullptr) != QUAVER_OK) return;
    // A call after the open fails: the reads and the seeks are what is
    // looked at here.
    source.fail_at = source.calls + 1 + (pick >> 11) % 256;
    const std::uint64_t frames = all.size() / frame;
    std::uint64_t at = 0;  // where the handle stands in the reading
    for (int n = 0; n < 12; ++n) {
        pick = pick * 6364136223846793005u + 1442695040888963407u;
        if (n % 2 == 1) {
            const std::uint64_t target = (pick >> 23) % (frames + 2);
            const int sought = quaver_seek(d, target);
            if (sought == QUAVER_ERR_NOT_OPEN) break;
            if (sought != QUAVER_OK) {
                if (sought != QUAVER_ERR_READ_FAILED) __builtin_trap();
                continue;
            }
            at = std::min(target, frames);
        }
        const int got = quaver_read(d, piece.data(), piece.size(), &done);
        if (got == QUAVER_ERR_NOT_OPEN) break;
        if (got != QUAVER_OK && got != QUAVER_ERR_READ_FAILED) __builtin_trap();
        // Bytes handed out, even before a failure, are the reading's.
        const std::size_t from = static_cast<std::size_t>(at) * frame;
        if (from + done > all.size() || (done > 0 && std::memcmp(piece.data(), all.data() + from, done) != 0))
            __builtin_trap();
        if (got != QUAVER_OK) break;
        at += done / frame;
        if (done % frame != 0) break;  // a read that ends inside a sample frame: the next one is not counted here
    }
    quaver_close(d);
}

namespace detail {

// Takes the samples and checks that no frame overruns one frame's worth.
class CountingOutput final : public COutputBuffer {
 public:
    void PutSample(std::uint32_t channel, std::int16_t) override {
        if (channel > 1 || ++samples_[channel] > 1152) __builtin_trap();
    }
    void Commit(std::int32_t) override { samples_[0] = samples_[1] = 0; }
    std::int32_t OpenFailed() override { return 0; }
    void Discard() override {}
    void RequestStop() override {}

 private:
    std::uint32_t samples_[2] = {0, 0};
};

inline std::uint32_t header_word(bool mpeg1, bool mpeg25, std::uint32_t layer, std::uint32_t frequency,
                                 std::uint32_t mode, std::uint32_t frame_byte) {
    const std::uint32_t bitrate = 1 + (frame_byte & 0x0F) % 14;  // 1..14: measurable
    const std::uint32_t padding = (frame_byte >> 4) & 1;
    const std::uint32_t unprotected = (frame_byte >> 5) & 1;
    const std::uint32_t extension = frame_byte >> 6;
    const std::uint32_t sync = mpeg1 || !mpeg25 ? 0xFFF00000u : 0xFFE00000u;
    return sync | std::uint32_t{mpeg1} << 19 | (4 - layer) << 17 | unprotected << 16 |
           bitrate << 12 | frequency << 10 | padding << 9 | mode << 6 | extension << 4;
}

inline void load_body(CIbitstream& stream, const std::uint8_t* body, std::size_t n) {
    unsigned char bytes[quaver::stream::kFrameBufferBytes] = {};
    std::memcpy(bytes, body, n);
    for (std::size_t i = 0; i < stream.frame_buffer.size(); ++i)
        stream.frame_buffer[i] = std::uint32_t{bytes[4 * i]} << 24 | std::uint32_t{bytes[4 * i + 1]} << 16 |
                                 std::uint32_t{bytes[4 * i + 2]} << 8 | bytes[4 * i + 3];
    stream.frame_bytes = static_cast<std::uint32_t>(n);
    stream.word_cursor = 0;
    stream.bit_offset = 0;
}

}  // namespace detail

// The frame drivers fed arbitrary frame bodies behind a valid header: side
// information, scale factors, Huffman data and the bit reservoir (Layer III),
// allocations, scale-factor selection and samples (Layers I and II) all come
// from the input. The first byte chooses the stream (version, sampling
// frequency, channel mode, channel choice, and with its top bit set a byte
// of kind follows: MPEG-2.5 for an MPEG-2 stream, and each frame then takes
// a byte for its layer); each frame then takes one byte for its bit rate,
// padding, protection and mode extension, and its body.
inline void run_frame(const std::uint8_t* data, std::size_t size) {
    using namespace detail;

    quaver::fuzz::Bytes in(data, size);
    const std::uint8_t choice = in.take();
    const bool mpeg1 = (choice & 1) != 0;
    const std::uint32_t frequency = (choice >> 1) % 3;
    const std::uint32_t mode = (choice >> 3) & 3;
    const std::int32_t channel_choice = (choice >> 5) & 3;
    const bool any_layer = (choice & 0x80) != 0;
    const std::uint8_t kind = any_layer ? in.take() : 0;
    const bool mpeg25 = !mpeg1 && (kind & 1) != 0;

    CHeader header;
    CIbitstream stream;
    header.decode_fields(header_word(mpeg1, mpeg25, 3, frequency, mode, 0));
    const bool two = quaver::stream::pcm_channels(header, channel_choice) == 2;
    CSynthesisFilter left(0);
    CSynthesisFilter right(1);
    CountingOutput output;
    const std::int32_t decoder_choice = mode == 3 ? 1 : channel_choice;
    CLayer3Decoder decoder(&stream, &header, &left, two ? &right : nullptr, &output, decoder_choice);
    // Every layer: through the session's dispatch, as the paths that decode them all.
    std::unique_ptr<CSynthesisFilter> session_left, session_right;
    std::unique_ptr<COutputBuffer> session_output = std::make_unique<CountingOutput>();
    std::unique_ptr<CLayer3Decoder> session_decoder;
    stream.all_kinds = any_layer;
    quaver::engine::Session frames(stream, header,
                                   {session_left, session_right, session_output, session_decoder},
                                   decoder_choice, CSynthesisFilter::kDefaultScale);
    frames.build_filters();
    frames.start();

    while (in.left() > 0) {
        const std::uint32_t layer = any_layer ? 1 + in.take() % 3 : 3;
        const std::uint8_t frame_byte = in.take();
        header.decode_fields(header_word(mpeg1, mpeg25, mpeg25 ? 3 : layer, frequency, mode, frame_byte));
        header.compute_frame_size();
        std::int32_t body_size = header.frame_size;
        if (header.protection_bit == 0) body_size -= 2;  // the checksum word is read off first
        std::size_t got = 0;
        const std::uint8_t* body = in.take(static_cast<std::size_t>(std::max(body_size, 0)), got);
        load_body(stream, body, got);
        // A short last body keeps its full length: the rest reads as zeros.
        if (any_layer) {
            frames.decode();
            if (frame_byte == 0xFF) frames.forget_past();
            continue;
        }
        decoder.decode_frame_bytes();
        if (frame_byte == 0xFF) decoder.reset_stream();
    }
}

}  // namespace quaver::fuzz
