#pragma once
#include <functional>

#include "platform/export.h"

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

// Shows a box and returns the button pressed. The default one writes
// "caption: text" to stderr and answers IDOK.
using MessageBoxPresenter =
    std::function<int(const char* text, const char* caption, unsigned flags)>;

// Installs p (an empty one restores the default) and returns the previous presenter.
QUAVER_API MessageBoxPresenter set_message_box_presenter(MessageBoxPresenter p);
QUAVER_API int message_box(const char* text, const char* caption = nullptr,
                           unsigned flags = MB_OK);
// The text is string `string_id` of the string table.
QUAVER_API int message_box_id(unsigned string_id, unsigned flags = MB_OK);

}  // namespace quaver::platform
