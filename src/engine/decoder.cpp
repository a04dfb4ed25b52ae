// quaver::Decoder: a decoding session with objects of its own instead of the
// library-wide ones, so instances run side by side, and a cursor over the
// latest frame's PCM. Frames of every layer are decoded (the stream's
// first-header search takes every kind), MPEG-2.5 and free format included.

#include "quaver/decoder.h"

#include <cerrno>
#include <memory>
#include <new>
#include <string>

#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "platform/file.h"
#include "stream/header.h"
#include "stream/ibitstream.h"
#include "stream/measure.h"
#include "stream/source.h"

namespace quaver {

namespace {

// What the search for a first frame of every kind passed over: only
// MPEG-2.5 frames of Layers I and II (which that extension does not define)
// are MPEG audio the session does not decode.
Decoder::Error unplayable_kind(platform::File& file) {
    switch (stream::classify_source(file)) {
        case stream::Unplayable::FreeFormat: return Decoder::Error::free_format;
        case stream::Unplayable::Mpeg25: return Decoder::Error::mpeg_2_5;
        case stream::Unplayable::OtherLayers: return Decoder::Error::layer_1_2_only;
        case stream::Unplayable::None: break;
    }
    return Decoder::Error::not_mpeg_audio;
}

}  // namespace

struct Decoder::State {
    std::unique_ptr<CIbitstream> stream;
    CHeader header;
    std::unique_ptr<engine::PcmReader> reader;
    PcmFormat format;
    bool length_known = false;
    std::uint64_t frames = 0;   // from the frame walk
    std::uint64_t samples = 0;  // sample frames those frames decode to

    // Reads the first header; false when there is none.
    bool first_frame() {
        Ccrc16* crc = nullptr;
        return header.read_header(stream.get(), &crc);
    }

    void begin() {
        reader = std::make_unique<engine::PcmReader>(*stream, header, 0, CSynthesisFilter::kDefaultScale);
        format.channels = reader->channels();
        format.sample_rate = reader->sample_rate();
    }

    std::uint64_t length() const { return samples; }
};

const char* Decoder::error_text(Error error) noexcept {
    switch (error) {
        case Error::none: return "no error";
        case Error::cannot_open: return "the source cannot be opened";
        case Error::not_mpeg_audio: return "no MPEG audio found";
        case Error::free_format: return "free-format MPEG audio is not decoded";
        case Error::mpeg_2_5: return "MPEG-2.5 audio of Layer I or II is not decoded";
        case Error::layer_1_2_only: return "only Layer I or II frames of a kind not decoded";
        case Error::read_failed: return "reading the source failed";
        case Error::seek_not_possible: return "this source cannot seek";
        case Error::out_of_memory: return "out of memory";
        case Error::bad_argument: return "bad argument";
        case Error::not_open: return "no stream is open";
    }
    return "unknown error";
}

Decoder::Decoder() noexcept = default;

Decoder::Decoder(const char* path) noexcept { open(path); }

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&& other) noexcept = default;
Decoder& Decoder::operator=(Decoder&& other) noexcept = default;

// Each open starts from a closed decoder with no error; a missing argument is
// the error.
bool Decoder::begin_open(bool argument_given) noexcept {
    close();
    error_ = argument_given ? Error::none : Error::bad_argument;
    os_error_ = 0;
    return argument_given;
}

bool Decoder::open(const char* path) noexcept {
    if (!begin_open(path != nullptr)) return false;
    platform::File file = platform::File::open_read(path);
    if (!file.is_open()) {
        error_ = Error::cannot_open;
        os_error_ = errno;
        return false;
    }
    return open_file(std::move(file), path);
}

bool Decoder::open_fd(int fd) noexcept {
    return begin_open(fd >= 0) && open_file(platform::File::adopt(fd, false), "");
}

bool Decoder::open_memory(const void* data, std::size_t size) noexcept {
    if (!begin_open(data != nullptr || size == 0)) return false;
    try {
        return open_file(platform::File::from_memory(data, size), "");
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        return false;
    }
}

bool Decoder::open_callbacks(const Callbacks& callbacks) noexcept {
    if (!begin_open(callbacks.read != nullptr)) return false;
    try {
        return open_file(stream::callback_source(callbacks.read, callbacks.seek, callbacks.user), "");
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        return false;
    }
}

bool Decoder::open_file(platform::File&& file, const char* name) noexcept {
    try {
        auto state = std::make_unique<State>();
        state->stream = std::make_unique<CIbitstream>(std::move(file), name, false);
        CIbitstream& stream = *state->stream;
        stream.all_kinds = true;
        auto fail_read = [&] {
            if (stream.fault() != stream::StreamFault::read_failed) return false;
            error_ = Error::read_failed;
            os_error_ = stream.fault_error();
            return true;
        };
        if (stream.rewindable()) {
            // The exact length: a walk over the frames as decoding reads them,
            // then back to the start.
            const stream::StreamMeasure measured = stream::measure_stream(stream);
            if (fail_read()) return false;
            if (measured.found && measured.samples_per_frame != 0) {
                // Every frame decodes to its samples, the info frame included.
                state->frames = measured.decoded_frames;
                state->samples = measured.decoded_samples;
                state->length_known = true;
            }
            if (!stream.rewind()) {
                error_ = Error::read_failed;
                os_error_ = stream.file_handle->read_error();
                return false;
            }
        }
        if (!state->first_frame()) {
            if (fail_read()) return false;
            error_ = unplayable_kind(*stream.file_handle);
            return false;
        }
        state->begin();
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

int Decoder::os_error() const noexcept { return os_error_; }

PcmFormat Decoder::format() const noexcept { return state_ ? state_->format : PcmFormat{}; }

bool Decoder::length_known() const noexcept { return state_ && state_->length_known; }

std::uint64_t Decoder::frames() const noexcept { return state_ ? state_->frames : 0; }

std::uint64_t Decoder::length() const noexcept { return state_ ? state_->length() : 0; }

double Decoder::duration_seconds() const noexcept {
    if (!state_ || state_->format.sample_rate == 0) return 0.0;
    return static_cast<double>(length()) / state_->format.sample_rate;
}

std::uint64_t Decoder::position() const noexcept { return state_ ? state_->reader->position() : 0; }

std::size_t Decoder::read(void* buffer, std::size_t bytes) noexcept {
    if (!state_) {
        error_ = Error::not_open;
        return 0;
    }
    if (buffer == nullptr) {
        error_ = Error::bad_argument;
        return 0;
    }
    try {
        const std::size_t n = state_->reader->read(static_cast<std::uint8_t*>(buffer), bytes);
        // A failed read ends the stream where it failed; what came before it counts.
        if (state_->stream->fault() == stream::StreamFault::read_failed) {
            error_ = Error::read_failed;
            os_error_ = state_->stream->fault_error();
        }
        return n;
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
    if (!state_->stream->rewindable()) {
        error_ = Error::seek_not_possible;
        return false;
    }
    try {
        // Without a known length a target past the end leaves the position where the stream ended.
        state_->reader->seek(sample, state_->length_known ? state_->length() : state_->reader->position());
        if (state_->stream->fault() != stream::StreamFault::read_failed) return true;
        error_ = Error::read_failed;
        os_error_ = state_->stream->fault_error();
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
    }
    state_.reset();
    return false;
}

}  // namespace quaver
