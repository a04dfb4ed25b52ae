// SPDX-License-Identifier: MIT
// Fuzz target tags: the tag module's entry (TagLib through the stream
// interface over the library's source) on any bytes: tags with false sizes,
// frames that claim more than the tag holds, random bytes.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "tags/tag_module.h"

extern "C" int quaver_tag_module_read(const QuaverTagSource* source, QuaverTagField field, void* context);

namespace {

struct Input {
    const std::uint8_t* data;
    std::size_t size;
};

std::int64_t read_at(void* user, std::int64_t offset, void* buffer, std::size_t n) {
    const auto& in = *static_cast<const Input*>(user);
    if (offset < 0 || static_cast<std::uint64_t>(offset) >= in.size) return 0;
    const std::size_t take = std::min(n, in.size - static_cast<std::size_t>(offset));
    std::memcpy(buffer, in.data + offset, take);
    return static_cast<std::int64_t>(take);
}

// Touches every byte handed out, so that a field reaching past its value shows.
void field(void* context, const char* key, const char* value, std::size_t size) {
    auto& sum = *static_cast<std::size_t*>(context);
    sum += std::strlen(key);
    for (std::size_t i = 0; i < size; ++i) sum += static_cast<unsigned char>(value[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Input in{data, size};
    const QuaverTagSource source{read_at, static_cast<std::int64_t>(size), &in};
    std::size_t sum = 0;
    quaver_tag_module_read(&source, field, &sum);
    return 0;
}
