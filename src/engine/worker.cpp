// The decoding worker: frame loop with the stop/seek protocol, its window
// messages, and the teardown every run ends with.

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "engine/reports.h"
#include "engine/run_guard.h"
#include "engine/session.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/args.h"

std::unique_ptr<CLayer3Decoder> current_decoder;

namespace quaver::engine {

namespace {

constexpr std::int32_t kPositionInterval = 16;

// A stream that was repositioned to frame 0 of a fixed-size family reports
// the frame before it (-1); a window gets 0 instead of a huge unsigned value.
std::uintptr_t position_param(const CIbitstream& stream) {
    const std::int32_t index = stream.frame_index;
    return index < 0 ? 0u : static_cast<std::uintptr_t>(index);
}

void post_position(platform::WindowHandle window, const CIbitstream& stream) {
    platform::post_message(window, WM_MP3_POSITION, position_param(stream), 0);
}

std::uint32_t end_after_output_failure(MPEG_Args& block) {
    BlockLock lock(block.Mutex);
    const bool stopped = block.StopRequest;
    mp3Worker_Exit(0);
    lock.release();
    platform::post_message(block.NotifyWindow, stopped ? WM_MP3_STOPPED : WM_MP3_FINISHED, 0, 0);
    return 1;
}

}  // namespace

}  // namespace quaver::engine

void quaver::engine::tear_down(int abort) {
    if (abort == 1 && current_output) current_output->RequestStop();
    // What completing a file meets is told by whoever ends the run.
    quaver::engine::finish_and_tell(current_output.get());
    current_output.reset();
    left_filter.reset();
    right_filter.reset();
    current_decoder.reset();
    pull_session.reset();
    pull_bytes_left = 0;
    pull_data = nullptr;
    pull_args.reset();
}

std::uint32_t quaver::engine::run_worker(MPEG_Args* block) {
    using namespace quaver;
    using engine::BlockLock;

    const engine::RunClaim claim;
    if (!claim.owned()) return 1;
    // The teardown destroys the pull-mode block, so a run on it would end on
    // freed memory; the pull interface has its own loop for that block.
    if (block == pull_args.get()) return 1;
    // A pull stream left open would be decoded with the objects this run
    // replaces; it is closed now rather than at the end of the run.
    if (pull_args) mp3Worker_Exit(0);
    // A block without an open stream and a first header has nothing to decode
    // and nothing to size the output by.
    if (block == nullptr || !block->Stream || !block->Header || !block->Header->synced) {
        mp3Worker_Exit(0);
        return 1;
    }
    CIbitstream& stream = *block->Stream;
    CHeader& header = *block->Header;
    const platform::WindowHandle window = block->NotifyWindow;
    // What the stream meets during the run is told by the loop below.
    const engine::HeldReports held(&stream);
    const float scale = block->UseScale ? block->Scale : CSynthesisFilter::kDefaultScale;
    engine::Session session(stream, header, {left_filter, right_filter, current_output, current_decoder},
                            block->ChannelChoice, scale);
    session.build_filters();

    const bool known_mode = block->OutputMode >= output::kDeviceMode && block->OutputMode <= output::kMemoryMode;
    if (!block->KeepOutput && known_mode) current_output = engine::create_output(*block);
    engine::tell_held(current_output.get());

    if (!current_output) {
        mp3Worker_Exit(0);
        return 1;
    }
    if (current_output->OpenFailed() != 0) {
        platform::post_message(window, WM_MP3_FINISHED, 1, 0);
        mp3Worker_Exit(0);
        return 1;
    }
    session.start();

    platform::send_message(window, WM_MP3_STARTED, 0, 0);

    for (;;) {
        platform::thread_checkpoint();
        {
            BlockLock lock(block->Mutex);
            if (block->StopRequest) {
                mp3Worker_Exit(1);
                lock.release();
                platform::post_message(window, WM_MP3_STOPPED, 0, 0);
                return 0;
            }
            if (block->SeekRequest) {
                current_output->Discard();
                const auto target = static_cast<std::int32_t>(block->SeekTarget.load());
                const bool placed = session.reposition(target);
                held.tell();
                if (!placed) {
                    // A target past the end: the run is over, and whoever
                    // follows it is told so as at the end of the file.
                    mp3Worker_Exit(0);
                    lock.release();
                    platform::post_message(window, WM_MP3_FINISHED, 0, 0);
                    return 1;
                }
                block->SeekRequest = false;
                platform::post_message(window, WM_MP3_SEEKED, 0, 0);
                engine::post_position(window, stream);
            }
            if (stream.frame_index % engine::kPositionInterval == 0 && !block->StopRequest)
                engine::post_position(window, stream);
        }

        session.decode();
        engine::tell_held(current_output.get());
        // A file that can take no more (a full disk) ends the run: its output
        // has said why once, and keeps what was written. Whoever follows the
        // run is told it is over, as after a failed seek.
        if (session.output_failed()) return engine::end_after_output_failure(*block);

        const bool more = session.next();
        held.tell();
        if (!more) break;
    }

    // A file output is completed here, so that a failure to finish it (the
    // disk filled with the last data) fails the run instead of passing for
    // its end. It has told the user already.
    const bool finished = session.finish_output();
    engine::tell_held(current_output.get());
    if (!finished) return engine::end_after_output_failure(*block);

    BlockLock lock(block->Mutex);
    if (block->StopRequest) {
        // The stop came with the end of the stream: it is a stop all the
        // same, told as one, so that a controller waiting for an ending
        // gets exactly one.
        mp3Worker_Exit(1);
        lock.release();
        platform::post_message(window, WM_MP3_STOPPED, 0, 0);
        return 0;
    }
    engine::post_position(window, stream);
    mp3Worker_Exit(0);
    block->Finished = true;
    platform::post_message(window, WM_MP3_FINISHED, 0, 0);
    return 0;
}
