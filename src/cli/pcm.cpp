// SPDX-License-Identifier: MIT
// quaver pcm: raw PCM of an MP3 file to standard output, pulled from the
// decoder in pieces, for piping into a player or another tool. 16-bit PCM
// comes through the pull interface; the other formats through a Decoder.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"

#include "cli/commands.h"
#include "cli/input.h"
#include "cli/messages.h"
#include "engine/engine.h"
#include "quaver/decoder.h"
#include "stream/args.h"

namespace {

struct PcmOptions {
    std::string input;
    unsigned chunk = 4608;
    std::string format = "s16";
    bool stereo = false;  // two channels from a one-channel stream
    unsigned rate = 0;    // Hz; 0 keeps the stream's
};

// Large enough for any use, small enough to allocate without thought.
constexpr unsigned long kMaxChunk = 64ul << 20;

enum class WriteResult { Ok, Closed, Failed };

WriteResult write_all(const char* data, std::size_t n) {
    while (n > 0) {
        const ssize_t w = ::write(STDOUT_FILENO, data, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            return errno == EPIPE ? WriteResult::Closed : WriteResult::Failed;
        }
        data += w;
        n -= static_cast<std::size_t>(w);
    }
    return WriteResult::Ok;
}

// The aplay options for the stream's format; -f cd stands for 44.1 kHz stereo only.
std::string aplay_options(const pcmwaveformat_tag& f) {
    if (f.nSamplesPerSec == 44100 && f.nChannels == 2) return "-f cd";
    return "-f S16_LE -r " + std::to_string(f.nSamplesPerSec) + " -c " + std::to_string(f.nChannels);
}

// Writes `next`'s pieces until it gives a short one or the reader leaves.
template <typename Next>
int pump(const PcmOptions& o, quaver::cli::MessagePrinter& messages, Next&& next) {
    // A closed pipe is an answer (the reader has enough), not a reason to die.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);

    std::vector<char> buffer(o.chunk);
    int status = 0;
    for (;;) {
        const std::size_t got = next(buffer.data(), o.chunk);
        const WriteResult w = write_all(buffer.data(), got);
        if (w == WriteResult::Closed) break;
        if (w == WriteResult::Failed) {
            messages.error("standard output: " + quaver::cli::os_reason(errno));
            status = 1;
            break;
        }
        if (got < o.chunk) break;
    }
    ::sigaction(SIGPIPE, &previous, nullptr);
    return status;
}

// How each format is written through a Decoder (all but s16, and s16 with
// --stereo or --rate): the Decoder's format, and the name aplay gives it.
struct WideFormat {
    const char* name;
    quaver::SampleFormat format;
    const char* aplay;
};

constexpr WideFormat kWideFormats[] = {
    {"s16", quaver::SampleFormat::s16, "S16_LE"},
    {"f32", quaver::SampleFormat::f32, "FLOAT_LE"},
    {"s24", quaver::SampleFormat::s24, "S24_3LE"},
    {"s32", quaver::SampleFormat::s32, "S32_LE"},
};

int pcm_wide(const PcmOptions& o, const WideFormat& wide, const quaver::cli::Input& in,
             quaver::cli::MessagePrinter& messages, bool terminal) {
    quaver::DecoderOptions options;
    options.sample_format = wide.format;
    if (o.stereo) options.channels = quaver::DecoderOptions::Channels::stereo;
    options.rate = o.rate;
    quaver::Decoder decoder(options);
    auto failure = [&] {
        // A read that fails is said as every command says it.
        if (decoder.error() == quaver::Decoder::Error::read_failed) {
            messages.error(in.shown() + ": reading failed");
            return 1;
        }
        std::string text = in.shown() + ": " + quaver::Decoder::error_text(decoder.error());
        if (decoder.os_error() != 0) text += ": " + quaver::cli::os_reason(decoder.os_error());
        messages.error(text);
        return 1;
    };
    if (!decoder.open(in.path().c_str())) {
        failure();
        return terminal ? quaver::cli::kUsageError : 1;
    }
    const quaver::PcmFormat f = decoder.format();
    if (terminal) {
        quaver::cli::print_error("standard output is a terminal; pipe it into a player (quaver pcm --format " +
                                 std::string(wide.name) + (o.stereo ? " --stereo" : "") +
                                 (o.rate != 0 ? " --rate " + std::to_string(o.rate) : std::string()) + " FILE | aplay -f " +
                                 wide.aplay + " -r " +
                                 std::to_string(f.sample_rate) + " -c " + std::to_string(f.channels) +
                                 ") or redirect it to a file");
        return quaver::cli::kUsageError;
    }
    std::fprintf(stderr, "%u Hz, %u %s, %sle\n", static_cast<unsigned>(f.sample_rate),
                 static_cast<unsigned>(f.channels), f.channels == 1 ? "channel" : "channels", wide.name);
    const int status = pump(o, messages, [&](char* out, unsigned n) {
        std::size_t got = 0;
        while (got < n) {
            const std::size_t r = decoder.read(out + got, n - got);
            got += r;
            using Error = quaver::Decoder::Error;
            if (r == 0 && !(decoder.error() == Error::new_format && quaver::cli::same_format(decoder.format(), f)))
                break;
        }
        return got;
    });
    if (status != 0) return status;
    // The read after the last bytes tells whether the stream ended or goes
    // on in another format, which the reader's options cannot follow.
    const double seconds = static_cast<double>(decoder.position()) / f.sample_rate;
    using Error = quaver::Decoder::Error;
    char probe[4];
    if (decoder.error() == Error::none) decoder.read(probe, sizeof probe);
    if (decoder.error() != Error::none && decoder.error() != Error::new_format) return failure();
    if (decoder.error() == Error::new_format) {
        const quaver::PcmFormat next = decoder.format();
        messages.error(quaver::cli::format_change_line(in.shown(), next.sample_rate, next.channels, seconds));
        return 1;
    }
    if (decoder.audio_end() >= 0) messages.error(quaver::cli::audio_end_line(in.shown(), decoder.audio_end()));
    return 0;
}

int pcm(const PcmOptions& o) {
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    quaver::cli::MessagePrinter messages;
    const quaver::cli::Input in(o.input);
    if (!in.ok()) {
        messages.error(in.shown() + ": " + in.error());
        return terminal ? quaver::cli::kUsageError : 1;
    }
    for (const WideFormat& wide : kWideFormats)
        if (o.format == wide.name && (o.format != "s16" || o.stereo || o.rate != 0))
            return pcm_wide(o, wide, in, messages, terminal);
    // What a stream held has been read; asking it again would wait (a FIFO) or find nothing.
    if (in.walkable())
        messages.name_file(in.path(), in.shown());
    else
        messages.name_stream(in.path(), in.shown());
    // What the stream meets is held for the command, which says it in its own words.
    std::vector<quaver::platform::Report> opened;
    MPEG_Args* block = quaver::engine::open_pull_all_layers(in.path().c_str(), &opened);
    messages.tell(opened);
    if (block == nullptr) return terminal ? quaver::cli::kUsageError : 1;  // the reports have said why

    pcmwaveformat_tag f{};
    block->GetHeaderInfo(&f);
    if (terminal) {
        // The hint names the options that play this very stream.
        Mp3Close(block);
        quaver::cli::print_error("standard output is a terminal; pipe it into a player (quaver pcm FILE | aplay " +
                                 aplay_options(f) + ") or redirect it to a file");
        return quaver::cli::kUsageError;
    }
    std::fprintf(stderr, "%u Hz, %u %s, s16le\n", static_cast<unsigned>(f.nSamplesPerSec),
                 static_cast<unsigned>(f.nChannels), f.nChannels == 1 ? "channel" : "channels");

    // The reader takes one format: the output ends where the stream goes on
    // in another, and that is said.
    block->Stream->stop_at_new_format = true;
    std::uint64_t written = 0;
    const int status = pump(o, messages, [&](char* out, unsigned n) {
        const unsigned got = GetNextBuffer(out, n);
        written += got;
        // Said where it happened, before the bytes that came up to it reach the reader.
        if (block->Stream->reports().pending()) messages.tell(block->Stream->reports().take());
        return got;
    });
    // A read that failed part way has been said; the output is cut short, which is no success.
    const bool read_failed = block->Stream->fault() == quaver::stream::StreamFault::read_failed;
    std::string format_change;
    if (status == 0 && !read_failed && block->Stream->new_format_ahead) {
        CHeader next;
        Ccrc16* crc = nullptr;
        if (next.read_header(block->Stream.get(), &crc))
            format_change = quaver::cli::format_change_line(
                in.shown(), next.sample_rate(), quaver::stream::pcm_channels(next, block->ChannelChoice),
                static_cast<double>(written / f.nBlockAlign) / f.nSamplesPerSec);
    }
    if (status == 0 && block->Stream->audio_end() >= 0)
        messages.error(quaver::cli::audio_end_line(in.shown(), block->Stream->audio_end()));
    Mp3Close(block);
    if (!format_change.empty()) {
        messages.error(format_change);
        return 1;
    }
    return status != 0 ? status : (read_failed ? 1 : 0);
}

}  // namespace

void quaver::cli::register_pcm(Command& app, int& status) {
    auto o = std::make_shared<PcmOptions>();
    Command* cmd = &app.add_subcommand("pcm", "Write raw PCM to standard output");
    cmd->add_option("FILE", o->input, "MP3 file to decode; - reads standard input")
        ->required()
        ->type_name("");
    cmd->add_option("--chunk", o->chunk, "Bytes taken from the decoder at a time (4608)")
        ->range(1, kMaxChunk)
        ->type_name("N");
    cmd->add_option("--format", o->format,
                    "s16 (default): signed 16-bit; f32: 32-bit float,\n"
                    "full scale +-1.0, neither clipped nor truncated;\n"
                    "s24 (3 bytes a sample), s32: signed 24 or 32\n"
                    "bits, the floats scaled, rounded and clipped")
        ->one_of({"s16", "f32", "s24", "s32"})
        ->type_name("FMT");
    cmd->add_flag("--stereo", o->stereo,
                  "Two channels whatever the stream has: a one-\n"
                  "channel stream's samples in both");
    cmd->add_option("--rate", o->rate,
                    "Sampling rate of the output in Hz, converted\n"
                    "by libsoxr at its high quality")
        ->range(1000, 768000)
        ->type_name("HZ");
    cmd->footer(
        "Decodes an MPEG audio file (Layers I to III) and writes its audio as raw signed\n"
        "16-bit little-endian PCM (--format f32: 32-bit little-endian floats; s24,\n"
        "s32: 24-bit packed or 32-bit integers), interleaved left/right, to standard\n"
        "output. The format goes to standard error, for example: 44100 Hz, 2\n"
        "channels, s16le\n"
        "\n"
        "  quaver pcm song.mp3 | aplay -f cd         (44.1 kHz stereo)\n"
        "  quaver pcm voice.mp3 | aplay -f S16_LE -r 22050 -c 1\n"
        "  quaver pcm song.mp3 | sox -t raw -r 44100 -e signed -b 16 -c 2 - song.flac\n"
        "\n"
        "A closed pipe ends it quietly; a stream that goes on in another format ends\n"
        "the output there, saying so. Exit status: 0 on success, 1 when the file\n"
        "cannot be decoded, the output cannot be written or the format changed, 2\n"
        "for a usage error.");
    cmd->callback([o, &status] { status = pcm(*o); });
}
