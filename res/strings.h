// SPDX-License-Identifier: MIT
#pragma once
#include "quaver/export.h"

namespace quaver::res {

// Numbers of the texts in the string table; message boxes take their text by number.
enum StringId : unsigned {
    IDS_DECODER_TITLE = 1,
    IDS_PLAYER_TITLE = 2,
    IDS_DECODER_RUNNING = 3,
    IDS_NO_LENGTH = 4,
    IDS_CREATE_FAILED = 5,
    IDS_DEVICE_FAILED = 6,
    IDS_HEADER_FAILED = 7,
    IDS_SWITCH_TO_DECODING = 8,
    IDS_CLOSE_FAILED = 10,
    IDS_OPEN_FAILED = 11,
    IDS_WRITE_FAILED = 12,
    IDS_CLOSE_FILE_FAILED = 13,
    IDS_NEED_DESTINATION = 14,
    IDS_DONE = 653,
};

// The text with that number, or nullptr when the table has none.
QUAVER_API const char* load_string(unsigned id);

}  // namespace quaver::res
