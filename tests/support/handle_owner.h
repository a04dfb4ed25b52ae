// SPDX-License-Identifier: MIT
#pragma once

#include "quaver/handle.h"

namespace quaver::test {

// Closes the handle it holds.
struct Handle {
    quaver_decoder* d = nullptr;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() { quaver_close(d); }
};

}  // namespace quaver::test
