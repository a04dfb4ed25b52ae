// SPDX-License-Identifier: MIT
#include "res/strings.h"

#include <array>
#include <utility>

namespace quaver::res {
namespace {

// Turns a message number into its text: load_string goes through the table from the top and
// returns the literal next to the first equal number. The numbers have gaps (no 9, and 653 comes
// after 14), so they cannot serve as array indexes. The array's size, 14, has to change with its
// rows.
constexpr std::array<std::pair<unsigned, const char*>, 14> kStringTable{{
    {IDS_DECODER_TITLE, "MP3 Decoder"},
    {IDS_PLAYER_TITLE, "MP3 Player"},
    {IDS_DECODER_RUNNING, "The Quaver MP3 decoder is running, please close it then try again."},
    {IDS_NO_LENGTH, "Cannot get length of MP3 file."},
    {IDS_CREATE_FAILED, "Failed to create player."},
    {IDS_DEVICE_FAILED, "Failed to open playback device."},
    {IDS_HEADER_FAILED, "Error in getting frame header."},
    {IDS_SWITCH_TO_DECODING, "The MP3 player is running. Would you like to turn it off and switch to decoding?"},
    {IDS_CLOSE_FAILED, "Failed to close MP3 file."},
    {IDS_OPEN_FAILED, "Failed to open file."},
    {IDS_WRITE_FAILED, "Failed to write file."},
    {IDS_CLOSE_FILE_FAILED, "Failed to close file."},
    {IDS_NEED_DESTINATION, "Please specify a destination file name"},
    {IDS_DONE, "Done"},
}};

}  // namespace

const char* load_string(unsigned id) {
    for (const auto& [number, text] : kStringTable)
        if (number == id) return text;
    // A gap in the numbering, such as 9, ends here too.
    return nullptr;
}

}  // namespace quaver::res
