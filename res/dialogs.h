// SPDX-License-Identifier: MIT
#pragma once
// The dialog templates: what each window holds, in dialog units (a quarter of
// the dialog font's average character width horizontally, an eighth of its
// height vertically).
#include <cstddef>
#include <cstdint>

#include "quaver/export.h"

namespace quaver::res {

enum DialogId : unsigned { IDD_PLAYER = 129, IDD_DECODER = 131 };

// Control ids of the two templates.
enum ControlId : int {
    IDC_STATIC = -1,
    IDOK_BUTTON = 1,
    IDCANCEL_BUTTON = 2,
    IDC_STOP = 1001,
    IDC_PAUSE = 1003,
    IDC_PROGRESS = 1003,
    IDC_PERCENT = 1004,
    IDC_SOURCE_INFO = 1005,
    IDC_FILE_INFO = 1007,
    IDC_STATUS = 1008,
    IDC_FILE_NAME = 1009,
    IDC_START = 1009,
    IDC_DESTINATION = 1010,
    IDC_PLAY = 1059,
    IDC_CLOCK_AREA = 1112,
};

// Window style bits the templates use.
constexpr std::uint32_t WS_POPUP = 0x80000000;
constexpr std::uint32_t WS_CHILD = 0x40000000;
constexpr std::uint32_t WS_VISIBLE = 0x10000000;
constexpr std::uint32_t WS_DISABLED = 0x08000000;
constexpr std::uint32_t WS_CAPTION = 0x00C00000;
constexpr std::uint32_t WS_BORDER = 0x00800000;
constexpr std::uint32_t WS_SYSMENU = 0x00080000;
constexpr std::uint32_t WS_GROUP = 0x00020000;
constexpr std::uint32_t WS_TABSTOP = 0x00010000;
constexpr std::uint32_t DS_MODALFRAME = 0x80;
constexpr std::uint32_t DS_SETFONT = 0x40;
constexpr std::uint32_t BS_TYPEMASK = 0x0F;
constexpr std::uint32_t BS_DEFPUSHBUTTON = 0x01;
constexpr std::uint32_t BS_GROUPBOX = 0x07;
constexpr std::uint32_t BS_BITMAP = 0x80;
constexpr std::uint32_t ES_AUTOHSCROLL = 0x80;

enum class ControlClass { Button, Static, Edit, Progress };

struct ControlTemplate {
    int id;
    ControlClass kind;
    const char* text;
    std::uint32_t style;
    int x, y, cx, cy;
};

struct DialogTemplate {
    unsigned id;
    std::uint32_t style;
    const char* caption;
    const char* font;
    int point_size;
    int cx, cy;
    const ControlTemplate* controls;
    std::size_t control_count;
};

// The template with that number, or nullptr.
QUAVER_API const DialogTemplate* find_dialog(unsigned id);

}  // namespace quaver::res
