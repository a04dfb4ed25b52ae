// SPDX-License-Identifier: MIT
#pragma once
#include "api/public_header_view.h"

namespace quaver::test {

// The message numbers and entry points as src/engine/engine.h declares them.
PublicHeaderView engine_view();

}  // namespace quaver::test
