// SPDX-License-Identifier: MIT
#include "res/dialogs.h"

#include <iterator>

namespace quaver::res {
namespace {

// Two constant tables describe the player and decoder windows, and a lookup by dialog number hands
// out pointers into them. Each dialog entry refers to its own control array and takes its count
// from that array, so rows can be added without touching a number.
constexpr std::uint32_t kDialogStyle = WS_POPUP | WS_VISIBLE | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT;
constexpr std::uint32_t kPush = WS_CHILD | WS_VISIBLE | WS_TABSTOP;
constexpr std::uint32_t kLabel = WS_CHILD | WS_VISIBLE | WS_GROUP;
// Pins the combined bits: 0x80000000 + 0x10000000 + 0x00C00000 + 0x00080000 + 0x80 + 0x40.
static_assert(kDialogStyle == 0x90C800C0);

// In tab order.
constexpr ControlTemplate kPlayerControls[] = {
    {IDOK_BUTTON, ControlClass::Button, "Close", kPush | BS_DEFPUSHBUTTON, 138, 49, 27, 14},
    {IDC_PLAY, ControlClass::Button, "Play", kPush | BS_BITMAP, 13, 49, 24, 14},
    {IDC_STOP, ControlClass::Button, "Stop", kPush | BS_BITMAP, 87, 49, 24, 14},
    {IDC_PAUSE, ControlClass::Button, "Pause", kPush | BS_BITMAP, 50, 49, 24, 14},
    {IDC_FILE_INFO, ControlClass::Static, "File info", kLabel, 13, 82, 154, 8},
    {IDC_STATUS, ControlClass::Static, "Status", kLabel, 127, 23, 38, 11},
    {IDC_CLOCK_AREA, ControlClass::Static, "", WS_CHILD | WS_GROUP, 13, 16, 98, 24},
    {IDC_FILE_NAME, ControlClass::Static, "File name", kLabel, 13, 72, 154, 8},
};

// Ids are unique per dialog at most: 1003 and 1009 also occur in the player's table with other
// meanings, and both group boxes here share -1.
constexpr ControlTemplate kDecoderControls[] = {
    {IDCANCEL_BUTTON, ControlClass::Button, "Cancel", kPush, 175, 113, 50, 14},
    {IDC_PROGRESS, ControlClass::Progress, "Progress1", WS_CHILD | WS_VISIBLE | WS_BORDER, 7, 96, 192, 9},
    {IDC_PERCENT, ControlClass::Static, "0%", kLabel, 206, 96, 19, 9},
    {IDC_SOURCE_INFO, ControlClass::Static, "File: MP3...", kLabel, 19, 20, 196, 31},
    {IDC_STATIC, ControlClass::Button, "Source file:", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 7, 7, 218, 49},
    {IDC_STATIC, ControlClass::Button, "Destination file:", WS_CHILD | WS_VISIBLE | BS_GROUPBOX, 7, 61, 218, 28},
    {IDC_START, ControlClass::Button, "Start", kPush | BS_DEFPUSHBUTTON, 113, 113, 50, 14},
    {IDC_DESTINATION, ControlClass::Edit, "", WS_CHILD | WS_VISIBLE | WS_BORDER | WS_TABSTOP | ES_AUTOHSCROLL, 16, 71, 202, 12},
};
// Index 7 is the destination edit field; a row inserted before it makes this check test another
// control.
static_assert(kDecoderControls[7].style == 0x50810080);

constexpr DialogTemplate kDialogs[] = {
    {IDD_PLAYER, kDialogStyle, "MP3 Player", "MS Sans Serif", 8, 180, 102, kPlayerControls,
     std::size(kPlayerControls)},
    {IDD_DECODER, kDialogStyle, "MP3 Decoder", "MS Sans Serif", 8, 232, 134, kDecoderControls,
     std::size(kDecoderControls)},
};

}  // namespace

const DialogTemplate* find_dialog(unsigned id) {
    // Iterating by reference matters, since the address returned must be that of the static table
    // entry, not of a loop copy.
    for (const auto& d : kDialogs)
        if (d.id == id) return &d;
    return nullptr;
}

}  // namespace quaver::res
