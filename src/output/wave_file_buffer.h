// SPDX-License-Identifier: MIT
#pragma once
// The output for converting to a RIFF WAVE file, and for the pull API, which
// keeps the PCM of the latest frame in memory instead of writing it anywhere.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "quaver/export.h"
#include "platform/report.h"
#include "platform/riff.h"
#include "stream/header.h"

class MPEG_Args;

namespace quaver::output {

// Everything the WAVE output needs to know about the stream, taken from the
// first frame header.
struct WaveFileFormat {
    std::uint32_t channels = 2;        // 1 or 2
    std::uint32_t sample_rate = 44100; // Hz
    std::uint32_t buffer_bytes = 4608; // PCM bytes of one decoded frame
    // 16-bit PCM; 32-bit IEEE floats (WAVE format 3, with a "fact" chunk);
    // 24- or 32-bit PCM (WAVE_FORMAT_EXTENSIBLE, which WAVE asks for above
    // 16 bits).
    SampleEncoding encoding = SampleEncoding::s16;
    // Two channels made from one: what the producer gives channel 0 goes
    // to both (a one-channel stream played as two).
    bool mono_to_both = false;
};

// A one-channel format as two channels of the same samples: twice the bytes
// per frame. A two-channel format stays as it is.
constexpr WaveFileFormat mono_to_both(WaveFileFormat f) {
    if (f.channels != 1) return f;
    f.channels = 2;
    f.buffer_bytes *= 2;
    f.mono_to_both = true;
    return f;
}

// The same stream format with samples of another encoding: the bytes per
// frame grow (or shrink) with the sample.
constexpr WaveFileFormat with_encoding(WaveFileFormat f, SampleEncoding encoding) {
    f.buffer_bytes = f.buffer_bytes / sample_bytes(f.encoding) * sample_bytes(encoding);
    f.encoding = encoding;
    return f;
}

// The same stream format with float samples: twice the bytes per frame.
constexpr WaveFileFormat float_format(WaveFileFormat f) { return with_encoding(f, SampleEncoding::f32); }

// Bytes of 16-bit PCM one frame decodes to: 1152 samples per channel, half of
// that for Layer III at the lower sampling rates, a third for Layer I.
constexpr std::uint32_t frame_pcm_bytes(std::uint32_t channels, e_version version,
                                        std::uint32_t layer) {
    std::uint32_t bytes = channels * 2304u;
    if (version == MPEG2 && layer == 3) bytes /= 2;
    if (layer == 1) bytes /= 3;
    return bytes;
}

// The stream format as the first header gives it.
QUAVER_API WaveFileFormat wave_file_format(std::uint32_t channels, const CHeader& header);

// The 46 bytes in front of the PCM: RIFF header, an 18-byte "fmt " chunk and
// the "data" chunk header.
constexpr std::uint32_t kWaveHeaderBytes = 46;
constexpr std::uint32_t kWaveFormatBytes = 18;

// Little-endian fields as RIFF stores them.
void put_le16(std::uint8_t* p, std::uint32_t v);
void put_le32(std::uint8_t* p, std::uint32_t v);

// The 18-byte format record (offsets 20..37 of the header).
QUAVER_API void encode_wave_format(std::uint8_t (&out)[kWaveFormatBytes], std::uint32_t channels,
                                   std::uint32_t sample_rate, bool float_samples = false);

// The 40-byte WAVE_FORMAT_EXTENSIBLE record of 24- and 32-bit PCM: the
// 18 bytes above with format 0xFFFE and 22 extra bytes (the valid bits, the
// speakers: front centre for one channel, front left and right for two, and
// the PCM sub-format's GUID).
constexpr std::uint32_t kExtensibleFormatBytes = 40;
QUAVER_API void encode_extensible_format(std::uint8_t (&out)[kExtensibleFormatBytes], std::uint32_t channels,
                                         std::uint32_t sample_rate, std::uint32_t bits);

// A float file's header holds a 12-byte "fact" chunk (the samples per
// channel) between "fmt " and "data".
constexpr std::uint32_t kFactChunkBytes = 12;

// Bytes a file of `encoding` has in front of its PCM beyond the 46 of a
// 16-bit one: the "fact" chunk of floats, the longer format record of
// 24 and 32 bits.
constexpr std::uint32_t header_extra_bytes(SampleEncoding encoding) {
    if (encoding == SampleEncoding::f32) return kFactChunkBytes;
    if (encoding == SampleEncoding::s24 || encoding == SampleEncoding::s32)
        return kExtensibleFormatBytes - kWaveFormatBytes;
    return 0;
}

// Whether `frame_bytes` more PCM still leave a file whose RIFF size (file
// length - 8) fits its 32-bit field when `data_bytes` are already written.
constexpr bool frame_fits(std::uint64_t data_bytes, std::uint64_t frame_bytes) {
    const std::uint64_t riff_size = kWaveHeaderBytes - 8 + data_bytes + frame_bytes;
    return riff_size + (riff_size & 1u) <= 0xFFFFFFFFull;
}

// How a writer given an open file (the command's) works beside the
// converter's defaults.
struct WaveWriterOptions {
    // False: nothing is shown; failure(), os_error() and reports() say what
    // went wrong, for the writer's owner.
    bool tell_user = true;
    // Removed when even the header cannot be written into it (the writer's
    // owner created it for this run).
    bool remove_on_failure = false;
    // Samples per channel left out at the start, and written after them at
    // most (the encoder's delay and padding, for gapless output).
    std::uint64_t skip = 0;
    std::uint64_t keep = UINT64_MAX;
    // Samples past `keep` are held back instead of left out, until
    // keep_all() writes them (the stream goes on behind its stated end) or
    // the file is closed without them (it really ends there). Its owner
    // decides within a frame or two, so that little is held.
    bool hold_past_keep = false;
};

// Where write_placed() puts PCM that place_pcm() took: bytes
// [from, from + bytes) of it at file offset `at`.
struct WavePlace {
    std::size_t from = 0;
    std::size_t bytes = 0;
    std::int64_t at = 0;
    bool last = false;  // the file takes nothing after these (the 4 GiB limit)
};

enum class WaveFailure {
    none,
    open,       // the file could not be created
    header,     // the header could not be written: no WAVE file
    write,      // the disk (or the reader) took no more; the file holds what fitted
    too_large,  // the audio outgrew the 4 GiB a RIFF file can describe
    close,      // the sizes or the close failed
    reader_gone,  // the pipe's reader has closed it: it has what it wanted
};

}  // namespace quaver::output

// Mode 2 writes the decoded PCM to a WAVE file; mode 3 (memory) opens no file
// and only holds the current frame, which PcmData/PcmBytes expose.
//
// Failures are kept as reports (reports(): the text, its number, the file
// and the system's reason), told to the user where they happen unless the
// builder asked to be given them (Tell::caller). OpenFailed() answers
// non-zero when the file could not be created or its header not written,
// and WriteFailed()/Close() tell whether every committed frame reached a
// completed file.
// A float file or buffer (WaveFileFormat::float_samples) takes its samples
// from the synthesis filters' float output (this object, given to them as
// their FloatOutput).
class QUAVER_API CWaveFileBuffer : public COutputBuffer, public quaver::output::FloatOutput {
 public:
    // Takes the rate and frame size from the block's first header and the
    // destination from Destination (none when OutputMode is 3).
    CWaveFileBuffer(std::uint32_t channels, MPEG_Args& args);
    // With memory_mode the PCM stays in memory only; otherwise `destination`
    // is created (a null one counts as a file that could not be opened).
    CWaveFileBuffer(const quaver::output::WaveFileFormat& format, const char* destination,
                    bool memory_mode);
    // The same with `tell` choosing who learns of the file's failures, and
    // with the messages naming `shown_name` instead when it is given.
    QUAVER_INTERNAL CWaveFileBuffer(const quaver::output::WaveFileFormat& format, const char* destination,
                                    bool memory_mode, quaver::platform::Tell tell,
                                    const char* shown_name = nullptr);
    // Writes into `out`, already open, from its position: a regular file
    // gets the sizes filled in at the end; a pipe, a device or a file opened
    // for appending gets the largest sizes ("as long as there is"), as
    // other tools write them. `name` is used in messages.
    CWaveFileBuffer(const quaver::output::WaveFileFormat& format, quaver::platform::File out,
                    const char* name, const quaver::output::WaveWriterOptions& options);
    // Completes and closes the file if Close() has not done so.
    ~CWaveFileBuffer() override;

    void PutSample(std::uint32_t channel, std::int16_t value) override;
    void PutSamples(std::uint32_t channel, const std::int16_t* values, std::uint32_t count) override;
    // A float file or buffer stores the values as they are; a 16-bit one
    // converts them as the 16-bit path does.
    void PutFloatSamples(std::uint32_t channel, const float* values, std::uint32_t count) override;
    // The filters' float output for this buffer: itself when it stores
    // anything but 16-bit samples (floats, or the wider integers made from
    // them), else none (the filters then give it 16-bit samples).
    quaver::output::FloatOutput* float_sink() { return takes_floats() ? this : nullptr; }
    // Appends the whole frame buffer to the file (memory mode: keeps it for
    // PcmData); either way the next frame starts at the buffer's beginning.
    void Commit(std::int32_t kind) override;
    // Appends n bytes of PCM laid out as Commit's frames are (whole sample
    // frames), with the same leading and trailing samples left out: how
    // PCM decoded elsewhere (on other threads) reaches the file.
    void write_pcm(const std::uint8_t* pcm, std::size_t n);
    // Lifts the limit of `keep`: what was held back past it (hold_past_keep)
    // is written now, and everything after it as well.
    void keep_all();
    // Whether place_pcm() can be used: a regular file whose sizes are
    // written back (not a pipe, a device or a file appended to).
    bool can_place() const { return file != nullptr && !streaming_ && !closed_; }
    // Takes the next frames of PCM as write_pcm() does (the same samples
    // left out, the same limit, `frame_bytes` of each frame) and answers
    // where in the file they go, without writing them: write_placed() does,
    // from any thread and in any order, so that pieces decoded on several
    // threads are written by those threads at once. Calls are made in
    // stream order, one at a time.
    quaver::output::WavePlace place_pcm(const std::uint32_t* frame_bytes, std::size_t frames);
    // Writes the bytes of `pcm` that `place` names. False when not all of
    // them went in (a full disk); Close() then cuts the file back to the
    // whole samples in front of the first that is missing.
    bool write_placed(const quaver::output::WavePlace& place, const std::uint8_t* pcm);
    // 1 when a file was wanted but could not be created or given its header.
    std::int32_t OpenFailed() override;
    // A file keeps every committed frame; there is nothing queued to drop.
    void Discard() override {}
    // Finishing a file is quick; the destructor completes it either way.
    void RequestStop() override {}

    // Start and size of the frame buffer: the bytes of the latest frame.
    const std::uint8_t* PcmData() const { return fill_buffer.get(); }
    std::uint32_t PcmBytes() const { return buffer_bytes; }

    // Writes out what is pending, fills in the two sizes and closes the file.
    // True when the file is complete and every frame committed reached it.
    // Later calls (and the destructor) only repeat the answer.
    bool Close();
    // True once a frame could not be written in full (or was refused
    // because the file would outgrow the RIFF size field); from then on
    // nothing more is written and the run that feeds the file should end.
    bool WriteFailed() const { return write_failed_; }
    bool HasFile() const { return file != nullptr; }
    // The first failure, and the system's reason for it (errno; 0 if none).
    quaver::output::WaveFailure failure() const { return failure_; }
    int os_error() const { return os_error_; }
    // Every failure, as the user is (or is to be) told it.
    quaver::platform::Reports& reports() { return reports_; }
    // Samples per channel that reached the file.
    std::uint64_t samples_written() const { return data_bytes_ / (std::uint64_t{channels} * sample_bytes_); }
    bool float_samples() const { return encoding_ == quaver::output::SampleEncoding::f32; }
    quaver::output::SampleEncoding encoding() const { return encoding_; }
    bool takes_floats() const { return encoding_ != quaver::output::SampleEncoding::s16; }

    std::uint32_t buffer_bytes = 0;
    std::unique_ptr<std::uint8_t[]> fill_buffer;
    std::uint32_t write_pos[2] = {0, 0};
    std::uint32_t channels = 1;
    std::unique_ptr<quaver::platform::RiffFile> file;
    // Commit writes the samples the frame put in, not the whole buffer: for
    // streams whose frames differ in length (all layers decoded), whose
    // buffer has room for the longest.
    bool commit_filled = false;
    quaver::platform::ChunkInfo riff_chunk;
    quaver::platform::ChunkInfo inner_chunk;

 private:
    bool write_header(std::uint32_t sample_rate);
    // The "fmt " chunk, its 8-byte head included, at `out` (room for the
    // longest); returns its bytes.
    std::uint32_t encode_format_chunk(std::uint8_t* out, std::uint32_t sample_rate) const;
    // The last channel a sample of `channel` is stored in: channel 1 too
    // for channel 0 of a one-channel source made two.
    std::uint32_t last_channel(std::uint32_t channel) const { return mono_to_both_ && channel == 0 ? 1 : channel; }
    // 16-bit samples into one channel's places.
    void store_pcm16(std::uint32_t channel, const std::int16_t* values, std::uint32_t count);
    bool write_stream_header(std::uint32_t sample_rate);
    void rewind();
    void keep_whole_samples();
    void fail(quaver::output::WaveFailure failure, unsigned id);
    void fail_advance();
    void report(unsigned id, const char* text, const char* caption);

    std::int32_t open_failed_ = 0;
    bool write_failed_ = false;
    bool closed_ = false;
    bool close_ok_ = true;
    std::uint64_t data_bytes_ = 0;  // PCM bytes handed to the file so far
    std::string destination_;       // named in the messages about the file
    quaver::output::WaveWriterOptions options_;
    std::vector<std::uint8_t> held_past_keep_;  // hold_past_keep: what came after `keep`
    bool streaming_ = false;        // sizes cannot be written back
    quaver::output::WaveFailure failure_ = quaver::output::WaveFailure::none;
    int os_error_ = 0;
    quaver::platform::Reports reports_;
    quaver::output::SampleEncoding encoding_ = quaver::output::SampleEncoding::s16;
    std::uint32_t sample_bytes_ = quaver::output::kS16Bytes;
    bool mono_to_both_ = false;
    quaver::platform::ChunkInfo fact_chunk_;  // float files only
    // place_pcm() was used: the data end where the placed PCM ends.
    bool placed_ = false;
    // The first placed byte that did not reach the file (relative to the
    // data's start), and why.
    std::mutex placed_lock_;
    std::uint64_t placed_missing_ = UINT64_MAX;
    int placed_error_ = 0;
};

// The output for OutputMode 2 (file) and 3 (memory): one channel when the
// first header is single channel or ChannelChoice is non-zero, else two.
// Null when memory runs out or the block holds no header to take the format from.
// `tell` chooses who learns of the file's failures. `path`, when given, is
// the file written instead of Destination, which the messages still name.
QUAVER_API std::unique_ptr<CWaveFileBuffer> CreateFileOutput(
    MPEG_Args& args, quaver::platform::Tell tell = quaver::platform::Tell::user, const char* path = nullptr);
