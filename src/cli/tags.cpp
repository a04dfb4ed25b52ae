#include "cli/tags.h"

#include <dlfcn.h>

#include "cli/tag_module.h"
#include "cli/window_module.h"

namespace quaver::cli {

std::vector<TagField> read_tags(const std::string& path) {
    std::vector<TagField> fields;
#if QUAVER_WITH_TAGLIB
    // Loaded once; a command without its module describes files without tags.
    static const QuaverReadTags reader = [] {
        std::string why;
        void* module = open_command_module(QUAVER_TAGS_MODULE, QUAVER_TAGS_MODULE_INSTALLED, why);
        return module ? reinterpret_cast<QuaverReadTags>(::dlsym(module, QUAVER_READ_TAGS_SYMBOL)) : nullptr;
    }();
    if (!reader) return fields;
    reader(
        path.c_str(),
        [](void* context, const char* key, const char* value) {
            static_cast<std::vector<TagField>*>(context)->push_back({key, value});
        },
        &fields);
#else
    (void)path;
#endif
    return fields;
}

}  // namespace quaver::cli
