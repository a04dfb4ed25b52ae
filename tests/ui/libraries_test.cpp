// SPDX-License-Identifier: MIT
// The core library carries no toolkit; the windows and their launchers are in
// the second library.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "support/test_support.h"

namespace {

bool contains(const std::vector<std::uint8_t>& bytes, const std::string& s) {
    return std::search(bytes.begin(), bytes.end(), s.begin(), s.end()) != bytes.end();
}

TEST(Libraries, OnlyTheWindowLibraryNeedsQtAndExportsTheLaunchers) {
    const auto core = quaver::test::read_file(QUAVER_CORE_LIBRARY);
    const auto windows = quaver::test::read_file(QUAVER_UI_LIBRARY);
    ASSERT_FALSE(core.empty());
    ASSERT_FALSE(windows.empty());
    // Names of needed libraries and of symbols are strings of the dynamic section.
    EXPECT_FALSE(contains(core, "libQt6"));
    EXPECT_TRUE(contains(windows, "libQt6Widgets"));
    for (const char* launcher : {"Mp3Play", "Mp3Decode"}) {
        EXPECT_FALSE(contains(core, launcher)) << launcher;
        EXPECT_TRUE(contains(windows, launcher)) << launcher;
    }
    EXPECT_TRUE(contains(core, "mp3Worker"));
}

}  // namespace
