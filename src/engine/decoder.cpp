// SPDX-License-Identifier: MIT
// quaver::Decoder: a decoding session with objects of its own instead of the
// library-wide ones, so instances run side by side, and a cursor over the
// latest frame's PCM. Frames of every layer are decoded (the stream's
// first-header search takes every kind), MPEG-2.5 and free format included.

#include "quaver/decoder.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/rate_converter.h"
#include "engine/session.h"
#include "engine/stream_info.h"
#include "output/synthesis_filter.h"
#include "engine/tags.h"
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
// A leading tag of a stream read forward is kept for its fields up to this
// size (a cover makes it large); a larger one is passed over unread.
constexpr std::uint64_t kLongestKeptTag = 32u << 20;

Decoder::Error unplayable_kind(platform::File& file) {
    switch (stream::classify_source(file)) {
        case stream::Unplayable::FreeFormat: return Decoder::Error::free_format;
        case stream::Unplayable::Mpeg25: return Decoder::Error::mpeg_2_5;
        case stream::Unplayable::OtherLayers: return Decoder::Error::layer_1_2_only;
        case stream::Unplayable::None: break;
    }
    return Decoder::Error::not_mpeg_audio;
}

output::SampleEncoding encoding_of(SampleFormat format) {
    switch (format) {
        case SampleFormat::s16: break;
        case SampleFormat::f32: return output::SampleEncoding::f32;
        case SampleFormat::s24: return output::SampleEncoding::s24;
        case SampleFormat::s32: return output::SampleEncoding::s32;
    }
    return output::SampleEncoding::s16;
}

// Float samples (full scale 1.0) as `encoding` stores them, as the outputs
// make them from the synthesis filters' floats.
void encode_samples(const float* in, std::uint32_t n, output::SampleEncoding encoding, std::uint8_t* out) {
    std::uint32_t pos[2] = {0, 0};
    const std::uint32_t bytes = n * output::sample_bytes(encoding);
    switch (encoding) {
        case output::SampleEncoding::s16:
            for (std::uint32_t i = 0; i < n; ++i)
                output::put_pcm_sample(out, bytes, 1, pos, 0, output::to_pcm16(in[i] * 32768.0f));
            break;
        case output::SampleEncoding::f32: output::put_float_samples(out, bytes, 1, pos, 0, in, n); break;
        case output::SampleEncoding::s24:
        case output::SampleEncoding::s32:
            output::put_integer_samples(out, bytes, 1, pos, 0, in, n, output::sample_bytes(encoding));
            break;
    }
}

// Output frames converted at a time.
constexpr std::size_t kConvertFrames = 4096;

}  // namespace

struct Decoder::State {
    std::unique_ptr<CIbitstream> stream;
    CHeader header;
    std::unique_ptr<engine::PcmReader> reader;
    // The frames of the first format, found by the walk at open.
    std::unique_ptr<engine::SeekIndex> index;
    DecoderOptions options;
    PcmFormat format;
    bool length_known = false;
    std::uint64_t frames = 0;   // from the frame walk
    std::uint64_t samples = 0;  // sample frames those frames decode to
    // Sample frames of the info frames after the first, which gapless output passes over.
    std::uint64_t passed_over = 0;
    // The reader counts every sample the stream decodes to; gapless output
    // is the part from `lead` up to `end`.
    std::uint64_t lead = 0;
    std::uint64_t end = UINT64_MAX;
    // A stream read forward: the Layer III frames its info frame states (the
    // info frame included), 0 when none; `end` holds only if the stream ends
    // there, which shows once it is reached.
    std::uint64_t stated_frames = 0;
    // After a change of format: the sample frames delivered before it, and
    // the trim of the first format for a seek back into it.
    bool changed = false;
    std::uint64_t before_change = 0;
    stream::GaplessTrim first_trim;
    std::uint64_t first_stated_frames = 0;
    StreamInfo info;
    // Another rate than the stream's: the reader gives floats, which the
    // converter takes to that rate; `converted` holds its latest output in
    // the asked-for format, from `converted_at` on still to be read.
    std::unique_ptr<engine::RateConverter> converter;
    std::uint32_t first_rate = 0;  // the first format's rate, which lengths keep to
    std::vector<float> floats;
    std::vector<std::uint8_t> converted;
    std::size_t converted_at = 0;
    // A read or a seek came: the output rate is settled.
    bool started = false;
    // A stream read forward: the ID3v2 tag it began with, kept for tags().
    std::vector<unsigned char> leading_tag;
    std::unique_ptr<Tags> tags;
    // A fed source: the feed (inside the File), the File itself while no
    // first frame has been found (each try to find one starts from the
    // first byte again), and how many bytes the feed must hold before the
    // next try.
    stream::FeedSource* feed = nullptr;
    platform::File unopened;
    std::int64_t retry_at = 0;
    // The latest read stopped for want of fed bytes.
    bool waiting = false;

    bool feed_holds_too_little() const { return !feed->ended() && feed->pushed() < retry_at; }

    // Reads the first header; false when there is none.
    bool first_frame() {
        Ccrc16* crc = nullptr;
        return header.read_header(stream.get(), &crc);
    }

    bool converts() const { return converter != nullptr; }

    // `frames`: the index of the format begun (null after a change of format).
    void begin(engine::SeekIndex* frames) {
        const output::SampleEncoding wanted = encoding_of(options.sample_format);
        // A rate conversion takes the floats and makes the format of them.
        const bool convert = options.rate != 0 && options.rate != header.sample_rate() &&
                             engine::rate_conversion_available();
        const output::SampleEncoding encoding = convert ? output::SampleEncoding::f32 : wanted;
        // Two channels from one are the stream's channels, the one of a
        // single-channel stream given twice.
        const bool stereo = options.channels == DecoderOptions::Channels::stereo;
        const std::int32_t choice = stereo ? 0 : static_cast<std::int32_t>(options.channels);
        reader = std::make_unique<engine::PcmReader>(*stream, header, choice, options.scale, encoding, stereo);
        reader->use_index(frames);
        reader->set_feed(feed);
        format.channels = reader->channels();
        format.sample_rate = reader->sample_rate();
        format.sample_format = options.sample_format;
        format.bits_per_sample = 8 * output::sample_bytes(wanted);
        reader->pass_over_info_frames(options.gapless);
        converter.reset();
        converted.clear();
        converted_at = 0;
        if (convert) {
            const std::uint32_t in_frame = reader->frame_bytes();
            converter = std::make_unique<engine::RateConverter>(
                format.sample_rate, options.rate, format.channels,
                [this, in_frame](float* out, std::size_t frames) {
                    return read(reinterpret_cast<std::uint8_t*>(out), frames * in_frame) / in_frame;
                },
                [this](std::uint64_t frame) { return stream->rewind() && seek_input(frame); });
            format.sample_rate = options.rate;
        }
    }

    // Bytes of converted PCM; fewer only at the end.
    std::size_t read_converted(std::uint8_t* out, std::size_t bytes) {
        std::size_t done = 0;
        while (done < bytes) {
            if (converted_at == converted.size()) {
                floats.resize(kConvertFrames * format.channels);
                const std::size_t frames = converter->read(floats.data(), kConvertFrames);
                if (frames == 0) break;
                converted.resize(frames * format.block_align());
                encode_samples(floats.data(), static_cast<std::uint32_t>(frames * format.channels),
                               encoding_of(options.sample_format), converted.data());
                converted_at = 0;
            }
            const std::size_t n = std::min(bytes - done, converted.size() - converted_at);
            if (out != nullptr) std::memcpy(out + done, converted.data() + converted_at, n);
            converted_at += n;
            done += n;
        }
        return done;
    }

    // The sample frame the next converted byte belongs to.
    std::uint64_t converted_position() const {
        const std::uint64_t left = converted.size() - converted_at;
        return (converter->position() * format.block_align() - left) / format.block_align();
    }

    // Where gapless output starts and ends; the samples in front are
    // decoded and dropped at once.
    void trim(const stream::GaplessTrim& t) {
        lead = t.skip;
        end = t.keep == UINT64_MAX ? UINT64_MAX : t.skip + t.keep;
        read(nullptr, lead * reader->frame_bytes());
    }

    std::uint64_t raw_length() const { return samples - passed_over; }

    std::uint64_t input_length() const {
        const std::uint64_t all = std::min(raw_length(), end);
        return all > lead ? all - lead : 0;
    }

    std::uint64_t length() const {
        const std::uint64_t frames = input_length();
        if (options.rate == 0 || options.rate == first_rate || !engine::rate_conversion_available()) return frames;
        return engine::RateConverter::output_frames(frames, first_rate, options.rate);
    }

    std::uint64_t position() const {
        if (converts()) return (changed ? before_change : 0) + converted_position();
        if (changed) return before_change + reader->position();
        const std::uint64_t at = std::min(reader->position(), end);
        return at > lead ? at - lead : 0;
    }

    // The stream goes on in another format: a first frame is searched for
    // where the last one ended, and decoded as a stream of its own.
    bool switch_format() {
        const std::uint64_t at = position();
        // The new format's first frame is searched for with the old reader
        // still in place: a fed source that runs dry in the search puts
        // everything back and tries again later.
        const CIbitstream::Place place = stream->place();
        platform::File& file = *stream->file_handle;
        if (feed != nullptr) {
            if (feed_holds_too_little()) {
                waiting = true;
                return false;
            }
            file.set_wanted(-1);
            file.pin(place.position);
        }
        stream->new_format_ahead = false;
        CHeader next;
        Ccrc16* crc = nullptr;
        const bool found = next.read_header(stream.get(), &crc);
        if (feed != nullptr) {
            file.pin(-1);
            if (file.wanted() >= 0) {
                stream->return_to(place);
                retry_at = stream::retry_point(file, place.position, feed->pushed());
                waiting = true;
                return false;
            }
        }
        reader.reset();
        header = next;
        if (!found) return false;
        begin(nullptr);
        changed = true;
        before_change = at;
        lead = 0;
        end = UINT64_MAX;
        stated_frames = 0;
        return true;
    }

    // Back to the first format, at the stream's start (rewound).
    bool restart() {
        reader.reset();
        header = CHeader();
        if (!first_frame()) return false;
        begin(index.get());
        changed = false;
        before_change = 0;
        stated_frames = first_stated_frames;
        if (options.gapless) trim(first_trim);
        return true;
    }

    // Up to `bytes` bytes, none past the end of gapless output.
    std::size_t read(std::uint8_t* out, std::size_t bytes) {
        if (end != UINT64_MAX) {
            const std::uint64_t frame = reader->frame_bytes();
            const std::uint64_t stop = end * frame;
            const std::uint64_t at = reader->position() * frame + reader->partial_bytes();
            const std::uint64_t room = stop > at ? stop - at : 0;
            if (bytes > room && stated_frames != 0 && reader->holds_more_than(stated_frames)) {
                // Another file joined behind: its audio is no padding.
                end = UINT64_MAX;
                stated_frames = 0;
            } else {
                bytes = static_cast<std::size_t>(std::min<std::uint64_t>(bytes, room));
            }
        }
        const std::size_t n = reader->read(out, bytes);
        waiting = reader->waiting();
        return n;
    }

    // False when the stream could not be read again from its start.
    bool seek(std::uint64_t sample) {
        if (changed && !restart()) return false;
        if (converts()) {
            converted.clear();
            converted_at = 0;
            // Beyond the end: at the end.
            return converter->seek(length_known ? std::min(sample, length()) : sample);
        }
        return seek_input(sample);
    }

    // The reader at input frame `sample` (gapless: from the first kept), the
    // stream rewound.
    bool seek_input(std::uint64_t sample) {
        seek_raw(sample > UINT64_MAX - lead ? UINT64_MAX : sample + lead);
        return true;
    }

    // `target` counts every sample the stream decodes to, as the reader does.
    void seek_raw(std::uint64_t target) {
        // Without a known length a target past the end leaves the position where the stream ended.
        reader->seek(target, length_known ? raw_length() : reader->position());
    }
};

const char* Decoder::error_text(Error error) noexcept {
    switch (error) {
        case Error::none: return "no error";
        case Error::cannot_open: return "the source cannot be opened";
        case Error::not_mpeg_audio: return "no MPEG audio found";
        case Error::free_format: return "free-format MPEG audio whose frame length cannot be measured";
        case Error::mpeg_2_5: return "MPEG-2.5 audio of Layer I or II is not decoded";
        case Error::layer_1_2_only: return "only Layer I or II frames of a kind not decoded";
        case Error::read_failed: return "reading the source failed";
        case Error::seek_not_possible: return "this source cannot seek";
        case Error::out_of_memory: return "out of memory";
        case Error::bad_argument: return "bad argument";
        case Error::not_open: return "no stream is open";
        case Error::new_format: return "the stream goes on in another format";
        case Error::unsupported: return "this build cannot convert the sampling rate (no libsoxr)";
        case Error::no_tag_reader: return "this library reads no tags";
        case Error::need_more: return "more bytes must be fed";
    }
    return "unknown error";
}

Decoder::Decoder() noexcept = default;

Decoder::Decoder(const char* path) noexcept { open(path); }

Decoder::Decoder(const DecoderOptions& options) noexcept : options_(options) {}

void Decoder::set_options(const DecoderOptions& options) noexcept { options_ = options; }

const DecoderOptions& Decoder::options() const noexcept { return options_; }

Decoder::~Decoder() = default;
Decoder::Decoder(Decoder&& other) noexcept = default;
Decoder& Decoder::operator=(Decoder&& other) noexcept = default;

// Each open starts from a closed decoder with no error; a missing argument is
// the error.
bool Decoder::begin_open(bool argument_given) noexcept {
    close();
    // Options that came in as numbers from outside (the C interface, a binding).
    const bool options_valid = static_cast<unsigned>(options_.sample_format) <= static_cast<unsigned>(SampleFormat::s32) &&
                               static_cast<unsigned>(options_.channels) <= static_cast<unsigned>(DecoderOptions::Channels::stereo) &&
                               (options_.rate == 0 || (options_.rate >= 1000 && options_.rate <= 768000)) && std::isfinite(options_.scale);
    const bool ok = argument_given && options_valid;
    error_ = ok ? Error::none : Error::bad_argument;
    os_error_ = 0;
    return ok;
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
        state->options = options_;
        if (!start_stream(*state, std::move(file), name)) return false;
        state_ = std::move(state);
        return true;
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        return false;
    }
}

bool Decoder::start_stream(State& st, platform::File&& file, const char* name) {
    {
        State* const state = &st;
        stream::GaplessTrim trim;
        // A stream read forward has its leading tag kept now, before the
        // stream passes over it: those bytes are gone once decoded.
        if (!file.seekable()) state->leading_tag = engine::leading_id3v2(file, kLongestKeptTag);
        state->stream = std::make_unique<CIbitstream>(std::move(file), name, false);
        CIbitstream& stream = *state->stream;
        stream.all_kinds = true;
        // A stream that goes on in another format is followed into it.
        stream.stop_at_new_format = true;
        auto fail_read = [&] {
            // A source that failed anywhere (a probe of the frame search
            // included) is not read on as if its bytes had all come.
            stream.source_failed();
            if (stream.fault() != stream::StreamFault::read_failed) return false;
            error_ = Error::read_failed;
            os_error_ = stream.fault_error();
            return true;
        };
        if (stream.rewindable()) {
            // The exact length: a walk over the frames as decoding reads them,
            // which keeps where each one is for seeks, then back to the start.
            state->index = std::make_unique<engine::SeekIndex>(true, options_.gapless);
            engine::SeekIndex& index = *state->index;
            CHeader first, first_audio;
            const stream::StreamMeasure measured = stream::measure_stream(
                stream, first, first_audio,
                [&index](CIbitstream& s, const CHeader& h, const stream::StreamMeasure&) { index.add(s, h); });
            if (fail_read()) return false;
            state->info = engine::describe_walked(measured, first, first_audio);
            if (measured.found && measured.samples_per_frame != 0) {
                // Every frame decodes to its samples, the info frame included.
                state->frames = measured.decoded_frames;
                state->samples = measured.decoded_samples;
                if (options_.gapless) state->passed_over = measured.later_info_frames * measured.samples_per_frame;
                state->length_known = true;
            }
            if (options_.gapless)
                trim = stream::gapless_trim(measured.encoder_header, measured.frames, measured.samples_per_frame);
            if (!stream.rewind()) {
                error_ = Error::read_failed;
                os_error_ = stream.file_handle->read_error();
                return false;
            }
        }
        if (!state->first_frame()) {
            if (fail_read()) return false;
            // A fed source that ran dry is looked at again once more has come.
            if (stream.file_handle->wanted() >= 0) return false;
            const Error kind = unplayable_kind(*stream.file_handle);
            // Looking at the bytes may meet the failure first.
            if (!fail_read()) error_ = kind;
            return false;
        }
        state->begin(state->index.get());
        state->first_rate = state->header.sample_rate();
        if (options_.rate != 0 && options_.rate != state->first_rate && !engine::rate_conversion_available()) {
            error_ = Error::unsupported;
            return false;
        }
        if (!stream.rewindable())
            state->info = engine::describe_first_frame(state->header,
                                                       stream::loaded_encoder_header(stream, state->header));
        if (options_.gapless) {
            // A stream read forward has its info frame loaded now; its end is
            // the one the info frame states.
            if (!stream.rewindable()) {
                const stream::EncoderHeader info = stream::loaded_encoder_header(stream, state->header);
                trim = stream::gapless_trim(info, 0, state->reader->samples_per_frame());
                if (info.has_frames && trim.keep != UINT64_MAX) state->stated_frames = std::uint64_t{info.frames} + 1;
            }
            state->trim(trim);
        }
        if (fail_read()) return false;
        state->first_trim = trim;
        state->first_stated_frames = state->stated_frames;
        return true;
    }
}

bool Decoder::open_feed() noexcept {
    if (!begin_open(true)) return false;
    try {
        auto state = std::make_unique<State>();
        state->options = options_;
        auto feed = std::make_unique<stream::FeedSource>();
        state->feed = feed.get();
        state->unopened = platform::File::from_reader(std::move(feed));
        state_ = std::move(state);
        return true;
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        return false;
    }
}

bool Decoder::feed(const void* data, std::size_t size) noexcept {
    if (!state_) {
        error_ = Error::not_open;
        return false;
    }
    if ((data == nullptr && size != 0) || state_->feed == nullptr || state_->feed->ended()) {
        error_ = Error::bad_argument;
        return false;
    }
    try {
        state_->feed->push(data, size);
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        return false;
    }
    return true;
}

std::int64_t Decoder::fed_bytes_wanted() const noexcept {
    if (!state_ || state_->feed == nullptr || state_->feed->ended() || error_ != Error::need_more) return 0;
    // The one that stopped the read is the later; the other is behind what has been fed.
    return std::max(state_->retry_at, state_->reader ? state_->reader->retry_at() : 0);
}

bool Decoder::feed_end() noexcept {
    if (!state_ || state_->feed == nullptr) {
        error_ = state_ ? Error::bad_argument : Error::not_open;
        return false;
    }
    state_->feed->end();
    return true;
}

// Tries to find the fed stream's first frame, from its first byte: the
// whole open is made again until it no longer runs out of fed bytes.
bool Decoder::open_fed() {
    State& pending = *state_;
    if (pending.feed_holds_too_little()) {
        error_ = Error::need_more;
        return false;
    }
    platform::File& file = pending.unopened;
    file.set_wanted(-1);
    file.pin(0);
    auto state = std::make_unique<State>();
    state->options = options_;
    state->feed = pending.feed;
    const bool opened = start_stream(*state, std::move(file), "");
    platform::File& used = *state->stream->file_handle;
    const std::int64_t wanted = used.wanted();
    if (wanted >= 0) {
        pending.retry_at = stream::retry_point(used, 0, pending.feed->pushed());
        state->reader.reset();
        pending.unopened = std::move(used);
        pending.unopened.seek(0, platform::SeekOrigin::Begin);
        error_ = Error::need_more;
        os_error_ = 0;
        return false;
    }
    used.pin(-1);
    if (!opened) {
        state_.reset();
        return false;
    }
    state_ = std::move(state);
    return true;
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

StreamInfo Decoder::stream_info() const noexcept { return state_ ? state_->info : StreamInfo{}; }

const Tags* Decoder::tags() noexcept {
    if (!state_) {
        error_ = Error::not_open;
        return nullptr;
    }
    error_ = Error::none;
    os_error_ = 0;
    if (state_->tags) return state_->tags.get();
    try {
        // A fed stream has its tag kept once its first frame is found.
        if (!state_->stream && !open_fed()) return nullptr;
        std::vector<engine::TagField> fields;
        CIbitstream& stream = *state_->stream;
        const engine::TagRead got = stream.rewindable()
                                        ? engine::read_tags(*stream.file_handle, fields)
                                        : engine::read_tags(state_->leading_tag.data(),
                                                            state_->leading_tag.size(), fields);
        if (got != engine::TagRead::read) {
            error_ = got == engine::TagRead::no_reader ? Error::no_tag_reader : Error::out_of_memory;
            return nullptr;
        }
        auto tags = std::make_unique<Tags>();
        engine::to_tags(fields, *tags);
        // The encoder's tag holds ReplayGain too; the tags' own values win.
        const StreamInfo& info = state_->info;
        if (!tags->has_track_gain && info.has_track_gain) {
            tags->has_track_gain = true;
            tags->track_gain_db = info.track_gain_db;
        }
        if (!tags->has_album_gain && info.has_album_gain) {
            tags->has_album_gain = true;
            tags->album_gain_db = info.album_gain_db;
        }
        if (!tags->has_track_peak && info.has_peak) {
            tags->has_track_peak = true;
            tags->track_peak = info.peak;
        }
        state_->tags = std::move(tags);
        return state_->tags.get();
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
        return nullptr;
    }
}

std::uint64_t Decoder::position() const noexcept { return state_ && state_->reader ? state_->position() : 0; }

std::int64_t Decoder::audio_end() const noexcept {
    return state_ && state_->stream ? state_->stream->audio_end() : -1;
}

std::size_t Decoder::read(void* buffer, std::size_t bytes) noexcept {
    if (!state_) {
        error_ = Error::not_open;
        return 0;
    }
    if (buffer == nullptr) {
        error_ = Error::bad_argument;
        return 0;
    }
    error_ = Error::none;
    os_error_ = 0;
    try {
        if (!state_->stream && !open_fed()) return 0;
        state_->started = true;
        auto* out = static_cast<std::uint8_t*>(buffer);
        const std::size_t n = state_->converts() ? state_->read_converted(out, bytes) : state_->read(out, bytes);
        // A failed read ends the stream where it failed; what came before it counts.
        state_->stream->source_failed();
        if (state_->stream->fault() == stream::StreamFault::read_failed) {
            error_ = Error::read_failed;
            os_error_ = state_->stream->fault_error();
            return n;
        }
        if (n < bytes && state_->waiting) {
            error_ = Error::need_more;
            return n;
        }
        // The bytes before a change of format first, then the change.
        if (n == 0 && bytes != 0 && state_->stream->new_format_ahead) {
            if (!state_->switch_format()) {
                if (state_->waiting) {
                    error_ = Error::need_more;
                    return 0;
                }
                // Three frames said a stream was there; reading them failed.
                error_ = state_->stream->fault() == stream::StreamFault::read_failed ? Error::read_failed
                                                                                      : Error::not_mpeg_audio;
                os_error_ = state_->stream->fault_error();
                state_.reset();
                return 0;
            }
            error_ = Error::new_format;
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
    if (!state_->stream || !state_->stream->rewindable()) {
        error_ = Error::seek_not_possible;
        return false;
    }
    error_ = Error::none;
    os_error_ = 0;
    state_->started = true;
    CIbitstream& stream = *state_->stream;
    // Where the decoder stands, for a seek the source refuses part-way.
    const std::uint64_t was = state_->reader->position();
    const std::uint64_t was_partial = state_->reader->partial_bytes();
    try {
        // A source that cannot go back to its start cannot be read again:
        // that is a failure of the source, not the end of the stream.
        if (stream.rewind()) {
            // Gapless targets count from the first sample kept.
            const bool placed = state_->seek(sample);
            if (placed && !stream.source_failed()) return true;
        }
        stream.source_failed();
        error_ = Error::read_failed;
        os_error_ = stream.fault_error() != 0 ? stream.fault_error() : stream.file_handle->read_error();
        // A host's seek that failed leaves the bytes intact: the decoder goes
        // back to where it stood, and the seek is refused. A failed read is
        // final.
        if (stream.forgive_seek_failure() && stream.rewind()) {
            state_->seek_raw(was);
            state_->reader->read(nullptr, static_cast<std::size_t>(was_partial));
            if (!stream.source_failed()) return false;
        }
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
    }
    state_.reset();
    return false;
}

bool Decoder::set_rate(std::uint32_t rate) noexcept {
    if (!state_) {
        error_ = Error::not_open;
        return false;
    }
    error_ = Error::none;
    os_error_ = 0;
    if (state_->started || (rate != 0 && (rate < 1000 || rate > 768000))) {
        error_ = Error::bad_argument;
        return false;
    }
    if (rate != 0 && rate != state_->first_rate && !engine::rate_conversion_available()) {
        error_ = Error::unsupported;
        return false;
    }
    CIbitstream& stream = *state_->stream;
    if (!stream.rewindable()) {
        error_ = Error::seek_not_possible;
        return false;
    }
    try {
        // The set-up of open again from the first frame, the walk's results
        // kept: the reader and the converter are all that the rate changes.
        if (stream.rewind()) {
            state_->options.rate = rate;
            state_->header = CHeader();
            if (state_->first_frame()) {
                state_->begin(state_->index.get());
                if (state_->options.gapless) state_->trim(state_->first_trim);
                if (!stream.source_failed()) return true;
            }
        }
        stream.source_failed();
        error_ = Error::read_failed;
        os_error_ = stream.fault_error() != 0 ? stream.fault_error() : stream.file_handle->read_error();
    } catch (const std::bad_alloc&) {
        error_ = Error::out_of_memory;
    }
    state_.reset();
    return false;
}

}  // namespace quaver
