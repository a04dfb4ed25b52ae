// SPDX-License-Identifier: MIT
#include "cli/tags.h"

#include <dlfcn.h>

#include "cli/tag_module.h"
#include "cli/window_module.h"

namespace quaver::cli {

namespace {

#if QUAVER_WITH_TAGLIB
// The module, loaded once; a command without it describes files without tags.
void* tag_module() {
    static void* const module = [] {
        std::string why;
        return open_command_module(QUAVER_TAGS_MODULE, QUAVER_TAGS_MODULE_INSTALLED, why);
    }();
    return module;
}

void add_field(void* context, const char* key, const char* value) {
    static_cast<std::vector<TagField>*>(context)->push_back({key, value});
}
#endif

}  // namespace

std::vector<TagField> read_tags(const std::string& path) {
    std::vector<TagField> fields;
#if QUAVER_WITH_TAGLIB
    static const auto reader = tag_module() ? reinterpret_cast<QuaverReadTags>(
                                                  ::dlsym(tag_module(), QUAVER_READ_TAGS_SYMBOL))
                                            : nullptr;
    if (reader) reader(path.c_str(), add_field, &fields);
#else
    (void)path;
#endif
    return fields;
}

std::vector<TagField> read_tags(const std::vector<unsigned char>& bytes) {
    std::vector<TagField> fields;
#if QUAVER_WITH_TAGLIB
    static const auto reader = tag_module() ? reinterpret_cast<QuaverReadTagsMemory>(
                                                  ::dlsym(tag_module(), QUAVER_READ_TAGS_MEMORY_SYMBOL))
                                            : nullptr;
    if (reader && !bytes.empty()) reader(bytes.data(), bytes.size(), add_field, &fields);
#else
    (void)bytes;
#endif
    return fields;
}

}  // namespace quaver::cli
