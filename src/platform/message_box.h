#pragma once
#include <functional>

#include "quaver/export.h"

namespace quaver::platform {

enum MessageBoxFlags : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40
};
enum MessageBoxResult : int { IDOK = 1, IDCANCEL = 2 };

constexpr const char* kDefaultCaption = "Quaver";

// Numbers of the boxes whose texts are fixed rather than taken from the
// string table (whose numbers, res::StringId, stay below 1000).
enum MessageId : unsigned {
    MSG_NONE = 0,
    MSG_OPEN_FAILED = 1001,      // "Error opening file: " and the name
    MSG_NO_FIRST_HEADER = 1002,  // "Error getting header"
    MSG_NO_HEADER_FOR = 1003,    // "No header found for file: " and the name
    MSG_SAMPLE_RATE = 1004,      // "Sample frequency not supported"
    MSG_WRITE_ADVANCE = 1005,    // "mmioAdvance() failed!"
    MSG_NAME_TOO_LONG = 1006,    // a file name longer than a path buffer
    MSG_READ_FAILED = 1007,      // "Error reading file: " and the name
    MSG_SEARCH_LIMIT = 1008,     // no header in the first 16 MiB of a source without a size
};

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

}  // namespace quaver::platform
