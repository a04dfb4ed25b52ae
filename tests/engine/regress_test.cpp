// SPDX-License-Identifier: MIT
// Replays tests/data/regress through the fuzz targets' own steps: each file
// goes to the target its name begins with. A crash, hang or sanitizer report
// here is a fault found before and come back.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "fuzz/fuzz_targets.h"
#include "support/message_boxes.h"
#include "support/test_support.h"

namespace {

using Replay = void (*)(const std::uint8_t*, std::size_t);

TEST(RegressTest, EveryStoredInputReplaysThroughItsTarget) {
    const std::map<std::string, Replay> targets = {{"stream", quaver::fuzz::run_stream},
                                                   {"decode", quaver::fuzz::run_decode},
                                                   {"wave", quaver::fuzz::run_wave},
                                                   {"frame", quaver::fuzz::run_frame},
                                                   {"seek", quaver::fuzz::run_seek},
                                                   {"io", quaver::fuzz::run_io}};
    const std::filesystem::path dir = quaver::test::data_path("regress");
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    quaver::test::BoxCatcher boxes;  // refused inputs say so; that is not the point here
    std::map<std::string, int> replayed;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const std::string name = entry.path().filename().string();
        if (name == "README.md") continue;
        const std::string target = name.substr(0, name.find('-'));
        const auto it = targets.find(target);
        ASSERT_NE(it, targets.end()) << name << ": the name must begin with a target and '-'";
        SCOPED_TRACE(name);
        const auto bytes = quaver::test::read_file(entry.path().string());
        it->second(bytes.data(), bytes.size());
        ++replayed[target];
        mp3Worker_Exit(0);
    }
    for (const auto& [target, run] : targets) EXPECT_GT(replayed[target], 0) << "no input for " << target;
}

}  // namespace
