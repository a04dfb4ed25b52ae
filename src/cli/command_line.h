// SPDX-License-Identifier: MIT
#pragma once
// The command line of `quaver`: sub-commands, their options and positional
// arguments, the help texts and the usage errors.
//
// The options are read by libc's getopt_long; this file adds the help texts,
// the checks of the values and the messages. It uses no streams and no
// locale: a C++ program that sets up the classic locale or the standard
// streams maps and touches several hundred KiB more of the C++ runtime, and
// `quaver decode` is a small program that users run many of at once. Values
// are taken as the C locale reads them.
//
// What it accepts: `--name VALUE`, `--name=VALUE`, `-n VALUE`, `-nVALUE`,
// bundled short flags (`-qn`), flags with an explicit `=true`/`=false`,
// options before, between and after the positional arguments, and `--`,
// after which every argument is a positional one. The value of an option is
// the next argument, whatever it looks like (`-o -` writes standard output).
// Long names are whole: `--out` is no `--output`.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace quaver::cli {

// A command line that cannot be taken, as the line that says why (without
// the program's name and the pointer to the help).
class UsageError : public std::exception {
 public:
    explicit UsageError(std::string what) : what_(std::move(what)) {}
    // `option` names what is wrong: "-o: cannot go with -d".
    UsageError(const std::string& option, const std::string& what) : what_(option + ": " + what) {}
    const char* what() const noexcept override { return what_.c_str(); }

 private:
    std::string what_;
};

class Option {
 public:
    // A value must be given (positional arguments only).
    Option* required();
    // The word shown for the value in the help: `-o,--output OUT`.
    Option* type_name(std::string name);
    // The value must be one of `values`; the help shows them.
    Option* one_of(std::vector<std::string> values);
    // An unsigned value in [low, high].
    Option* range(std::uint64_t low, std::uint64_t high);
    // `check` returns what is wrong with a value, or nothing; `shown` is
    // added to the value's name in the help (`F:NUMBER`).
    Option* check(std::function<std::string(const std::string&)> check, std::string shown = {});
    // Called with each value once it has been taken.
    Option* each(std::function<void(const std::string&)> seen);

 private:
    friend class Command;
    enum class Kind { flag, value, values };
    Option(Kind kind, std::string names, std::string help);
    // What the help shows after the names: the value's name and what it
    // may be.
    std::string shown_value() const;
    // Checks and stores one value; throws UsageError.
    void take(const std::string& value);
    bool positional() const { return !positional_name_.empty(); }
    // The name in messages: the long one (`--output`), else the short one,
    // else the positional's.
    std::string name() const;

    Kind kind_;
    std::vector<std::string> shorts_;  // "-o"
    std::vector<std::string> longs_;   // "--output"
    std::string positional_name_;      // "IN"
    std::string names_;                // as given, for the help
    std::string help_;
    std::string type_name_;
    std::string checks_shown_;
    bool required_ = false;
    int count_ = 0;
    std::vector<std::function<std::string(const std::string&)>> checks_;
    std::function<void(const std::string&)> each_;
    std::function<bool(const std::string&)> store_;  // false: not a value of its type
    std::function<void(bool)> set_flag_;
};

class Command {
 public:
    // `name` is the word that selects the command after `quaver`; the
    // program's own command has the program's name.
    Command(std::string name, std::string description);
    Command(const Command&) = delete;
    Command& operator=(const Command&) = delete;

    Command& add_subcommand(std::string name, std::string description);

    // `names` is a comma-separated list: "-o,--output", or one word without
    // dashes for a positional argument ("IN").
    Option* add_option(std::string names, std::string& into, std::string help);
    Option* add_option(std::string names, std::vector<std::string>& into, std::string help);
    Option* add_option(std::string names, unsigned& into, std::string help);
    Option* add_option(std::string names, float& into, std::string help);
    Option* add_flag(std::string names, bool& into, std::string help);

    void footer(std::string text) { footer_ = std::move(text); }
    // Runs once the command line has been taken; may throw UsageError.
    void callback(std::function<void()> run) { callback_ = std::move(run); }

    const std::string& name() const { return name_; }
    const std::vector<std::unique_ptr<Command>>& subcommands() const { return subcommands_; }
    // Whether `arg` is one of this command's option names.
    bool knows_option(const std::string& arg) const;
    // The help text; `program` is what comes before the command's name in
    // its usage line ("quaver" for "quaver decode").
    std::string help(const std::string& program = {}) const;

    // What parse() found.
    enum class Outcome { run, help, version };
    struct Parsed {
        Outcome outcome = Outcome::run;
        const Command* command = nullptr;  // the sub-command chosen (or this one)
    };
    // Takes the arguments after the program's name and runs the chosen
    // command's callback. Throws UsageError for a line it cannot take;
    // `error_command` is then the command the line was for.
    Parsed parse(const std::vector<std::string>& args, const Command** error_command);

 private:
    Option& add(Option::Kind kind, std::string names, std::string help);
    Option* find(const std::string& name) const;
    // Runs getopt_long over args[from...] with this command's options:
    // what is no option goes to `positional`, or, without one, ends the scan.
    // The arguments that are no options of the command go to `refused`.
    // Returns the index the scan ended at.
    std::size_t scan(const std::vector<std::string>& args, std::size_t from,
                     const std::function<void(const std::string&)>& positional,
                     std::vector<std::string>& refused, bool& help_asked);
    void parse_own(const std::vector<std::string>& args, std::size_t from, bool& help_asked);

    std::string name_;
    std::string description_;
    std::string footer_;
    std::function<void()> callback_;
    std::vector<std::unique_ptr<Option>> options_;
    std::vector<std::unique_ptr<Command>> subcommands_;
    Option* help_ = nullptr;
    bool version_flag_ = false;

 public:
    // The help and version flags of the program's own command.
    void set_help_flag(std::string names, std::string help);
    void set_version_flag(std::string names, std::string help);
};

}  // namespace quaver::cli
