// SPDX-License-Identifier: MIT
#include "cli/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace quaver::cli {
namespace {

// The folder of the running command, from /proc: the module is found beside
// it in a build tree and at a fixed place relative to it once installed.
std::string own_folder() {
    std::vector<char> buf(4096);
    const ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size() - 1);
    if (n <= 0) return ".";
    std::string path(buf.data(), static_cast<std::size_t>(n));
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace

void* open_command_module(const char* file, const char* installed, std::string& why) {
    const std::string here = own_folder();
    for (const std::string& candidate : {here + "/" + file, here + "/" + installed}) {
        if (void* module = ::dlopen(candidate.c_str(), RTLD_NOW | RTLD_LOCAL)) return module;
        // Say why the one that is there would not load, rather than that another is missing.
        if (const char* e = ::dlerror(); e && (why.empty() || ::access(candidate.c_str(), F_OK) == 0)) why = e;
    }
    return nullptr;
}

void* window_entry(const char* command, const char* symbol) {
#if !QUAVER_WITH_UI
    std::fprintf(stderr, "quaver %s: this quaver was built without the windows (Qt 6)\n", command);
    (void)symbol;
    return nullptr;
#endif
    static void* module = nullptr;
    std::string why;
    if (!module) module = open_command_module(QUAVER_WINDOWS_MODULE, QUAVER_WINDOWS_MODULE_INSTALLED, why);
    if (!module) {
        std::fprintf(stderr, "quaver %s: cannot load the window module: %s\n", command, why.c_str());
        return nullptr;
    }
    void* entry = ::dlsym(module, symbol);
    if (!entry) std::fprintf(stderr, "quaver %s: the window module has no %s\n", command, symbol);
    return entry;
}

}  // namespace quaver::cli
