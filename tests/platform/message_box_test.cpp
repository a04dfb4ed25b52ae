// SPDX-License-Identifier: MIT
#include "platform/message_box.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "res/strings.h"

namespace {

using namespace quaver::platform;

// Exercises message boxes without a window system. A fixture swaps in a presenter that records
// each box and returns a preset answer, so tests can check both what reaches the presenter and
// what comes back to the caller. Two plain tests then cover the default presenter and the
// hand-back of the previous one. The presenter is shared by the whole process, so each test that
// replaces it puts the old one back.
struct Shown {
  std::string text, caption;
  unsigned flags;
};

// Installs a recording presenter that answers as told; puts the old one back.
class RecordedBoxes : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads answer_ through this at call time, so a test can change the answer between
    // boxes. It copies the texts into strings, so the checks don't depend on how long the caller's
    // pointers live.
    previous_ = set_message_box_presenter([this](const char* text, const char* caption, unsigned flags) {
      shown_.push_back({text, caption, flags});
      return answer_;
    });
  }
  // The installed lambda points at this fixture, so it must be gone before the fixture is
  // destroyed.
  void TearDown() override { set_message_box_presenter(previous_); }

  std::vector<Shown> shown_;
  int answer_ = IDOK;

 private:
  MessageBoxPresenter previous_;
};

TEST_F(RecordedBoxes, PresenterGetsTheBoxAndItsAnswerIsReturned) {
  answer_ = IDCANCEL;
  EXPECT_EQ(message_box("Sample frequency not supported", "MP3 format not supported",
                        MB_OKCANCEL | MB_ICONWARNING),
            IDCANCEL);
  answer_ = IDOK;
  EXPECT_EQ(message_box("Error getting header"), IDOK);
  // The recorder builds std::string from both pointers, which null would not allow, so nulls must
  // be replaced before the presenter runs.
  EXPECT_EQ(message_box(nullptr, nullptr), IDOK);

  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[0].text, "Sample frequency not supported");
  EXPECT_EQ(shown_[0].caption, "MP3 format not supported");
  EXPECT_EQ(shown_[0].flags, unsigned{MB_OKCANCEL | MB_ICONWARNING});
  EXPECT_EQ(shown_[1].caption, kDefaultCaption);
  EXPECT_EQ(shown_[1].flags, unsigned{MB_OK});
  EXPECT_EQ(shown_[2].text, "");
}

TEST_F(RecordedBoxes, TextsByNumberComeFromTheStringTable) {
  const unsigned ids[] = {quaver::res::IDS_OPEN_FAILED, quaver::res::IDS_SWITCH_TO_DECODING,
                          quaver::res::IDS_DONE};
  for (const unsigned id : ids) message_box_id(id, MB_ICONINFORMATION);
  ASSERT_EQ(shown_.size(), 3u);
  EXPECT_EQ(shown_[0].text, "Failed to open file.");
  EXPECT_EQ(shown_[1].text, quaver::res::load_string(quaver::res::IDS_SWITCH_TO_DECODING));
  EXPECT_EQ(shown_[2].text, "Done");
  EXPECT_EQ(shown_[2].flags, unsigned{MB_ICONINFORMATION});

  answer_ = IDCANCEL;
  EXPECT_EQ(message_box_id(quaver::res::IDS_SWITCH_TO_DECODING, MB_OKCANCEL), IDCANCEL);
  // A number the table lacks still shows a (blank) box rather than failing.
  EXPECT_EQ(message_box_id(9), IDCANCEL);
  EXPECT_EQ(shown_.back().text, "");
}

TEST_F(RecordedBoxes, BoxesFromWorkerThreadsReachThePresenter) {
  // Joining first orders the worker's push_back before the reads below; shown_ has no lock of its
  // own.
  std::thread([] { message_box("from a worker"); }).join();
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].text, "from a worker");
}

TEST(MessageBox, DefaultPresenterPrintsToStderrAndAnswersOk) {
  const MessageBoxPresenter previous = set_message_box_presenter(nullptr);  // the default
  ::testing::internal::CaptureStderr();
  // The default presenter has nobody to ask, so even a box with a Cancel button is answered with
  // IDOK.
  const int answer = message_box("Failed to write file.", "Wave file output error", MB_OKCANCEL);
  const std::string printed = ::testing::internal::GetCapturedStderr();
  set_message_box_presenter(previous);
  EXPECT_EQ(answer, IDOK);
  EXPECT_EQ(printed, "Wave file output error: Failed to write file.\n");
}

TEST(MessageBox, SettingAPresenterHandsBackThePreviousOne) {
  int first_calls = 0;
  // The lambda holds a reference to the local first_calls, so the original presenter must be back
  // before this test returns.
  const MessageBoxPresenter original =
      set_message_box_presenter([&](const char*, const char*, unsigned) { return ++first_calls, IDOK; });
  MessageBoxPresenter first = set_message_box_presenter(
      [](const char*, const char*, unsigned) { return int{IDCANCEL}; });
  EXPECT_EQ(message_box("x"), IDCANCEL);
  first("y", "z", MB_OK);  // the one handed back is the one installed before
  EXPECT_EQ(first_calls, 1);
  set_message_box_presenter(original);
}

}  // namespace
