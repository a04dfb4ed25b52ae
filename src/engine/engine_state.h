// SPDX-License-Identifier: MIT
#pragma once
// The objects of the one active decoding, held in one place for the whole
// library. Only one worker, WAVE playback or pull stream can use them at a
// time, which is what the run claim (run_guard.h) hands out: the decoding
// objects and the pull stream are touched only by the holder of a RunClaim,
// or by a pull call (or the host's mp3Worker_Exit) holding its PullClaim and
// its turn (pull_turn), or by the host's install_output between runs. The
// callbacks and the device output are installed from the host's thread while
// a run may call them on its own, hence atomic; the two path buffers belong to the thread that
// opens the windows and the blocks.

#include <atomic>
#include <memory>

#include "engine/engine.h"
#include "engine/session.h"
#include "output/output_buffer.h"
#include "output/synthesis_filter.h"
#include "output/wave_out_buffer.h"
#include "platform/file.h"
#include "platform/sound.h"
#include "stream/args.h"

namespace quaver::engine {

// The sound device's output for a block, the device output installed from the start.
std::unique_ptr<COutputBuffer> sound_device_output(MPEG_Args& block);

// What Mp3Open opens and GetNextBuffer reads: the block (OutputMode 3,
// memory), the session decoding its stream into the engine's objects, and
// the cursor over the PCM of the frame decoded last. The block is declared
// first so that it outlives the session that refers to its stream.
struct PullStream {
    std::unique_ptr<MPEG_Args> args;
    std::unique_ptr<Session> session;
    PcmCursor cursor;
};

struct EngineState {
    std::unique_ptr<CSynthesisFilter> left_filter;   // output channel 0
    std::unique_ptr<CSynthesisFilter> right_filter;  // output channel 1; null for one channel
    std::unique_ptr<COutputBuffer> current_output;
    std::unique_ptr<CLayer3Decoder> current_decoder;  // null while frames are of another layer
    std::unique_ptr<PullStream> pull;                 // null unless a pull stream is open

    std::atomic<DeviceOutputFactory> device_output_factory{sound_device_output};
    std::atomic<EqualizeFunc> equalizer_hook{nullptr};
    std::atomic<GetNextCdChunkFunc> cd_chunk_source{nullptr};
    char source_path[platform::kMaxPath] = {};
    char destination_path[platform::kMaxPath] = {};
    // The device-handle slot Prepare gives every block it readies.
    platform::WaveOutHandle shared_wave_out = nullptr;

    // Where a session on the engine's objects keeps what it builds.
    SessionSlots slots() { return {left_filter, right_filter, current_output, current_decoder}; }
    // The block of the open pull stream, or null.
    MPEG_Args* pull_block() const { return pull ? pull->args.get() : nullptr; }
};

// The one engine state of the library.
EngineState& engine_state();

}  // namespace quaver::engine
