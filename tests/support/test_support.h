#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace quaver::test {

// A file under tests/data.
std::string data_path(const std::string& name);
// A file under the shared conformance/corpus tree beside the checkout.
std::string shared_path(const std::string& relative);
bool file_exists(const std::string& path);
std::vector<std::uint8_t> read_file(const std::string& path);
// A fresh, empty scratch directory for one test; removed at exit.
std::string scratch_dir();

}  // namespace quaver::test
