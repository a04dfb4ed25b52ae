// SPDX-License-Identifier: MIT
#pragma once
// The toolkit's widgets behind a dialog, for tests and pictures that act on
// them as a user would (click, type, press keys, render).
#include <QWidget>

#include "platform/window.h"

namespace quaver::platform {

// The dialog's top-level widget, or nullptr when the window does not exist.
QUAVER_API QWidget* qt_dialog_widget(WindowHandle w);
// The first control with that id, or nullptr.
QUAVER_API QWidget* qt_control(WindowHandle w, int id);

}  // namespace quaver::platform
