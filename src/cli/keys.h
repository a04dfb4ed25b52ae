// SPDX-License-Identifier: MIT
#pragma once
// The keys of `quaver play`: the terminal they are read from, in a mode
// that hands them over one at a time and unechoed, and what each means.

#include <termios.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quaver::cli {

enum class KeyAction {
    None,
    Pause,
    Back,         // 10 s
    Forward,
    BackFar,      // 60 s
    ForwardFar,
    Next,
    Previous,
    VolumeUp,
    VolumeDown,
    Mute,
    Jump,         // to the tenth in `tenth`
    Details,
    Help,
    Quit,
};

struct Key {
    KeyAction action = KeyAction::None;
    int tenth = 0;
};

// The keys in `bytes`, as a terminal sends them: letters, and the escape
// sequences of the arrows, with Shift among their modifiers.
std::vector<Key> decode_keys(const unsigned char* bytes, std::size_t count);

// The list of keys, for the help and the h key, one key a line.
std::string keys_help(const std::string& indent);

// The controlling terminal (/dev/tty, so that keys come from it even when
// the audio comes on standard input) in that mode while it lives. Put back
// as it was on every way out: at the end, for a stop (Ctrl-Z) and again in
// raw mode after `fg`.
class KeyTerminal {
 public:
    KeyTerminal();
    ~KeyTerminal();
    KeyTerminal(const KeyTerminal&) = delete;
    KeyTerminal& operator=(const KeyTerminal&) = delete;

    bool active() const { return fd_ >= 0; }
    // The keys that came within `wait_ms`.
    std::vector<Key> read(std::uint32_t wait_ms);

 private:
    int fd_ = -1;
};

}  // namespace quaver::cli
