// SPDX-License-Identifier: MIT
// The pull interface: the host takes decoded PCM in pieces of any size, on
// its own thread, straight from the memory output's frame buffer.

#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/reports.h"
#include "engine/run_guard.h"
#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "stream/args.h"

namespace quaver::engine {

namespace {

const std::uint8_t* memory_pcm() {
    return static_cast<CWaveFileBuffer*>(engine_state().current_output.get())->PcmData();
}

// The open stream's mutex (when it has one), then the turn among pull calls,
// for the whole of a call. A stream closed or replaced while the call waited
// is looked at afresh.
class PullLock {
 public:
    PullLock() {
        const EngineState& state = engine_state();
        for (;;) {
            platform::MutexHandle mutex;
            {
                const std::lock_guard turn(pull_turn);
                if (!state.pull) return;
                mutex = state.pull->args->Mutex;
            }
            block_lock_.emplace(mutex);
            turn_ = std::unique_lock(pull_turn);
            if (state.pull && state.pull->args->Mutex == mutex) {
                mutex_ = std::move(mutex);
                return;
            }
            turn_.unlock();
            block_lock_.reset();
        }
    }
    PullLock(const PullLock&) = delete;
    PullLock& operator=(const PullLock&) = delete;
    ~PullLock() { release(); }
    // Only with the turn held, and until release().
    bool open() const { return turn_.owns_lock() && engine_state().pull != nullptr; }
    void release() {
        if (turn_.owns_lock()) turn_.unlock();
        block_lock_.reset();
    }

 private:
    platform::MutexHandle mutex_;  // outlives the block it belonged to
    std::optional<BlockLock> block_lock_;
    std::unique_lock<std::mutex> turn_;
};

}  // namespace

}  // namespace quaver::engine

MPEG_Args* quaver::engine::open_pull(const char* file, bool all_layers, std::vector<platform::Report>* held) {
    using namespace quaver;
    const engine::PullClaim claim;
    if (!claim.owned()) {
        platform::Report busy;
        busy.text = engine::kEngineBusy;
        busy.flags = platform::MB_ICONWARNING;
        if (held != nullptr)
            held->push_back(std::move(busy));
        else
            platform::present(busy);
        return nullptr;
    }
    const std::lock_guard turn(engine::pull_turn);
    if (file == nullptr) return nullptr;
    if (held != nullptr && std::strlen(file) >= platform::kMaxPath) {
        platform::Report r;
        r.id = platform::MSG_NAME_TOO_LONG;
        r.os_error = ENAMETOOLONG;
        r.text = std::string(engine::kNameTooLong) + file;
        held->push_back(std::move(r));
        return nullptr;
    }
    if (!engine::set_source_path(file)) return nullptr;
    engine::EngineState& state = engine::engine_state();
    // The decoder of a stream left open refers to its block's stream: both go.
    if (state.pull) engine::tear_down(0);

    auto pull = std::make_unique<engine::PullStream>();
    try {
        pull->args = std::make_unique<MPEG_Args>(file, "", all_layers, platform::Tell::caller);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    MPEG_Args& b = *pull->args;
    // The open and the first header's failures, in the order they came; later
    // calls tell what the stream meets themselves. A caller that holds them
    // gets them, and takes what comes later from the stream.
    if (held != nullptr) {
        *held = b.Stream->reports().take();
    } else {
        engine::tell_held(b.Stream.get());
        b.Stream->reports().set_tell(platform::Tell::user);
    }
    // No Layer III header (the block has said so): nothing to decode, nothing left open.
    if (!b.Header || !b.Header->synced) return nullptr;
    b.OutputMode = output::kMemoryMode;

    const float scale = b.UseScale ? b.Scale : CSynthesisFilter::kDefaultScale;
    pull->session = std::make_unique<engine::Session>(*b.Stream, *b.Header, state.slots(), b.ChannelChoice, scale);
    engine::Session& session = *pull->session;
    state.pull = std::move(pull);
    session.build_filters();
    state.current_output =
        CreateFileOutput(b, held != nullptr ? platform::Tell::caller : platform::Tell::user);
    if (!state.current_output) {
        engine::tear_down(0);
        return nullptr;
    }
    session.start();
    state.pull->cursor.take_frame(engine::memory_pcm(), session.decode());
    return &b;
}

unsigned quaver::engine::next_pull_buffer(char* destination, unsigned length) {
    using namespace quaver;
    const engine::PullClaim claim;
    if (!claim.owned() || destination == nullptr || length == 0) return 0;
    const engine::PullLock lock;
    engine::EngineState& state = engine::engine_state();
    if (!lock.open() || !state.current_output || !state.pull->session) return 0;
    const engine::HeldReports held(state.pull->args->Stream.get());
    engine::Session& session = *state.pull->session;
    engine::PcmCursor& cursor = state.pull->cursor;
    const std::size_t copied =
        cursor.fill(reinterpret_cast<std::uint8_t*>(destination), length, [&] {
            if (!session.next()) return false;
            cursor.take_frame(engine::memory_pcm(), session.decode());
            return true;
        });
    return static_cast<unsigned>(copied);
}

int quaver::engine::close_pull(MPEG_Args* block) {
    using namespace quaver;
    const engine::PullClaim claim;
    if (!claim.owned()) {
        // A run closes the pull stream when it starts (and every run's
        // teardown closes it), so while one owns the engine nothing is open:
        // closing whatever is open has nothing to do.
        if (block == nullptr) return 1;
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        return 0;
    }
    engine::PullLock lock;
    engine::EngineState& state = engine::engine_state();
    if (block != nullptr && block != state.pull_block()) {
        lock.release();
        platform::message_box_id(res::IDS_CLOSE_FAILED);
        return 0;
    }
    // Nothing open: there is nothing to close, and nothing is said.
    if (!lock.open()) return block == nullptr ? 1 : 0;
    if (state.pull->args->StopRequest) {
        engine::tear_down(1);
        lock.release();
        platform::message_box_id(res::IDS_DONE);
        return 1;
    }
    engine::tear_down(0);
    return 1;
}

void quaver::engine::exit_as_host(void (*teardown)(int abort), int abort) {
    using namespace quaver;
    // The objects belong to the run that owns the engine, or to a pull call
    // under way, as they do for Mp3Close: a run's are not destroyed under it,
    // and a pull call's only once it has returned.
    const engine::PullClaim claim;
    if (!claim.owned()) {
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        return;
    }
    const std::lock_guard turn(engine::pull_turn);
    teardown(abort);
}

void quaver::engine::exit_engine(int abort) {
    exit_as_host(
        [](int a) {
            try {
                tear_down(a);
            } catch (...) {
                // Only the stop request to the output threw: the rest goes all the same.
                tear_down(0);
            }
        },
        abort);
}
