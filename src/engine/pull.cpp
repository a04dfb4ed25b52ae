// The pull interface: the host takes decoded PCM in pieces of any size, on
// its own thread, straight from the memory output's frame buffer.

#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>

#include "engine/engine.h"
#include "engine/reports.h"
#include "engine/run_guard.h"
#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "stream/args.h"

namespace quaver::engine {

std::unique_ptr<Session> pull_session;

namespace {

// The cursor lives in the engine globals a host's debugger (and the tests)
// look at; these carry it to and from them.
PcmCursor load_cursor() { return PcmCursor{pull_data, pull_offset, pull_bytes_left}; }

void store_cursor(const PcmCursor& c) {
    pull_data = c.data;
    pull_offset = c.offset;
    pull_bytes_left = c.left;
}

const std::uint8_t* memory_pcm() { return static_cast<CWaveFileBuffer*>(current_output.get())->PcmData(); }

// The open stream's mutex (when it has one), then the turn among pull calls,
// for the whole of a call. A stream closed or replaced while the call waited
// is looked at afresh.
class PullLock {
 public:
    PullLock() {
        for (;;) {
            platform::MutexHandle mutex;
            {
                const std::lock_guard turn(pull_turn);
                if (!pull_args) return;
                mutex = pull_args->Mutex;
            }
            block_lock_.emplace(mutex);
            turn_ = std::unique_lock(pull_turn);
            if (pull_args && pull_args->Mutex == mutex) {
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
    bool open() const { return turn_.owns_lock() && pull_args != nullptr; }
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

MPEG_Args* quaver::engine::open_pull(const char* file, bool all_layers) {
    using namespace quaver;
    const engine::PullClaim claim;
    if (!claim.owned()) {
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        return nullptr;
    }
    const std::lock_guard turn(engine::pull_turn);
    if (file == nullptr || !engine::set_source_path(file)) return nullptr;
    // The decoder of a stream left open refers to its block's stream: both go.
    if (pull_args) mp3Worker_Exit(0);

    std::unique_ptr<MPEG_Args> block;
    try {
        block = std::make_unique<MPEG_Args>(file, "", all_layers, platform::Tell::caller);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    // The open and the first header's failures, in the order they came; later
    // calls tell what the stream meets themselves.
    engine::tell_held(block->Stream.get());
    block->Stream->reports().set_tell(platform::Tell::user);
    // No Layer III header (the block has said so): nothing to decode, nothing left open.
    if (!block->Header || !block->Header->synced) return nullptr;
    block->OutputMode = output::kMemoryMode;
    pull_args = std::move(block);
    MPEG_Args& b = *pull_args;

    const float scale = b.UseScale ? b.Scale : CSynthesisFilter::kDefaultScale;
    engine::pull_session = std::make_unique<engine::Session>(
        *b.Stream, *b.Header, engine::SessionSlots{left_filter, right_filter, current_output, current_decoder},
        b.ChannelChoice, scale);
    engine::pull_session->build_filters();
    current_output = CreateFileOutput(b);
    if (!current_output) {
        mp3Worker_Exit(0);
        return nullptr;
    }
    engine::pull_session->start();
    engine::PcmCursor cursor;
    cursor.take_frame(engine::memory_pcm(), engine::pull_session->decode());
    engine::store_cursor(cursor);
    return pull_args.get();
}

unsigned quaver::engine::next_pull_buffer(char* destination, unsigned length) {
    using namespace quaver;
    const engine::PullClaim claim;
    if (!claim.owned() || destination == nullptr || length == 0) return 0;
    const engine::PullLock lock;
    if (!lock.open() || !current_output || !engine::pull_session) return 0;
    const engine::HeldReports held(pull_args->Stream.get());
    engine::Session& session = *engine::pull_session;
    engine::PcmCursor cursor = engine::load_cursor();
    const std::size_t copied =
        cursor.fill(reinterpret_cast<std::uint8_t*>(destination), length, [&] {
            if (!session.next()) return false;
            cursor.take_frame(engine::memory_pcm(), session.decode());
            return true;
        });
    engine::store_cursor(cursor);
    return static_cast<unsigned>(copied);
}
int quaver::engine::close_pull(MPEG_Args* block) {
    using namespace quaver;
    const engine::PullClaim claim;
    if (!claim.owned()) {
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        return 0;
    }
    engine::PullLock lock;
    if (block != nullptr && block != pull_args.get()) {
        lock.release();
        platform::message_box_id(res::IDS_CLOSE_FAILED);
        return 0;
    }
    // Nothing open: there is nothing to close, and nothing is said.
    if (!lock.open()) return block == nullptr ? 1 : 0;
    if (pull_args->StopRequest) {
        mp3Worker_Exit(1);
        lock.release();
        platform::message_box_id(res::IDS_DONE);
        return 1;
    }
    mp3Worker_Exit(0);
    return 1;
}
