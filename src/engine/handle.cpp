// SPDX-License-Identifier: MIT
// The handle interface: a quaver::Decoder behind an opaque pointer, its
// results turned into error codes. Nothing here may throw past the C
// boundary; the Decoder's members do not throw, and the one allocation here
// (the handle) is made without exceptions.

#include "quaver/handle.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <utility>

#include "quaver/decoder.h"
#include "engine/stream_info.h"

#ifndef QUAVER_VERSION_TEXT
// Fallback for a build that does not define the version text itself. quaver_version hands out
// whatever this macro holds.
#define QUAVER_VERSION_TEXT "unknown"
#endif

using quaver::Decoder;
using quaver::DecoderOptions;

// What the opaque pointer of the C interface points to. The handle is allocated once in
// open_handle and stays at that address until quaver_close, which lets the callback source keep a
// pointer to it. The feed fields below matter only for a handle from quaver_open_feed; for other
// sources nothing is staged and flush does nothing.
struct quaver_decoder {
    Decoder decoder;
    quaver_io io{};  // a callback source's functions, which the decoder reaches through `this`
    // Pushed bytes: how many have been fed, and how many must have been
    // before a read can give more, so that a host feeding a byte at a time
    // and reading after each pays little for the reads that cannot. Small
    // pieces wait here until the decoder is read or more come than fit.
    std::int64_t fed = 0;
    // Counted on the same scale as `fed`, in total bytes since the open. 0 holds no read back.
    std::int64_t fed_wanted = 0;
    bool staging = false;  // a feed, not ended and not failed
    // Bytes in use at the front of `stage`, at most its full 2048.
    std::uint32_t staged = 0;
    unsigned char stage[2048];

    // Hands the pieces waiting here to the decoder; false when it refuses them.
    bool flush() {
        // The count is cleared before the decoder is asked, so pieces it refuses are dropped and
        // not offered a second time. With nothing staged the decoder is not called at all, so the
        // read and tag calls can flush whatever the source is.
        const std::uint32_t n = staged;
        staged = 0;
        return n == 0 || decoder.feed(stage, n);
    }
};

namespace {

// The C codes and the Decoder's errors are converted by plain casts, in code() one way and in
// quaver_strerror the other. These checks stop the build when one enumeration is renumbered
// without the other.
static_assert(QUAVER_OK == static_cast<int>(Decoder::Error::none));
static_assert(QUAVER_ERR_CANNOT_OPEN == static_cast<int>(Decoder::Error::cannot_open));
static_assert(QUAVER_ERR_NOT_MPEG_AUDIO == static_cast<int>(Decoder::Error::not_mpeg_audio));
static_assert(QUAVER_ERR_FREE_FORMAT == static_cast<int>(Decoder::Error::free_format));
static_assert(QUAVER_ERR_MPEG_2_5 == static_cast<int>(Decoder::Error::mpeg_2_5));
static_assert(QUAVER_ERR_LAYER_1_2_ONLY == static_cast<int>(Decoder::Error::layer_1_2_only));
static_assert(QUAVER_ERR_READ_FAILED == static_cast<int>(Decoder::Error::read_failed));
static_assert(QUAVER_ERR_SEEK_NOT_POSSIBLE == static_cast<int>(Decoder::Error::seek_not_possible));
static_assert(QUAVER_ERR_OUT_OF_MEMORY == static_cast<int>(Decoder::Error::out_of_memory));
static_assert(QUAVER_ERR_BAD_ARGUMENT == static_cast<int>(Decoder::Error::bad_argument));
static_assert(QUAVER_ERR_NOT_OPEN == static_cast<int>(Decoder::Error::not_open));
static_assert(QUAVER_NEW_FORMAT == static_cast<int>(Decoder::Error::new_format));
static_assert(QUAVER_ERR_UNSUPPORTED == static_cast<int>(Decoder::Error::unsupported));
// to_options casts the host's number into a SampleFormat and quaver_format casts it back, so both
// sides need equal values.
static_assert(QUAVER_S16 == static_cast<int>(quaver::SampleFormat::s16));
static_assert(QUAVER_F32 == static_cast<int>(quaver::SampleFormat::f32));
static_assert(QUAVER_S24 == static_cast<int>(quaver::SampleFormat::s24));
static_assert(QUAVER_S32 == static_cast<int>(quaver::SampleFormat::s32));
static_assert(QUAVER_ERR_NO_TAG_READER == static_cast<int>(Decoder::Error::no_tag_reader));
static_assert(QUAVER_NEED_MORE == static_cast<int>(Decoder::Error::need_more));
// The same holds for the channel choice, which to_options casts without a table.
static_assert(QUAVER_CHANNELS_LEFT == static_cast<int>(DecoderOptions::Channels::left));
static_assert(QUAVER_CHANNELS_RIGHT == static_cast<int>(DecoderOptions::Channels::right));
static_assert(QUAVER_CHANNELS_MIX == static_cast<int>(DecoderOptions::Channels::mix));
static_assert(QUAVER_CHANNELS_STEREO == static_cast<int>(DecoderOptions::Channels::stereo));

int code(Decoder::Error e) { return static_cast<int>(e); }

// False for values no option has; the decoder refuses those at open.
bool to_options(const quaver_options* in, DecoderOptions& out) {
    // Without options `out` keeps the defaults it was constructed with.
    if (in == nullptr) return true;
    // The range test relies on S16 being the lowest and S32 the highest format number; a new
    // format outside that range needs this line changed as well.
    if (in->sample_format < QUAVER_S16 || in->sample_format > QUAVER_S32) return false;
    if (in->channels < QUAVER_CHANNELS_BOTH || in->channels > QUAVER_CHANNELS_STEREO) return false;
    out.sample_format = static_cast<quaver::SampleFormat>(in->sample_format);
    out.gapless = in->gapless != 0;
    out.channels = static_cast<DecoderOptions::Channels>(in->channels);
    // A scale of 0 means that none was given, so a zeroed options struct keeps the decoder's
    // default instead of producing silence.
    if (in->scale != 0.0f) out.scale = in->scale;
    return true;
}

// `user` is the handle here, as set in quaver_open_io. The host's own pointer is io.user, and that
// is what its function receives.
std::int64_t io_read(void* user, void* buffer, std::size_t bytes) {
    const quaver_io& io = static_cast<quaver_decoder*>(user)->io;
    return io.read(io.user, buffer, bytes);
}

// Returns the new position, or -1 for any failure. With a tell function, the seek result only says
// whether the move worked and tell supplies the position: a seek that returns 0 for success,
// followed by a tell of 4096, gives 4096. Without tell, the host's seek must return the position
// itself.
std::int64_t io_seek(void* user, std::int64_t offset, int whence) {
    const quaver_io& io = static_cast<quaver_decoder*>(user)->io;
    const std::int64_t moved = io.seek(io.user, offset, whence);
    if (moved < 0 || io.tell == nullptr) return moved < 0 ? -1 : moved;
    const std::int64_t at = io.tell(io.user);
    return at < 0 ? -1 : at;
}

// Makes a handle, lets `open` open its decoder, and hands it out on success.
template <typename Open>
int open_handle(quaver_decoder** out, const quaver_options* options, Open&& open) {
    // Shared by all the open functions. `open` gets the new handle and returns whether its decoder
    // opened. The host's pointer is nulled before anything else can fail, so after an error it
    // never holds a stale handle.
    if (out == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    *out = nullptr;
    DecoderOptions decoder_options;
    if (!to_options(options, decoder_options)) return QUAVER_ERR_BAD_ARGUMENT;
    auto* handle = new (std::nothrow) quaver_decoder;
    if (handle == nullptr) return QUAVER_ERR_OUT_OF_MEMORY;
    // The options have to be in place before `open` runs, because the decoder judges and uses them
    // while opening.
    handle->decoder.set_options(decoder_options);
    if (!open(*handle)) {
        // Both values live in the decoder, so they are read before the handle is deleted. errno is
        // set after the deletion, which could otherwise change it, and stays untouched when there
        // is no system reason.
        const int failed = code(handle->decoder.error());
        const int reason = handle->decoder.os_error();
        delete handle;
        if (reason != 0) errno = reason;
        return failed;
    }
    *out = handle;
    return QUAVER_OK;
}

// The outcome of the call just made on `d`, with errno set as the header says.
int outcome(const quaver_decoder* d) {
    const Decoder::Error e = d->decoder.error();
    // errno changes only for a failed read with a known system reason. In other cases the host's
    // errno is left alone.
    if (e == Decoder::Error::read_failed && d->decoder.os_error() != 0) errno = d->decoder.os_error();
    return code(e);
}

// Out of line, so that the short ways in front of them stay short.
[[gnu::noinline]] int feed_more(quaver_decoder* decoder, const void* data, size_t size);
[[gnu::noinline]] int read_more(quaver_decoder* decoder, void* buffer, size_t bytes, size_t* done);

}  // namespace

extern "C" {

int quaver_open_path(quaver_decoder** decoder, const char* path, const quaver_options* options) {
    return open_handle(decoder, options, [&](quaver_decoder& h) { return h.decoder.open(path); });
}

int quaver_open_fd(quaver_decoder** decoder, int fd, const quaver_options* options) {
    return open_handle(decoder, options, [&](quaver_decoder& h) { return h.decoder.open_fd(fd); });
}

int quaver_open_memory(quaver_decoder** decoder, const void* data, size_t size, const quaver_options* options) {
    return open_handle(decoder, options, [&](quaver_decoder& h) { return h.decoder.open_memory(data, size); });
}

int quaver_open_io(quaver_decoder** decoder, const quaver_io* io, const quaver_options* options) {
    // Checked before open_handle because the lambda below dereferences `io`. This early way out
    // must null the host's pointer itself, as open_handle would have done.
    if (io == nullptr || io->read == nullptr) {
        if (decoder != nullptr) *decoder = nullptr;
        return QUAVER_ERR_BAD_ARGUMENT;
    }
    return open_handle(decoder, options, [&](quaver_decoder& h) {
        // The struct is copied, so the host's own may go away after this call; the functions and
        // the user pointer in it must stay usable while the handle is open. The copy comes before
        // open_callbacks, since io_read finds the host's function through it.
        h.io = *io;
        Decoder::Callbacks callbacks;
        callbacks.read = io_read;
        // A source without seek is passed on as one without seek. Installing io_seek regardless
        // would hide that from the decoder and end in a call through a null pointer.
        callbacks.seek = io->seek != nullptr ? io_seek : nullptr;
        callbacks.user = &h;
        return h.decoder.open_callbacks(callbacks);
    });
}

int quaver_open_feed(quaver_decoder** decoder, const quaver_options* options) {
    // The assignment is also the result: it turns staging on and tells open_handle that the open
    // succeeded.
    return open_handle(decoder, options, [&](quaver_decoder& h) { return h.staging = h.decoder.open_feed(); });
}

int quaver_feed(quaver_decoder* decoder, const void* data, size_t size) {
    // A byte waits in the handle: this is all it costs.
    if (size == 1 && decoder != nullptr && data != nullptr && decoder->staging &&
        decoder->staged < sizeof decoder->stage) {
        // The count of fed bytes goes up when a byte is staged, not when the decoder gets it.
        // After 2048 single bytes the stage is full, and byte 2049 takes the longer way through
        // feed_more.
        decoder->stage[decoder->staged++] = *static_cast<const unsigned char*>(data);
        ++decoder->fed;
        return QUAVER_OK;
    }
    return feed_more(decoder, data, size);
}

}  // extern "C"

namespace {

int feed_more(quaver_decoder* decoder, const void* data, size_t size) {
    // A null pointer is accepted together with size 0, as a feed of nothing.
    if (decoder == nullptr || (data == nullptr && size != 0)) return QUAVER_ERR_BAD_ARGUMENT;
    // Small pieces wait in the handle too.
    if (decoder->staging && size <= sizeof decoder->stage - decoder->staged) {
        // memcpy must not be given a null pointer even for 0 bytes, hence the test. The piece
        // fits, as the condition above compared it with the room left.
        if (size != 0) std::memcpy(decoder->stage + decoder->staged, data, size);
        decoder->staged += static_cast<std::uint32_t>(size);
        decoder->fed += static_cast<std::int64_t>(size);
        return QUAVER_OK;
    }
    // The stage goes first to keep the bytes in order, then the new piece goes to the decoder
    // directly. With 2000 bytes staged and 100 more coming, only 48 fit, so the decoder gets the
    // 2000 and then the 100. Only the new piece is added to `fed`, because the staged bytes were
    // counted on arrival. A handle that is not staging also ends up here, and the decoder decides
    // whether it accepts the bytes.
    if (decoder->flush() && decoder->decoder.feed(data, size)) {
        decoder->fed += static_cast<std::int64_t>(size);
        return QUAVER_OK;
    }
    return code(decoder->decoder.error());
}

}  // namespace

extern "C" {

int quaver_feed_end(quaver_decoder* decoder) {
    if (decoder == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    // The staged bytes must reach the decoder before the end is announced. The end is announced
    // even if they were refused, and the refusal is reported last.
    const bool flushed = decoder->flush();
    if (!decoder->decoder.feed_end()) return code(decoder->decoder.error());
    decoder->staging = false;
    // No more bytes will come, so a read must no longer wait for a total that cannot be reached.
    // With 0 here quaver_read goes on to the decoder, which can give out what is left.
    decoder->fed_wanted = 0;
    // When the end was accepted but the staged bytes were not, the host gets an error, so the lost
    // bytes do not pass as success.
    return flushed ? QUAVER_OK : QUAVER_ERR_OUT_OF_MEMORY;
}

int quaver_set_rate(quaver_decoder* decoder, unsigned rate) {
    if (decoder == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    // The decoder judges the rate; its verdict is picked up from its error state by outcome.
    decoder->decoder.set_rate(rate);
    return outcome(decoder);
}

int quaver_close(quaver_decoder* decoder) {
    // Deleting null does nothing, so closing a null handle succeeds too. Pointers obtained from
    // quaver_tags end here.
    delete decoder;
    return QUAVER_OK;
}

int quaver_format(const quaver_decoder* decoder, quaver_format_info* format) {
    if (decoder == nullptr || format == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    // `format` is written only on success; the early returns leave the host's struct as it was.
    const quaver::PcmFormat f = decoder->decoder.format();
    if (f.channels == 0) return QUAVER_NEED_MORE;  // a feed whose first frame has not come
    format->sample_rate = f.sample_rate;
    format->channels = f.channels;
    format->sample_format = static_cast<int32_t>(f.sample_format);
    format->bytes_per_frame = f.block_align();
    return QUAVER_OK;
}

int quaver_length(const quaver_decoder* decoder, int64_t* frames) {
    if (decoder == nullptr || frames == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    // An unknown length is not an error: the call returns QUAVER_OK with -1 in `frames`, which the
    // host has to test for.
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    *frames = decoder->decoder.length_known() ? static_cast<int64_t>(decoder->decoder.length()) : -1;
    return QUAVER_OK;
}

int quaver_stream_info(const quaver_decoder* decoder, quaver_stream_details* info) {
    if (decoder == nullptr || info == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    // As in quaver_format, zero channels mean that no frame has been seen yet, so there is nothing
    // to describe.
    if (decoder->decoder.format().channels == 0) return QUAVER_NEED_MORE;
    quaver::engine::to_details(decoder->decoder.stream_info(), *info);
    return QUAVER_OK;
}

int quaver_tags(quaver_decoder* decoder, quaver_tag_values* tags) {
    if (decoder == nullptr || tags == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    // Pushed bytes still waiting in the handle may hold the tag.
    if (!decoder->flush()) return outcome(decoder);
    const quaver::Tags* t = decoder->decoder.tags();
    if (t == nullptr) return outcome(decoder);
    // Pointers into the Decoder's copy, which stays until close or reopen.
    *tags = quaver_tag_values{};
    using Text = std::pair<const char* quaver_tag_values::*, std::string quaver::Tags::*>;
    // Each row pairs a field of the C struct with its source in Tags, so a new text field needs
    // one more row and no new code.
    static constexpr Text kTexts[] = {
        {&quaver_tag_values::kinds, &quaver::Tags::kinds},
        {&quaver_tag_values::title, &quaver::Tags::title},
        {&quaver_tag_values::artist, &quaver::Tags::artist},
        {&quaver_tag_values::album, &quaver::Tags::album},
        {&quaver_tag_values::album_artist, &quaver::Tags::album_artist},
        {&quaver_tag_values::genre, &quaver::Tags::genre},
        {&quaver_tag_values::comment, &quaver::Tags::comment},
        {&quaver_tag_values::date, &quaver::Tags::date},
        {&quaver_tag_values::cover_type, &quaver::Tags::cover_type},
        {&quaver_tag_values::cover_mime, &quaver::Tags::cover_mime},
    };
    // c_str() is not null for an empty string, so a missing text reaches the host as "" and not as
    // a null pointer.
    for (const auto& [to, from] : kTexts) tags->*to = (t->*from).c_str();
    using Count = std::pair<uint32_t quaver_tag_values::*, std::uint32_t quaver::Tags::*>;
    static constexpr Count kCounts[] = {
        {&quaver_tag_values::year, &quaver::Tags::year},
        {&quaver_tag_values::track, &quaver::Tags::track},
        {&quaver_tag_values::track_total, &quaver::Tags::track_total},
        {&quaver_tag_values::disc, &quaver::Tags::disc},
        {&quaver_tag_values::disc_total, &quaver::Tags::disc_total},
    };
    for (const auto& [to, from] : kCounts) tags->*to = t->*from;
    // Four members per row: the C flag and value, then the flag and value they come from.
    struct Gain {
        int32_t quaver_tag_values::*has_to;
        float quaver_tag_values::*to;
        bool quaver::Tags::*has;
        float quaver::Tags::*value;
    };
    static constexpr Gain kGains[] = {
        {&quaver_tag_values::has_track_gain, &quaver_tag_values::track_gain_db, &quaver::Tags::has_track_gain,
         &quaver::Tags::track_gain_db},
        {&quaver_tag_values::has_track_peak, &quaver_tag_values::track_peak, &quaver::Tags::has_track_peak,
         &quaver::Tags::track_peak},
        {&quaver_tag_values::has_album_gain, &quaver_tag_values::album_gain_db, &quaver::Tags::has_album_gain,
         &quaver::Tags::album_gain_db},
        {&quaver_tag_values::has_album_peak, &quaver_tag_values::album_peak, &quaver::Tags::has_album_peak,
         &quaver::Tags::album_peak},
    };
    for (const Gain& g : kGains) {
        // The value is copied even when its flag is 0, so the host must look at the flag before
        // using it.
        tags->*g.has_to = t->*g.has ? 1 : 0;
        tags->*g.to = t->*g.value;
    }
    // The picture is binary data and may contain zero bytes, so it travels with a size. No picture
    // is given as null and size 0.
    tags->cover = t->cover.empty() ? nullptr : t->cover.data();
    tags->cover_size = t->cover.size();
    return QUAVER_OK;
}

int quaver_read(quaver_decoder* decoder, void* buffer, size_t bytes, size_t* done) {
    // Nothing can come of the bytes fed since the read that needed more.
    if (decoder != nullptr && done != nullptr && decoder->fed < decoder->fed_wanted &&
        (buffer != nullptr || bytes == 0)) {
        *done = 0;
        // If the last read wanted a total of 1440 bytes and 1000 have been fed, reads end here
        // until 440 more arrive, staged ones included. Calls with bad arguments do not meet the
        // condition and go on to read_more, which reports them.
        return QUAVER_NEED_MORE;
    }
    return read_more(decoder, buffer, bytes, done);
}

}  // extern "C"

namespace {

int read_more(quaver_decoder* decoder, void* buffer, size_t bytes, size_t* done) {
    // Zeroed before the checks, so an error return never leaves an old count for the host to use.
    if (done != nullptr) *done = 0;
    if (decoder == nullptr || done == nullptr || (buffer == nullptr && bytes != 0)) return QUAVER_ERR_BAD_ARGUMENT;
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    if (bytes == 0) return QUAVER_OK;
    // Staged bytes already count in `fed`, so the decoder must have them before it is read.
    if (!decoder->flush()) return outcome(decoder);
    *done = decoder->decoder.read(buffer, bytes);
    const int result = outcome(decoder);
    // Replaced only when the decoder runs short. After other results the old mark may stay,
    // because a valid call gets this far only once `fed` has reached it.
    if (result == QUAVER_NEED_MORE) decoder->fed_wanted = decoder->decoder.fed_bytes_wanted();
    // A failure closes the stream: bytes fed after it are refused at once.
    if (!decoder->decoder.is_open()) decoder->staging = false;
    return result;
}

}  // namespace

extern "C" {

int quaver_seek(quaver_decoder* decoder, uint64_t frame) {
    if (decoder == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    // The outcome is taken from the decoder's error state, as for quaver_set_rate.
    decoder->decoder.seek(frame);
    return outcome(decoder);
}

int quaver_tell(const quaver_decoder* decoder, uint64_t* frame) {
    if (decoder == nullptr || frame == nullptr) return QUAVER_ERR_BAD_ARGUMENT;
    if (!decoder->decoder.is_open()) return QUAVER_ERR_NOT_OPEN;
    *frame = decoder->decoder.position();
    return QUAVER_OK;
}

int quaver_os_error(const quaver_decoder* decoder) {
    // Any other error gives 0, so a system code is reported only while the failed read is the
    // decoder's latest error. After a failed open there is no handle to ask, and errno carries the
    // reason.
    return decoder != nullptr && decoder->decoder.error() == Decoder::Error::read_failed
               ? decoder->decoder.os_error()
               : 0;
}

const char* quaver_strerror(int code) {
    // The cast below is valid only for numbers the enumeration has. QUAVER_OK and QUAVER_NEED_MORE
    // are the ends of that range, so a code added beyond them needs this test widened.
    if (code < QUAVER_OK || code > QUAVER_NEED_MORE) return "unknown error";
    return Decoder::error_text(static_cast<Decoder::Error>(code));
}

// A string literal: it stays valid for the whole run and must not be freed.
const char* quaver_version(void) { return QUAVER_VERSION_TEXT; }

}  // extern "C"
