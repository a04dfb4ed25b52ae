// SPDX-License-Identifier: MIT
#pragma once
// Tab-separated files as the shared tables and the corpus manifest hold them.
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace quaver::test {

inline std::vector<std::string> split(const std::string& s, char sep = '\t') {
    std::vector<std::string> parts;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, sep);) parts.push_back(part);
    return parts;
}

// The rows of a file, keyed by the names in its first line; empty when the
// file is missing.
inline std::vector<std::map<std::string, std::string>> read_tsv(const std::string& path) {
    std::vector<std::map<std::string, std::string>> rows;
    std::ifstream in(path);
    std::string line;
    if (!std::getline(in, line)) return rows;
    const std::vector<std::string> head = split(line);
    while (std::getline(in, line)) {
        const auto fields = split(line);
        std::map<std::string, std::string> row;
        for (std::size_t i = 0; i < head.size() && i < fields.size(); ++i) row[head[i]] = fields[i];
        rows.push_back(std::move(row));
    }
    return rows;
}

}  // namespace quaver::test
