// quaver pcm: raw 16-bit PCM of an MP3 file to standard output, pulled from
// the decoder in pieces, for piping into a player or another tool.

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "cli/messages.h"
#include "engine/engine.h"
#include "stream/args.h"

namespace {

void print_pcm_usage(std::FILE* out) {
    std::fputs(
        "Usage: quaver pcm FILE [--chunk N]\n"
        "\n"
        "Decodes an MP3 file (MPEG-1/2 Layer III) and writes its audio as raw signed\n"
        "16-bit little-endian PCM, interleaved left/right, to standard output. The\n"
        "format goes to standard error, for example: 44100 Hz, 2 channels, s16le\n"
        "\n"
        "  --chunk N    bytes taken from the decoder at a time (default 4608)\n"
        "  -h, --help   show this help\n"
        "\n"
        "  quaver pcm song.mp3 | aplay -f cd\n"
        "  quaver pcm song.mp3 | sox -t raw -r 44100 -e signed -b 16 -c 2 - song.flac\n"
        "\n"
        "A closed pipe ends it quietly. Exit status: 0 on success, 1 when the file cannot\n"
        "be decoded or the output cannot be written, 2 for a usage error.\n",
        out);
}

struct PcmOptions {
    const char* input = nullptr;
    unsigned chunk = 4608;
};

enum class ParseResult { Run, Help, Error };

// Large enough for any use, small enough to allocate without thought.
constexpr unsigned long kMaxChunk = 64ul << 20;

ParseResult parse(int argc, char** argv, PcmOptions& o) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        if (options_done || a[0] != '-' || a[1] == '\0') {
            if (o.input != nullptr) {
                std::fprintf(stderr, "quaver pcm: only one input file, not also '%s'\n", a);
                return ParseResult::Error;
            }
            o.input = a;
        } else if (std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            return ParseResult::Help;
        } else if (std::strcmp(a, "--chunk") == 0) {
            const char* v = i + 1 < argc ? argv[++i] : "";
            char* end = nullptr;
            errno = 0;
            const unsigned long n = std::strtoul(v, &end, 10);
            if (*v == '\0' || *v == '-' || *end != '\0' || errno == ERANGE || n == 0 || n > kMaxChunk) {
                std::fprintf(stderr, "quaver pcm: --chunk takes a byte count from 1 to %lu, not '%s'\n", kMaxChunk, v);
                return ParseResult::Error;
            }
            o.chunk = static_cast<unsigned>(n);
        } else {
            std::fprintf(stderr, "quaver pcm: unknown option '%s'\n", a);
            return ParseResult::Error;
        }
    }
    if (o.input == nullptr) {
        std::fprintf(stderr, "quaver pcm: no input file\n");
        return ParseResult::Error;
    }
    return ParseResult::Run;
}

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

int pcm(const PcmOptions& o) {
    if (::isatty(STDOUT_FILENO) == 1) {
        std::fprintf(stderr, "quaver pcm: standard output is a terminal; pipe it into a player "
                             "(quaver pcm FILE | aplay -f cd) or redirect it to a file\n");
        return 2;
    }
    quaver::cli::MessagePrinter messages("quaver pcm: ");
    messages.set_file(o.input);
    MPEG_Args* block = Mp3Open(o.input);
    if (block == nullptr) return 1;  // the library has said why

    pcmwaveformat_tag f{};
    block->GetHeaderInfo(&f);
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
            std::fprintf(stderr, "quaver pcm: writing standard output failed: %s\n", std::strerror(errno));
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

int run_pcm(int argc, char** argv) {
    PcmOptions o;
    switch (parse(argc, argv, o)) {
        case ParseResult::Help: print_pcm_usage(stdout); return 0;
        case ParseResult::Error:
            std::fputc('\n', stderr);
            print_pcm_usage(stderr);
            return 2;
        case ParseResult::Run: break;
    }
    return pcm(o);
}
