// SPDX-License-Identifier: MIT
#include "support/test_support.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <unistd.h>

namespace quaver::test {

std::string data_path(const std::string& name) { return std::string(QUAVER_TEST_DATA_DIR) + "/" + name; }

bool file_exists(const std::string& path) { return std::filesystem::exists(path); }

std::vector<std::uint8_t> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A file that can't be opened reads as an empty vector, just like an empty file.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are flushed before a
    // caller reopens the path.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

namespace {
struct ScratchRoot {
    std::filesystem::path path;
    ScratchRoot() {
        std::string templ = (std::filesystem::temp_directory_path() / "quaver-test-XXXXXX").string();
        // mkdtemp replaces the X's in place, so it needs the string's own writable buffer.
        if (char* made = mkdtemp(templ.data())) path = made;
    }
    ~ScratchRoot() {
        std::error_code ec;
        // The error_code overload reports a failed removal without throwing out of the destructor.
        if (!path.empty()) std::filesystem::remove_all(path, ec);
    }
};
}  // namespace

std::string scratch_dir() {
    // Built on the first call and removed with everything in it at normal process exit.
    static ScratchRoot root;
    static int counter = 0;
    // Each call gives a new directory, ending in 1, then 2, so keep the returned path to reach a
    // file again.
    auto dir = root.path / std::to_string(++counter);
    std::filesystem::create_directories(dir);
    return dir.string();
}

}  // namespace quaver::test
