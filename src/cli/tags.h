// SPDX-License-Identifier: MIT
#pragma once
// A file's tags for `quaver info`, read by the tag module when the command
// has one (QUAVER_WITH_TAGLIB) and it loads.

#include <string>
#include <vector>

namespace quaver::cli {

struct TagField {
    std::string key;  // see cli/tag_module.h
    std::string value;
};

// The fields in the module's order; empty when the file has no tags, they
// cannot be read, or there is no tag module.
std::vector<TagField> read_tags(const std::string& path);
// The same for tag bytes at hand (what a stream read once began with).
std::vector<TagField> read_tags(const std::vector<unsigned char>& bytes);

}  // namespace quaver::cli
