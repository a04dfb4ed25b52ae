// SPDX-License-Identifier: MIT
#include "platform/report.h"

#include "platform/message_box.h"

namespace quaver::platform {

void Reports::add(Report report) {
    // A report is shown before it is kept: the box waits for the user, and
    // what it says must not depend on memory for the list.
    const bool shown = tell_ == Tell::user;
    if (shown) present(report);
    if (kept_.size() >= kKept) return;
    kept_.push_back(Kept{std::move(report), shown});
}

int present(const Report& report) {
    return message_box_about(report.id, report.file ? report.file->c_str() : nullptr, report.text.c_str(),
                             report.caption.empty() ? nullptr : report.caption.c_str(), report.flags);
}

}  // namespace quaver::platform
