// SPDX-License-Identifier: MIT
#pragma once
// The tags of a stream (ID3v1, ID3v2.2 to 2.4, APEv2), read by the tag
// module (tags/tag_module.h), which libquaver.so loads the first time tags
// are asked for. quaver::Decoder, the handle interface and the command's
// `info` and `play` all read them here.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/file.h"
#include "quaver/decoder.h"
#include "quaver/export.h"

namespace quaver::engine {

// One field as the module gives it; see tags/tag_module.h for the keys.
struct TagField {
    std::string key;
    std::string value;  // UTF-8 text, or the picture's bytes for picture_data
};

enum class TagRead {
    read,           // the fields are in (none when there are no tags)
    no_reader,      // built without TagLib, or its module does not load
    out_of_memory,
};

// The fields of the tags in `file`, a source that can seek, from its start
// to its end; its position is where it was afterwards.
QUAVER_API TagRead read_tags(platform::File& file, std::vector<TagField>& out) noexcept;
// The same for bytes at hand: the leading tag of a stream read forward.
QUAVER_API TagRead read_tags(const unsigned char* data, std::size_t size, std::vector<TagField>& out) noexcept;

// The ID3v2 tag a stream read forward begins with (nothing without one, or
// for one longer than `longest`); the stream is left at its start.
std::vector<unsigned char> leading_id3v2(platform::File& file, std::uint64_t longest);

// The fields in the structure Decoder::tags() gives.
void to_tags(const std::vector<TagField>& fields, Tags& out);

}  // namespace quaver::engine
