// quaver decode: converts an MP3 file to a RIFF WAVE file through the
// library's decoding session and its WAVE writer, the same ones its converter
// uses, on the command's own thread.

#include <CLI/CLI.hpp>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/input.h"
#include "cli/messages.h"
#include "cli/progress.h"
#include "cli/signals.h"
#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "platform/file.h"
#include "stream/args.h"
#include "stream/measure.h"

namespace quaver::cli {

namespace {

struct DecodeOptions {
    std::string input;
    std::string output;
    std::string channels = "both";
    float scale = 32768.0f;
    bool use_scale = false;
    bool quiet = false;
    bool no_clobber = false;
    bool test = false;
    bool gapless = false;
    std::string format = "s16";
};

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

    errors.name_file(in.path(), in.shown());
    // The command decodes frames of every layer.
    MPEG_Args block(in.path().c_str(), nullptr, true);
    if (!block.Header || !block.Header->synced) return 1;  // the block has said why

    // The first frame tells what the encoder added (when it is an info
    // frame). Only gapless output from an encoder that gave its delay but
    // not its length needs a walk over the whole file first (and only a
    // regular file can have one); anything else decodes at once, as the
    // library's converter does.
    stream::StreamMeasure measure;
    measure.samples_per_frame = block.Header->samples_per_frame();
    if (block.Header->layer() == stream::kLayer3)
        measure.encoder_header = stream::loaded_encoder_header(*block.Stream, *block.Header);
    const stream::EncoderHeader& info = measure.encoder_header;
    if (o.gapless && in.walkable() && info.has_encoder_info && !info.has_frames)
        measure = stream::measure_file(in.path().c_str(), true);
    const std::int32_t choice = channel_choice(o.channels);
    const float scale = o.use_scale ? o.scale : CSynthesisFilter::kDefaultScale;
    std::unique_ptr<CSynthesisFilter> left, right;
    std::unique_ptr<COutputBuffer> sink;
    std::unique_ptr<CLayer3Decoder> decoder;
    engine::Session session(*block.Stream, *block.Header, {left, right, sink, decoder}, choice, scale);
    const bool floats = o.format == "f32";
    session.set_float_samples(floats);
    output::WaveFileFormat format = output::wave_file_format(session.channels(), *block.Header);
    // Room for the longest frame of any layer; each frame writes its own length.
    format.buffer_bytes = output::frame_pcm_bytes(format.channels, MPEG1, stream::kLayer3);
    if (floats) format = output::float_format(format);
    // A pipe's measure has no frames counted: the end is the one its info frame states.
    const stream::GaplessTrim trim =
        o.gapless ? stream::gapless_trim(measure.encoder_header, measure.frames, measure.samples_per_frame)
                  : stream::GaplessTrim{};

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
    bool stopped = false;
    for (;;) {
        if (StopSignals::caught() != 0) {
            stopped = true;
            break;
        }
        const std::int32_t frame = block.Stream->frame_index;
        if (frame % 16 == 0) status.show(static_cast<double>(frame) * frame_s, total_s);
        counted += session.decode() / (format.channels * 2);
        // A destination that takes no more (a full disk, a closed pipe) ends the run.
        if (writer != nullptr && writer->WriteFailed()) break;
        if (!session.next()) break;
    }
    const bool read_failed = block.Stream->fault() == stream::StreamFault::read_failed;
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
        if (errors.count() == 0) status.error(in.shown() + ": decoding failed");
        return 1;
    }
    if (stopped) {
        const int sig = StopSignals::caught();
        status.error("stopped by " + std::string(strsignal(sig)) + "; " +
                     (o.test ? std::string("nothing written")
                             : shown_output + " holds the " + clock_text(written_s) + " decoded so far"));
        return 128 + sig;
    }
    if (!o.quiet) {
        std::fprintf(stderr, o.test ? "quaver: %s: decoded %s of audio, nothing written\n"
                                    : "quaver: wrote %s (%s of audio)\n",
                     o.test ? in.shown().c_str() : shown_output.c_str(), clock_text(written_s).c_str());
    }
    return 0;
}

}  // namespace

void register_decode(CLI::App& app, int& status) {
    auto o = std::make_shared<DecodeOptions>();
    CLI::App* cmd = app.add_subcommand("decode", "Convert an MP3 file to a RIFF WAVE file");
    cmd->add_option("IN", o->input, "MP3 file to decode; - reads standard input")
        ->required()
        ->type_name("");
    cmd->add_option("-o,--output", o->output,
                    "WAVE file to write (default: IN with .wav for\n"
                    "its extension; standard output when IN is -);\n"
                    "- writes standard output")
        ->type_name("OUT");
    cmd->add_option("--channels", o->channels,
                    "both (default), or one channel: left, right or\n"
                    "mix (the mean of both)")
        ->check(CLI::IsMember({"both", "left", "right", "mix"}))
        ->type_name("WHICH");
    cmd->add_option("--scale", o->scale, "Full-scale factor of the synthesis (32768)")
        ->check(CLI::Validator(
            [](std::string& s) -> std::string {
                char* end = nullptr;
                const double v = std::strtod(s.c_str(), &end);
                if (end == s.c_str() || *end != '\0' || !std::isfinite(v) ||
                    !std::isfinite(static_cast<float>(v)))
                    return "a finite number is needed, not '" + s + "'";
                return {};
            },
            "NUMBER"))
        ->type_name("F")
        ->each([o](const std::string&) { o->use_scale = true; });
    cmd->add_flag("--gapless", o->gapless,
                  "Leave out the encoder delay and padding that a\n"
                  "LAME/Info header states, and that frame itself");
    cmd->add_option("--format", o->format,
                    "s16 (default): 16-bit PCM; f32: 32-bit float\n"
                    "samples (WAVE format 3), full scale +-1.0,\n"
                    "neither clipped nor truncated")
        ->check(CLI::IsMember({"s16", "f32"}))
        ->type_name("FMT");
    cmd->add_flag("--test", o->test, "Decode without writing anything");
    cmd->add_flag("-n,--no-clobber", o->no_clobber, "Refuse to overwrite an existing file");
    cmd->add_flag("-q,--quiet", o->quiet, "No progress line and no closing summary");
    cmd->footer(
        "Decodes an MPEG audio file (Layer I, II or III; MPEG-1, MPEG-2, MPEG-2.5; free\n"
        "format too) to a 16-bit PCM (or, with --format f32, 32-bit float) RIFF WAVE\n"
        "file, every frame whatever its layer.\n"
        "\n"
        "A progress line is drawn on stderr when it is a terminal. Ctrl-C, SIGTERM or\n"
        "SIGHUP stop the decoding; the WAVE file then holds the audio decoded so far\n"
        "and is complete. Exit status: 0 on success, 1 when decoding or writing\n"
        "failed, 2 for a usage error, 128 + the signal's number when stopped.");
    cmd->callback([o, &status] { status = decode(*o); });
}

}  // namespace quaver::cli
