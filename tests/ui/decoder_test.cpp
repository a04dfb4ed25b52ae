// SPDX-License-Identifier: MIT
// The decoder window driven as a user drives it.
#include <QKeyEvent>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

#include "cli/cli_runner.h"
#include "res/dialogs.h"
#include "support/test_support.h"
#include "ui/decoder_dlg.h"
#include "ui/launchers.h"
#include "ui/ui_test_util.h"

namespace {

using namespace quaver;
using namespace quaver::test;
using res::IDC_DESTINATION;
using res::IDC_PERCENT;
using res::IDC_PROGRESS;
using res::IDC_START;

// The length matters to the progress tests: 100 frames are 2600 ms, still short of the 3 s.
constexpr const char* kTone = "l3_44k_mono_tone_3s.mp3";       // 3 s at 44.1 kHz: 26 ms per frame
constexpr const char* kUnderASecond = "l3_44k_js_128_cbr.mp3";  // duration 0

// The last three characters are cut without looking for a dot: "song.mpeg" keeps "song.m" and
// becomes "song.mwav". A name shorter than three is replaced whole.
TEST(DecoderNames, ProposedNameReplacesExactlyThreeCharacters) {
    struct Case {
        const char* source;
        const char* proposed;
    } cases[] = {{"song.mp3", "song.wav"}, {"song.mpeg", "song.mwav"}, {"ab", "wav"}, {"", "wav"}, {"x.MP3", "x.wav"}};
    for (const Case& c : cases) EXPECT_EQ(CDecoderDlg::ProposedName(c.source), c.proposed) << c.source;
}

// The division by 1000 comes first and drops the part of a second, so the percentage moves in
// whole seconds. A 3 s file goes through 0, 33, 66 and 100.
TEST(DecoderNames, PercentDividesInTheGivenOrderWithoutClamping) {
    struct Case {
        std::int32_t frame;
        std::int32_t ms;
        std::uint32_t duration;
        std::uint32_t percent;
    } cases[] = {
        {1000, 26, 100, 26},  // 100 s file, frame 1000
        {100, 26, 3, 66},     // (2600 / 1000) * 100 / 3, not 260000 / 1000 / 3
        {38, 26, 3, 0},       // 988 ms: not yet a whole second
        {5000, 26, 100, 130}, // longer than its estimate: above 100
        {0, 26, 3, 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CDecoderDlg::Percent(c.frame, c.ms, c.duration), c.percent) << c.frame << " " << c.duration;
}

// A test calls open() once per window, drives the controls through the handle, and leaves any
// window still open to TearDown.
class DecoderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_headless_ui(); }

    // Opens the window through the launcher, as a caller would. An ASSERT in here leaves this
    // helper but not the test that called it.
    void open(const char* file, const std::string& destination = "") {
        source = data_path(file);
        block = std::make_unique<MPEG_Args>(source.c_str(), destination.c_str());
        ASSERT_EQ(Mp3Decode(source.c_str(), destination.c_str(), block.get()), 1);
        // The launcher reports the new window through the block; this copy stays usable for
        // lookups after the block's own handle is cleared.
        window = block->NotifyWindow;
        ASSERT_NE(decoder(), nullptr);
    }
    // Tests that closed the window themselves skip the message. The title check makes sure that no
    // decoder is left, since an open one would make the launcher refuse the next test.
    void TearDown() override {
        if (decoder()) platform::send_message(window, platform::WM_CLOSE, 0, 0);
        EXPECT_EQ(platform::find_window("MP3 Decoder"), 0u);
    }

    // Looks the handle up on each call instead of keeping a pointer, so it turns null once the
    // window is gone. Tests rely on that to see that a window has closed.
    CDecoderDlg* decoder() { return dynamic_cast<CDecoderDlg*>(platform::Dialog::FromHandle(window)); }
    QWidget* widget() { return platform::qt_dialog_widget(window); }
    void set_destination(const std::string& name) { control<QLineEdit>(window, IDC_DESTINATION)->setText(QString::fromStdString(name)); }
    // Start, with the worker held before its first frame: it waits for the
    // window to answer its start message, which only the pump below does.
    void start_held() {
        control<QAbstractButton>(window, IDC_START)->click();
        ASSERT_NE(decoder()->worker(), nullptr);
        // The hold has to come before any pumping. Pumping answers the start message, and an
        // unheld worker would then run on into the frames.
        decoder()->worker()->hold();
        ASSERT_TRUE(pump_until([&] { return decoder()->worker()->waiting_at_checkpoint(); }));
    }
    bool finished() { return text_of(window, IDC_PERCENT) == "100%"; }

    Boxes boxes;
    std::string dir = scratch_dir();
    std::string source;
    // Outlives the window in each test, because TearDown closes the window before the members are
    // destroyed.
    std::unique_ptr<MPEG_Args> block;
    platform::WindowHandle window = 0;
};

TEST_F(DecoderTest, ShowsTheSourceAndProposesADestination) {
    open(kTone);
    EXPECT_EQ(text_of(window, res::IDC_SOURCE_INFO),
              source + "\n\nMPEG1, Layer 3, Single channel\nSample frequency: 44.1 kHz, bit rate: 32 kb/s");
    EXPECT_EQ(text_of(window, IDC_DESTINATION), source.substr(0, source.size() - 3) + "wav");
    EXPECT_EQ(text_of(window, IDC_PERCENT), "0%");
    EXPECT_EQ(decoder()->GetProgressPos(IDC_PROGRESS), 0);
    EXPECT_EQ(decoder()->duration(), 3u);
    EXPECT_TRUE(decoder()->IsDlgItemEnabled(IDC_START));
    // A file with a usable length opens without any message box.
    EXPECT_TRUE(boxes.texts().empty());
}

TEST_F(DecoderTest, AGivenDestinationIsProposedUnchanged) {
    open(kTone, dir + "/given.wav");
    EXPECT_EQ(text_of(window, IDC_DESTINATION), dir + "/given.wav");
}

TEST_F(DecoderTest, EnterConvertsToTheSameFileAsTheDecodeCommand) {
    open(kTone);
    // An empty destination is refused with a message, and the window stays ready for another try:
    // Start is enabled and no worker exists.
    set_destination("");
    QTest::keyClick(widget(), Qt::Key_Return);  // Start is the default button
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{string_of(res::IDS_NEED_DESTINATION)});
    EXPECT_TRUE(decoder()->IsDlgItemEnabled(IDC_START));
    EXPECT_EQ(decoder()->worker(), nullptr);

    const std::string out = dir + "/window.wav";
    set_destination(out);
    QTest::keyClick(widget(), Qt::Key_Return);
    // Start is disabled while the conversion runs, so a second worker cannot be started from it.
    EXPECT_FALSE(decoder()->IsDlgItemEnabled(IDC_START));
    ASSERT_TRUE(pump_until([&] { return finished(); }));
    EXPECT_EQ(decoder()->GetProgressPos(IDC_PROGRESS), 100);

    const std::string reference = dir + "/command.wav";
    const CliResult r = run_quaver({"decode", source, "-o", reference, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Compares header and samples byte for byte, so the window and the command line must produce
    // identical output.
    EXPECT_EQ(read_file(out), read_file(reference));

    // After the end Cancel is the only way out: it keeps the file just made.
    click(window, res::IDCANCEL_BUTTON);
    EXPECT_EQ(decoder(), nullptr);
    EXPECT_EQ(block->NotifyWindow, 0u);
    EXPECT_TRUE(file_exists(out));
}

TEST_F(DecoderTest, TimerShowsThePercentOfTheFrameReached) {
    open(kTone, dir + "/progress.wav");
    start_held();
    // The worker is held, so the test can set the frame itself without the worker changing it.
    // 2600 ms count as 2 whole seconds, and 2 * 100 / 3 gives 66.
    block->Stream->frame_index = 100;  // 2600 ms of a 3 s file
    // The timer message is sent by hand, so the test does not depend on when the real timer fires.
    platform::send_message(window, platform::WM_TIMER, CDecoderDlg::kTimerId, 0);
    EXPECT_EQ(text_of(window, IDC_PERCENT), "66%");
    EXPECT_EQ(decoder()->GetProgressPos(IDC_PROGRESS), 66);
    // 200 * 26 = 5200 ms, or 5 whole seconds, and 5 * 100 / 3 gives 166.
    block->Stream->frame_index = 200;  // beyond the estimate: the label passes 100, the bar stops at its end
    platform::send_message(window, platform::WM_TIMER, CDecoderDlg::kTimerId, 0);
    EXPECT_EQ(text_of(window, IDC_PERCENT), "166%");
    EXPECT_EQ(decoder()->GetProgressPos(IDC_PROGRESS), 100);
    EXPECT_TRUE(decoder()->HasTimer(CDecoderDlg::kTimerId));
}

TEST_F(DecoderTest, CancelDuringAConversionDeletesThePartialFile) {
    const std::string out = dir + "/partial.wav";
    open(kTone, out);
    start_held();
    // The conversion goes to a file of its own beside the destination.
    EXPECT_FALSE(file_exists(out));
    ASSERT_TRUE(file_exists(out + ".partial"));
    QTest::keyClick(widget(), Qt::Key_Escape);
    EXPECT_EQ(decoder(), nullptr);
    EXPECT_FALSE(file_exists(out));
    EXPECT_FALSE(file_exists(out + ".partial"));
    EXPECT_FALSE(block->Stream || block->Header || block->Mutex);
}

// An existing destination is replaced only when the user agrees and the
// conversion is complete; until then, and after a Cancel, it is as it was.
TEST_F(DecoderTest, AnExistingDestinationIsAskedForAndKeptUntilTheConversionIsComplete) {
    const std::string out = dir + "/earlier.wav";
    const std::vector<std::uint8_t> earlier{1, 2, 3};
    write_file(out, earlier);
    const std::string question = "The file " + out + " already exists.\nDo you want to replace it?";

    open(kTone, out);
    boxes.answer(platform::IDNO);
    click(window, IDC_START);
    ASSERT_EQ(boxes.texts(), std::vector<std::string>{question});
    EXPECT_EQ(boxes.flags().back() & 0x0F, platform::MB_YESNO);
    EXPECT_EQ(boxes.files().back(), out);
    // No leaves the file and the window as they were.
    EXPECT_EQ(decoder()->worker(), nullptr);
    EXPECT_TRUE(decoder()->IsDlgItemEnabled(IDC_START));
    EXPECT_EQ(text_of(window, IDC_DESTINATION), out);
    EXPECT_EQ(read_file(out), earlier);

    boxes.answer(platform::IDYES);
    start_held();
    EXPECT_EQ(boxes.texts().size(), 2u);
    EXPECT_EQ(text_of(window, IDC_DESTINATION), out);
    EXPECT_EQ(read_file(out), earlier);
    click(window, res::IDCANCEL_BUTTON);
    EXPECT_EQ(decoder(), nullptr);
    EXPECT_EQ(read_file(out), earlier);
    EXPECT_FALSE(file_exists(out + ".partial"));

    // A temporary name already taken by another file is left alone.
    const std::vector<std::uint8_t> other{9};
    write_file(out + ".partial", other);
    open(kTone, out);
    click(window, IDC_START);
    ASSERT_TRUE(pump_until([&] { return finished(); }));
    const std::string reference = dir + "/reference.wav";
    const CliResult r = run_quaver({"decode", source, "-o", reference, "-q"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out), read_file(reference));
    EXPECT_EQ(read_file(out + ".partial"), other);
    EXPECT_FALSE(file_exists(out + ".1.partial"));
}

TEST_F(DecoderTest, CloseBoxKeepsThePartialFileComplete) {
    const std::string out = dir + "/kept.wav";
    open(kTone, out);
    start_held();
    // Unlike Cancel, closing the window ends the conversion but keeps what has been written.
    widget()->close();
    platform::process_events();
    EXPECT_EQ(decoder(), nullptr);
    const auto bytes = read_file(out);
    // Guards the read of the size field at offset 4, which does no bounds check of its own.
    ASSERT_GE(bytes.size(), 44u);
    EXPECT_EQ(le32(bytes, 4), bytes.size() - 8);  // the writer completed the header
}

TEST_F(DecoderTest, CancelBeforeStartDeletesNothing) {
    const std::string out = dir + "/existing.wav";
    // The file stands for one the user already had. Its three bytes must survive, so opening the
    // window may not truncate it, and Cancel may not delete it when no conversion was started.
    write_file(out, {1, 2, 3});
    open(kTone, out);
    click(window, res::IDCANCEL_BUTTON);
    EXPECT_EQ(decoder(), nullptr);
    EXPECT_EQ(read_file(out), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(DecoderTest, AFileUnderASecondSaysSoAndStillConverts) {
    const std::string out = dir + "/short.wav";
    open(kUnderASecond, out);
    // The notice appears on opening, before Start is pressed.
    EXPECT_EQ(boxes.texts(), std::vector<std::string>{string_of(res::IDS_NO_LENGTH)});
    EXPECT_EQ(decoder()->duration(), 0u);
    start_held();
    platform::send_message(window, platform::WM_TIMER, CDecoderDlg::kTimerId, 0);
    EXPECT_EQ(text_of(window, IDC_PERCENT), "0%");  // no percentage without a length
    // Lets the held worker go; without this the wait below could not succeed.
    decoder()->worker()->resume();
    ASSERT_TRUE(pump_until([&] { return finished(); }));
    EXPECT_EQ(decoder()->GetProgressPos(IDC_PROGRESS), 100);
    click(window, res::IDCANCEL_BUTTON);
    EXPECT_GT(read_file(out).size(), 44u);
}

TEST_F(DecoderTest, CancelWhileTheWorkerWaitsForItsStartMessageCannotDeadlock) {
    const std::string out = dir + "/at-once.wav";
    open(kTone, out);
    // No pumping between the two clicks: the worker is blocked sending its
    // start message to this window while Cancel waits for it to end.
    control<QAbstractButton>(window, res::IDC_START)->click();
    ASSERT_NE(decoder()->worker(), nullptr);
    // The click runs Cancel to its end before returning. A deadlock would show up as a test that
    // hangs here, not as a failed check.
    control<QAbstractButton>(window, res::IDCANCEL_BUTTON)->click();
    EXPECT_EQ(decoder(), nullptr);
    EXPECT_FALSE(file_exists(out));
}

// A conversion that fails is not shown as done: the bar stays where it was,
// the label shows no percentage, nothing it wrote stays, and an earlier file
// of the name is as it was.
TEST_F(DecoderTest, AFailedConversionShowsNoPercentageAndCancelRemovesItsFile) {
    struct FileFaultsSet {
        explicit FileFaultsSet(const platform::FileFaults& f) { platform::set_file_faults(f); }
        ~FileFaultsSet() { platform::clear_file_faults(); }
    };
    const std::vector<std::uint8_t> earlier{1, 2, 3};
    const struct {
        const char* name;
        std::string destination;
        platform::FileFaults faults;
        std::string message;
        bool existed;  // an earlier file of the name, which must survive
    } cases[] = {
        {"a folder that does not exist", dir + "/no-such-folder/out.wav", {}, string_of(res::IDS_OPEN_FAILED), false},
        {"a disk that fills", dir + "/full.wav", {.write_budget = 20000}, "mmioAdvance() failed!", false},
        {"a disk that fills, over an earlier file", dir + "/full-again.wav", {.write_budget = 20000},
         "mmioAdvance() failed!", true},
    };
    boxes.answer(platform::IDYES);  // to replacing the earlier file
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.existed) write_file(c.destination, earlier);
        open(kTone, c.destination);
        const FileFaultsSet faults(c.faults);
        const std::size_t boxes_before = boxes.texts().size();
        control<QAbstractButton>(window, IDC_START)->click();
        ASSERT_TRUE(pump_until([&] { return decoder()->worker() == nullptr; }));
        platform::process_events(20);
        ASSERT_GT(boxes.texts().size(), boxes_before);
        EXPECT_EQ(boxes.texts().back(), c.message);
        // The box names the destination, not the file written in its stead.
        EXPECT_EQ(boxes.files().back(), c.destination);
        EXPECT_EQ(decoder()->GetProgressPos(IDC_PROGRESS), 0);
        EXPECT_EQ(text_of(window, IDC_PERCENT), "");
        EXPECT_FALSE(decoder()->IsDlgItemEnabled(IDC_START));
        EXPECT_FALSE(file_exists(c.destination + ".partial"));

        click(window, res::IDCANCEL_BUTTON);
        EXPECT_EQ(decoder(), nullptr);
        if (c.existed)
            EXPECT_EQ(read_file(c.destination), earlier);
        else
            EXPECT_FALSE(file_exists(c.destination));
    }
}

}  // namespace
