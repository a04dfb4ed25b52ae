// SPDX-License-Identifier: MIT
#pragma once
#include <functional>

#include "platform/report.h"
#include "quaver/export.h"

namespace quaver::platform {

enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Everything about one box. `id` is the number of its text (a string-table
// number or a MessageId; MSG_NONE for texts without one); `file` the file it
// is about, null when none. A program that reacts to failures decides by `id`
// and `file`; the text is for people.
struct MessageBoxInfo {
    const char* text = "";
    const char* caption = kDefaultCaption;
    unsigned flags = MB_OK;
    unsigned id = MSG_NONE;
    const char* file = nullptr;
};

// Shows a box and returns the button pressed. The default one writes
// "caption: text" to stderr and answers IDOK.
using MessageBoxPresenter = std::function<int(const char* text, const char* caption, unsigned flags)>;
// The same with the box's number and file.
using MessageBoxInfoPresenter = std::function<int(const MessageBoxInfo& box)>;

// Installs p (an empty one restores the default) and returns the previous
// presenter. There is one presenter; these two install it in either shape.
// The previous one comes back in the shape asked for (as a text-only
// presenter it no longer sees numbers and files).
QUAVER_API MessageBoxPresenter set_message_box_presenter(MessageBoxPresenter p);
QUAVER_API MessageBoxInfoPresenter set_message_box_info_presenter(MessageBoxInfoPresenter p);

QUAVER_API int message_box(const char* text, const char* caption = nullptr, unsigned flags = MB_OK);
// A box with a fixed text, its number and the file it is about (may be null).
QUAVER_API int message_box_about(unsigned id, const char* file, const char* text,
                                 const char* caption = nullptr, unsigned flags = MB_OK);
// The text is string `string_id` of the string table; `file` as above.
QUAVER_API int message_box_id(unsigned string_id, unsigned flags = MB_OK, const char* file = nullptr);

// Shows a report as its box: its text, caption and flags, with its number
// and file. Returns the button pressed.
int present(const Report& report);

}  // namespace quaver::platform
