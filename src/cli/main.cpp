// SPDX-License-Identifier: MIT
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "cli/commands.h"
#include "platform/file.h"
#include "platform/message_box.h"
#include "res/version.h"

namespace {

// The number alone, as other commands print theirs; the library's version
// block keeps its descriptions for the programs that read them there.
const std::string kVersion = std::string("quaver ") + quaver::res::kVersionString;

// The first argument of the command that looks like an option but is none of
// its own (a file named -lead.mp3), before any "--"; empty when there is none.
std::string dashed_name(const quaver::cli::Command& sub, int argc, char** argv) {
    bool in_command = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!in_command) {
            in_command = a == sub.name();
            continue;
        }
        if (a == "--") return {};
        if (a.size() < 2 || a[0] != '-') continue;
        if (!sub.knows_option(a.substr(0, a.find('=')))) return a;
    }
    return {};
}

// Whether an argument of the command is no option (nor "--"): a file, or an
// option's value.
bool names_anything(const quaver::cli::Command& sub, int argc, char** argv) {
    bool in_command = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (!in_command) {
            in_command = a == sub.name();
            continue;
        }
        if (a.size() < 2 || a[0] != '-') return true;
    }
    return false;
}

// The error of a command line that cannot be parsed, as one line that points
// at the help of the command concerned.
int usage_error(const quaver::cli::Command& app, const quaver::cli::Command* command,
                const quaver::cli::UsageError& e, int argc, char** argv) {
    std::string name = "quaver";
    if (command != nullptr && command != &app) name += " " + command->name();
    std::string what = e.what();
    // A file whose name starts with "-" is taken for an option, and the
    // command then misses its file.
    const std::string dashed =
        command != nullptr && command != &app ? dashed_name(*command, argc, argv) : std::string();
    const std::string required = " is required";
    // Or, for a command whose files may also come otherwise (play -@), the
    // name is refused as an option where nothing else names a file.
    const bool missing = what.size() > required.size() &&
                         what.compare(what.size() - required.size(), required.size(), required) == 0;
    const bool refused_alone = what == "The following argument was not expected: " + dashed &&
                               !names_anything(*command, argc, argv);
    if (!dashed.empty() && (missing || refused_alone))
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
    quaver::cli::Command app("quaver", "Decodes MPEG audio, Layers I to III (8 to 48 kHz), to 16-bit PCM.");
    app.set_version_flag("-V,--version", "Show the version and exit");
    app.set_help_flag("-h,--help", "Show this help and exit");
    const std::string footer = "'quaver help COMMAND' or 'quaver COMMAND --help' describes a command.";
    app.footer(footer);

    int status = 0;
    quaver::cli::register_info(app, status);
    quaver::cli::register_decode(app, status);
    quaver::cli::register_play(app, status);
    quaver::cli::register_pcm(app, status);
    quaver::cli::register_player(app, status);
    quaver::cli::register_decoder(app, status);

    quaver::cli::Command& help = app.add_subcommand("help", "Describe a command (without one, list the commands)");
    std::string topic;
    help.add_option("COMMAND", topic, "The command to describe")->type_name("TEXT");
    help.footer(footer);
    help.callback([&] {
        if (topic.empty()) {
            std::fputs(app.help().c_str(), stdout);
            return;
        }
        for (const auto& sub : app.subcommands()) {
            if (sub->name() == topic && sub.get() != &help) {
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
        for (const auto& sub : app.subcommands()) known = known || sub->name() == first;
        if (!known) {
            std::fprintf(stderr, "quaver: no command '%s' (see 'quaver --help')\n", first.c_str());
            return quaver::cli::kUsageError;
        }
    }
    const std::vector<std::string> args(argv + 1, argv + argc);
    const quaver::cli::Command* concerned = &app;
    try {
        const quaver::cli::Command::Parsed parsed = app.parse(args, &concerned);
        if (parsed.outcome == quaver::cli::Command::Outcome::version) {
            std::puts(kVersion.c_str());
            return 0;
        }
        if (parsed.outcome == quaver::cli::Command::Outcome::help) {
            std::fputs((parsed.command == &app ? app.help() : parsed.command->help("quaver")).c_str(),
                       stdout);
            return 0;
        }
    } catch (const quaver::cli::UsageError& e) {
        return usage_error(app, concerned, e, argc, argv);
    }
    return status;
}
