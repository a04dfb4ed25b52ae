// SPDX-License-Identifier: MIT
// The decoding worker: frame loop with the stop/seek protocol, its window
// messages, and the teardown every run ends with.

#include <cstdint>
#include <memory>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/reports.h"
#include "engine/run_guard.h"
#include "engine/session.h"
#include "output/wave_file_buffer.h"
#include "platform/message_box.h"
#include "platform/sync.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/args.h"

namespace quaver::engine {

namespace {

constexpr std::int32_t kPositionInterval = 16;

void post_position(platform::WindowHandle window, const CIbitstream& stream) {
    platform::post_message(window, WM_MP3_POSITION, static_cast<std::uintptr_t>(stream.frame_index.load()), 0);
}

// The 48 kHz and 32 kHz families (24 and 16 kHz in MPEG-2) need no padding,
// so their frames of one bit rate are all of one size.
bool frames_of_one_size(const CHeader& header) { return header.sample_frequency != 0; }

std::uint32_t end_after_output_failure(MPEG_Args& block) {
    BlockLock lock(block.Mutex);
    const bool stopped = block.StopRequest;
    tear_down(0);
    lock.release();
    platform::post_message(block.NotifyWindow, stopped ? WM_MP3_STOPPED : WM_MP3_FINISHED, 0, 0);
    return 1;
}

}  // namespace

}  // namespace quaver::engine

void quaver::engine::tear_down(int abort) {
    EngineState& state = engine_state();
    if (abort == 1 && state.current_output) state.current_output->RequestStop();
    // What completing a file meets is told by whoever ends the run.
    quaver::engine::finish_and_tell(state.current_output.get());
    state.current_output.reset();
    state.left_filter.reset();
    state.right_filter.reset();
    state.current_decoder.reset();
    // The session goes before the block whose stream it reads.
    state.pull.reset();
}

std::uint32_t quaver::engine::run_worker(MPEG_Args* block, const char* write_path) {
    using namespace quaver;
    using engine::BlockLock;
    using engine::tear_down;

    const engine::RunClaim claim;
    if (!claim.owned()) {
        // The window that follows the block would wait for this run for
        // good: it is told that the run is over before it began, and the
        // user why.
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        if (block != nullptr) platform::post_message(block->NotifyWindow, WM_MP3_FINISHED, 1, 0);
        return 1;
    }
    engine::EngineState& state = engine::engine_state();
    // The teardown destroys the pull-mode block, so a run on it would end on
    // freed memory; the pull interface has its own loop for that block.
    if (block == state.pull_block()) return 1;
    // A pull stream left open would be decoded with the objects this run
    // replaces; it is closed now rather than at the end of the run.
    if (state.pull) tear_down(0);
    // A block without an open stream and a first header has nothing to decode
    // and nothing to size the output by.
    if (block == nullptr || !block->Stream || !block->Header || !block->Header->synced) {
        tear_down(0);
        return 1;
    }
    CIbitstream& stream = *block->Stream;
    CHeader& header = *block->Header;
    const platform::WindowHandle window = block->NotifyWindow;
    // What the stream meets during the run is told by the loop below.
    const engine::HeldReports held(&stream);
    const float scale = block->UseScale ? block->Scale : CSynthesisFilter::kDefaultScale;
    engine::Session session(stream, header, state.slots(), block->ChannelChoice, scale);
    session.build_filters();

    const bool known_mode = block->OutputMode >= output::kDeviceMode && block->OutputMode <= output::kMemoryMode;
    std::unique_ptr<COutputBuffer>& output = state.current_output;
    if (!block->KeepOutput && known_mode) {
        if (write_path != nullptr && block->OutputMode == output::kFileMode)
            output = CreateFileOutput(*block, platform::Tell::caller, write_path);
        else
            output = engine::create_output(*block);
    }
    engine::tell_held(output.get());

    if (!output) {
        tear_down(0);
        return 1;
    }
    if (output->OpenFailed() != 0) {
        platform::post_message(window, WM_MP3_FINISHED, 1, 0);
        tear_down(0);
        return 1;
    }
    session.start();

    platform::send_message(window, WM_MP3_STARTED, 0, 0);
    // A stop asked for, seen under the block's lock: the run ends as a stop.
    auto end_stopped = [&](BlockLock& lock) {
        tear_down(1);
        lock.release();
        platform::post_message(window, WM_MP3_STOPPED, 0, 0);
        return 0;
    };

    for (;;) {
        platform::thread_checkpoint();
        {
            BlockLock lock(block->Mutex);
            if (block->StopRequest) return end_stopped(lock);
            if (block->SeekRequest) {
                output->Discard();
                // Decoding goes on at the frame asked for, with the bytes a
                // decoding from the start gives there: the frames in front
                // of it are decoded again into nothing, so that the bit
                // reservoir and the filters hold what they would.
                const engine::SeekResult sought =
                    session.seek(block->SeekTarget.load(), engine::FrameCount::all);
                held.tell();
                // A seek in a stream of frames of one size only ever placed
                // the file, so a target behind its last frame has always
                // ended the run as the end of the stream does; it still does.
                const bool at_end = sought == engine::SeekResult::past_end && engine::frames_of_one_size(header);
                if (sought != engine::SeekResult::done && !at_end) {
                    // A target past the end (or a stream that cannot go
                    // back): the run is over, and whoever follows it is
                    // told so as at the end of the file.
                    tear_down(0);
                    lock.release();
                    platform::post_message(window, WM_MP3_FINISHED, 0, 0);
                    return 1;
                }
                block->SeekRequest = false;
                platform::post_message(window, WM_MP3_SEEKED, 0, 0);
                engine::post_position(window, stream);
                if (at_end) break;
            }
            if (stream.frame_index % engine::kPositionInterval == 0 && !block->StopRequest)
                engine::post_position(window, stream);
        }

        session.decode();
        engine::tell_held(output.get());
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
    engine::tell_held(output.get());
    if (!finished) return engine::end_after_output_failure(*block);

    {
        BlockLock lock(block->Mutex);
        if (block->StopRequest) {
            // The stop came with the end of the stream: it is a stop all the
            // same, told as one, so that a controller waiting for an ending
            // gets exactly one.
            return end_stopped(lock);
        }
    }
    // A device plays out what it holds (up to a second) without the lock, so
    // that a controller asking for a stop meanwhile gets it at once, and its
    // stop is seen below instead of passing for the end.
    tear_down(0);
    BlockLock lock(block->Mutex);
    if (block->StopRequest) {
        lock.release();
        platform::post_message(window, WM_MP3_STOPPED, 0, 0);
        return 0;
    }
    engine::post_position(window, stream);
    block->Finished = true;
    platform::post_message(window, WM_MP3_FINISHED, 0, 0);
    return 0;
}
