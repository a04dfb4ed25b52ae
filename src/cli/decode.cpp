// quaver decode: converts an MP3 file to a RIFF WAVE file by running the
// decoding worker on a thread of its own and following its window messages.

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/messages.h"
#include "engine/engine.h"
#include "platform/message_box.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/args.h"

namespace {

namespace platform = quaver::platform;

void print_decode_usage(std::FILE* out) {
    std::fputs(
        "Usage: quaver decode IN.mp3 [-o OUT.wav] [--channels both|left|right|mix] [--scale F] [-q]\n"
        "\n"
        "Decodes the Layer III frames of an MPEG-1 or MPEG-2 audio file to a 16-bit PCM\n"
        "RIFF WAVE file. Frames of other layers are skipped.\n"
        "\n"
        "  -o, --output OUT   WAVE file to write (default: IN with its extension replaced\n"
        "                     by .wav); an existing file is overwritten\n"
        "  --channels WHICH   both (default; one channel for a single-channel stream),\n"
        "                     left, right or mix (the mean of both): one output channel\n"
        "  --scale F          full-scale factor of the synthesis (default 32768)\n"
        "  -q, --quiet        no progress bar and no closing summary\n"
        "  -h, --help         show this help\n"
        "\n"
        "A progress bar is drawn on stderr when it is a terminal. Ctrl-C stops the\n"
        "decoding; the WAVE file then holds the audio decoded so far and is complete.\n"
        "Exit status: 0 on success, 1 when decoding or writing failed, 2 for a usage\n"
        "error, 130 when stopped by Ctrl-C.\n",
        out);
}

struct Options {
    const char* input = nullptr;
    std::string output;
    std::int32_t channel_choice = 0;
    bool use_scale = false;
    float scale = 32768.0f;
    bool quiet = false;
};

enum class ParseResult { Run, Help, Error };

bool parse_channels(const char* text, std::int32_t& choice) {
    static constexpr struct {
        const char* name;
        std::int32_t choice;
    } kChoices[] = {{"both", 0}, {"left", 1}, {"right", 2}, {"mix", 3}};
    for (const auto& c : kChoices) {
        if (std::strcmp(text, c.name) == 0) {
            choice = c.choice;
            return true;
        }
    }
    return false;
}

bool parse_scale(const char* text, float& scale) {
    char* end = nullptr;
    errno = 0;
    const double value = std::strtod(text, &end);
    if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(value)) return false;
    const auto narrowed = static_cast<float>(value);
    if (!std::isfinite(narrowed)) return false;
    scale = narrowed;
    return true;
}

ParseResult parse(int argc, char** argv, Options& o) {
    bool options_done = false;
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        const bool is_option = !options_done && a[0] == '-' && a[1] != '\0';
        if (!is_option) {
            if (o.input != nullptr) {
                std::fprintf(stderr, "quaver decode: only one input file, not also '%s'\n", a);
                return ParseResult::Error;
            }
            o.input = a;
            continue;
        }
        auto value = [&](const char*& out) {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quaver decode: %s needs a value\n", a);
                return false;
            }
            out = argv[++i];
            return true;
        };
        const char* v = nullptr;
        if (std::strcmp(a, "--") == 0) {
            options_done = true;
        } else if (std::strcmp(a, "-h") == 0 || std::strcmp(a, "--help") == 0) {
            return ParseResult::Help;
        } else if (std::strcmp(a, "-q") == 0 || std::strcmp(a, "--quiet") == 0) {
            o.quiet = true;
        } else if (std::strcmp(a, "-o") == 0 || std::strcmp(a, "--output") == 0) {
            if (!value(v)) return ParseResult::Error;
            if (*v == '\0') {
                std::fprintf(stderr, "quaver decode: the output name is empty\n");
                return ParseResult::Error;
            }
            o.output = v;
        } else if (std::strcmp(a, "--channels") == 0) {
            if (!value(v)) return ParseResult::Error;
            if (!parse_channels(v, o.channel_choice)) {
                std::fprintf(stderr, "quaver decode: --channels takes both, left, right or mix, not '%s'\n", v);
                return ParseResult::Error;
            }
        } else if (std::strcmp(a, "--scale") == 0) {
            if (!value(v)) return ParseResult::Error;
            if (!parse_scale(v, o.scale)) {
                std::fprintf(stderr, "quaver decode: --scale takes a finite number, not '%s'\n", v);
                return ParseResult::Error;
            }
            o.use_scale = true;
        } else {
            std::fprintf(stderr, "quaver decode: unknown option '%s'\n", a);
            return ParseResult::Error;
        }
    }
    if (o.input == nullptr) {
        std::fprintf(stderr, "quaver decode: no input file\n");
        return ParseResult::Error;
    }
    return ParseResult::Run;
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

bool same_file(const char* a, const char* b) {
    struct stat sa {}, sb {};
    if (::stat(a, &sa) != 0 || ::stat(b, &sb) != 0) return false;
    return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

volatile std::sig_atomic_t interrupted = 0;

extern "C" void on_interrupt(int) { interrupted = 1; }

// Routes SIGINT to the flag for the lifetime of the run.
class InterruptGuard {
 public:
    InterruptGuard() {
        struct sigaction sa {};
        sa.sa_handler = on_interrupt;
        sigemptyset(&sa.sa_mask);
        ::sigaction(SIGINT, &sa, &previous_);
    }
    ~InterruptGuard() { ::sigaction(SIGINT, &previous_, nullptr); }
    InterruptGuard(const InterruptGuard&) = delete;
    InterruptGuard& operator=(const InterruptGuard&) = delete;

 private:
    struct sigaction previous_ {};
};

// The library tells of failures through message boxes, from whichever thread
// meets them. Here they go to stderr, and any of them marks the run failed.
using MessageCollector = quaver::cli::MessagePrinter;

class ProgressBar {
 public:
    ProgressBar(MessageCollector& out, bool enabled, std::uint32_t total_frames)
        : out_(out), enabled_(enabled), total_(total_frames) {}

    void show(std::uint32_t frame) {
        if (!enabled_ || total_ == 0) return;
        unsigned percent = static_cast<unsigned>(std::uint64_t{frame} * 100 / total_);
        if (percent > 100) percent = 100;  // the frame count is an estimate
        if (percent == shown_) return;
        shown_ = percent;
        constexpr unsigned kWidth = 40;
        char bar[kWidth + 1];
        const unsigned filled = percent * kWidth / 100;
        for (unsigned i = 0; i < kWidth; ++i) bar[i] = i < filled ? '#' : '.';
        bar[kWidth] = '\0';
        char line[kWidth + 16];
        std::snprintf(line, sizeof line, "[%s] %3u%%", bar, percent);
        out_.status(line);
    }
    void finish(bool complete) {
        if (complete) show_complete();
        out_.end_status();
    }

 private:
    void show_complete() {
        if (!enabled_ || total_ == 0) return;
        shown_ = 99;  // force the redraw
        show(total_);
    }

    MessageCollector& out_;
    bool enabled_;
    std::uint32_t total_;
    unsigned shown_ = 101;
};

// What the worker told its window.
struct RunReport {
    bool started = false;
    bool stopped = false;
    int finished = -1;  // wParam of WM_MP3_FINISHED, -1 when none came
    std::uint32_t last_position = 0;
};

int decode(const Options& o) {
    const std::string output = o.output.empty() ? default_output(o.input) : o.output;
    if (output == o.input || same_file(o.input, output.c_str())) {
        std::fprintf(stderr, "quaver decode: %s: the output would overwrite the input\n", o.input);
        return 1;
    }

    // Whether the run touched the output file: a file that was there before and
    // could not be opened is not ours to call incomplete.
    struct stat before {};
    const bool existed_before = ::stat(output.c_str(), &before) == 0;

    MessageCollector messages("quaver decode: ");
    messages.set_file(o.input);
    MPEG_Args block(o.input, output.c_str());
    if (!block.Header || !block.Header->synced) return 1;  // the block has said why
    if (std::strcmp(block.Destination, output.c_str()) != 0) return 1;  // name refused, told

    // From here on the failures worth telling are those of writing the output.
    messages.set_file(output);
    block.Mutex = platform::create_mutex("m");
    block.OutputMode = 2;
    block.ChannelChoice = o.channel_choice;
    block.UseScale = o.use_scale;
    block.Scale = o.scale;

    const bool show_bar = !o.quiet && ::isatty(STDERR_FILENO) == 1;
    ProgressBar bar(messages, show_bar, block.Header->estimated_frame_count(block.Stream.get()));

    RunReport report;
    platform::MessageQueue queue;
    const platform::WindowHandle window = platform::create_window(
        queue, "quaver decode", [&](std::uint32_t msg, std::uintptr_t wparam, std::intptr_t) -> std::intptr_t {
            switch (msg) {
                case WM_MP3_STARTED: report.started = true; break;
                case WM_MP3_POSITION:
                    report.last_position = static_cast<std::uint32_t>(wparam);
                    bar.show(report.last_position);
                    break;
                case WM_MP3_FINISHED: report.finished = static_cast<int>(wparam); break;
                case WM_MP3_STOPPED: report.stopped = true; break;
                default: break;
            }
            return 0;
        });
    block.NotifyWindow = window;

    InterruptGuard interrupt_guard;
    interrupted = 0;
    auto worker = platform::Thread::start(quaver::engine::mp3_worker_proc, &block);
    if (!worker) {
        std::fprintf(stderr, "quaver decode: cannot start the decoding thread\n");
        return 1;
    }
    bool stop_sent = false;
    while (!worker->finished()) {
        platform::Message m{};
        if (queue.get(m, 50)) queue.dispatch(m);
        if (interrupted && !stop_sent) {
            block.Mutex->wait(platform::kInfinite);
            if (!block.Finished) block.StopRequest = true;
            block.Mutex->release();
            stop_sent = true;
        }
    }
    worker->join(platform::kInfinite);
    const unsigned result = worker->exit_code();
    queue.pump();
    platform::destroy_window(window);

    const bool failed = result != 0 || messages.count() != 0;
    bar.finish(!failed && !report.stopped);

    struct stat st {};
    const bool output_exists = ::stat(output.c_str(), &st) == 0;
    const bool output_touched =
        output_exists && (!existed_before || st.st_size != before.st_size ||
                          st.st_mtim.tv_sec != before.st_mtim.tv_sec ||
                          st.st_mtim.tv_nsec != before.st_mtim.tv_nsec);
    if (report.finished == 1 || (result != 0 && !report.started)) {
        std::fprintf(stderr, "quaver decode: %s: the output file could not be created\n", output.c_str());
        if (output_touched)
            std::fprintf(stderr, "quaver decode: %s is left incomplete\n", output.c_str());
        return 1;
    }
    if (failed) {
        std::fprintf(stderr, "quaver decode: decoding %s failed\n", o.input);
        if (output_touched)
            std::fprintf(stderr, "quaver decode: %s may be incomplete\n", output.c_str());
        return 1;
    }
    if (!output_exists) {
        std::fprintf(stderr, "quaver decode: %s was not written\n", output.c_str());
        return 1;
    }
    if (report.stopped) {
        std::fprintf(stderr, "quaver decode: interrupted; %s holds the audio decoded so far\n",
                     output.c_str());
        return 130;
    }
    if (!o.quiet) std::fprintf(stderr, "quaver decode: wrote %s\n", output.c_str());
    return 0;
}

}  // namespace

int run_decode(int argc, char** argv) {
    Options o;
    switch (parse(argc, argv, o)) {
        case ParseResult::Help: print_decode_usage(stdout); return 0;
        case ParseResult::Error:
            std::fputc('\n', stderr);
            print_decode_usage(stderr);
            return 2;
        case ParseResult::Run: break;
    }
    return decode(o);
}
