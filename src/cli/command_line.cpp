// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <getopt.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quaver::cli {

namespace {

// Option names take this many columns of the help; longer ones put their
// description on the next line.
constexpr std::size_t kHelpColumn = 26;

// What getopt_long returns for a long option: the option's index, above
// every character a short option could be.
constexpr int kLongOption = 256;

// Splits at commas, trims blanks round a part and drops empty parts, so "-o, --output" gives "-o"
// and "--output". The order given is kept.
std::vector<std::string> split_names(const std::string& names) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        const std::size_t comma = names.find(',', from);
        std::string part = names.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        while (!part.empty() && part.front() == ' ') part.erase(part.begin());
        while (!part.empty() && part.back() == ' ') part.pop_back();
        if (!part.empty()) out.push_back(part);
        if (comma == std::string::npos) return out;
        from = comma + 1;
    }
}

// One entry of the help: the name column, then the description, each of
// its lines at the description's column.
void help_line(std::string& out, const std::string& name, const std::string& description) {
    out += name;
    // A name of 26 columns or more moves the description to the next line; one of 25 still leaves
    // a single blank between the two.
    if (name.size() >= kHelpColumn)
        out += "\n" + std::string(kHelpColumn, ' ');
    else
        out += std::string(kHelpColumn - name.size(), ' ');
    for (const char c : description) {
        out += c;
        if (c == '\n') out += std::string(kHelpColumn, ' ');
    }
    out += '\n';
}

// A whole unsigned decimal number; false for anything else (a sign, a
// fraction, trailing characters, too large).
bool unsigned_value(const std::string& text, std::uint64_t& value) {
    // The largest 64-bit value, 18446744073709551615, has 20 digits, so a longer text is refused
    // unread, even if it only has leading zeros.
    if (text.empty() || text.size() > 20) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // strtoull sets errno on overflow but never clears it, so an old error would otherwise look
    // like a new one. 99999999999999999999 passes the length test and is caught here. On failure
    // `value` is left untouched.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

// What a flag given a value (`--quiet=no`) means: 1 on, 0 off, -1 neither.
int flag_value(const std::string& text) {
    // The words are matched whole and in lower case: "on" counts, "ON" gives -1, which scan()
    // turns into a usage error.
    for (const char* on : {"1", "true", "on", "yes", "enable"})
        if (text == on) return 1;
    for (const char* off : {"0", "false", "off", "no", "disable"})
        if (text == off) return 0;
    return -1;
}

}  // namespace

// Sorts the names into long, short and positional. What fits neither dashed form becomes the
// positional name, and a non-empty positional name is what makes positional() true. From
// "-o,--output" come one short and one long name, and the option is not positional.
Option::Option(Kind kind, std::string names, std::string help)
    : kind_(kind), names_(std::move(names)), help_(std::move(help)) {
    // Reads the member names_, because the parameter has already been moved from.
    for (const std::string& n : split_names(names_)) {
        if (n.size() > 2 && n[0] == '-' && n[1] == '-')
            longs_.push_back(n);
        else if (n.size() == 2 && n[0] == '-')
            shorts_.push_back(n);
        else
            positional_name_ = n;
    }
}

Option* Option::required() {
    required_ = true;
    return this;
}

// Replaces the word that add_option() may have set, such as UINT or FLOAT.
Option* Option::type_name(std::string name) {
    type_name_ = std::move(name);
    return this;
}

Option* Option::one_of(std::vector<std::string> values) {
    std::string set = "{";
    for (std::size_t i = 0; i < values.size(); ++i) set += (i > 0 ? "," : "") + values[i];
    set += "}";
    // The text for the help is replaced by a later restriction, while the checks themselves add up
    // and must all pass.
    checks_shown_ = set;
    // The closure owns its copies of the list and the text, since it runs during parsing, long
    // after this call has returned.
    checks_.push_back([values = std::move(values), set](const std::string& v) -> std::string {
        for (const std::string& allowed : values)
            if (v == allowed) return {};
        return v + " not in " + set;
    });
    return this;
}

// Both ends are allowed. The check works on the text, so something that is no number at all gets
// the same "not in range" message as a number outside the limits.
Option* Option::range(std::uint64_t low, std::uint64_t high) {
    checks_shown_ = "UINT in [" + std::to_string(low) + " - " + std::to_string(high) + "]";
    checks_.push_back([low, high](const std::string& v) -> std::string {
        std::uint64_t n = 0;
        if (unsigned_value(v, n) && n >= low && n <= high) return {};
        return "Value " + v + " not in range " + std::to_string(low) + " to " + std::to_string(high);
    });
    return this;
}

// An empty `shown` leaves the help text of an earlier restriction in place.
Option* Option::check(std::function<std::string(const std::string&)> check, std::string shown) {
    if (!shown.empty()) checks_shown_ = std::move(shown);
    checks_.push_back(std::move(check));
    return this;
}

// Holds a single function: a second call replaces the first.
Option* Option::each(std::function<void(const std::string&)> seen) {
    each_ = std::move(seen);
    return this;
}

// Joins the type word and the restriction with a colon: type "F" and restriction "NUMBER" give
// "F:NUMBER". A flag shows nothing, as it needs no value.
std::string Option::shown_value() const {
    if (kind_ == Kind::flag) return {};
    std::string shown = type_name_;
    if (!checks_shown_.empty()) shown += ":" + checks_shown_;
    return shown;
}

std::string Option::name() const {
    if (!longs_.empty()) return longs_.front();
    if (!shorts_.empty()) return shorts_.front();
    return positional_name_;
}

// Called by scan() for options and by parse_own() for positionals. The order is count, check,
// store, notify, so a value that fails a check never reaches the caller's variable.
void Option::take(const std::string& value) {
    // Only the `values` kind may repeat. The second value of any other kind is refused with
    // "received 2", the count so far plus the one at hand.
    if (kind_ != Kind::values && count_ > 0)
        throw UsageError(name(), "At Most 1 required but received " + std::to_string(count_ + 1));
    ++count_;
    for (const auto& check : checks_) {
        const std::string wrong = check(value);
        if (!wrong.empty()) throw UsageError(name(), wrong);
    }
    if (!store_(value)) throw UsageError("Could not convert: " + name() + " = " + value);
    if (each_) each_(value);
}

Command::Command(std::string name, std::string description)
    : name_(std::move(name)), description_(std::move(description)) {}

// The help flag is copied at this moment, so set_help_flag() has to be called before the
// sub-commands are added for them to get it.
Command& Command::add_subcommand(std::string name, std::string description) {
    auto sub = std::make_unique<Command>(std::move(name), std::move(description));
    // Every command answers -h with its own help.
    if (help_ != nullptr) sub->set_help_flag(help_->names_, help_->help_);
    subcommands_.push_back(std::move(sub));
    return *subcommands_.back();
}

Option& Command::add(Option::Kind kind, std::string names, std::string help) {
    // Uses `new` directly because the constructor is private and std::make_unique could not reach
    // it. The vector holds pointers, so an Option stays at its address as more are added; help_
    // and the pointers handed to callers depend on that.
    options_.push_back(std::unique_ptr<Option>(new Option(kind, std::move(names), std::move(help))));
    return *options_.back();
}

Option* Command::add_option(std::string names, std::string& into, std::string help) {
    Option& o = add(Option::Kind::value, std::move(names), std::move(help));
    // Keeps a reference to the caller's variable, which must outlive the parse. It is written as
    // soon as the value is read, so it may have changed even when a later argument makes the parse
    // throw.
    o.store_ = [&into](const std::string& v) {
        into = v;
        return true;
    };
    return &o;
}

Option* Command::add_option(std::string names, std::vector<std::string>& into, std::string help) {
    Option& o = add(Option::Kind::values, std::move(names), std::move(help));
    // Appends to what the vector already holds, so contents put there beforehand stay in front of
    // the values given.
    o.store_ = [&into](const std::string& v) {
        into.push_back(v);
        return true;
    };
    return &o;
}

// An option whose value is a whole number that fits an unsigned.
Option* Command::add_option(std::string names, unsigned& into, std::string help) {
    Option& o = add(Option::Kind::value, std::move(names), std::move(help));
    o.type_name_ = "UINT";
    o.store_ = [&into](const std::string& v) {
        std::uint64_t n = 0;
        // The number is read as 64 bits first so that one too large for an unsigned is refused
        // instead of wrapping round.
        if (!unsigned_value(v, n) || n > std::numeric_limits<unsigned>::max()) return false;
        into = static_cast<unsigned>(n);
        return true;
    };
    return &o;
}

Option* Command::add_option(std::string names, float& into, std::string help) {
    Option& o = add(Option::Kind::value, std::move(names), std::move(help));
    o.type_name_ = "FLOAT";
    o.store_ = [&into](const std::string& v) {
        char* end = nullptr;
        // ERANGE is reported both for too large and for too small, and isinf() tells them apart:
        // 1e50 is refused, 1e-50 is taken. A typed "inf" sets no error and is accepted.
        errno = 0;
        const float f = std::strtof(v.c_str(), &end);
        // A value too small for a float is taken as the nearest one.
        if (v.empty() || end == v.c_str() || *end != '\0' || (errno == ERANGE && std::isinf(f))) return false;
        into = f;
        return true;
    };
    return &o;
}

Option* Command::add_flag(std::string names, bool& into, std::string help) {
    Option& o = add(Option::Kind::flag, std::move(names), std::move(help));
    // Flags bypass take(), so they are not counted and may repeat; the last one given decides.
    o.set_flag_ = [&into](bool on) { into = on; };
    return &o;
}

void Command::set_help_flag(std::string names, std::string help) {
    // scan() recognises a request for help by comparing against this pointer, whatever names the
    // flag was given.
    help_ = &add(Option::Kind::flag, std::move(names), std::move(help));
    // The parser itself notes a help flag: it ends the parse.
    help_->set_flag_ = [](bool) {};
}

void Command::set_version_flag(std::string names, std::string help) {
    Option& version = add(Option::Kind::flag, std::move(names), std::move(help));
    // Sets a member of this command, which parse() reads after scanning the program's own options.
    // Sub-commands do not inherit the flag.
    version.set_flag_ = [this](bool on) { version_flag_ = on; };
}

// Compares whole names including their dashes, so "output" or "--out" does not find "--output".
// Positionals have no dashed names and are never found.
Option* Command::find(const std::string& name) const {
    for (const auto& o : options_) {
        for (const std::string& n : o->longs_)
            if (n == name) return o.get();
        for (const std::string& n : o->shorts_)
            if (n == name) return o.get();
    }
    return nullptr;
}

bool Command::knows_option(const std::string& arg) const { return find(arg) != nullptr; }

std::string Command::help(const std::string& program) const {
    std::string out = description_ + "\n";
    out += "Usage: " + (program.empty() ? std::string() : program + " ") + name_;
    bool any_option = false;
    for (const auto& o : options_) any_option = any_option || !o->positional();
    if (any_option) out += " [OPTIONS]";
    if (!subcommands_.empty()) out += " SUBCOMMAND";
    bool any_positional = false;
    for (const auto& o : options_) {
        if (!o->positional()) continue;
        any_positional = true;
        // A required IN appears as "IN", an optional one as "[IN]", and one that takes several
        // values as "[IN...]".
        std::string word = o->positional_name_ + (o->kind_ == Option::Kind::values ? "..." : "");
        out += " " + (o->required_ ? word : "[" + word + "]");
    }
    out += "\n";
    if (any_positional) {
        out += "\nPositionals:\n";
        for (const auto& o : options_) {
            if (!o->positional()) continue;
            std::string name = "  " + o->positional_name_;
            if (!o->type_name_.empty()) name += " " + o->type_name_;
            if (o->kind_ == Option::Kind::values) name += " ...";
            if (o->required_) name += " REQUIRED";
            help_line(out, name, o->help_);
        }
    }
    if (any_option) {
        out += "\nOptions:\n";
        for (const auto& o : options_) {
            if (o->positional()) continue;
            const std::string value = o->shown_value();
            help_line(out, "  " + o->names_ + (value.empty() ? "" : " " + value), o->help_);
        }
    }
    if (!subcommands_.empty()) {
        out += "\nSubcommands:\n";
        for (const auto& s : subcommands_) help_line(out, "  " + s->name_, s->description_);
    }
    if (!footer_.empty()) out += "\n" + footer_ + "\n";
    return out;
}

// Turns the options into getopt_long's tables, then handles what it returns one at a time.
// getopt_long keeps its position in globals, so two scans must not overlap; parse() finishes the
// program's own scan before parse_own() starts another.
std::size_t Command::scan(const std::vector<std::string>& args, std::size_t from,
                          const std::function<void(const std::string&)>& positional,
                          std::vector<std::string>& refused, bool& help_asked) {
    // '-' hands the arguments that are no options back in order (as 1); '+'
    // stops at the first, the sub-command's name. ':' tells a missing value
    // apart from an unknown option.
    std::string shorts = positional ? "-:" : "+:";
    // The entries point into the options' own strings, two characters in to skip the dashes, so
    // options_ must not change during the scan. The option at index 3 is returned as 256 + 3 =
    // 259, which leads back to it below.
    std::vector<option> longs;
    for (std::size_t i = 0; i < options_.size(); ++i) {
        const Option& o = *options_[i];
        const bool flag = o.kind_ == Option::Kind::flag;
        for (const std::string& s : o.shorts_) shorts += s.substr(1) + (flag ? "" : ":");
        // A sub-command's flags take an optional =true or =false; the
        // program's own take nothing, and --help=x is no option of it.
        const int has_arg = !flag ? required_argument : positional ? optional_argument : no_argument;
        for (const std::string& l : o.longs_)
            longs.push_back({l.c_str() + 2, has_arg, nullptr, kLongOption + static_cast<int>(i)});
    }
    // An all-zero entry ends the table for getopt_long.
    longs.push_back({});
    // getopt_long writes to no argument: it would only reorder them, which
    // neither '-' nor '+' does. The first is the name its messages would use.
    std::vector<char*> argv{const_cast<char*>(name_.c_str())};
    // argv[0] is the name, so argv[k] is args[from + k - 1] for k of 1 and up; the return value
    // undoes this shift.
    for (std::size_t i = from; i < args.size(); ++i) argv.push_back(const_cast<char*>(args[i].c_str()));
    argv.push_back(nullptr);
    const int argc = static_cast<int>(argv.size()) - 1;
    // The messages are this parser's own.
    opterr = 0;
    // A refused argument restarts the scan after it: getopt_long would take
    // the rest of a refused bundle (-lead.mp3) for options, and an
    // abbreviation (--out) for the option it begins.
    int base = 0;
    optind = 0;  // 0, not 1: glibc then forgets the previous scan altogether
    for (;;) {
        // Noted before the call, which may move optind past the option and its value. After a
        // reset optind is 0 while reading begins at 1, hence the max. Inside a bundle such as -qn
        // it stays on the same argument.
        const int at = std::max(optind, 1);
        const int c = getopt_long(argc - base, argv.data() + base, shorts.c_str(), longs.data(), nullptr);
        if (c == -1) break;
        if (c == 1) {
            positional(optarg);
            continue;
        }
        const std::string arg = argv[base + at];
        const bool is_long = arg.compare(0, 2, "--") == 0;
        // For an unknown option or a missing value the return value is only a marker, and optopt
        // holds the option concerned.
        const int code = c == '?' || c == ':' ? optopt : c;
        Option* o = code >= kLongOption ? options_[code - kLongOption].get()
                                        : find(std::string("-") + static_cast<char>(code));
        // The name as typed, without "=value". getopt_long accepts abbreviations, so this is
        // compared with the full long names.
        const std::string typed = arg.substr(0, arg.find('='));
        if (c == '?' || o == nullptr ||
            (is_long && std::find(o->longs_.begin(), o->longs_.end(), typed) == o->longs_.end())) {
            // A long option is refused whole, a bundle from the offending letter on: in -qx with
            // only q known, q has taken effect and "-x" is refused.
            refused.push_back(is_long ? arg : "-" + arg.substr(arg.find(static_cast<char>(optopt), 1)));
            // The refused argument becomes the new argv[0], which getopt_long skips, so reading
            // resumes with the one after it.
            base += at;
            optind = 0;
            continue;
        }
        if (o->kind_ == Option::Kind::flag) {
            // A flag takes a value only when joined by "=": in `--quiet no` the flag is on and
            // "no" is a separate argument.
            const int on = optarg != nullptr ? flag_value(optarg) : 1;
            if (on < 0) throw UsageError("Could not convert: " + o->name() + " = " + optarg);
            o->set_flag_(on == 1);
            help_asked = help_asked || (o == help_ && on == 1);
            continue;
        }
        // The missing value is tested first because optarg is null then. `--output=` counts as
        // missing too, while an empty argument of its own (`--output ""`) is passed on as an empty
        // value.
        if (c == ':' || (*optarg == '\0' && typed != arg))
            throw UsageError(o->name(), "1 required " + o->shown_value() + " missing");
        o->take(optarg);
    }
    // What "--" left.
    for (int i = base + optind; i < argc && positional; ++i) positional(argv[i]);
    // With args {"-h", "decode"} and `from` 0, optind ends at 2 and the result is 0 + 0 + 2 - 1 =
    // 1, the index of "decode".
    return from + static_cast<std::size_t>(base + optind) - 1;
}

void Command::parse_own(const std::vector<std::string>& args, std::size_t from, bool& help_asked) {
    std::vector<Option*> positionals;
    for (const auto& o : options_)
        if (o->positional()) positionals.push_back(o.get());
    std::size_t next_positional = 0;
    std::vector<std::string> extras;
    // Fills the positionals in the order they were added, moving on once a single-valued one has
    // its value. One of kind `values` never counts as full, so it takes all that follow and any
    // positional after it gets nothing.
    const auto positional = [&](const std::string& value) {
        while (next_positional < positionals.size() &&
               positionals[next_positional]->kind_ != Option::Kind::values &&
               positionals[next_positional]->count_ > 0)
            ++next_positional;
        if (next_positional >= positionals.size())
            extras.push_back(value);
        else
            positionals[next_positional]->take(value);
    };
    // Refused options go to the same list as surplus positionals, so one message names them
    // together in the order they were met.
    scan(args, from, positional, extras, help_asked);
    // A request for help outranks missing and unexpected arguments, though a bad value has already
    // thrown during the scan.
    if (help_asked) return;
    for (const Option* o : positionals)
        if (o->required_ && o->count_ == 0) throw UsageError(o->positional_name_ + " is required");
    if (!extras.empty()) {
        std::string said = extras.size() == 1 ? "The following argument was not expected: "
                                              : "The following arguments were not expected: ";
        for (std::size_t k = 0; k < extras.size(); ++k) said += (k > 0 ? " " : "") + extras[k];
        throw UsageError(said);
    }
}

// Scans the program's own options, picks the sub-command, lets it parse the rest and runs its
// callback. Counts and the version flag are not reset, so a command tree serves one parse.
Command::Parsed Command::parse(const std::vector<std::string>& args, const Command** error_command) {
    Parsed parsed;
    parsed.command = this;
    if (error_command != nullptr) *error_command = this;
    // The program's own options come before the sub-command's name; the
    // first that is none of them is told once the sub-command is known.
    std::vector<std::string> unknown;
    bool help_asked = false;
    std::size_t i = 0;
    for (std::size_t from = 0;; from = i) {
        i = scan(args, from, nullptr, unknown, help_asked);
        // "--" names no sub-command: it is refused, and the options go on.
        if (i == from || args[i - 1] != "--") break;
        unknown.push_back("--");
    }
    Command* chosen = nullptr;
    for (const auto& s : subcommands_)
        if (i < args.size() && s->name_ == args[i]) chosen = s.get();
    // The version is answered before any complaint about unknown options or a missing sub-command.
    if (version_flag_) {
        parsed.outcome = Outcome::version;
        return parsed;
    }
    if (chosen == nullptr) {
        if (help_asked) {
            parsed.outcome = Outcome::help;
            return parsed;
        }
        throw UsageError("A subcommand is required");
    }
    parsed.command = chosen;
    // Set before anything below can throw, so errors from here on, including those of the
    // callback, are told as the sub-command's.
    if (error_command != nullptr) *error_command = chosen;
    if (!unknown.empty() && !help_asked)
        throw UsageError("The following argument was not expected: " + unknown.front());
    // Help asked for before the name carries over: `quaver -h decode` gives the help of decode,
    // and its callback does not run.
    bool sub_help = help_asked;
    chosen->parse_own(args, i + 1, sub_help);
    if (sub_help) {
        parsed.outcome = Outcome::help;
        return parsed;
    }
    if (chosen->callback_) chosen->callback_();
    return parsed;
}

}  // namespace quaver::cli
