// SPDX-License-Identifier: MIT
// The scripted test device and its log.

#include "platform/scripted_sound.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/sound_sink.h"

namespace quaver::platform {

namespace {

// Stands in for a sound device by appending what it is given to one process-wide log. The device's
// thread feeds the sink while tests steer and read the log from other threads, so a single mutex
// guards the log and both switches. The log belongs to no sink: it adds up over successive opens
// until reset_log.
std::mutex lock;
std::condition_variable changed;
scripted_sound::Log state;
bool held = false;
bool failing = false;

class ScriptedSink final : public detail::SoundSink {
 public:
    ~ScriptedSink() override {
        std::lock_guard lk(lock);
        ++state.closes;
        changed.notify_all();
    }
    void write(const std::uint8_t* data, std::size_t bytes, const std::atomic<bool>& cancel) override {
        // The wait polls every 2 ms because a reset sets cancel without notifying `changed`.
        std::unique_lock lk(lock);
        // A hold is a device that does not move; only a reset or close unblocks it.
        while (held && !cancel.load()) changed.wait_for(lk, std::chrono::milliseconds(2));
        // Still held means cancel ended the wait: this piece is dropped and never counts as
        // played.
        if (held) return;
        state.played.insert(state.played.end(), data, data + bytes);
        changed.notify_all();
    }
    void queued(std::uint32_t length) override { scripted_sound::note_write(length); }
    void pause() override {
        std::lock_guard lk(lock);
        ++state.pauses;
    }
    void drop() override {
        std::lock_guard lk(lock);
        ++state.resets;
    }
};

}  // namespace

namespace detail {

std::unique_ptr<SoundSink> open_scripted_sink(const pcmwaveformat_tag& format, std::string& error) {
    std::lock_guard lk(lock);
    // A refused open leaves the open count and format untouched.
    if (failing) {
        error = "the scripted device was told to fail";
        return nullptr;
    }
    ++state.opens;
    state.format = format;
    return std::make_unique<ScriptedSink>();
}

}  // namespace detail

namespace scripted_sound {

void reset_log() {
    std::lock_guard lk(lock);
    // A sink open across this still logs its close afterwards, giving opens 0 and closes 1.
    state = Log{};
    held = false;
    failing = false;
    changed.notify_all();
}

Log log() {
    std::lock_guard lk(lock);
    return state;
}

void hold(bool on) {
    std::lock_guard lk(lock);
    held = on;
    changed.notify_all();
}

void fail_open(bool on) {
    std::lock_guard lk(lock);
    failing = on;
}

bool wait_played(std::size_t bytes, std::uint32_t timeout_ms) {
    std::unique_lock lk(lock);
    // Counts from the last reset_log, not from this call: with 100 bytes logged, waiting for 40
    // returns at once.
    return changed.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                            [&] { return state.played.size() >= bytes; });
}

void note_write(std::uint32_t length) {
    std::lock_guard lk(lock);
    state.written.push_back(length);
}

}  // namespace scripted_sound

}  // namespace quaver::platform
