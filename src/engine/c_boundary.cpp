// SPDX-License-Identifier: MIT
// The exported plain functions of the engine. Each runs its work and lets no
// exception out: a host calls them from C or across a module boundary, where
// an exception would end the process. What they catch is in practice a
// failed allocation; the function then fails as it does for any other reason,
// with its own result and message.

#include <string>

#include "engine/engine.h"
#include "engine/engine_state.h"
#include "engine/run_guard.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "stream/args.h"

namespace {

using namespace quaver;

// Shows a message even when showing it needs memory that is not there.
template <typename Show>
void try_to_tell(Show show) noexcept {
    try {
        show();
    } catch (...) {
        // Nothing more can be said.
    }
}

// Runs work whose failure is a result of 0 with a message: anything thrown
// becomes that failure.
template <typename Work, typename Tell>
int or_failure(Work work, Tell tell) noexcept {
    try {
        return work();
    } catch (...) {
        try_to_tell(tell);
        return 0;
    }
}

// Tears down what a run that failed half-way left, unless another run has
// taken the engine meanwhile (its objects are not ours to destroy).
void tear_down_after_failure() noexcept {
    const engine::RunClaim claim(engine::RunClaim::Wait::No);
    if (!claim.owned()) return;
    try {
        engine::tear_down(0);
    } catch (...) {
        // Destructors do not throw; the objects are gone either way.
    }
}

std::uint32_t run_worker_guarded(MPEG_Args* block, const char* write_path) noexcept {
    try {
        return engine::run_worker(block, write_path);
    } catch (...) {
        // Fails as a run whose output could not be created: result 1.
        tear_down_after_failure();
        return 1;
    }
}

}  // namespace

std::uint32_t mp3Worker(MPEG_Args* block) { return run_worker_guarded(block, nullptr); }

std::uint32_t quaver::engine::run_worker_writing_to(MPEG_Args* block, const char* path) {
    return run_worker_guarded(block, path);
}

void mp3Worker_Exit(int abort) {
    try {
        engine::exit_engine(abort);
    } catch (...) {
        // Only a stop request to an output, or the box refusing the call,
        // could throw; what was torn down is gone either way.
    }
}

int reinit_MPEG(MPEG_Args* block) {
    return or_failure([&] { return engine::reinit(block); }, [] {
        const char* const source_path = engine::engine_state().source_path;
        platform::message_box_about(platform::MSG_NO_HEADER_FOR, source_path,
                                    (std::string("No header found for file: ") + source_path).c_str());
    });
}

int Prepare(MPEG_Args* block) {
    return or_failure([&] { return engine::prepare(block); },
                      [] { platform::message_box_id(res::IDS_HEADER_FAILED); });
}

MPEG_Args* quaver::engine::open_pull_all_layers(const char* file, std::vector<platform::Report>* held) {
    try {
        return engine::open_pull(file, true, held);
    } catch (...) {
        tear_down_after_failure();
        return nullptr;
    }
}

MPEG_Args* Mp3Open(const char* file) {
    try {
        return engine::open_pull(file);
    } catch (...) {
        // As when the output could not be created: everything torn down, null.
        tear_down_after_failure();
        return nullptr;
    }
}

unsigned GetNextBuffer(char* destination, unsigned length) {
    try {
        return engine::next_pull_buffer(destination, length);
    } catch (...) {
        // As at the end of the stream: no bytes. The stream stays open for Mp3Close.
        return 0;
    }
}

int Mp3Close(MPEG_Args* block) {
    return or_failure([&] { return engine::close_pull(block); },
                      [] { platform::message_box_id(res::IDS_CLOSE_FAILED); });
}

std::int32_t wavePlay(WAVE_Args* block) {
    try {
        return engine::play_wave(block);
    } catch (...) {
        // As when the output failed: result 1, the output torn down, unless
        // another run has taken the engine meanwhile.
        try {
            const engine::RunClaim claim(engine::RunClaim::Wait::No);
            if (claim.owned()) engine::end_wave_output(0);
        } catch (...) {
        }
        return 1;
    }
}

void waveExit(int abort) {
    try {
        engine::exit_wave(abort);
    } catch (...) {
        // Only a stop request to an output could throw; nothing more to do.
    }
}
