// quaver::Decoder: the engine's pull-mode loop over objects of its own
// instead of the library-wide ones, so instances run side by side. It
// decodes frames of every layer (MPEG-2.5 and free format included).

#include "quaver/decoder.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "engine/frame_decoder.h"
#include "output/synthesis_filter.h"
#include "output/wave_file_buffer.h"
#include "platform/file.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "stream/measure.h"

namespace quaver {

namespace {

constexpr std::uint32_t kLayer3 = 3;

// Frames decoded and dropped in front of a seek target. The bit reservoir
// reaches back at most 511 bytes (MPEG-1) or 255 (MPEG-2); even at the
// lowest bit rates that is less than 12 frames of main data. One frame more
// settles the overlap of the hybrid synthesis, and the polyphase history
// (16 slots) refills within a frame.
constexpr std::uint64_t kPrimingFrames = 16;

}  // namespace

struct Decoder::State {
    std::string path;
    PcmFormat format;
    std::uint64_t total_samples = 0;   // from the frame walk
    std::uint64_t total_frames = 0;

    std::unique_ptr<CIbitstream> stream;
    std::unique_ptr<CHeader> header;
    std::unique_ptr<CSynthesisFilter> left;
    std::unique_ptr<CSynthesisFilter> right;
    std::unique_ptr<CWaveFileBuffer> output;  // memory mode: the latest frame
    std::unique_ptr<engine::FrameDecoder> decoder;
    std::int32_t channel_choice = 0;

    bool frame_loaded = false;     // the stream holds a frame not yet decoded
    bool ended = false;
    std::uint64_t samples_passed = 0;  // samples of the frames decoded or skipped since the start
    const std::uint8_t* data = nullptr;
    std::uint32_t offset = 0;      // bytes of the latest frame handed out
    std::uint32_t bytes_left = 0;  // bytes of the latest frame still to hand out
    std::uint64_t base_sample = 0; // position that delivered_bytes counts from
    std::uint64_t delivered_bytes = 0;

    // Opens the file afresh and loads its first frame: the start of every
    // decoding, also of the one a seek begins. Frames of every layer count.
    bool start() {
        stream.reset();
        header.reset();
        decoder.reset();
        output.reset();
        left.reset();
        right.reset();
        stream = CIbitstream::open_all_kinds(path.c_str());
        header = std::make_unique<CHeader>();
        Ccrc16* crc = nullptr;
        if (!header->read_header(stream.get(), &crc)) return false;

        channel_choice = header->mode == SINGLE_CHANNEL ? 1 : 0;
        const std::uint32_t channels = stream::pcm_channels(*header, channel_choice);
        left = std::make_unique<CSynthesisFilter>(0);
        if (channels == 2) right = std::make_unique<CSynthesisFilter>(1);
        output::WaveFileFormat wave = output::wave_file_format(channels, *header);
        // Room for the longest frame of any layer (1152 samples).
        wave.buffer_bytes = output::frame_pcm_bytes(channels, MPEG1, kLayer3);
        output = std::make_unique<CWaveFileBuffer>(wave, nullptr, true);
        decoder = std::make_unique<engine::FrameDecoder>(stream.get(), header.get(), left.get(), right.get(),
                                                         output.get(), channel_choice);

        format.channels = channels;
        format.sample_rate = header->sample_rate();
        frame_loaded = true;
        ended = false;
        samples_passed = 0;
        data = nullptr;
        offset = bytes_left = 0;
        base_sample = delivered_bytes = 0;
        return true;
    }

    // Loads the next frame unless one is waiting. False at the end.
    bool load_next() {
        if (frame_loaded) return true;
        if (ended) return false;
        Ccrc16* crc = nullptr;
        if (!header->read_header(stream.get(), &crc)) {
            ended = true;
            return false;
        }
        frame_loaded = true;
        return true;
    }

    // Decodes the loaded frame; its PCM (possibly none) becomes the bytes to
    // hand out.
    bool decode_next() {
        if (!load_next()) return false;
        frame_loaded = false;
        samples_passed += header->samples_per_frame();
        bytes_left = decoder->decode_frame();
        data = output->PcmData();
        offset = 0;
        return true;
    }

    std::size_t read(std::uint8_t* out, std::size_t bytes) {
        std::size_t copied = 0;
        while (copied < bytes) {
            if (bytes_left == 0) {
                if (!decode_next()) break;
                continue;
            }
            const auto take = static_cast<std::uint32_t>(std::min<std::size_t>(bytes_left, bytes - copied));
            if (out != nullptr) std::memcpy(out + copied, data + offset, take);
            offset += take;
            bytes_left -= take;
            copied += take;
        }
        delivered_bytes += copied;
        return copied;
    }

    bool seek(std::uint64_t sample) {
        if (!start()) return false;
        // Frames well before the target are passed over unread; the last
        // ones before it are decoded and dropped so that the reservoir and
        // the filters hold what a decoding from the start would hold. The
        // frames ahead are taken to be as long as the loaded one.
        for (;;) {
            const std::uint64_t n = header->samples_per_frame();
            if (samples_passed + n * (kPrimingFrames + 1) > sample) break;
            samples_passed += n;
            frame_loaded = false;
            if (!load_next()) return at_end();
        }
        for (;;) {
            if (!load_next()) return at_end();
            if (samples_passed + header->samples_per_frame() > sample) break;
            decode_next();
        }
        bytes_left = 0;
        base_sample = samples_passed;
        delivered_bytes = 0;
        read(nullptr, (sample - base_sample) * format.block_align());
        return true;
    }

    bool at_end() {
        ended = true;
        frame_loaded = false;
        bytes_left = 0;
        base_sample = total_samples;
        delivered_bytes = 0;
        return true;
    }

    std::uint64_t position() const {
        const std::uint32_t align = format.block_align();
        return base_sample + (align == 0 ? 0 : delivered_bytes / align);
    }
};

Decoder::Decoder() noexcept = default;

Decoder::Decoder(const char* path) noexcept { open(path); }

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&& other) noexcept = default;
Decoder& Decoder::operator=(Decoder&& other) noexcept = default;

bool Decoder::open(const char* path) noexcept {
    close();
    error_ = Error::none;
    try {
        // The stream would tell the user of a file it cannot open; a
        // Decoder only reports it.
        if (path == nullptr || !platform::File::open_read(path).is_open()) {
            error_ = Error::cannot_open;
            return false;
        }
        // The exact length: a walk over the frames as decoding reads them.
        const auto walk = CIbitstream::open_all_kinds(path);
        const stream::StreamMeasure measured = stream::measure_stream(*walk);
        auto state = std::make_unique<State>();
        state->path = path;
        if (!measured.found || measured.samples_per_frame == 0 || !state->start()) {
            error_ = Error::no_audio;
            return false;
        }
        state->total_samples = measured.decoded_samples;
        state->total_frames = measured.decoded_frames;
        state_ = std::move(state);
        return true;
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        return false;
    }
}

void Decoder::close() noexcept { state_.reset(); }

bool Decoder::is_open() const noexcept { return state_ != nullptr; }

Decoder::Error Decoder::error() const noexcept { return error_; }

PcmFormat Decoder::format() const noexcept { return state_ ? state_->format : PcmFormat{}; }

std::uint64_t Decoder::frames() const noexcept { return state_ ? state_->total_frames : 0; }

std::uint64_t Decoder::length() const noexcept { return state_ ? state_->total_samples : 0; }

double Decoder::duration_seconds() const noexcept {
    if (!state_ || state_->format.sample_rate == 0) return 0.0;
    return static_cast<double>(length()) / state_->format.sample_rate;
}

std::uint64_t Decoder::position() const noexcept { return state_ ? state_->position() : 0; }

std::size_t Decoder::read(void* buffer, std::size_t bytes) noexcept {
    if (!state_) {
        error_ = Error::not_open;
        return 0;
    }
    if (buffer == nullptr) return 0;
    try {
        return state_->read(static_cast<std::uint8_t*>(buffer), bytes);
    } catch (const std::bad_alloc&) {
        // Only a new Layer III decoder after a change of layer allocates.
        error_ = Error::out_of_memory;
        state_.reset();
        return 0;
    }
}

bool Decoder::seek(std::uint64_t sample) noexcept {
    if (!state_) {
        error_ = Error::not_open;
        return false;
    }
    try {
        if (state_->seek(sample)) return true;
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        state_.reset();
        return false;
    }
    // The file no longer yields its first frame (changed or gone meanwhile).
    error_ = Error::cannot_open;
    state_.reset();
    return false;
}

}  // namespace quaver
