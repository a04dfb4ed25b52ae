// SPDX-License-Identifier: MIT
// The library's message boxes carry the number of their text and the file
// they are about, so that a program can react without reading the text.

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "output/wave_file_buffer.h"
#include "platform/message_box.h"
#include "res/strings.h"
#include "stream/args.h"
#include "support/test_support.h"

namespace quaver::test {
namespace {

// Checks the number, file name and text that message boxes report, by putting a recording
// presenter in place of the current one. A recorder is set up before the code under test runs, its
// boxes are copied out afterwards, and its destructor puts the earlier presenter back. Recorders
// and replaced presenters must therefore be undone in reverse order.
struct Box {
    unsigned id;
    std::string file;
    std::string text;
};

class InfoBoxes {
public:
    InfoBoxes() {
        // The lambda holds this, so the recorder must stay where it was built until its destructor
        // runs; the mutex member already rules out copies.
        previous_ = platform::set_message_box_info_presenter([this](const platform::MessageBoxInfo& b) {
            std::lock_guard lk(lock_);
            // A null file is kept as an empty string, and the strings are copies, so a box stays
            // readable after the presenter returns.
            boxes_.push_back({b.id, b.file ? b.file : "", b.text});
            return static_cast<int>(platform::IDOK);
        });
    }
    ~InfoBoxes() { platform::set_message_box_info_presenter(previous_); }
    std::vector<Box> boxes() {
        std::lock_guard lk(lock_);
        return boxes_;
    }

private:
    platform::MessageBoxInfoPresenter previous_;
    std::mutex lock_;
    std::vector<Box> boxes_;
};

TEST(MessageIds, FailuresNameTheirNumberAndFile) {
    const std::string dir = scratch_dir();
    const std::string missing = dir + "/missing.mp3";
    const std::string text = dir + "/text.mp3";
    // The byte 'x' is 0x78, and a frame sync begins with 0xFF, so this file opens but holds no
    // header to find.
    write_file(text, std::vector<std::uint8_t>(3000, 'x'));
    struct Case {
        std::string input;
        std::vector<Box> boxes;
    };
    const Case cases[] = {
        {missing,
         {{platform::MSG_OPEN_FAILED, missing, "Error opening file: " + missing},  // the text stays as it was
          {platform::MSG_NO_FIRST_HEADER, missing, "Error getting header"}}},
        {text, {{platform::MSG_NO_FIRST_HEADER, text, "Error getting header"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.input);
        InfoBoxes boxes;
        MPEG_Args block(c.input.c_str(), nullptr);
        const auto b = boxes.boxes();
        // Stops here on a wrong count, since the loop below indexes both lists with one counter.
        ASSERT_EQ(b.size(), c.boxes.size());
        for (std::size_t i = 0; i < b.size(); ++i) {
            EXPECT_EQ(b[i].id, c.boxes[i].id);
            EXPECT_EQ(b[i].file, c.boxes[i].file);
            EXPECT_EQ(b[i].text, c.boxes[i].text);
        }
    }
    {
        InfoBoxes boxes;
        const std::string out = dir + "/no/such/dir/out.wav";
        CWaveFileBuffer wave(output::WaveFileFormat{}, out.c_str(), false);
        const auto b = boxes.boxes();
        ASSERT_EQ(b.size(), 1u);
        EXPECT_EQ(b[0].id, res::IDS_OPEN_FAILED);
        EXPECT_EQ(b[0].file, out);
        EXPECT_EQ(b[0].text, "Failed to open file.");
    }
}

TEST(MessageIds, TextOnlyPresentersStillWork) {
    InfoBoxes outer;
    std::vector<std::string> seen;
    auto previous = platform::set_message_box_presenter(
        [&](const char* text, const char*, unsigned) {
            seen.emplace_back(text);
            return static_cast<int>(platform::IDCANCEL);
        });
    // IDCANCEL can only come from the inner presenter, as the outer recorder answers IDOK.
    EXPECT_EQ(platform::message_box_id(res::IDS_HEADER_FAILED), platform::IDCANCEL);
    // The info presenter comes back as a text-only one and is put back in place.
    platform::set_message_box_presenter(previous);
    // This box must reach the outer recorder alone, so seen keeps its single entry.
    platform::message_box_id(res::IDS_DONE);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], "Error in getting frame header.");
    const auto b = outer.boxes();
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].text, "Done");
}

}  // namespace
}  // namespace quaver::test
