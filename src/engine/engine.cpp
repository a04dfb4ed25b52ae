// SPDX-License-Identifier: MIT
// The engine state, the block preparation entry points and the callback registry.

#include "engine/engine.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "engine/engine_state.h"
#include "engine/reports.h"
#include "platform/message_box.h"
#include "platform/sync.h"
#include "res/strings.h"
#include "stream/args.h"

namespace quaver::engine {

EngineState& engine_state() {
    static EngineState state;
    return state;
}

namespace {

// Every block shares one mutex object through this name, as controllers of
// different blocks expect.
constexpr const char* kBlockMutexName = "m";

}  // namespace

bool copy_path(char (&buffer)[platform::kMaxPath], const char* path) {
    if (path == nullptr) path = "";
    const std::size_t length = std::strlen(path);
    if (length >= platform::kMaxPath) {
        const std::string text = std::string(kNameTooLong) + path;
        platform::message_box_about(platform::MSG_NAME_TOO_LONG, nullptr, text.c_str());
        return false;
    }
    std::memcpy(buffer, path, length + 1);
    return true;
}

bool set_source_path(const char* path) { return copy_path(engine_state().source_path, path); }
bool set_destination_path(const char* path) { return copy_path(engine_state().destination_path, path); }

}  // namespace quaver::engine

int quaver::engine::reinit(MPEG_Args* block) {
    if (block == nullptr) return 0;
    quaver::engine::EngineState& state = quaver::engine::engine_state();
    block->Mutex = quaver::platform::create_mutex(quaver::engine::kBlockMutexName);
    block->StopRequest = false;
    block->Finished = false;
    block->SeekRequest = false;
    block->SeekTarget = 0;

    block->Stream = std::make_unique<CIbitstream>(state.source_path, quaver::platform::Tell::caller);
    block->Stream->all_kinds = block->AllLayers;
    block->Header = std::make_unique<CHeader>();
    // destination_path always fits Destination (both hold a platform path).
    block->SetDestination(state.destination_path);
    block->KeepOutput = false;

    Ccrc16* crc = nullptr;
    const bool found = block->Header->read_header(block->Stream.get(), &crc);
    // What the opening and the search met comes first; from here on the
    // stream tells the user itself, as one its block's constructor made.
    quaver::engine::tell_held(block->Stream.get());
    block->Stream->reports().set_tell(quaver::platform::Tell::user);
    if (found) return 1;

    const std::string text = std::string("No header found for file: ") + block->Stream->file_name;
    quaver::platform::message_box_about(quaver::platform::MSG_NO_HEADER_FOR,
                                        block->Stream->file_name, text.c_str());
    return 0;
}

int quaver::engine::prepare(MPEG_Args* block) {
    if (block == nullptr) return 0;
    quaver::engine::EngineState& state = quaver::engine::engine_state();
    block->KeepOutput = false;
    // The block keeps (and finally frees) its own slot; it only stops using it.
    block->WaveOutSlot = &state.shared_wave_out;
    block->OutputMode = output::kDeviceMode;
    block->SetDestination(state.destination_path);

    Ccrc16* crc = nullptr;
    const quaver::engine::HeldReports held(block->Stream.get());
    if (block->Stream && block->Header && block->Header->read_header(block->Stream.get(), &crc))
        return 1;
    held.tell();
    quaver::platform::message_box_id(quaver::res::IDS_HEADER_FAILED, quaver::platform::MB_OK,
                                     block->Stream ? block->Stream->file_name : nullptr);
    return 0;
}

void IniEqualizeFunc(EqualizeFunc hook) { quaver::engine::engine_state().equalizer_hook.store(hook); }

void IniGetNextCdChunkFunc(GetNextCdChunkFunc source) {
    quaver::engine::engine_state().cd_chunk_source.store(source);
}
