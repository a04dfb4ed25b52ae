// SPDX-License-Identifier: MIT
#include "cli/command_line.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace quaver::cli {

namespace {

// Option names take this many columns of the help; longer ones put their
// description on the next line.
constexpr std::size_t kHelpColumn = 26;

// Only spaces are trimmed, and empty parts are dropped, so "-o, --output" gives "-o" and
// "--output" and an empty list gives an empty vector.
std::vector<std::string> split_names(const std::string& names) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (;;) {
        // For "-o,--output" the first pass finds the comma at 2 and cuts "-o"; the second starts
        // at 3, finds none and takes the rest.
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
    // A name of exactly 26 columns wraps too, because no space would be left before the
    // description; one of 25 still gets a single space.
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
    // The largest 64-bit value, 18446744073709551615, has 20 digits. Leading zeros count towards
    // that limit. The empty text must be refused here, since the digit loop would let it pass.
    if (text.empty() || text.size() > 20) return false;
    for (const char c : text)
        if (c < '0' || c > '9') return false;
    // strtoull reports overflow through errno and does not clear it on success, so an old value
    // would look like a failure. 99999999999999999999 has 20 digits, passes the tests above and is
    // caught by ERANGE.
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
    if (errno != 0 || *end != '\0') return false;
    value = v;
    return true;
}

// What a flag given a value (`--quiet=no`) means: 1 on, 0 off, -1 neither.
int flag_value(const std::string& text) {
    // The comparison is exact: "TRUE" and the empty text both end as -1, which parse_own reports
    // as a usage error.
    for (const char* on : {"1", "true", "on", "yes", "enable"})
        if (text == on) return 1;
    for (const char* off : {"0", "false", "off", "no", "disable"})
        if (text == off) return 0;
    return -1;
}

}  // namespace

// Sorts the names by their shape. "-o,--output" fills shorts_ and longs_, while a word that fits
// neither form, such as "IN", becomes positional_name_ and thereby makes positional() true.
Option::Option(Kind kind, std::string names, std::string help)
    : kind_(kind), names_(std::move(names)), help_(std::move(help)) {
    // Reads the member, because the parameter of nearly the same name has been moved from.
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

// Replaces the "UINT" or "FLOAT" that add_option set, but leaves checks_shown_ alone: range(1,
// 1024) followed by type_name("N") shows "N:UINT in [1 - 1024]".
Option* Option::type_name(std::string name) {
    type_name_ = std::move(name);
    return this;
}

Option* Option::one_of(std::vector<std::string> values) {
    std::string set = "{";
    for (std::size_t i = 0; i < values.size(); ++i) set += (i > 0 ? "," : "") + values[i];
    set += "}";
    // The shown set has to be built before the lambda below takes the values by move. The values
    // "s16" and "f32" give "{s16,f32}", used both in the help and in the error message.
    checks_shown_ = set;
    checks_.push_back([values = std::move(values), set](const std::string& v) -> std::string {
        for (const std::string& allowed : values)
            if (v == allowed) return {};
        return v + " not in " + set;
    });
    return this;
}

Option* Option::range(std::uint64_t low, std::uint64_t high) {
    checks_shown_ = "UINT in [" + std::to_string(low) + " - " + std::to_string(high) + "]";
    // Both ends are allowed. The check works on the text before store_ converts it again, so with
    // [1, 1024] the inputs "0", "1025" and "abc" all fail here with the same message.
    checks_.push_back([low, high](const std::string& v) -> std::string {
        std::uint64_t n = 0;
        if (unsigned_value(v, n) && n >= low && n <= high) return {};
        return "Value " + v + " not in range " + std::to_string(low) + " to " + std::to_string(high);
    });
    return this;
}

// Checks add up and run in the order they were added, but there is only one shown text: a later
// non-empty one replaces it.
Option* Option::check(std::function<std::string(const std::string&)> check, std::string shown) {
    if (!shown.empty()) checks_shown_ = std::move(shown);
    checks_.push_back(std::move(check));
    return this;
}

// Holds a single function, so a second call replaces the first. It runs after store_, when the
// target variable already has the new value.
Option* Option::each(std::function<void(const std::string&)> seen) {
    each_ = std::move(seen);
    return this;
}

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

// The order matters: repetition is refused first, then the checks see the raw text, then store_
// converts it, and each_ runs last. A second -o fails with "At Most 1 required but received 2".
// Nothing resets count_, so parsing another line with the same Command would refuse single-value
// options already given.
void Option::take(const std::string& value) {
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

// The help flag is copied only if set_help_flag was called on this command before, so that call
// must come first. The returned reference stays valid as more sub-commands are added, since the
// vector holds pointers.
Command& Command::add_subcommand(std::string name, std::string description) {
    auto sub = std::make_unique<Command>(std::move(name), std::move(description));
    // Every command answers -h with its own help.
    if (help_ != nullptr) sub->set_help_flag(help_->names_, help_->help_);
    subcommands_.push_back(std::move(sub));
    return *subcommands_.back();
}

Option& Command::add(Option::Kind kind, std::string names, std::string help) {
    // Option's constructor is private to it and its friend Command, so std::make_unique could not
    // call it.
    options_.push_back(std::unique_ptr<Option>(new Option(kind, std::move(names), std::move(help))));
    return *options_.back();
}

Option* Command::add_option(std::string names, std::string& into, std::string help) {
    Option& o = add(Option::Kind::value, std::move(names), std::move(help));
    // Keeps a reference to the caller's variable, which must therefore outlive the parse; the
    // other overloads do the same.
    o.store_ = [&into](const std::string& v) {
        into = v;
        return true;
    };
    return &o;
}

Option* Command::add_option(std::string names, std::vector<std::string>& into, std::string help) {
    Option& o = add(Option::Kind::values, std::move(names), std::move(help));
    o.store_ = [&into](const std::string& v) {
        into.push_back(v);
        return true;
    };
    return &o;
}

// An option whose value is a whole number that fits T.
template <typename T>
Option* Command::add_unsigned(std::string names, T& into, std::string help) {
    Option& o = add(Option::Kind::value, std::move(names), std::move(help));
    o.type_name_ = "UINT";
    o.store_ = [&into](const std::string& v) {
        std::uint64_t n = 0;
        // With a 32-bit T, "4294967296" parses but exceeds the maximum; false makes take() throw
        // "Could not convert", and the target keeps its old value.
        if (!unsigned_value(v, n) || n > std::numeric_limits<T>::max()) return false;
        into = static_cast<T>(n);
        return true;
    };
    return &o;
}

// The add_unsigned template is defined in this source file only, so the integer types the header
// offers are instantiated through overloads here.
Option* Command::add_option(std::string names, unsigned& into, std::string help) {
    return add_unsigned(std::move(names), into, std::move(help));
}

Option* Command::add_option(std::string names, unsigned long& into, std::string help) {
    return add_unsigned(std::move(names), into, std::move(help));
}

Option* Command::add_option(std::string names, float& into, std::string help) {
    Option& o = add(Option::Kind::value, std::move(names), std::move(help));
    o.type_name_ = "FLOAT";
    o.store_ = [&into](const std::string& v) {
        char* end = nullptr;
        errno = 0;
        // "1e50" becomes infinity with ERANGE and is refused, while "1e-50" also sets ERANGE but
        // is accepted. A literal "inf" sets no error and is stored, so an option that needs a
        // finite number has to add its own check.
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
    // A flag gets set_flag_ but no store_, so the parsers must not send it through take().
    o.set_flag_ = [&into](bool on) { into = on; };
    return &o;
}

// help_ points at the flag owned by options_, and the parsers recognise it by address. It still
// needs a set_flag_, because calling an empty std::function throws.
void Command::set_help_flag(std::string names, std::string help) {
    help_ = &add(Option::Kind::flag, std::move(names), std::move(help));
    // The parser itself notes a help flag: it ends the parse.
    help_->set_flag_ = [](bool) {};
}

void Command::set_version_flag(std::string names, std::string help) {
    Option& version = add(Option::Kind::flag, std::move(names), std::move(help));
    // Sets a member of this command only; sub-commands do not inherit the version flag as they do
    // the help flag.
    version.set_flag_ = [this](bool on) { version_flag_ = on; };
}

// Names are compared whole, dashes included: "--out" does not find "--output". Positional names
// are not searched.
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
        // A required IN that takes several values shows as "IN...", an optional one as "[IN...]".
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

// Values are stored as they are met, but unexpected arguments are only collected, so that a help
// flag later in the line can still win over them. A bad or missing value throws at once, even if
// -h would follow.
void Command::parse_own(const std::vector<std::string>& args, std::size_t from, bool& help_asked) {
    std::vector<Option*> positionals;
    for (const auto& o : options_)
        if (o->positional()) positionals.push_back(o.get());
    std::size_t next_positional = 0;
    std::vector<std::string> extras;
    bool only_positionals = false;

    // Moves past single-value positionals that are filled. One of Kind::values is not passed, so
    // it takes all the remaining words.
    auto positional = [&](const std::string& value) {
        while (next_positional < positionals.size() &&
               positionals[next_positional]->kind_ != Option::Kind::values &&
               positionals[next_positional]->count_ > 0)
            ++next_positional;
        if (next_positional >= positionals.size()) {
            extras.push_back(value);
            return;
        }
        positionals[next_positional]->take(value);
    };
    auto set_flag = [&](Option& o, bool on) {
        o.set_flag_(on);
        // "--help=no" does not ask for help, and it does not withdraw an earlier -h.
        if (&o == help_ && on) help_asked = true;
    };

    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (only_positionals) {
            positional(a);
            continue;
        }
        if (a == "--") {
            only_positionals = true;
            continue;
        }
        if (a.size() > 2 && a[0] == '-' && a[1] == '-') {
            const std::size_t eq = a.find('=');
            // Splits at the first '=', so "--output=a=b" has the value "a=b"; without one, substr
            // takes the whole argument.
            const std::string name = a.substr(0, eq);
            Option* o = find(name);
            if (o == nullptr) {
                extras.push_back(a);
                continue;
            }
            if (o->kind_ == Option::Kind::flag) {
                int on = 1;
                if (eq != std::string::npos) {
                    on = flag_value(a.substr(eq + 1));
                    if (on < 0)
                        throw UsageError("Could not convert: " + o->name() + " = " + a.substr(eq + 1));
                }
                set_flag(*o, on == 1);
                continue;
            }
            std::string value;
            if (eq != std::string::npos) {
                value = a.substr(eq + 1);
            } else if (i + 1 < args.size()) {
                // Advancing i keeps the loop from reading the value again as an argument of its
                // own, even when it is "--" or "-q".
                value = args[++i];
            } else {
                throw UsageError(o->name(), "1 required " + o->shown_value() + " missing");
            }
            // "--output=" counts as a missing value, whereas an empty argument after "--output" is
            // passed on to take().
            if (value.empty() && eq != std::string::npos)
                throw UsageError(o->name(), "1 required " + o->shown_value() + " missing");
            o->take(value);
            continue;
        }
        if (a.size() > 1 && a[0] == '-') {
            // Short options, bundled: each flag in turn; the first one that
            // takes a value takes the rest of the argument, or the next one.
            for (std::size_t k = 1; k < a.size(); ++k) {
                Option* o = find(std::string("-") + a[k]);
                if (o == nullptr) {
                    // For "-qxn" with x unknown, -q has already been set and "-xn" is reported.
                    extras.push_back("-" + a.substr(k));
                    break;
                }
                if (o->kind_ == Option::Kind::flag) {
                    set_flag(*o, true);
                    continue;
                }
                std::string value;
                if (k + 1 < a.size())
                    value = a.substr(k + 1);
                else if (i + 1 < args.size())
                    value = args[++i];
                else
                    throw UsageError(o->name(), "1 required " + o->shown_value() + " missing");
                o->take(value);
                break;
            }
            continue;
        }
        // Reached by plain words and by a lone "-", which is too short for the option tests above.
        positional(a);
    }
    // Help must come before the two checks below, or "decode -h" would complain that IN is
    // missing.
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

Command::Parsed Command::parse(const std::vector<std::string>& args, const Command** error_command) {
    Parsed parsed;
    parsed.command = this;
    // Set before anything can throw, then moved to the sub-command once one is chosen, so the
    // caller knows which command an error concerns.
    if (error_command != nullptr) *error_command = this;
    // The program's own options come before the sub-command's name.
    std::size_t i = 0;
    Command* chosen = nullptr;
    bool help_asked = false;
    std::string unknown;  // the first argument in front of the sub-command that is no option
    for (; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a.size() > 1 && a[0] == '-') {
            // -hV and the like: each letter in turn.
            const bool is_long = a.size() > 2 && a[1] == '-';
            // "-hV" gives two passes, looking up "-h" and then "-V"; a long name is looked up
            // once, as a whole. Only flags are accepted here, and "=value" is not split off.
            const std::size_t letters = is_long ? 1 : a.size() - 1;
            for (std::size_t k = 0; k < letters; ++k) {
                Option* o = find(is_long ? a : std::string("-") + a[k + 1]);
                if (o == nullptr || o->kind_ != Option::Kind::flag) {
                    if (unknown.empty()) unknown = is_long ? a : "-" + a.substr(k + 1);
                    break;
                }
                o->set_flag_(true);
                if (o == help_) help_asked = true;
            }
            continue;
        }
        for (const auto& s : subcommands_)
            if (s->name_ == a) chosen = s.get();
        // The first plain word ends the loop whether or not it names a sub-command, leaving i on
        // it. A word that matches none leaves chosen null.
        break;
    }
    // The version flag wins over help, an unknown option and a missing sub-command.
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
    if (error_command != nullptr) *error_command = chosen;
    if (!unknown.empty() && !help_asked)
        throw UsageError("The following argument was not expected: " + unknown);
    // Help asked for in front of the name carries over, so "quaver -h decode" gives the help of
    // decode without needing its arguments.
    bool sub_help = help_asked;
    chosen->parse_own(args, i + 1, sub_help);
    if (sub_help) {
        parsed.outcome = Outcome::help;
        return parsed;
    }
    // Runs last, when the variables bound to the options are filled; a UsageError it throws
    // reaches the caller with error_command naming the sub-command.
    if (chosen->callback_) chosen->callback_();
    return parsed;
}

}  // namespace quaver::cli
