// quaver pcm: raw 16-bit PCM of an MP3 file to standard output, pulled from
// the decoder in pieces, for piping into a player or another tool.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <CLI/CLI.hpp>

#include "cli/commands.h"
#include "cli/input.h"
#include "cli/messages.h"
#include "engine/engine.h"
#include "stream/args.h"

namespace {

struct PcmOptions {
    std::string input;
    unsigned chunk = 4608;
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

int pcm(const PcmOptions& o) {
    const bool terminal = ::isatty(STDOUT_FILENO) == 1;
    quaver::cli::MessagePrinter messages;
    const quaver::cli::Input in(o.input);
    if (!in.ok()) {
        messages.error(in.shown() + ": " + in.error());
        return terminal ? quaver::cli::kUsageError : 1;
    }
    messages.name_file(in.path(), in.shown());
    MPEG_Args* block = quaver::engine::open_pull_all_layers(in.path().c_str());
    if (block == nullptr) return terminal ? quaver::cli::kUsageError : 1;  // the library has said why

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

    // A closed pipe is an answer (the reader has enough), not a reason to die.
    struct sigaction ignore {}, previous {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, &previous);

    std::vector<char> buffer(o.chunk);
    int status = 0;
    for (;;) {
        const unsigned got = GetNextBuffer(buffer.data(), o.chunk);
        const WriteResult w = write_all(buffer.data(), got);
        if (w == WriteResult::Closed) break;
        if (w == WriteResult::Failed) {
            messages.error("standard output: " + quaver::cli::os_reason(errno));
            status = 1;
            break;
        }
        if (got < o.chunk) break;
    }
    Mp3Close(block);
    ::sigaction(SIGPIPE, &previous, nullptr);
    return status;
}

}  // namespace

void quaver::cli::register_pcm(CLI::App& app, int& status) {
    auto o = std::make_shared<PcmOptions>();
    CLI::App* cmd = app.add_subcommand("pcm", "Write raw 16-bit PCM to standard output");
    cmd->add_option("FILE", o->input, "MP3 file to decode; - reads standard input")
        ->required()
        ->type_name("");
    cmd->add_option("--chunk", o->chunk, "Bytes taken from the decoder at a time (4608)")
        ->check(CLI::Range(1ul, kMaxChunk))
        ->type_name("N");
    cmd->footer(
        "Decodes an MPEG audio file (Layers I to III) and writes its audio as raw signed\n"
        "16-bit little-endian PCM, interleaved left/right, to standard output. The\n"
        "format goes to standard error, for example: 44100 Hz, 2 channels, s16le\n"
        "\n"
        "  quaver pcm song.mp3 | aplay -f cd         (44.1 kHz stereo)\n"
        "  quaver pcm voice.mp3 | aplay -f S16_LE -r 22050 -c 1\n"
        "  quaver pcm song.mp3 | sox -t raw -r 44100 -e signed -b 16 -c 2 - song.flac\n"
        "\n"
        "A closed pipe ends it quietly. Exit status: 0 on success, 1 when the file\n"
        "cannot be decoded or the output cannot be written, 2 for a usage error.");
    cmd->callback([o, &status] { status = pcm(*o); });
}
