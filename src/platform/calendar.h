// SPDX-License-Identifier: MIT
#pragma once
// Calendar time in whole seconds, from a source that tests can replace.
#include <cstdint>
#include <functional>

#include "quaver/export.h"

namespace quaver::platform {

using CalendarSource = std::function<std::int64_t()>;

// Seconds since 1970-01-01 00:00:00 UTC.
QUAVER_API std::int64_t calendar_time();
// Installs a source (empty restores the system clock); returns the previous one.
QUAVER_API CalendarSource set_calendar_source(CalendarSource source);

}  // namespace quaver::platform
