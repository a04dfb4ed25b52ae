// SPDX-License-Identifier: MIT
#include "ui/launchers.h"

#include <cstring>
#include <memory>

#include "engine/engine.h"
#include "platform/dialog.h"
#include "platform/message_box.h"
#include "platform/window.h"
#include "res/strings.h"
#include "ui/decoder_dlg.h"
#include "ui/player_dlg.h"

namespace platform = quaver::platform;
namespace res = quaver::res;

namespace {

platform::WindowHandle find_titled(unsigned string_id) { return platform::find_window(res::load_string(string_id)); }

// The host may not have opened the user interface itself; then the launcher
// does, with the toolkit's message boxes. False when no window can be shown.
bool ensure_user_interface() {
    if (platform::user_interface_open()) return true;
    if (!platform::open_user_interface()) return false;
    platform::install_toolkit_message_boxes();
    return true;
}

template <class Dlg>
void open_dialog(MPEG_Args* block) {
    auto dlg = std::make_unique<Dlg>(block);
    // Once created, the window owns the dialog and deletes it when destroyed.
    if (ensure_user_interface() && dlg->Create())
        dlg.release();
    else
        platform::message_box_id(res::IDS_CREATE_FAILED);
}

bool copy_name(char (&to)[platform::kMaxPath], const char* from) { return quaver::engine::copy_path(to, from); }

int play(const char* file, MPEG_Args* block) {
    if (file == nullptr || block == nullptr) return 0;
    ensure_user_interface();
    if (find_titled(res::IDS_DECODER_TITLE) != 0) {
        platform::message_box_id(res::IDS_DECODER_RUNNING);
        return 1;
    }
    if (!quaver::engine::set_source_path(file)) return 0;
    block->OutputMode = quaver::output::kDeviceMode;
    const platform::WindowHandle player = find_titled(res::IDS_PLAYER_TITLE);
    if (block->NotifyWindow != 0 && player == block->NotifyWindow) {
        platform::send_message(player, WM_MP3_PLAY_FILE, 0, 0);
        return 1;
    }
    // A stream whose first header was never found has nothing to show or
    // play: nothing happens, another block's player plays on.
    const auto no_first_frame = [block] { return !block->Header || !block->Header->synced; };
    if (block->Stream && no_first_frame()) return 0;
    // Another block's player closes first, whether or not this block has
    // had a window before: two players would play at once.
    if (player != 0) platform::send_message(player, WM_MP3_CLOSE, 0, 0);
    if (block->NotifyWindow != 0) platform::send_message(block->NotifyWindow, WM_MP3_CLOSE, 0, 0);
    if (!block->Stream && !reinit_MPEG(block)) return 0;
    if (no_first_frame()) return 0;
    open_dialog<CPlayerDlg>(block);
    return 1;
}

int decode(const char* source, const char* destination, MPEG_Args* block) {
    if (source == nullptr || block == nullptr) return 0;
    if (destination == nullptr) destination = "";
    ensure_user_interface();
    if (const platform::WindowHandle player = find_titled(res::IDS_PLAYER_TITLE)) {
        if (platform::message_box_id(res::IDS_SWITCH_TO_DECODING, platform::MB_OKCANCEL) != platform::IDOK) return 0;
        auto request = std::make_unique<DecodeRequest>();
        request->block = block;
        if (!copy_name(request->source, source) || !copy_name(request->destination, destination)) return 0;
        // The player takes the record when it handles the message.
        if (platform::send_message(player, WM_MP3_CLOSE, 0, reinterpret_cast<std::intptr_t>(request.get())) != 0)
            request.release();
        return 1;
    }
    if (find_titled(res::IDS_DECODER_TITLE) != 0) {
        platform::message_box_id(res::IDS_DECODER_RUNNING);
        return 0;
    }
    if (!quaver::engine::set_source_path(source) || !quaver::engine::set_destination_path(destination)) return 0;
    block->OutputMode = quaver::output::kFileMode;
    if (!block->Stream && !reinit_MPEG(block)) return 0;
    // A stream whose first header was never found has nothing to show or decode.
    if (!block->Header || !block->Header->synced) return 0;
    open_dialog<CDecoderDlg>(block);
    return 1;
}

}  // namespace

// Nothing may leave these as an exception.
int Mp3Play(const char* file, MPEG_Args* block) {
    try {
        return play(file, block);
    } catch (...) {
        return 0;
    }
}

int Mp3Decode(const char* source, const char* destination, MPEG_Args* block) {
    try {
        return decode(source, destination, block);
    } catch (...) {
        return 0;
    }
}
