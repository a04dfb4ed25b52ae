// SPDX-License-Identifier: MIT
#include "cli/keys.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace quaver::cli {

namespace {

// For the signal handlers, which put the terminal back and take it again.
int g_fd = -1;
// The constructor fills g_fd and both sets of modes before it installs the handlers, since a
// signal may arrive right after. There is one set for the process, so only one KeyTerminal may be
// active at a time.
termios g_saved{};
termios g_raw{};
struct sigaction g_old_tstp {}, g_old_cont {};

// Setting the modes from a background process group would bring SIGTTOU, which by default stops
// the process.
bool in_foreground() { return ::tcgetpgrp(g_fd) == ::getpgrp(); }

// Ctrl-Z still raises SIGTSTP because the raw mode leaves ISIG on. The saved modes go back first,
// so the shell gets a usable terminal while the process is stopped.
void on_stop(int) {
    const int saved_errno = errno;
    ::tcsetattr(g_fd, TCSANOW, &g_saved);
    // Stopped as the signal would have stopped it; the handler is back
    // once the shell lets it go on.
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGTSTP, &dfl, nullptr);
    // SIGTSTP is blocked while its own handler runs, so the raised signal stays pending and the
    // stop happens inside the unblocking call. Execution resumes from there after SIGCONT.
    sigset_t tstp;
    sigemptyset(&tstp);
    sigaddset(&tstp, SIGTSTP);
    ::raise(SIGTSTP);
    ::sigprocmask(SIG_UNBLOCK, &tstp, nullptr);
    struct sigaction again {};
    again.sa_handler = on_stop;
    sigemptyset(&again.sa_mask);
    ::sigaction(SIGTSTP, &again, nullptr);
    // A process the shell does not control is not stopped at all; it goes
    // on with its keys.
    if (in_foreground()) ::tcsetattr(g_fd, TCSANOW, &g_raw);
    errno = saved_errno;
}

// After `fg` the shell has put its own modes back; after `bg` the terminal
// is not ours to set.
void on_continue(int) {
    // This also covers a stop that never went through on_stop, such as SIGSTOP. After Ctrl-Z both
    // handlers may set the raw modes, which does no harm.
    const int saved_errno = errno;
    if (in_foreground()) ::tcsetattr(g_fd, TCSANOW, &g_raw);
    errno = saved_errno;
}

Key key(KeyAction a) { return {a, 0}; }

}  // namespace

std::vector<Key> decode_keys(const unsigned char* b, std::size_t n) {
    std::vector<Key> keys;
    for (std::size_t i = 0; i < n; ++i) {
        const unsigned char c = b[i];
        // Some terminals send ESC O instead of ESC [ for the arrows. A lone ESC fails this test
        // and is ignored by the switch below.
        if (c == 0x1B && i + 2 < n && (b[i + 1] == '[' || b[i + 1] == 'O')) {
            // ESC [ A..D, or ESC [ 1 ; MOD A..D with a modifier (2 is Shift).
            std::size_t j = i + 2;
            int modifier = 1;
            // For ESC [ 1 ; 2 C, j goes from 2 to 5 and modifier is 2, so the C there gives
            // ForwardFar instead of Forward.
            if (j + 2 < n && b[j] == '1' && b[j + 1] == ';') {
                modifier = b[j + 2] - '0';
                j += 3;
            }
            // A sequence cut off after its modifier has no final byte to look at; the keys found
            // so far are still returned.
            if (j >= n) break;
            // The modifier is 1 plus a bit mask in which Shift is 1, so the even values contain
            // it: 6 is 1 + Shift + 4 for Ctrl.
            const bool shift = modifier == 2 || modifier == 4 || modifier == 6 || modifier == 8;
            switch (b[j]) {
                case 'A': keys.push_back(key(KeyAction::ForwardFar)); break;
                case 'B': keys.push_back(key(KeyAction::BackFar)); break;
                case 'C': keys.push_back(key(shift ? KeyAction::ForwardFar : KeyAction::Forward)); break;
                case 'D': keys.push_back(key(shift ? KeyAction::BackFar : KeyAction::Back)); break;
                default: break;
            }
            // The final byte is used up even when it is no arrow; otherwise the P of ESC O P would
            // count as Previous.
            i = j;
            continue;
        }
        switch (c) {
            case ' ': keys.push_back(key(KeyAction::Pause)); break;
            case 'n': case 'N': case '>': case '.': keys.push_back(key(KeyAction::Next)); break;
            case 'p': case 'P': case '<': case ',': keys.push_back(key(KeyAction::Previous)); break;
            case '+': case '=': keys.push_back(key(KeyAction::VolumeUp)); break;
            case '-': case '_': keys.push_back(key(KeyAction::VolumeDown)); break;
            case 'm': case 'M': keys.push_back(key(KeyAction::Mute)); break;
            case 'i': case 'I': keys.push_back(key(KeyAction::Details)); break;
            case 'h': case 'H': case '?': keys.push_back(key(KeyAction::Help)); break;
            case 'q': case 'Q': keys.push_back(key(KeyAction::Quit)); break;
            default:
                if (c >= '0' && c <= '9') keys.push_back({KeyAction::Jump, c - '0'});
                break;
        }
    }
    return keys;
}

// Nothing ties these texts to the switch in decode_keys, so a key changed there must be changed
// here too.
std::string keys_help(const std::string& indent) {
    static const char* const kLines[] = {
        "space        pause and resume",
        "left, right  seek back, forward 10 s",
        "down, up     seek back, forward 60 s (also shift+left, shift+right)",
        "0 ... 9      jump to that tenth of the file (0 is its start)",
        "n or >       next file",
        "p or <       previous file (more than 3 s in: the start of this one)",
        "+, -         volume up, down 1 dB",
        "m            mute and unmute",
        "i            the file's details",
        "h or ?       this list of keys",
        "q            quit",
    };
    std::string out;
    for (const char* line : kLines) out += indent + line + "\n";
    return out;
}

// Every failure returns with fd_ still -1, which makes active() false and the destructor do
// nothing.
KeyTerminal::KeyTerminal() {
    const int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return;
    termios saved{};
    if (::isatty(fd) != 1 || ::tcgetattr(fd, &saved) != 0 || ::tcgetpgrp(fd) != ::getpgrp()) {
        ::close(fd);
        return;
    }
    termios raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    // With both at 0 a read returns at once with whatever has come; the waiting is left to poll in
    // read().
    raw.c_cc[VMIN] = 0;
    raw.c_cc[VTIME] = 0;
    g_fd = fd;
    g_saved = saved;
    g_raw = raw;
    struct sigaction stop {}, cont {};
    stop.sa_handler = on_stop;
    sigemptyset(&stop.sa_mask);
    cont.sa_handler = on_continue;
    sigemptyset(&cont.sa_mask);
    ::sigaction(SIGTSTP, &stop, &g_old_tstp);
    ::sigaction(SIGCONT, &cont, &g_old_cont);
    // The raw modes come after the handlers, so that a Ctrl-Z can't find the terminal raw with
    // nothing to restore it.
    if (::tcsetattr(fd, TCSANOW, &raw) != 0) {
        ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
        ::sigaction(SIGCONT, &g_old_cont, nullptr);
        g_fd = -1;
        ::close(fd);
        return;
    }
    fd_ = fd;
}

KeyTerminal::~KeyTerminal() {
    // The handlers go before the modes are restored, or a late SIGCONT could make the terminal raw
    // again.
    if (fd_ < 0) return;
    ::sigaction(SIGTSTP, &g_old_tstp, nullptr);
    ::sigaction(SIGCONT, &g_old_cont, nullptr);
    ::tcsetattr(fd_, TCSANOW, &g_saved);
    g_fd = -1;
    ::close(fd_);
}

// A timeout, an error and a signal that interrupts the wait all give an empty list. Without a
// terminal, poll ignores the negative descriptor and simply waits out the time.
std::vector<Key> KeyTerminal::read(std::uint32_t wait_ms) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait_ms)) <= 0) return {};
    unsigned char buf[64];
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n <= 0) return {};
    return decode_keys(buf, static_cast<std::size_t>(n));
}

}  // namespace quaver::cli
