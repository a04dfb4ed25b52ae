// SPDX-License-Identifier: MIT
#pragma once
// A file's tags for `quaver info` and `quaver play`, read by the library's
// tag reader (engine/tags.h), the one quaver::Decoder::tags() uses.

#include <string>
#include <vector>

#include "engine/tags.h"

namespace quaver::cli {

// key and value; see tags/tag_module.h for the keys.
using TagField = engine::TagField;

// The fields in the reader's order, the picture's bytes left out; empty
// when the file has no tags, they cannot be read, or the library reads none.
std::vector<TagField> read_tags(const std::string& path);
// The same for tag bytes at hand (what a stream read once began with).
std::vector<TagField> read_tags(const std::vector<unsigned char>& bytes);

}  // namespace quaver::cli
