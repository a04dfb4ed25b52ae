// SPDX-License-Identifier: MIT
#include "output/wave_file_buffer.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <new>

#if defined(__SSE2__)
#include <immintrin.h>
#endif

#include "res/strings.h"
#include "stream/args.h"

namespace quaver::output {

namespace {

#if defined(__SSE2__)

// Sixteen samples of one channel at a time into two-channel 16-bit sample
// frames from `out` on (the channel's first byte), keeping the other
// channel's halves: put_pcm_samples' stores, twice as wide. Stores the
// largest multiple of 16 not above n and returns it.
__attribute__((target("avx2"))) std::uint32_t interleave_avx2(std::uint8_t* out, const std::int16_t* values,
                                                              std::uint32_t n) {
    const __m256i zero = _mm256_setzero_si256();
    // Each 32-bit lane holds one sample of this channel in its low half and a neighbour of the
    // other channel in its high half. When `out` is the second channel's first byte, that
    // neighbour is the first channel's sample of the next frame, so the last store reaches two
    // bytes into the following frame.
    const __m256i other = _mm256_set1_epi32(static_cast<int>(0xFFFF0000u));
    std::uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        // Samples 0..3, 8..11 | 4..7, 12..15, so that the in-lane unpacks
        // give 0..7 and 8..15 in order.
        const __m256i s = _mm256_permute4x64_epi64(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + i)),
                                                   _MM_SHUFFLE(3, 1, 2, 0));
        auto* at = reinterpret_cast<__m256i*>(out + 4 * i);
        // The neighbour's sample is read and written back unchanged, so the channels may be stored
        // in either order, but not by two threads at once into one buffer. Unpacking with zero
        // widens each sample to 32 bits and leaves the high half free for the OR.
        _mm256_storeu_si256(at, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(at), other),
                                                _mm256_unpacklo_epi16(s, zero)));
        _mm256_storeu_si256(at + 1, _mm256_or_si256(_mm256_and_si256(_mm256_loadu_si256(at + 1), other),
                                                    _mm256_unpackhi_epi16(s, zero)));
    }
    return i;
}

// Decided once, during static initialisation. The explicit init call is there because such code
// may run before the runtime has filled in its processor data. Until this has run the flag reads
// false, and store_pcm16() takes the plain path.
const bool kInterleaveAvx2 = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
}();

#endif

}  // namespace

// Only the low 16 bits of v are stored, so callers can pass 32-bit values without a cast. Writing
// byte by byte makes the result independent of the processor's byte order and of the alignment of
// p.
void put_le16(std::uint8_t* p, std::uint32_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}

// The low half goes first: 0x12345678 becomes 78 56 34 12.
void put_le32(std::uint8_t* p, std::uint32_t v) {
    put_le16(p, v);
    put_le16(p + 2, v >> 16);
}

namespace {

// Maps 0 to 1 and anything above 2 to 2, so that the write positions and the format chunk deal
// with one or two channels.
constexpr std::uint32_t clamp_channels(std::uint32_t channels) {
    return channels < 1 ? 1 : channels > 2 ? 2 : channels;
}

}  // namespace

// buffer_bytes is the PCM of one frame of the header's layer and version; any version other than
// MPEG2 is sized as MPEG1. The clamped channel count goes into the size, so both fields agree.
// Fields not set here, such as the encoding, keep their defaults.
WaveFileFormat wave_file_format(std::uint32_t channels, const CHeader& header) {
    WaveFileFormat f;
    f.channels = clamp_channels(channels);
    const auto version = header.version() == MPEG2 ? MPEG2 : MPEG1;
    f.sample_rate = header.sample_rate();
    f.buffer_bytes = frame_pcm_bytes(f.channels, version, header.layer());
    return f;
}

void encode_wave_format(std::uint8_t (&out)[kWaveFormatBytes], std::uint32_t channels,
                        std::uint32_t sample_rate, bool float_samples) {
    // Block and byte rate both follow from the sample size: 16-bit stereo at 44100 Hz gives a
    // block of 4 bytes and 176400 bytes per second. `channels` is used as given, so the caller has
    // to have clamped it.
    const std::uint32_t sample_bytes = float_samples ? kF32Bytes : kS16Bytes;
    const std::uint32_t block_align = channels * sample_bytes;
    put_le16(out + 0, float_samples ? 3 : 1);  // IEEE float, or PCM
    put_le16(out + 2, channels);
    put_le32(out + 4, sample_rate);
    put_le32(out + 8, sample_rate * block_align);
    put_le16(out + 12, block_align);
    put_le16(out + 14, 8 * sample_bytes);
    put_le16(out + 16, 0);  // no extra format bytes
}

// `bits` is the container size and must be a multiple of 8, as it is divided down to bytes. 24-bit
// stereo at 48000 Hz gives a block of 6 bytes and 288000 bytes per second.
void encode_extensible_format(std::uint8_t (&out)[kExtensibleFormatBytes], std::uint32_t channels,
                              std::uint32_t sample_rate, std::uint32_t bits) {
    constexpr std::uint32_t kExtensible = 0xFFFE;
    constexpr std::uint32_t kFrontLeftRight = 0x3, kFrontCentre = 0x4;
    // KSDATAFORMAT_SUBTYPE_PCM: the format tag 1 in the base GUID
    // 00000000-0000-0010-8000-00AA00389B71, its first three fields little-endian.
    constexpr std::uint8_t kPcmSubFormat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                                0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    const std::uint32_t block_align = channels * (bits / 8);
    put_le16(out + 0, kExtensible);
    put_le16(out + 2, channels);
    put_le32(out + 4, sample_rate);
    put_le32(out + 8, sample_rate * block_align);
    put_le16(out + 12, block_align);
    put_le16(out + 14, bits);
    // This field counts only the bytes that follow it: the 40-byte form less the 18 bytes up to
    // and including the field itself, 22.
    put_le16(out + 16, kExtensibleFormatBytes - kWaveFormatBytes);
    put_le16(out + 18, bits);  // every bit of the container is valid
    put_le32(out + 20, channels == 1 ? kFrontCentre : kFrontLeftRight);
    std::memcpy(out + 24, kPcmSubFormat, sizeof kPcmSubFormat);
}

}  // namespace quaver::output

using quaver::output::WaveFileFormat;
namespace platform = quaver::platform;
namespace res = quaver::res;

namespace {

// Destination as a C string, or null when the array holds no terminator.
const char* terminated(const char (&name)[platform::kMaxPath]) {
    // The search is bounded by the array size, so a name that fills the array without a terminator
    // is not read past its end. The result points into the caller's array and is valid only as
    // long as that is.
    return std::memchr(name, 0, sizeof name) != nullptr ? name : nullptr;
}

}  // namespace

// Without a header the format falls back to its defaults and channel_count is not used. A
// destination without a terminator arrives as null, which outside memory mode ends as a failed
// open.
CWaveFileBuffer::CWaveFileBuffer(std::uint32_t channel_count, MPEG_Args& args)
    : CWaveFileBuffer(args.Header ? quaver::output::wave_file_format(channel_count, *args.Header)
                                  : WaveFileFormat{},
                      terminated(args.Destination), args.OutputMode == quaver::output::kMemoryMode) {}

CWaveFileBuffer::CWaveFileBuffer(const WaveFileFormat& format, const char* destination,
                                 bool memory_mode)
    : CWaveFileBuffer(format, destination, memory_mode, platform::Tell::user) {}

// Opens the file and writes its header, or in memory mode does neither, after which Commit() only
// rewinds. Failures do not throw: they are reported and show up in OpenFailed(). The fill buffer
// starts zeroed and has at least one byte. The initialiser of mono_to_both_ reads the member
// `channels`, so `channels` must stay declared before it in the class.
CWaveFileBuffer::CWaveFileBuffer(const WaveFileFormat& format, const char* destination,
                                 bool memory_mode, platform::Tell tell, const char* shown_name)
    : buffer_bytes(format.buffer_bytes),
      fill_buffer(std::make_unique<std::uint8_t[]>(format.buffer_bytes == 0 ? 1 : format.buffer_bytes)),
      channels(quaver::output::clamp_channels(format.channels)),
      reports_(tell),
      encoding_(format.encoding),
      sample_bytes_(quaver::output::sample_bytes(format.encoding)),
      mono_to_both_(format.mono_to_both && channels == 2) {
    // Runs before the memory-mode return because samples are stored in that mode too. It depends
    // on the encoding and the sample size, which the initialisers have set by now.
    rewind();
    if (memory_mode) return;

    // destination_ is the name used in reports; the file itself is created at `destination`. The
    // two differ when the caller writes to one path but wants another shown.
    if (destination != nullptr) destination_ = shown_name != nullptr ? shown_name : destination;
    if (destination != nullptr) file = platform::RiffFile::create_write(destination);
    if (!file) {
        // Saved before fail(), whose report carries os_error_ and whose own calls could change
        // errno.
        os_error_ = errno;
        fail(quaver::output::WaveFailure::open, res::IDS_OPEN_FAILED);
        open_failed_ = 1;
        return;
    }
    if (!write_header(format.sample_rate)) {
        os_error_ = file->last_error();
        fail(quaver::output::WaveFailure::header, res::IDS_WRITE_FAILED);
        // A file without a complete header is no WAVE file: it is removed
        // (a device named as the destination stays), and the run is told the
        // output did not open.
        const bool regular = file->regular();
        // Whether the file is a regular one was asked above because `file` is gone after the
        // reset. It is closed before it is deleted, and deleted by `destination`, since
        // destination_ may hold the shown name.
        file->close();
        file.reset();
        if (regular) platform::delete_file(destination);
        open_failed_ = 1;
    }
}

// Takes over a file that is already open. `name` serves the reports and, with remove_on_failure,
// the deletion after a failed header, so it has to be the file's real path when that option is
// set.
CWaveFileBuffer::CWaveFileBuffer(const WaveFileFormat& format, platform::File out, const char* name,
                                 const quaver::output::WaveWriterOptions& options)
    : buffer_bytes(format.buffer_bytes),
      fill_buffer(std::make_unique<std::uint8_t[]>(format.buffer_bytes == 0 ? 1 : format.buffer_bytes)),
      channels(quaver::output::clamp_channels(format.channels)),
      options_(options),
      reports_(options.tell_user ? platform::Tell::user : platform::Tell::caller),
      encoding_(format.encoding),
      sample_bytes_(quaver::output::sample_bytes(format.encoding)),
      mono_to_both_(format.mono_to_both && channels == 2) {
    rewind();
    if (name != nullptr) destination_ = name;
    file = platform::RiffFile::adopt_write(std::move(out));
    if (!file) {
        fail(quaver::output::WaveFailure::open, res::IDS_OPEN_FAILED);
        open_failed_ = 1;
        return;
    }
    // A destination that cannot be rewritten, such as a pipe, gets a header with open-ended sizes.
    // Close() and keep_whole_samples() look at the same flag and leave out their seeking and
    // patching.
    streaming_ = !file->can_rewrite();
    // The header goes out at once: a destination that refuses writes is
    // told before any decoding.
    const bool header = (streaming_ ? write_stream_header(format.sample_rate) : write_header(format.sample_rate)) &&
                        file->flush();
    if (!header) {
        os_error_ = file->last_error();
        fail(quaver::output::WaveFailure::header, res::IDS_WRITE_FAILED);
        const bool regular = file->regular();
        file->close();
        file.reset();
        if (regular && options_.remove_on_failure) platform::delete_file(destination_.c_str());
        open_failed_ = 1;
    }
}

// Uses os_error_ and destination_ as they stand, so both must be set before the call. A null
// caption leaves the report's default caption in place.
void CWaveFileBuffer::report(unsigned id, const char* text, const char* caption) {
    platform::Report r;
    r.id = id;
    r.file = destination_;
    r.os_error = os_error_;
    r.text = text;
    if (caption != nullptr) r.caption = caption;
    r.flags = platform::MB_ICONWARNING;
    reports_.add(std::move(r));
}

// The first failure is the one kept in failure_, so a failed close after a failed write does not
// hide the cause, yet each call still adds its own report. EPIPE overrides the caller's category,
// which works only if os_error_ was set beforehand.
void CWaveFileBuffer::fail(quaver::output::WaveFailure failure, unsigned id) {
    if (os_error_ == EPIPE) failure = quaver::output::WaveFailure::reader_gone;
    if (failure_ == quaver::output::WaveFailure::none) failure_ = failure;
    report(id, res::load_string(id), nullptr);
}

// An error code already in os_error_ wins over the file's last error. Close() relies on this to
// report the code that write_placed() recorded.
void CWaveFileBuffer::fail_advance() {
    if (os_error_ == 0 && file) os_error_ = file->last_error();
    if (failure_ == quaver::output::WaveFailure::none)
        failure_ = os_error_ == EPIPE ? quaver::output::WaveFailure::reader_gone : quaver::output::WaveFailure::write;
    report(platform::MSG_WRITE_ADVANCE, "mmioAdvance() failed!", "Wave file output error");
}

// Writes the chunk with its 8-byte id and size and returns the total length: 26 bytes for the
// 18-byte format, 48 for the extensible one that the 24- and 32-bit integer encodings use. `out`
// needs room for the longer form.
std::uint32_t CWaveFileBuffer::encode_format_chunk(std::uint8_t* out, std::uint32_t sample_rate) const {
    using quaver::output::SampleEncoding;
    std::memcpy(out, "fmt ", 4);
    if (encoding_ == SampleEncoding::s24 || encoding_ == SampleEncoding::s32) {
        std::uint8_t format[quaver::output::kExtensibleFormatBytes];
        quaver::output::encode_extensible_format(format, channels, sample_rate, 8 * sample_bytes_);
        quaver::output::put_le32(out + 4, sizeof format);
        std::memcpy(out + 8, format, sizeof format);
        return 8 + sizeof format;
    }
    std::uint8_t format[quaver::output::kWaveFormatBytes];
    quaver::output::encode_wave_format(format, channels, sample_rate, float_samples());
    quaver::output::put_le32(out + 4, sizeof format);
    std::memcpy(out + 8, format, sizeof format);
    return 8 + sizeof format;
}

bool CWaveFileBuffer::write_stream_header(std::uint32_t sample_rate) {
    // Sizes that say "as long as there is": nothing can be written back.
    constexpr std::uint32_t kUnknownSize = 0xFFFFFFFFu;
    std::uint8_t header[quaver::output::kWaveHeaderBytes + quaver::output::kExtensibleFormatBytes];
    std::memcpy(header, "RIFF", 4);
    quaver::output::put_le32(header + 4, kUnknownSize);
    std::memcpy(header + 8, "WAVE", 4);
    // From here on the offsets depend on the format chunk's length, so `at` is carried along. For
    // 16-bit samples the header comes to 12 + 26 + 8 = 46 bytes.
    std::uint8_t* at = header + 12 + encode_format_chunk(header + 12, sample_rate);
    if (float_samples()) {
        std::memcpy(at, "fact", 4);
        quaver::output::put_le32(at + 4, 4);
        quaver::output::put_le32(at + 8, kUnknownSize);
        at += quaver::output::kFactChunkBytes;
    }
    std::memcpy(at, "data", 4);
    quaver::output::put_le32(at + 4, kUnknownSize);
    const std::size_t bytes = static_cast<std::size_t>(at + 8 - header);
    // The header goes out in one write, and a short write counts as a failure.
    return file->write(header, bytes) == static_cast<std::int64_t>(bytes);
}

// Creates the RIFF chunk and leaves it open, writes the format chunk and any fact chunk, then
// opens the data chunk. On success inner_chunk describes the data chunk, and its data_offset is
// the origin for placing, truncating and closing. Close() ends the two open chunks.
bool CWaveFileBuffer::write_header(std::uint32_t sample_rate) {
    riff_chunk = {};
    riff_chunk.ckid = platform::kRiffId;
    riff_chunk.fccType = platform::fourcc('W', 'A', 'V', 'E');
    if (!file->create_chunk(riff_chunk, true)) return false;

    inner_chunk = {};
    inner_chunk.ckid = platform::fourcc('f', 'm', 't', ' ');
    std::uint8_t chunk[8 + quaver::output::kExtensibleFormatBytes];
    const std::uint32_t chunk_bytes = encode_format_chunk(chunk, sample_rate);
    // encode_format_chunk() puts id and size into the first 8 bytes. create_chunk() takes those
    // from inner_chunk instead, so only the bytes after them are written below.
    inner_chunk.cksize = chunk_bytes - 8;
    if (!file->create_chunk(inner_chunk, false)) return false;
    if (file->write(chunk + 8, inner_chunk.cksize) != static_cast<std::int64_t>(inner_chunk.cksize)) return false;
    if (!file->ascend(inner_chunk)) return false;

    if (float_samples()) {
        // The samples per channel, filled in at the close.
        fact_chunk_ = {};
        fact_chunk_.ckid = platform::fourcc('f', 'a', 'c', 't');
        fact_chunk_.cksize = 4;
        if (!file->create_chunk(fact_chunk_, false)) return false;
        // Four zero bytes hold the place of the count. fact_chunk_ stays a member because Close()
        // needs its data_offset to come back here.
        const std::uint8_t none[4] = {};
        if (file->write(none, sizeof none) != static_cast<std::int64_t>(sizeof none)) return false;
        if (!file->ascend(fact_chunk_)) return false;
    }

    inner_chunk = {};
    inner_chunk.ckid = platform::fourcc('d', 'a', 't', 'a');
    return file->create_chunk(inner_chunk, false);
}

// The result of Close() is lost here; a caller that has to know whether the file is complete calls
// Close() itself first.
CWaveFileBuffer::~CWaveFileBuffer() { Close(); }

void CWaveFileBuffer::PutSample(std::uint32_t channel, std::int16_t value) {
    if (takes_floats()) {
        PutSamples(channel, &value, 1);
        return;
    }
    // The value goes to each channel from the given one up to last_channel(channel). Each channel
    // has its own write position, so the copies advance separately.
    for (std::uint32_t c = channel; c <= last_channel(channel); ++c)
        quaver::output::put_pcm_sample(fill_buffer.get(), buffer_bytes, channels, write_pos, c, value);
}

// For encodings fed with floats the samples are scaled to full scale 1.0 and passed to
// PutFloatSamples(): 16384 becomes 0.5 and -32768 becomes -1.0, both exact. The two methods hand
// over to each other on opposite results of takes_floats(), so a call changes over at most once.
void CWaveFileBuffer::PutSamples(std::uint32_t channel, const std::int16_t* values, std::uint32_t count) {
    if (takes_floats()) {
        float f[32];
        while (count > 0) {
            // The stack buffer sets the step: 70 samples go as 32, 32 and 6.
            const std::uint32_t n = count < 32 ? count : 32;
            for (std::uint32_t i = 0; i < n; ++i) f[i] = static_cast<float>(values[i]) / 32768.0f;
            PutFloatSamples(channel, f, n);
            values += n;
            count -= n;
        }
        return;
    }
    for (std::uint32_t c = channel; c <= last_channel(channel); ++c) store_pcm16(c, values, count);
}

void CWaveFileBuffer::store_pcm16(std::uint32_t channel, const std::int16_t* values, std::uint32_t count) {
#if defined(__SSE2__)
    // Two channels: the whole sample frames that lie inside the buffer go
    // sixteen at a time, the rest as put_pcm_samples stores them.
    if (std::endian::native == std::endian::little && quaver::output::kInterleaveAvx2 && channels == 2 && channel < 2 &&
        write_pos[channel] <= buffer_bytes) {
        // The condition above has ensured pos <= buffer_bytes; otherwise the unsigned subtraction
        // below would wrap and the vector stores would run past the buffer.
        const std::uint32_t pos = write_pos[channel];
        // Counts the 4-byte groups that fit from pos on, not from the start of a frame, because
        // each vector lane covers 4 bytes. With 4608 bytes and the second channel at pos 4482 this
        // is 126 / 4 = 31, so of 32 samples 16 are stored here and 16 are left over.
        const std::uint32_t whole = (buffer_bytes - pos) / 4;
        const std::uint32_t done =
            quaver::output::interleave_avx2(fill_buffer.get() + pos, values, count < whole ? count : whole);
        write_pos[channel] = pos + 4 * done;
        values += done;
        count -= done;
    }
#endif
    // Takes what the vector loop left, possibly nothing, or everything where that loop was not
    // used. It continues from the write position advanced above.
    quaver::output::put_pcm_samples(fill_buffer.get(), buffer_bytes, channels, write_pos, channel, values,
                                    count);
}

void CWaveFileBuffer::PutFloatSamples(std::uint32_t channel, const float* values, std::uint32_t count) {
    if (!takes_floats()) {
        std::int16_t pcm[32];
        while (count > 0) {
            const std::uint32_t n = count < 32 ? count : 32;
            for (std::uint32_t i = 0; i < n; ++i) pcm[i] = quaver::output::to_pcm16(values[i] * 32768.0f);
            PutSamples(channel, pcm, n);
            values += n;
            count -= n;
        }
        return;
    }
    for (std::uint32_t c = channel; c <= last_channel(channel); ++c) {
        if (float_samples())
            quaver::output::put_float_samples(fill_buffer.get(), buffer_bytes, channels, write_pos, c, values, count);
        else
            quaver::output::put_integer_samples(fill_buffer.get(), buffer_bytes, channels, write_pos, c, values,
                                                count, sample_bytes_);
    }
}

// Sets the channels' write positions back to the start of a frame. The spacing depends on the
// sample size, so the 16-bit form and the wider encodings need different calls. The samples in the
// buffer are not cleared.
void CWaveFileBuffer::rewind() {
    if (takes_floats())
        quaver::output::rewind_write_pos(write_pos, channels, sample_bytes_);
    else
        quaver::output::rewind_write_pos(write_pos, channels);
}

// Both channels must have been stored by now, as the filled length is read from channel 0 alone.
// In 16-bit stereo a frame of 384 samples leaves write_pos[0] at 1536, and with commit_filled just
// those bytes go out. Without it the whole buffer is written, so a frame has to fill it, or
// samples of the previous one go out again.
void CWaveFileBuffer::Commit(std::int32_t /*kind*/) {
    // With frames of several lengths (every layer decoded) the buffer has
    // room for the longest and a frame fills only its part.
    const std::uint32_t frame_bytes = commit_filled ? std::min(write_pos[0], buffer_bytes) : buffer_bytes;
    write_pcm(fill_buffer.get(), frame_bytes);
    rewind();
}

// Applies skip and keep, both counted in samples per channel. For 4608 bytes of 16-bit stereo
// (1152 samples) with skip 1000 and keep 100, 1000 are passed over, 152 offered, 100 written from
// byte 4000 on, and the last 52 held if hold_past_keep is set. Bytes beyond the last whole sample
// are dropped.
void CWaveFileBuffer::write_pcm(const std::uint8_t* pcm, std::size_t n) {
    // After a failed write nothing more goes to the file: the run ends, and
    // the file keeps what reached it.
    if (file && !closed_ && !write_failed_) {
        const std::uint32_t block = channels * sample_bytes_;
        std::uint64_t samples = n / block;
        const std::uint64_t skipped = std::min(options_.skip, samples);
        options_.skip -= skipped;
        const std::uint64_t offered = samples - skipped;
        samples = std::min(offered, options_.keep);
        // UINT64_MAX stands for no limit and must not be counted down, or it would turn into an
        // ordinary limit.
        if (options_.keep != UINT64_MAX) options_.keep -= samples;
        if (options_.hold_past_keep && offered > samples) {
            const std::uint8_t* past = pcm + (skipped + samples) * block;
            held_past_keep_.insert(held_past_keep_.end(), past, past + (offered - samples) * block);
        }
        const std::uint64_t bytes = samples * block;
        // A frame that is skipped whole or lies past the limit writes nothing, which is no
        // failure.
        if (bytes == 0) {
        } else if (!quaver::output::frame_fits(data_bytes_ + quaver::output::header_extra_bytes(encoding_), bytes)) {
            // The RIFF size field cannot describe a longer file; the file
            // ends with the frames it could hold.
            os_error_ = EFBIG;
            fail(quaver::output::WaveFailure::too_large, res::IDS_WRITE_FAILED);
            write_failed_ = true;
        } else if (file->write(pcm + skipped * block, static_cast<std::size_t>(bytes)) !=
                   static_cast<std::int64_t>(bytes)) {
            // The error is fetched before keep_whole_samples(), whose own file operations could
            // replace it. That call also resets data_bytes_ to what the file really holds.
            fail_advance();
            write_failed_ = true;
            keep_whole_samples();
        } else {
            // Counted only after the whole write was accepted.
            data_bytes_ += bytes;
        }
    }
}

// Lifts the limit and writes the samples held so far, in their order. The limit has to go first,
// or write_pcm() would cut them again. They are not skipped a second time: samples are held only
// once skip has been used up.
void CWaveFileBuffer::keep_all() {
    options_.keep = UINT64_MAX;
    options_.hold_past_keep = false;
    std::vector<std::uint8_t> held;
    held.swap(held_past_keep_);
    if (!held.empty()) write_pcm(held.data(), held.size());
}

// Reserves file space for a run of frames without writing; write_placed() does that later. Calls
// must come one at a time and in stream order, since skip, keep and data_bytes_ change here
// without a lock. data_bytes_ therefore counts reserved bytes, which Close() corrects if a piece
// did not arrive.
quaver::output::WavePlace CWaveFileBuffer::place_pcm(const std::uint32_t* frame_bytes, std::size_t frames) {
    quaver::output::WavePlace place;
    place.at = static_cast<std::int64_t>(inner_chunk.data_offset) + static_cast<std::int64_t>(data_bytes_);
    if (!can_place() || write_failed_) {
        place.last = true;
        return place;
    }
    // Tells Close() that the data end has to be set by truncation.
    placed_ = true;
    // Frame by frame as write_pcm() takes them, so that the same samples are
    // left out and the limit falls after the same frame.
    const std::uint32_t block = channels * sample_bytes_;
    std::size_t offset = 0;
    // The step adds the current frame's length before f moves on, and runs after `continue` too,
    // so left-out frames still count in the offset. With 16-bit stereo, two frames of 4608 bytes
    // and skip 1500, the first is dropped, leaving skip 348, and the run starts at 4608 + 1392 =
    // 6000 with 3216 bytes.
    for (std::size_t f = 0; f < frames; offset += frame_bytes[f], ++f) {
        std::uint64_t samples = frame_bytes[f] / block;
        const std::uint64_t skipped = std::min(options_.skip, samples);
        options_.skip -= skipped;
        samples = std::min(samples - skipped, options_.keep);
        if (options_.keep != UINT64_MAX) options_.keep -= samples;
        const std::uint64_t bytes = samples * block;
        if (bytes == 0) continue;
        if (!quaver::output::frame_fits(data_bytes_ + quaver::output::header_extra_bytes(encoding_), bytes)) {
            os_error_ = EFBIG;
            fail(quaver::output::WaveFailure::too_large, res::IDS_WRITE_FAILED);
            // Frames accepted earlier in this call stay in the place and are still to be written;
            // later calls return at once with `last` set.
            write_failed_ = true;
            place.last = true;
            break;
        }
        // Samples are left out only in front of the first kept one and after
        // the last: what is kept is one run.
        if (place.bytes == 0) place.from = offset + static_cast<std::size_t>(skipped * block);
        place.bytes += static_cast<std::size_t>(bytes);
        data_bytes_ += bytes;
    }
    return place;
}

bool CWaveFileBuffer::write_placed(const quaver::output::WavePlace& place, const std::uint8_t* pcm) {
    if (place.bytes == 0) return true;
    // Cleared so that an old value is not taken for this write's error. If the write falls short
    // and sets none, ENOSPC is assumed below.
    errno = 0;
    const std::int64_t put = file->write_placed(place.at, pcm + place.from, place.bytes);
    if (put == static_cast<std::int64_t>(place.bytes)) return true;
    // A short write is followed by the failed one that tells why.
    const int why = errno != 0 ? errno : ENOSPC;
    const std::uint64_t block = std::uint64_t{channels} * sample_bytes_;
    const std::uint64_t kept = put > 0 ? static_cast<std::uint64_t>(put) / block * block : 0;
    // The first missing byte, counted from the start of the PCM. With the data at 46, a place at
    // 4654 and 1001 bytes written of 4-byte samples, 1000 are kept and this is 4608 + 1000 = 5608.
    const std::uint64_t missing = static_cast<std::uint64_t>(place.at - inner_chunk.data_offset) + kept;
    // The earliest gap wins whatever order the failures come in, and the lock keeps its position
    // and its error code together. The write itself is done outside the lock.
    const std::lock_guard<std::mutex> hold(placed_lock_);
    if (missing < placed_missing_) {
        placed_missing_ = missing;
        placed_error_ = why;
    }
    return false;
}

void CWaveFileBuffer::keep_whole_samples() {
    // A failed write (a full disk) may have put part of the buffered data
    // into the file. Cutting it back to whole samples keeps every one that
    // arrived, and the sizes filled in at the close then describe them.
    if (streaming_) return;
    const std::int64_t end = file->seek(0, platform::SeekOrigin::End);
    const std::int64_t pcm_start = inner_chunk.data_offset;
    if (end < pcm_start) return;
    const std::int64_t block = std::int64_t{channels} * sample_bytes_;
    // With PCM from 46, a file end at 10049 and 4-byte samples, 10003 bytes are cut to 10000. If
    // the truncation fails, data_bytes_ keeps its old value.
    const std::int64_t kept = (end - pcm_start) / block * block;
    if (file->truncate(pcm_start + kept)) data_bytes_ = static_cast<std::uint64_t>(kept);
}

std::int32_t CWaveFileBuffer::OpenFailed() { return open_failed_; }

// Finishes the file once; later calls, the destructor's among them, return the first result. In
// memory mode there is no file and the result is true.
bool CWaveFileBuffer::Close() {
    if (closed_) return close_ok_;
    closed_ = true;
    bool ok = open_failed_ == 0 && !write_failed_;
    // Every write_placed() call must have returned before this, as the recorded gap is read
    // without the lock and the file is released below.
    if (file && placed_) {
        // Placed PCM was written by position: the data end after the last
        // byte placed, or in front of the first that did not go in; pieces
        // written behind that one are cut off with it.
        if (placed_missing_ < data_bytes_) {
            data_bytes_ = placed_missing_;
            // Set before fail_advance(), which would otherwise ask the file for its last error.
            os_error_ = placed_error_;
            write_failed_ = true;
            fail_advance();
            ok = false;
        }
        const std::int64_t end = static_cast<std::int64_t>(inner_chunk.data_offset) + static_cast<std::int64_t>(data_bytes_);
        if (!file->truncate(end)) {
            if (os_error_ == 0) os_error_ = errno;
            fail(quaver::output::WaveFailure::close, res::IDS_WRITE_FAILED);
            ok = false;
        }
    }
    if (file) {
        using quaver::output::WaveFailure;
        // Every step is tried even after an earlier one failed, so that as
        // much of the file as possible ends up consistent.
        if (!file->flush()) {
            if (os_error_ == 0) os_error_ = file->last_error();
            fail(WaveFailure::write, res::IDS_WRITE_FAILED);
            ok = false;
            // Buffered PCM may fail only at the flush. Cutting back happens before the chunks are
            // ended, so that the sizes match what is left.
            keep_whole_samples();
        }
        if (!streaming_) {
            if (!file->ascend(inner_chunk)) {
                fail(WaveFailure::close, res::IDS_WRITE_FAILED);
                ok = false;
            }
            // The RIFF chunk encloses the data chunk and its size covers it, so it is ended
            // second.
            if (!file->ascend(riff_chunk)) {
                fail(WaveFailure::close, res::IDS_WRITE_FAILED);
                ok = false;
            }
            // After the sizes, which are written where the data ends.
            if (float_samples()) {
                // Replaces the four zero bytes that write_header() left in the fact chunk.
                std::uint8_t samples[4];
                quaver::output::put_le32(samples, static_cast<std::uint32_t>(samples_written()));
                if ((file->seek(fact_chunk_.data_offset, platform::SeekOrigin::Begin) != fact_chunk_.data_offset ||
                    file->write(samples, sizeof samples) != static_cast<std::int64_t>(sizeof samples))) {
                    fail(WaveFailure::close, res::IDS_WRITE_FAILED);
                    ok = false;
                }
            }
        }
        if (!file->close()) {
            // An earlier error code is kept, as it is nearer to the cause.
            if (os_error_ == 0) os_error_ = file->last_error();
            fail(WaveFailure::close, res::IDS_CLOSE_FILE_FAILED);
            ok = false;
        }
        file.reset();
    }
    close_ok_ = ok;
    return ok;
}

// Returns null without a header or when memory runs out. A file that cannot be opened still gives
// an object, so the caller has to ask OpenFailed(). With `path` set the file is written there,
// memory mode is ignored, and reports show args.Destination if it is terminated, otherwise the
// path.
std::unique_ptr<CWaveFileBuffer> CreateFileOutput(MPEG_Args& args, platform::Tell tell, const char* path) {
    if (!args.Header) return nullptr;
    const std::uint32_t channels = quaver::stream::pcm_channels(*args.Header, args.ChannelChoice);
    try {
        WaveFileFormat format = quaver::output::wave_file_format(channels, *args.Header);
        // Frames of every layer: room for the longest, each writing its own length.
        if (args.AllLayers) format.buffer_bytes = quaver::output::frame_pcm_bytes(format.channels, MPEG1, 3);
        const char* const destination = terminated(args.Destination);
        auto out = path != nullptr
                       ? std::make_unique<CWaveFileBuffer>(format, path, false, tell, destination)
                       : std::make_unique<CWaveFileBuffer>(format, destination,
                                                           args.OutputMode == quaver::output::kMemoryMode, tell);
        // Pairs with the enlarged buffer above: shorter frames fill only part of it, and Commit()
        // must not write the rest.
        out->commit_filled = args.AllLayers;
        return out;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
