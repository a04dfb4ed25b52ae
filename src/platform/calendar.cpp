// SPDX-License-Identifier: MIT
#include "platform/calendar.h"

#include <ctime>
#include <mutex>
#include <utility>

namespace quaver::platform {
namespace {

// Time queries go through one replaceable function shared by all threads: a mutex guards reading
// and swapping it, and the system clock is the default.
std::int64_t system_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

struct SourceSlot {
    std::mutex lock;
    CalendarSource source = system_seconds;
};

SourceSlot& slot() {
    static auto* s = new SourceSlot;  // read by timers that may fire during exit
    return *s;
}

}  // namespace

std::int64_t calendar_time() {
    CalendarSource s;
    {
        auto& sl = slot();
        std::lock_guard lk(sl.lock);
        s = sl.source;
    }
    // Runs on a copy with the lock released, so a source may itself call set_calendar_source
    // without deadlocking.
    return s();
}

CalendarSource set_calendar_source(CalendarSource source) {
    // Keeps the stored function callable; calling an empty one would throw std::bad_function_call
    // in calendar_time.
    if (!source) source = system_seconds;
    auto& sl = slot();
    std::lock_guard lk(sl.lock);
    return std::exchange(sl.source, std::move(source));
}

}  // namespace quaver::platform
