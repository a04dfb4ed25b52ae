// SPDX-License-Identifier: MIT
#pragma once
// What went wrong, as the object that met it keeps it: the number of the
// text a person is shown, the file it is about, the operating system's
// reason, and the text itself. Objects of the stream and output layers keep
// their reports; whether a report is shown to the user where it is made or
// held for the code that built the object is chosen when the object is made.
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace quaver::platform {

enum MessageBoxFlags : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONWARNING = 0x30,
    MB_ICONINFORMATION = 0x40
};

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
    MSG_REPLACE_FILE = 1009,     // whether to replace an existing file (Yes, No)
};

struct Report {
    unsigned id = MSG_NONE;           // string-table number or MessageId
    std::optional<std::string> file;  // what it is about; none for some texts
    int os_error = 0;                 // errno, 0 when the system gave none
    std::string text;
    std::string caption;  // empty: the default caption
    unsigned flags = MB_OK;
};

// Who learns of a report when it is made.
enum class Tell {
    user,    // the user, at once (the exported classes' own constructors)
    caller,  // nobody yet: the code that built the object takes it
};

// The reports of one object, in the order they were made.
class Reports {
 public:
    explicit Reports(Tell tell = Tell::user) : tell_(tell) {}

    Tell tell() const { return tell_; }
    void set_tell(Tell tell) { tell_ = tell; }

    // Keeps `report`; shows it at once when the user is told.
    void add(Report report);
    // The reports nobody has been told of, oldest first; from here on they
    // count as told.
    std::vector<Report> take() {
        std::vector<Report> untold;
        for (Kept& k : kept_) {
            if (k.told) continue;
            k.told = true;
            untold.push_back(k.report);
        }
        return untold;
    }
    bool pending() const {
        for (const Kept& k : kept_)
            if (!k.told) return true;
        return false;
    }
    // The first report made; null when there is none.
    const Report* first() const { return kept_.empty() ? nullptr : &kept_.front().report; }
    std::size_t size() const { return kept_.size(); }
    const Report& operator[](std::size_t i) const { return kept_[i].report; }

 private:
    struct Kept {
        Report report;
        bool told = false;
    };
    // Far more than any object makes; a writer failing at every frame does
    // not grow without bound.
    static constexpr std::size_t kKept = 64;
    Tell tell_;
    std::vector<Kept> kept_;
};

}  // namespace quaver::platform
