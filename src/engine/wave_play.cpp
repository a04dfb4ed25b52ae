// SPDX-License-Identifier: MIT
// WAVE playback: whole buffers from a WAVE file or the host's CD-chunk
// callback go to the sound device, with the stop and seek protocol of the
// decoding worker.

#include <cstdint>
#include <mutex>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/reports.h"
#include "engine/run_guard.h"
#include "output/wave_out_buffer.h"
#include "platform/message_box.h"
#include "platform/thread.h"
#include "platform/window.h"
#include "stream/args.h"

namespace {

bool has_file(WAVE_Args& block) {
    std::lock_guard lk(block.SourceLock);
    return block.SourceFile != nullptr;
}

// The next buffer, from the file when the block has one (read under the lock
// that SeekToSecond moves the file with), else from the callback.
std::uint32_t fill(CWaveOutBuffer& out, WAVE_Args& block) {
    {
        std::lock_guard lk(block.SourceLock);
        if (block.SourceFile) return out.ReadFromFile(block.SourceFile.get());
    }
    return out.ReadFromSource(quaver::engine::engine_state().cd_chunk_source.load());
}

// After a seek: the file is placed at the target once more, since reads may
// have moved it on since SeekToSecond placed it, and the buffer filled again.
std::uint32_t fill_from_target(CWaveOutBuffer& out, WAVE_Args& block) {
    {
        std::lock_guard lk(block.SourceLock);
        if (block.SourceFile) {
            block.SourceFile->seek(std::int64_t{block.DataStart} + block.SeekTarget.load(),
                                   quaver::platform::SeekOrigin::Begin);
            return out.ReadFromFile(block.SourceFile.get());
        }
    }
    return out.ReadFromSource(quaver::engine::engine_state().cd_chunk_source.load());
}

}  // namespace

void quaver::engine::end_wave_output(int abort) {
    std::unique_ptr<COutputBuffer>& output = engine_state().current_output;
    if (abort == 1 && output) output->RequestStop();
    output.reset();
}

void quaver::engine::exit_wave(int abort) { exit_as_host(end_wave_output, abort); }

std::int32_t quaver::engine::play_wave(WAVE_Args* block) {
    using namespace quaver;
    using engine::BlockLock;
    engine::EngineState& state = engine::engine_state();
    if (block == nullptr || (!has_file(*block) && state.cd_chunk_source.load() == nullptr)) return -1;

    const engine::RunClaim claim;
    // A running worker or an open pull stream owns current_output.
    if (!claim.owned() || state.pull) {
        platform::message_box(engine::kEngineBusy, nullptr, platform::MB_ICONWARNING);
        return 1;
    }
    const platform::WindowHandle window = block->NotifyWindow;
    auto output = CreateWaveDeviceOutput(*block, state.equalizer_hook, platform::Tell::caller);
    engine::tell_held(output.get());
    if (!output) {
        engine::end_wave_output(0);
        return 1;
    }
    CWaveOutBuffer& out = *output;
    state.current_output = std::move(output);
    if (out.OpenFailed() != 0) {
        platform::post_message(window, WM_MP3_FINISHED, 1, 0);
        engine::tear_down(0);
        return 1;
    }

    // A stop request seen under the lock: what is queued is dropped.
    auto stop = [&](BlockLock& lock) {
        engine::end_wave_output(1);
        lock.release();
        platform::post_message(window, WM_MP3_STOPPED, 0, 0);
        return 0;
    };
    if (fill(out, *block) > 0) {
        platform::send_message(window, WM_MP3_STARTED, 0, 0);
        do {
            platform::thread_checkpoint();
            BlockLock lock(block->Mutex);
            if (block->StopRequest) return stop(lock);
            if (block->SeekRequest) {
                out.Discard();
                block->SeekRequest = false;
                platform::post_message(window, WM_MP3_SEEKED, 0, 0);
                // Discard emptied the buffer filled before the request: it
                // is filled again from the target instead of going out as
                // silence.
                if (fill_from_target(out, *block) == 0) break;
            }
            lock.release();
            out.Commit(COMMIT_BUFFER);
        } while (fill(out, *block) > 0);
    }

    {
        BlockLock lock(block->Mutex);
        if (block->StopRequest) return stop(lock);
    }
    // The device plays out what it holds without the lock, so that a
    // controller asking for a stop meanwhile gets it at once; a stop that
    // comes then is told as a stop, as the decoding worker tells it, and
    // never as nothing at all.
    engine::end_wave_output(0);
    BlockLock lock(block->Mutex);
    if (block->StopRequest) {
        lock.release();
        platform::post_message(window, WM_MP3_STOPPED, 0, 0);
        return 0;
    }
    block->Finished = true;
    platform::post_message(window, WM_MP3_FINISHED, 0, 0);
    return 0;
}
