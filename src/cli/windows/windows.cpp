// SPDX-License-Identifier: MIT
#include "cli/windows/windows.h"

#include <cstdio>
#include <string>

#include "platform/dialog.h"
#include "platform/message_box.h"

namespace quaver::cli {

bool open_windows(const char* command) {
    std::string why;
    if (!platform::open_user_interface(&why)) {
        std::fprintf(stderr, "quaver %s: cannot open a window: %s\n", command, why.c_str());
        return false;
    }
    platform::install_toolkit_message_boxes();
    // The toolkit's boxes, with each text kept on stderr as well.
    auto shown = platform::set_message_box_presenter({});
    // The presenter outlives this call, so it holds its own copies of the toolkit's presenter and
    // of the prefix. For "player" a line reads "quaver player: caption: text".
    platform::set_message_box_presenter([shown, prefix = std::string("quaver ") + command](
                                            const char* text, const char* caption, unsigned flags) {
        std::fprintf(stderr, "%s: %s: %s\n", prefix.c_str(), caption, text);
        // Flushed before the box is shown, so the text is out while the box waits for its answer.
        std::fflush(stderr);
        return shown(text, caption, flags);
    });
    return true;
}

// Blocks the caller, so done may capture the caller's locals by reference.
void run_windows(const std::function<bool()>& done) { platform::run_user_interface(done); }

}  // namespace quaver::cli
