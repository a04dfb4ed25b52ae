// SPDX-License-Identifier: MIT
#include "cli/tags.h"

#include <algorithm>

#include "platform/file.h"

namespace quaver::cli {

namespace {

// The command shows the picture's size, never its bytes.
std::vector<TagField> without_picture(std::vector<TagField>&& fields) {
    std::erase_if(fields, [](const TagField& f) { return f.key == "picture_data"; });
    return std::move(fields);
}

}  // namespace

std::vector<TagField> read_tags(const std::string& path) {
    std::vector<TagField> fields;
    platform::File file = platform::File::open_read(path.c_str());
    // A file that did not open or cannot seek, such as a pipe, is not handed to the tag reader and
    // gives an empty list.
    if (file.is_open() && file.seekable()) engine::read_tags(file, fields);
    return without_picture(std::move(fields));
}

std::vector<TagField> read_tags(const std::vector<unsigned char>& bytes) {
    std::vector<TagField> fields;
    // data() of an empty vector may be null, so the reader is called only when there are bytes.
    if (!bytes.empty()) engine::read_tags(bytes.data(), bytes.size(), fields);
    return without_picture(std::move(fields));
}

}  // namespace quaver::cli
