// SPDX-License-Identifier: MIT
// quaver decode: converts an MP3 file to a RIFF WAVE file through the
// library's decoding session and its WAVE writer, the same ones its converter
// uses, on the command's own thread; with -j, in pieces on several.

#include "cli/command_line.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <spawn.h>
#include <sys/wait.h>

#include "cli/commands.h"
#include "cli/cpus.h"
#include "cli/input.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "engine/parallel.h"
#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "platform/file.h"
#include "quaver/decoder.h"
#include "stream/args.h"
#include "stream/measure.h"

namespace quaver::cli {

namespace {

struct DecodeOptions {
    std::vector<std::string> inputs;
    std::string directory;  // several files: each to DIR/NAME.wav
    std::string input;
    std::string output;
    std::string channels = "both";
    float scale = 32768.0f;
    bool use_scale = false;
    bool quiet = false;
    bool no_clobber = false;
    bool test = false;
    bool gapless = false;
    bool stereo = false;  // two channels from a one-channel stream
    unsigned rate = 0;    // Hz; 0 keeps the stream's
    unsigned jobs = 0;  // 0: as many as the CPUs this process may use, for files longer than a minute
    std::string format = "s16";
};

output::SampleEncoding encoding_of(const std::string& name) {
    if (name == "f32") return output::SampleEncoding::f32;
    if (name == "s24") return output::SampleEncoding::s24;
    if (name == "s32") return output::SampleEncoding::s32;
    return output::SampleEncoding::s16;
}

std::int32_t channel_choice(const std::string& name) {
    if (name == "left") return 1;
    if (name == "right") return 2;
    if (name == "mix") return 3;
    return 0;
}

// IN with its extension (if its last path component has one) replaced by .wav.
std::string default_output(const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = input.find_last_of('.');
    // A leading dot names a hidden file rather than starting an extension.
    if (dot != std::string::npos && dot > name) return input.substr(0, dot) + ".wav";
    return input + ".wav";
}

// Whether `output` ("-": standard output) is the file `input`.
bool same_file(const std::string& input, const std::string& output) {
    struct stat si {}, so {};
    if (::stat(input.c_str(), &si) != 0) return false;
    const int got = output == "-" ? ::fstat(STDOUT_FILENO, &so) : ::stat(output.c_str(), &so);
    return got == 0 && S_ISREG(so.st_mode) && si.st_dev == so.st_dev && si.st_ino == so.st_ino;
}

struct SinkTarget {
    int fd = -1;           // -1: nothing is written (--test)
    bool owns_fd = false;  // closed at the end (not standard output)
    bool created = false;  // made by this run (removed if not even its header fits)
    std::string shown;     // the name in messages
};

// Opens the destination: standard output for "-", else the named file.
// On failure says why and returns a target with fd -1 and an empty name.
SinkTarget open_target(const std::string& name, bool no_clobber, StatusLine& status) {
    SinkTarget t;
    if (name == "-") {
        t.fd = STDOUT_FILENO;
        t.shown = "standard output";
        return t;
    }
    int flags = O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC;
    struct stat st {};
    if (no_clobber && ::stat(name.c_str(), &st) == 0) {
        // Writing to a device or a pipe overwrites nothing.
        if (!S_ISCHR(st.st_mode) && !S_ISFIFO(st.st_mode)) {
            status.error(name + ": already exists; not overwritten (-n)");
            return t;
        }
    } else if (no_clobber) {
        flags |= O_EXCL;
    }
    int fd;
    do {
        fd = ::open(name.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        status.error(name + ": cannot be created: " + os_reason(errno));
        return t;
    }
    t.fd = fd;
    t.owns_fd = true;
    struct stat made {};
    t.created = ::fstat(fd, &made) == 0 && S_ISREG(made.st_mode);
    t.shown = name;
    return t;
}

// A regular file mapped for reading; data null when it cannot be.
struct MappedFile {
    const void* data = nullptr;
    std::size_t size = 0;
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
            void* p = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
            if (p != MAP_FAILED) {
                data = p;
                size = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data != nullptr) ::munmap(const_cast<void*>(data), size);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;
};

// The WAVE file, for pieces written by their own threads (none: --test).
class PlacedWave final : public engine::PieceWriter {
 public:
    explicit PlacedWave(CWaveFileBuffer* wave) : wave_(wave) {}
    output::WavePlace place(const std::uint32_t* frame_bytes, std::size_t frames) override {
        return wave_ != nullptr ? wave_->place_pcm(frame_bytes, frames) : output::WavePlace{};
    }
    bool write(const output::WavePlace& place, const std::uint8_t* pcm) override {
        return wave_ == nullptr || wave_->write_placed(place, pcm);
    }

 private:
    CWaveFileBuffer* wave_;
};

// Whether the stream goes on in another format somewhere behind its first
// frames (a header walk, nothing decoded).
bool changes_format(platform::File file) {
    CIbitstream stream(std::move(file), "", false);
    stream.all_kinds = true;
    stream.stop_at_new_format = true;
    CHeader header;
    Ccrc16* crc = nullptr;
    while (header.scan_frame(&stream, &crc, nullptr)) {
    }
    return stream.new_format_ahead;
}

// The most frames in one piece of a -j decoding: about 13 s at 44.1 kHz.
constexpr std::size_t kFramesPerPiece = 512;

SampleFormat sample_format_of(const std::string& name) {
    if (name == "f32") return SampleFormat::f32;
    if (name == "s24") return SampleFormat::s24;
    if (name == "s32") return SampleFormat::s32;
    return SampleFormat::s16;
}

// --rate: the library's Decoder converts the rate (and leaves out what
// --gapless leaves out); its PCM goes to the WAVE writer as it comes, on
// this thread. `output` is opened once the input has opened.
int decode_at_rate(const DecodeOptions& o, const Input& in, const std::string& output, StatusLine& status) {
    DecoderOptions options;
    options.sample_format = sample_format_of(o.format);
    options.gapless = o.gapless;
    options.channels = o.stereo ? DecoderOptions::Channels::stereo
                                : static_cast<DecoderOptions::Channels>(channel_choice(o.channels));
    if (o.use_scale) options.scale = o.scale;
    options.rate = o.rate;
    Decoder decoder(options);
    auto failure = [&] {
        std::string text = in.shown() + ": " + Decoder::error_text(decoder.error());
        if (decoder.os_error() != 0) text += ": " + os_reason(decoder.os_error());
        status.error(text);
        return 1;
    };
    if (!decoder.open(in.path().c_str())) return failure();
    SinkTarget target;
    if (!o.test) {
        target = open_target(output, o.no_clobber, status);
        if (target.shown.empty()) return 1;
    }
    const PcmFormat f = decoder.format();
    output::WaveFileFormat format;
    format.channels = f.channels;
    format.sample_rate = f.sample_rate;
    format.encoding = encoding_of(o.format);
    format.buffer_bytes = f.block_align();
    std::unique_ptr<CWaveFileBuffer> writer;
    if (!o.test) {
        output::WaveWriterOptions wo;
        wo.tell_user = false;
        wo.remove_on_failure = target.created;
        writer = std::make_unique<CWaveFileBuffer>(format, platform::File::adopt_write(target.fd, target.owns_fd),
                                                   target.shown.c_str(), wo);
        if (writer->OpenFailed() != 0) {
            if (writer->failure() == output::WaveFailure::reader_gone) return 0;
            status.error(target.shown + ": " + os_reason(writer->os_error() != 0 ? writer->os_error() : EIO));
            return 1;
        }
    }
    const double total_s = decoder.length_known() ? static_cast<double>(decoder.length()) / f.sample_rate : 0.0;
    std::vector<std::uint8_t> pcm(std::size_t{4096} * f.block_align());
    bool stopped = false;
    for (;;) {
        if (StopSignals::caught() != 0) {
            stopped = true;
            break;
        }
        const std::size_t n = decoder.read(pcm.data(), pcm.size());
        if (writer) writer->write_pcm(pcm.data(), n);
        status.show(static_cast<double>(decoder.position()) / f.sample_rate, total_s);
        if (writer && writer->WriteFailed()) break;
        // Until the read that gives nothing: the end, a failure, or a change
        // of the stream's format, which goes on into the file as long as
        // the output's format stays (the rate is converted either way).
        if (n == 0 && !(decoder.error() == Decoder::Error::new_format && same_format(decoder.format(), f))) break;
    }
    const double decoded_s = static_cast<double>(decoder.position()) / f.sample_rate;
    const bool complete = !writer || writer->Close();
    const double written_s = writer ? static_cast<double>(writer->samples_written()) / f.sample_rate : decoded_s;
    if (!complete) {
        if (writer->failure() == output::WaveFailure::reader_gone && !stopped) {
            status.finish();
            return 0;
        }
        status.finish();
        status.error(target.shown + ": " + os_reason(writer->os_error() != 0 ? writer->os_error() : EIO));
        return 1;
    }
    if (decoder.error() != Decoder::Error::none && decoder.error() != Decoder::Error::new_format) {
        status.finish();
        return failure();
    }
    if (!stopped) status.show(decoded_s, decoded_s, true);
    status.finish();
    if (stopped) {
        const int sig = StopSignals::caught();
        status.error("stopped by " + std::string(strsignal(sig)) + "; " +
                     (o.test ? std::string("nothing written")
                             : target.shown + " holds the " + clock_text(written_s) + " decoded so far"));
        return 128 + sig;
    }
    if (decoder.error() == Decoder::Error::new_format) {
        const PcmFormat next = decoder.format();
        status.error(format_change_line(in.shown(), next.sample_rate, next.channels, decoded_s));
        return 1;
    }
    if (!o.quiet) {
        std::fprintf(stderr, o.test ? "quaver: %s: decoded %s of audio, nothing written\n"
                                    : "quaver: wrote %s (%s of audio)\n",
                     o.test ? in.shown().c_str() : target.shown.c_str(), clock_text(written_s).c_str());
    }
    return 0;
}

int decode(const DecodeOptions& o) {
    // First of all: a reader that is gone before the header is written makes
    // that write fail with EPIPE instead of killing the program.
    const StopSignals signals;
    MessagePrinter errors;
    StatusLine status(errors, !o.quiet && ::isatty(STDERR_FILENO) == 1);
    const Input in(o.input);
    if (!in.ok()) {
        status.error(in.shown() + ": " + in.error());
        return 1;
    }
    std::string output = o.output;
    if (output.empty()) output = o.input == "-" ? "-" : default_output(o.input);
    if (!o.test && output == "-" && ::isatty(STDOUT_FILENO) == 1) {
        status.error("standard output is a terminal; give -o FILE for the WAVE data");
        return kUsageError;
    }
    if (!o.test && ((output == o.input && output != "-") || same_file(in.path(), output))) {
        status.error(in.shown() + ": the output would overwrite the input");
        return 1;
    }

    if (o.rate != 0) return decode_at_rate(o, in, output, status);

    // What a stream held has been read; asking it again would wait (a FIFO) or find nothing.
    if (in.walkable())
        errors.name_file(in.path(), in.shown());
    else
        errors.name_stream(in.path(), in.shown());
    // The command decodes frames of every layer. What the block and its
    // stream meet is held for the command, which says it in its own words.
    std::optional<OpeningInput> opening(std::in_place);
    MPEG_Args block(in.path().c_str(), nullptr, true, platform::Tell::caller);
    opening.reset();
    errors.tell(block.Stream->reports().take());
    if (!block.Header || !block.Header->synced) return 1;  // the block has said why
    // A WAVE file holds one format: the decoding ends where the stream goes
    // on in another, and says so.
    block.Stream->stop_at_new_format = true;

    // The first frame tells what the encoder added (when it is an info
    // frame). Gapless output from an encoder that gave its delay needs a
    // walk over the whole file first (and only a regular file can have
    // one): for the length when the encoder did not state it, and to see
    // whether the stream ends where the info frame says (files joined end
    // to end go on behind). Anything else decodes at once, as the library's
    // converter does.
    stream::StreamMeasure measure;
    measure.samples_per_frame = block.Header->samples_per_frame();
    if (block.Header->layer() == stream::kLayer3)
        measure.encoder_header = stream::loaded_encoder_header(*block.Stream, *block.Header);
    const stream::EncoderHeader& info = measure.encoder_header;
    if (o.gapless && in.walkable() && info.has_encoder_info) {
        std::vector<platform::Report> walked;
        measure = measure_file_held(in.path(), walked);
        errors.tell(walked);
    }
    const std::int32_t choice = channel_choice(o.channels);
    const float scale = o.use_scale ? o.scale : CSynthesisFilter::kDefaultScale;
    std::unique_ptr<CSynthesisFilter> left, right;
    std::unique_ptr<COutputBuffer> sink;
    std::unique_ptr<CLayer3Decoder> decoder;
    engine::Session session(*block.Stream, *block.Header, {left, right, sink, decoder}, choice, scale);
    const output::SampleEncoding encoding = encoding_of(o.format);
    // Every format but 16 bits is made from the filters' floats.
    session.set_float_samples(encoding != output::SampleEncoding::s16);
    session.set_pass_over_info_frames(o.gapless);
    output::WaveFileFormat format = output::wave_file_format(session.channels(), *block.Header);
    // Room for the longest frame of any layer; each frame writes its own length.
    format.buffer_bytes = output::frame_pcm_bytes(format.channels, MPEG1, stream::kLayer3);
    format = output::with_encoding(format, encoding);
    // Two channels from one: the session decodes the one, the file gets it twice.
    const std::uint32_t decoded_channels = session.channels();
    if (o.stereo) format = output::mono_to_both(format);
    // A pipe's measure has no frames counted: the end is the one its info frame states.
    const stream::GaplessTrim trim =
        o.gapless ? stream::gapless_trim(measure.encoder_header, measure.frames, measure.samples_per_frame)
                  : stream::GaplessTrim{};

    // A pipe cannot be walked first to see whether the stream ends where its
    // info frame says: what comes after that end is held back until the
    // next frame shows another file joined behind (then it is audio) or the
    // stream ends (then it was padding).
    std::uint64_t stated_frames = !o.test && o.gapless && !in.walkable() && info.has_frames &&
                                          trim.keep != UINT64_MAX
                                      ? std::uint64_t{info.frames} + 1
                                      : 0;

    SinkTarget target;
    if (!o.test) {
        target = open_target(output, o.no_clobber, status);
        if (target.shown.empty()) return 1;
    }
    const std::string shown_output = target.shown;
    CWaveFileBuffer* writer = nullptr;
    if (o.test) {
        sink = std::make_unique<CWaveFileBuffer>(format, nullptr, true);
        static_cast<CWaveFileBuffer*>(sink.get())->commit_filled = true;
    } else {
        output::WaveWriterOptions options;
        options.tell_user = false;
        options.remove_on_failure = target.created;
        options.skip = trim.skip;
        options.keep = trim.keep;
        options.hold_past_keep = stated_frames != 0;
        auto file = std::make_unique<CWaveFileBuffer>(
            format, platform::File::adopt_write(target.fd, target.owns_fd), shown_output.c_str(), options);
        writer = file.get();
        writer->commit_filled = true;
        sink = std::move(file);
        if (writer->OpenFailed() != 0) {
            // A reader that went before the header: it wanted nothing, which is no failure.
            if (writer->failure() == output::WaveFailure::reader_gone) return 0;
            status.error(shown_output + ": " + os_reason(writer->os_error() != 0 ? writer->os_error() : EIO));
            return 1;
        }
    }
    session.build_filters();
    session.start();

    // For the progress line: the stated length (with the info frame), else
    // the estimate from the file's size; nothing for a pipe.
    double total_s = static_cast<double>(measure.decoded_samples) / format.sample_rate;
    if (total_s == 0.0 && info.has_frames)
        total_s = static_cast<double>((std::uint64_t{info.frames} + 1) * measure.samples_per_frame) / format.sample_rate;
    else if (total_s == 0.0 && in.walkable())
        total_s = static_cast<double>(block.Header->estimated_ms(block.Stream.get())) / 1000.0;
    const double frame_s = static_cast<double>(block.Header->samples_per_frame()) / format.sample_rate;
    std::uint64_t counted = 0;  // samples per channel decoded
    std::uint64_t dropped = 0;  // frames that could not be decoded
    bool stopped = false;
    bool read_failed = false;
    // Where the audio ended before junk, as a -j walk found it.
    std::int64_t walked_audio_end = -1;
    // Several threads for a file long enough to gain from them; a stream
    // read once, forward, has no frames to go back to.
    unsigned jobs = o.jobs;
    if (jobs == 0) jobs = total_s > 60.0 ? usable_cpus() : 1;
    // The pieces are decoded to 16-bit PCM; the other formats take one thread.
    if (!in.walkable() || encoding != output::SampleEncoding::s16 || format.mono_to_both) jobs = 1;
    if (jobs > 1) {
        // The walk and every piece read the file through one mapping of it:
        // no system call per frame, and the page cache shared by all.
        const MappedFile mapped(in.path());
        const std::string path = in.path();
        const engine::SourceOpener source = [&mapped, path] {
            return mapped.data != nullptr ? platform::File::from_memory(mapped.data, mapped.size)
                                          : platform::File::open_read(path.c_str());
        };
        // The pieces keep to the first format; a stream that changes it is
        // decoded on this thread, which stops at the change.
        const bool format_changes = changes_format(source());
        // Pieces of at most about 13 s at 44.1 kHz (priming costs a few
        // frames each, and every thread keeps one or two of them in memory),
        // and at least as many as there are threads.
        const double frames_guess = total_s / frame_s;
        const std::size_t per_piece =
            frames_guess > 0 ? std::min<std::size_t>(static_cast<std::size_t>(frames_guess / jobs) + 1, kFramesPerPiece)
                             : kFramesPerPiece;
        if (format_changes) {
            jobs = 1;
        } else if (writer == nullptr || writer->can_place()) {
            // A file with sizes (or no file): each piece's thread writes its
            // PCM where it belongs while the walk goes on.
            PlacedWave placed(writer);
            const engine::ParallelResult result = engine::decode_parallel_placed(
                source, jobs, per_piece, {choice, scale, static_cast<std::size_t>(frames_guess), o.gapless}, placed,
                [&](std::uint64_t bytes) {
                    counted = bytes / (decoded_channels * 2);
                    status.show(static_cast<double>(counted) / format.sample_rate, total_s);
                    return StopSignals::caught() == 0;
                });
            counted = result.bytes / (decoded_channels * 2);
            dropped = result.without_data;
            stopped = result.stopped;
            read_failed = result.read_failed;
            walked_audio_end = result.audio_end;
            // A walk that found nothing leaves the file to the one-thread path.
            if (result.frames == 0 && !stopped) jobs = 1;
        } else {
            // A pipe or a device takes the pieces in order from this thread.
            const engine::FrameIndex index = engine::FrameIndex::walk(source);
            if (index.frames() == 0) jobs = 1;
            const std::size_t pieces = std::max<std::size_t>(jobs, index.frames() / kFramesPerPiece);
            const engine::ParallelResult result = jobs == 1 ? engine::ParallelResult{} : engine::decode_parallel(
                source, index, jobs, pieces, {choice, scale, 0, o.gapless}, [&](const std::uint8_t* pcm, std::size_t n) {
                    writer->write_pcm(pcm, n);
                    counted += n / (decoded_channels * 2);
                    status.show(static_cast<double>(counted) / format.sample_rate, total_s);
                    if (StopSignals::caught() != 0) {
                        stopped = true;
                        return false;
                    }
                    return !writer->WriteFailed();
                });
            read_failed = jobs > 1 && (index.read_failed() || result.read_failed);
            if (jobs > 1) dropped = index.without_data();
            walked_audio_end = index.audio_end();
        }
    }
    for (; jobs == 1;) {
        if (StopSignals::caught() != 0) {
            stopped = true;
            break;
        }
        const std::int32_t frame = block.Stream->frame_index;
        if (frame % 16 == 0) status.show(static_cast<double>(frame) * frame_s, total_s);
        counted += session.decode() / (decoded_channels * 2);
        // A destination that takes no more (a full disk, a closed pipe) ends the run.
        if (writer != nullptr && writer->WriteFailed()) break;
        if (!session.next()) break;
        if (stated_frames != 0 && session.layer3_frames() > stated_frames) {
            writer->keep_all();
            stated_frames = 0;
        }
    }
    if (jobs == 1) {
        read_failed = block.Stream->fault() == stream::StreamFault::read_failed;
        dropped = session.frames_without_data();
    }
    // Where the stream goes on in another format: which, and when.
    std::string format_change;
    if (jobs == 1 && block.Stream->new_format_ahead && !stopped) {
        CHeader next;
        Ccrc16* crc = nullptr;
        if (next.read_header(block.Stream.get(), &crc))
            format_change = format_change_line(in.shown(), next.sample_rate(), o.stereo ? 2 : stream::pcm_channels(next, choice),
                                               static_cast<double>(counted) / format.sample_rate);
    }
    errors.tell(block.Stream->reports().take());
    const bool complete = writer == nullptr || writer->Close();
    const std::uint64_t written = writer != nullptr ? writer->samples_written() : counted;
    // The reader of the pipe took what it wanted, as `head` does.
    if (!complete && writer->failure() == output::WaveFailure::reader_gone && !stopped) {
        status.finish();
        return 0;
    }

    const bool ok = complete && errors.count() == 0 && !read_failed;
    // At the end the length is known exactly: what was decoded.
    const double decoded_s = static_cast<double>(counted) / format.sample_rate;
    if (ok && !stopped) status.show(decoded_s, decoded_s, true);
    status.finish();
    const double written_s = static_cast<double>(written) / format.sample_rate;
    if (!complete) {
        const output::WaveFailure why = writer->failure();
        if (why == output::WaveFailure::too_large)
            status.error(shown_output + ": the audio does not fit the 4 GiB a WAVE file can hold");
        else
            status.error(shown_output + ": " + os_reason(writer->os_error() != 0 ? writer->os_error() : EIO));
        return 1;
    }
    if (!ok) {
        // The library's messages, when there were any, have said why.
        // A piece of a -j run that could not read its part of the file has
        // no stream of the block to say so.
        if (errors.count() == 0) status.error(in.shown() + (read_failed ? ": reading failed" : ": decoding failed"));
        return 1;
    }
    if (stopped) {
        const int sig = StopSignals::caught();
        status.error("stopped by " + std::string(strsignal(sig)) + "; " +
                     (o.test ? std::string("nothing written")
                             : shown_output + " holds the " + clock_text(written_s) + " decoded so far"));
        return 128 + sig;
    }
    if (!format_change.empty()) {
        status.error(format_change);
        return 1;
    }
    // Not an error: the audio was all decoded, and what followed it was not audio.
    // With -j the block's stream has read its first frame only; the walk read them all.
    const std::int64_t audio_end = jobs == 1 ? block.Stream->audio_end() : walked_audio_end;
    if (audio_end >= 0) status.error(audio_end_line(in.shown(), audio_end));
    if (!o.quiet) {
        const std::string damaged =
            dropped == 0 ? "" : "; " + std::to_string(dropped) + (dropped == 1 ? " frame" : " frames") +
                                    " could not be decoded";
        std::fprintf(stderr, o.test ? "quaver: %s: decoded %s of audio, nothing written%s\n"
                                    : "quaver: wrote %s (%s of audio%s)\n",
                     o.test ? in.shown().c_str() : shown_output.c_str(), clock_text(written_s).c_str(),
                     damaged.c_str());
    }
    return 0;
}

extern "C" char** environ;

// The file of one of several inputs: NAME.wav in the directory.
std::string output_in(const std::string& directory, const std::string& input) {
    const std::size_t slash = input.find_last_of('/');
    const std::string base = slash == std::string::npos ? input : input.substr(slash + 1);
    return directory + (directory.back() == '/' ? "" : "/") + default_output(base);
}

// Several files, each converted by a run of this program of its own (its
// errors, -n and signals exactly those of one file), up to `jobs` at once.
// Each run's messages are kept until it ends and then printed whole, so the
// lines of different files do not mix.
int decode_many(const DecodeOptions& o) {
    const StopSignals signals;
    struct stat st {};
    if (::stat(o.directory.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        std::fprintf(stderr, "quaver: %s: %s\n", o.directory.c_str(),
                     ::stat(o.directory.c_str(), &st) != 0 ? os_reason(errno).c_str() : "not a directory");
        return 1;
    }
    unsigned jobs = o.jobs != 0 ? o.jobs : usable_cpus();
    char self[4096];
    const ssize_t len = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (len <= 0) {
        std::fprintf(stderr, "quaver: cannot find this program to run it again: %s\n", os_reason(errno).c_str());
        return 1;
    }
    self[len] = '\0';

    struct Run {
        pid_t pid = -1;
        std::FILE* messages = nullptr;
        std::size_t file = 0;
    };
    std::vector<Run> running;
    std::vector<std::string> outputs;
    std::size_t next = 0, converted = 0, failed = 0;
    int stopped_by = 0;

    auto launch = [&](std::size_t i) {
        const std::string& in = o.inputs[i];
        const std::string out = output_in(o.directory, in);
        for (const std::string& earlier : outputs) {
            if (earlier == out) {
                std::fprintf(stderr, "quaver: %s: %s is the output of an earlier file; not converted\n", in.c_str(),
                             out.c_str());
                ++failed;
                return;
            }
        }
        outputs.push_back(out);
        std::vector<std::string> args = {self, "decode", "-j", "1", "--channels", o.channels};
        if (o.use_scale) {
            args.push_back("--scale");
            args.push_back(std::to_string(o.scale));
        }
        if (o.gapless) args.push_back("--gapless");
        if (o.stereo) args.push_back("--stereo");
        if (o.rate != 0) args.insert(args.end(), {"--rate", std::to_string(o.rate)});
        args.insert(args.end(), {"--format", o.format});
        if (o.test) args.push_back("--test");
        if (o.no_clobber) args.push_back("-n");
        if (o.quiet) args.push_back("-q");
        args.insert(args.end(), {"-o", out, "--", in});
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        Run r;
        r.file = i;
        r.messages = std::tmpfile();
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (r.messages != nullptr) posix_spawn_file_actions_adddup2(&actions, ::fileno(r.messages), STDERR_FILENO);
        const int err = posix_spawn(&r.pid, self, &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (err != 0) {
            std::fprintf(stderr, "quaver: %s: cannot be converted: %s\n", in.c_str(), os_reason(err).c_str());
            if (r.messages != nullptr) std::fclose(r.messages);
            ++failed;
            return;
        }
        running.push_back(r);
    };

    while (next < o.inputs.size() || !running.empty()) {
        if (stopped_by == 0 && StopSignals::caught() != 0) {
            // The runs in progress finish their files as valid ones; no more start.
            stopped_by = StopSignals::caught();
            for (const Run& r : running) ::kill(r.pid, stopped_by);
        }
        while (stopped_by == 0 && next < o.inputs.size() && running.size() < jobs) launch(next++);
        if (stopped_by != 0) next = o.inputs.size();
        bool reaped = false;
        for (std::size_t k = 0; k < running.size(); ++k) {
            int status = 0;
            if (::waitpid(running[k].pid, &status, WNOHANG) != running[k].pid) continue;
            Run r = running[k];
            running.erase(running.begin() + static_cast<std::ptrdiff_t>(k));
            --k;
            reaped = true;
            if (r.messages != nullptr) {
                std::rewind(r.messages);
                char buffer[4096];
                std::size_t n;
                while ((n = std::fread(buffer, 1, sizeof buffer, r.messages)) > 0) std::fwrite(buffer, 1, n, stderr);
                std::fclose(r.messages);
            }
            const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            if (code == 0)
                ++converted;
            else if (code < 128)
                ++failed;
        }
        if (!reaped) ::usleep(2000);
    }
    const std::size_t left = o.inputs.size() - converted - failed;
    if (!o.quiet || failed != 0 || stopped_by != 0) {
        std::string line = "quaver: " + std::to_string(converted) + " of " + std::to_string(o.inputs.size()) +
                           (o.inputs.size() == 1 ? " file" : " files") + " converted";
        if (failed != 0) line += ", " + std::to_string(failed) + " failed";
        if (stopped_by != 0 && left != 0) line += ", " + std::to_string(left) + " not converted (stopped by " + strsignal(stopped_by) + ")";
        std::fprintf(stderr, "%s\n", line.c_str());
    }
    if (stopped_by != 0) return 128 + stopped_by;
    return failed != 0 ? 1 : 0;
}

}  // namespace

void register_decode(Command& app, int& status) {
    auto o = std::make_shared<DecodeOptions>();
    Command* cmd = &app.add_subcommand("decode", "Convert an MP3 file to a RIFF WAVE file");
    cmd->add_option("IN", o->inputs,
                    "MP3 file to decode; - reads standard input;\n"
                    "several files with -d")
        ->required()
        ->type_name("");
    cmd->add_option("-d,--directory", o->directory,
                    "Convert every IN to DIR/NAME.wav, -j of them at\n"
                    "once (default: one per core)")
        ->type_name("DIR");
    cmd->add_option("-o,--output", o->output,
                    "WAVE file to write (default: IN with .wav for\n"
                    "its extension; standard output when IN is -);\n"
                    "- writes standard output")
        ->type_name("OUT");
    cmd->add_option("--channels", o->channels,
                    "both (default), or one channel: left, right or\n"
                    "mix (the mean of both)")
        ->one_of({"both", "left", "right", "mix"})
        ->type_name("WHICH");
    cmd->add_option("--rate", o->rate,
                    "Sampling rate of the output in Hz, converted\n"
                    "by libsoxr at its high quality; on one thread")
        ->range(1000, 768000)
        ->type_name("HZ");
    cmd->add_flag("--stereo", o->stereo,
                  "Two channels whatever the stream has: a one-\n"
                  "channel stream's samples in both");
    cmd->add_option("--scale", o->scale, "Full-scale factor of the synthesis (32768)")
        ->check(
            [](const std::string& s) -> std::string {
                char* end = nullptr;
                const double v = std::strtod(s.c_str(), &end);
                if (end == s.c_str() || *end != '\0' || !std::isfinite(v) ||
                    !std::isfinite(static_cast<float>(v)))
                    return "a finite number is needed, not '" + s + "'";
                return {};
            },
            "NUMBER")
        ->type_name("F")
        ->each([o](const std::string&) { o->use_scale = true; });
    cmd->add_flag("--gapless", o->gapless,
                  "Leave out the encoder delay and padding that a\n"
                  "LAME/Info header states, and that frame itself");
    cmd->add_option("-j,--jobs", o->jobs,
                    "Threads that decode pieces of the file at once\n"
                    "(default: one per CPU this process may use, for\n"
                    "files longer than a minute, else 1); the bytes\n"
                    "are the same for any N")
        ->range(1, 1024u)
        ->type_name("N");
    cmd->add_option("--format", o->format,
                    "s16 (default): 16-bit PCM; f32: 32-bit float\n"
                    "samples (WAVE format 3), full scale +-1.0,\n"
                    "neither clipped nor truncated; s24, s32: 24- or\n"
                    "32-bit PCM (WAVE_FORMAT_EXTENSIBLE), the floats\n"
                    "scaled, rounded and clipped; all but s16 on one\n"
                    "thread")
        ->one_of({"s16", "f32", "s24", "s32"})
        ->type_name("FMT");
    cmd->add_flag("--test", o->test, "Decode without writing anything");
    cmd->add_flag("-n,--no-clobber", o->no_clobber, "Refuse to overwrite an existing file");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress line and no closing summary");
    cmd->footer(
        "Decodes an MPEG audio file (Layer I, II or III; MPEG-1, MPEG-2, MPEG-2.5; free\n"
        "format too) to a 16-bit PCM (or, with --format, 32-bit float, 24- or 32-bit\n"
        "PCM) RIFF WAVE file, every frame whatever its layer.\n"
        "\n"
        "A progress line is drawn on stderr when it is a terminal. Ctrl-C, SIGTERM or\n"
        "SIGHUP stop the decoding; the WAVE file then holds the audio decoded so far\n"
        "and is complete. A WAVE file holds one format: where the stream goes on in\n"
        "another, the file holds what came before and the command says so. Exit\n"
        "status: 0 on success, 1 when decoding or writing failed or the format\n"
        "changed, 2 for a usage error, 128 + the signal's number when stopped.\n"
        "\n"
        "-j N cuts a file into pieces decoded on N threads; the bytes are those of\n"
        "-j 1. A pipe is decoded on one. With -d DIR every IN becomes DIR/NAME.wav,\n"
        "N files at once; the status is 1 when any of them failed.");
    cmd->callback([o, &status] {
        if (o->stereo && o->channels != "both") throw UsageError("--stereo", "cannot go with --channels " + o->channels);
        if (!o->directory.empty()) {
            if (!o->output.empty()) throw UsageError("-o", "cannot go with -d");
            status = decode_many(*o);
            return;
        }
        if (!o->output.empty() && o->inputs.size() > 1) throw UsageError("-o", "takes one IN; give -d DIR for several");
        if (o->inputs.size() > 1) throw UsageError("IN", "several files need -d DIR");
        o->input = o->inputs.front();
        status = decode(*o);
    });
}

}  // namespace quaver::cli
