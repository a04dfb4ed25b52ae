// SPDX-License-Identifier: MIT
#include "cli/cli11.h"
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "cli/commands.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "res/version.h"

namespace {

// The number alone, as other commands print theirs; the library's version
// block keeps its descriptions for the programs that read them there.
const std::string kVersion = std::string("quaver ") + quaver::res::kVersionString;
// Option names take this many columns; descriptions are wrapped by hand so
// that no help line is longer than 80.
constexpr std::size_t kHelpColumn = 26;

// The first argument of the command that looks like an option but is none of
// its own (a file named -lead.mp3), before any "--"; empty when there is none.
std::string dashed_name(const CLI::App& sub, int argc, char** argv) {
    bool in_command = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!in_command) {
            in_command = a == sub.get_name();
            continue;
        }
        if (a == "--") return {};
        if (a.size() < 2 || a[0] != '-') continue;
        const std::string name = a.substr(0, a.find('='));
        if (sub.get_option_no_throw(name) == nullptr) return a;
    }
    return {};
}

// The error of a command line that cannot be parsed, as one line that points
// at the help of the command concerned.
int usage_error(const CLI::App& app, const CLI::ParseError& e, int argc, char** argv) {
    std::string name = "quaver";
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : app.get_subcommands()) {
        name += " " + sub->get_name();
        command = sub;
    }
    std::string what = e.what();
    // A file whose name starts with "-" is taken for an option, and the
    // command then misses its file.
    const std::string dashed = command ? dashed_name(*command, argc, argv) : std::string();
    if (!dashed.empty() && dynamic_cast<const CLI::RequiredError*>(&e) != nullptr)
        what += "; a file name starting with '-' needs '--' before it (" + name + " -- " + dashed + ")";
    std::fprintf(stderr, "quaver: %s (see '%s --help')\n", what.c_str(), name.c_str());
    return quaver::cli::kUsageError;
}

// For the tests: the commands that say everything in their own lines
// (decode, info, pcm, play outside its workers) must raise no message box.
// With QUAVER_TEST_NO_BOXES set, any box that reaches the presenter ends the
// program at once with status 99 and the box's text.
constexpr int kBoxRaised = 99;

void fail_on_message_boxes() {
    const char* set = std::getenv("QUAVER_TEST_NO_BOXES");
    if (set == nullptr || *set == '\0') return;
    quaver::platform::set_message_box_info_presenter([](const quaver::platform::MessageBoxInfo& box) -> int {
        std::fprintf(stderr, "quaver: a message box was raised (%u): %s\n", box.id, box.text);
        std::fflush(stderr);
        std::_Exit(kBoxRaised);
    });
}

// For the tests: with QUAVER_TEST_READ_BUDGET=N every read fails once N
// bytes have been read, as a disk that fails part way through a file does.
void fail_reads_after_budget() {
    const char* set = std::getenv("QUAVER_TEST_READ_BUDGET");
    if (set == nullptr || *set == '\0') return;
    quaver::platform::FileFaults faults;
    faults.read_budget = std::strtoll(set, nullptr, 10);
    quaver::platform::set_file_faults(faults);
}

}  // namespace

int main(int argc, char** argv) {
    fail_on_message_boxes();
    fail_reads_after_budget();
    // Every command does its work on one thread at a time (a worker while the
    // main thread waits), so one allocation arena serves; a second thread's
    // own arena would only add to the peak memory.
    mallopt(M_ARENA_MAX, 1);
    // The PCM of a piece decoded on another thread (-j) is a few megabytes,
    // freed once written. Kept in the heap instead of going back to the
    // system, the next piece reuses those pages: they are not faulted in and
    // cleared again for every piece (a sixth of the CPU time of a decode).
    // The peak stays that of the pieces in flight.
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
    mallopt(M_TRIM_THRESHOLD, 256 << 20);
    CLI::App app("Decodes MPEG audio, Layers I to III (8 to 48 kHz), to 16-bit PCM.",
                 "quaver");
    app.formatter(std::make_shared<CLI::Formatter>());
    app.get_formatter()->column_width(kHelpColumn);
    app.set_version_flag("-V,--version", kVersion, "Show the version and exit");
    app.set_help_flag("-h,--help", "Show this help and exit");
    app.require_subcommand(1);
    app.footer("'quaver help COMMAND' or 'quaver COMMAND --help' describes a command.");

    int status = 0;
    quaver::cli::register_info(app, status);
    quaver::cli::register_decode(app, status);
    quaver::cli::register_play(app, status);
    quaver::cli::register_pcm(app, status);
    quaver::cli::register_player(app, status);
    quaver::cli::register_decoder(app, status);

    CLI::App* help = app.add_subcommand("help", "Describe a command (or all of them)");
    std::string topic;
    help->add_option("COMMAND", topic, "The command to describe");
    help->callback([&] {
        if (topic.empty()) {
            // app.help() would describe the command being run, that is help itself.
            std::fputs(app.get_formatter()->make_help(&app, "quaver", CLI::AppFormatMode::Normal).c_str(), stdout);
            return;
        }
        for (CLI::App* sub : app.get_subcommands({})) {
            if (sub->get_name() == topic && sub != help) {
                std::fputs(sub->help("quaver").c_str(), stdout);
                return;
            }
        }
        std::fprintf(stderr, "quaver: no command '%s' (see 'quaver --help')\n", topic.c_str());
        status = quaver::cli::kUsageError;
    });

    if (argc < 2) {
        std::fputs(app.help().c_str(), stderr);
        return quaver::cli::kUsageError;
    }
    const std::string first = argv[1];
    if (first.empty() || first[0] != '-') {
        bool known = false;
        for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == first;
        if (!known) {
            std::fprintf(stderr, "quaver: no command '%s' (see 'quaver --help')\n", first.c_str());
            return quaver::cli::kUsageError;
        }
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        const auto subs = app.get_subcommands();
        std::fputs((subs.empty() ? app.help() : subs.back()->help("quaver")).c_str(), stdout);
        return 0;
    } catch (const CLI::CallForVersion&) {
        std::puts(kVersion.c_str());
        return 0;
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) {
            // App::exit() writes to std::cout, which no start-up has built
            // here (see cli/cli11.h).
            const std::ios_base::Init streams;
            return app.exit(e);
        }
        return usage_error(app, e, argc, argv);
    }
    return status;
}
