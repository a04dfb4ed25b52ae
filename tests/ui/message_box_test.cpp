// SPDX-License-Identifier: MIT
// The toolkit's message boxes, from the user-interface thread and from others.
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/thread.h"
#include "ui/ui_test_util.h"

namespace {

using namespace quaver;
using namespace quaver::test;

// Answers the next box the user-interface thread shows with `button`, and
// remembers its text.
class Answerer {
public:
    // The box does not exist yet when this object is built, and the call that shows it returns
    // only once it is answered, so a repeating timer looks for it from inside the box's own event
    // loop. A tick that finds no modal message box does nothing and leaves it to the next.
    explicit Answerer(QMessageBox::StandardButton button) {
        QObject::connect(&timer_, &QTimer::timeout, [this, button] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box) return;
            text_ = box->text().toStdString();
            caption_ = box->windowTitle().toStdString();
            // Text and caption are copied first because the click ends the box. The button must be
            // one the box offers, since button() gives null for any other.
            box->button(button)->click();
        });
        timer_.start(5);
    }
    std::string text_, caption_;

private:
    QTimer timer_;
};

class ToolkitBoxes : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_headless_ui(); }
    void SetUp() override {
        // Setting an empty presenter is how the current one is obtained; TearDown puts it back so
        // that the toolkit's boxes do not stay installed for later tests.
        previous = platform::set_message_box_presenter({});
        platform::install_toolkit_message_boxes();
    }
    void TearDown() override { platform::set_message_box_presenter(previous); }
    platform::MessageBoxPresenter previous;
};

TEST_F(ToolkitBoxes, OnTheUserInterfaceThreadTheBoxAnswersWithTheButtonPressed) {
    Answerer cancel(QMessageBox::Cancel);
    EXPECT_EQ(platform::message_box_id(res::IDS_SWITCH_TO_DECODING, platform::MB_OKCANCEL), platform::IDCANCEL);
    EXPECT_EQ(cancel.text_, string_of(res::IDS_SWITCH_TO_DECODING));
    EXPECT_EQ(cancel.caption_, platform::kDefaultCaption);
}

std::atomic<int> worker_answer{0};
unsigned show_from_worker(void*) {
    worker_answer = platform::message_box("From a worker", "Worker", platform::MB_OKCANCEL);
    return 0;
}

TEST_F(ToolkitBoxes, AWorkersBoxIsShownWhileTheUserInterfaceWaitsForIt) {
    // Must be built on this thread, before the worker starts: a QTimer fires in the thread that
    // owns it.
    Answerer ok(QMessageBox::Ok);
    auto worker = platform::Thread::start(show_from_worker, nullptr);
    ASSERT_NE(worker, nullptr);
    // The wait itself shows the box: nothing else pumps meanwhile.
    ASSERT_TRUE(worker->join(10000));
    EXPECT_EQ(worker_answer.load(), platform::IDOK);
    EXPECT_EQ(ok.text_, "From a worker");
    EXPECT_EQ(ok.caption_, "Worker");
}

}  // namespace
