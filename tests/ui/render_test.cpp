// SPDX-License-Identifier: MIT
// Each window rendered to a PNG file, and the pixels that matter checked.
#include <QAbstractButton>
#include <QImage>
#include <QPixmap>

#include <gtest/gtest.h>

#include <memory>

#include "res/dialogs.h"
#include "support/test_support.h"
#include "ui/launchers.h"
#include "ui/player_dlg.h"
#include "ui/ui_test_util.h"

namespace {

using namespace quaver;
using namespace quaver::test;

QImage render(platform::WindowHandle w, const std::string& png) {
    const QImage image = platform::qt_dialog_widget(w)->grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_TRUE(image.save(QString::fromStdString(png), "PNG"));
    return QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32);  // what the file holds
}

QRgb at(const QImage& i, int x, int y) { return i.pixel(x, y) & 0xFFFFFF; }

int count_colour(const QImage& i, const QRect& r, QRgb c) {
    int n = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) n += at(i, x, y) == c;
    return n;
}

class RenderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { open_headless_ui(); }
    void TearDown() override {
        if (const auto w = platform::find_window("MP3 Player")) platform::send_message(w, WM_MP3_CLOSE, 0, 0);
        if (const auto w = platform::find_window("MP3 Decoder")) platform::send_message(w, platform::WM_CLOSE, 0, 0);
    }
    Boxes boxes;
    PacedDevice device;
    ManualCalendar calendar;
    std::string file = data_path("l3_44k_mono_tone_3s.mp3");
    MPEG_Args block{file.c_str(), nullptr};
    std::string dir = scratch_dir();
};

TEST_F(RenderTest, PlayerShowsTheClockFieldItsZerosAndTheButtonPictures) {
    PacedDevice::pace_ms = 20;
    ASSERT_EQ(Mp3Play(file.c_str(), &block), 1);
    auto* p = dynamic_cast<CPlayerDlg*>(platform::Dialog::FromHandle(block.NotifyWindow));
    ASSERT_NE(p, nullptr);
    const QImage img = render(block.NotifyWindow, dir + "/player.png");
    ASSERT_FALSE(img.isNull());

    const CLcdClock& c = *p->clock();
    const platform::Rect& o = c.outer;
    constexpr QRgb kBlue = 0x0000FF, kBlack = 0x000000, kSegment = 0x00FFFF;  // the clock's red 0, green 255, blue 255
    EXPECT_EQ(at(img, o.left, o.top), kBlue);
    EXPECT_EQ(at(img, o.right - 1, o.bottom - 1), kBlue);
    EXPECT_EQ(at(img, o.left + 2, o.top + 2), kBlack);
    // Each "0" lights its top and lower-left segments; its middle stays black.
    for (int i = 2; i < 6; ++i) {
        const CLcdDigit& d = c.digit(i);
        const int mid_x = (d.cell.left + d.cell.right) / 2;
        EXPECT_EQ(at(img, mid_x, d.cell.top), kSegment) << i;
        EXPECT_EQ(at(img, d.cell.left, (d.cell.top + d.cell.bottom * 3) / 4), kSegment) << i;
        EXPECT_EQ(at(img, mid_x, (d.cell.top + d.cell.bottom) / 2), kBlack) << i;
    }
    // The colon's dots between minutes and seconds.
    const int colon_x = c.m_rectDigits.left + 6 * (c.m_rectDigits.width() / 12);
    EXPECT_EQ(at(img, colon_x, c.m_rectDigits.top + c.m_rectDigits.height() / 3), kSegment);

    // The pictures: a 10 x 10 black square on Stop, two 3 x 9 bars on Pause, a 49-pixel triangle on Play.
    auto black_on = [&](int id) { return count_colour(img, control<QAbstractButton>(block.NotifyWindow, id)->geometry(), kBlack); };
    EXPECT_EQ(black_on(res::IDC_STOP), 100);
    EXPECT_EQ(black_on(res::IDC_PAUSE), 54);
    EXPECT_EQ(black_on(res::IDC_PLAY), 2 * (2 + 3 + 4 + 5 + 6) + 7);
}

TEST_F(RenderTest, DecoderShowsItsControls) {
    ASSERT_EQ(Mp3Decode(file.c_str(), (dir + "/d.wav").c_str(), &block), 1);
    const platform::WindowHandle w = block.NotifyWindow;
    const QImage img = render(w, dir + "/decoder.png");
    ASSERT_FALSE(img.isNull());
    EXPECT_EQ(img.size(), platform::qt_dialog_widget(w)->size());
    // The window is wider than tall, as its template is (232 x 134 units).
    EXPECT_GT(img.width(), img.height());
    // The progress bar is empty: no pixel of it has the highlight colour yet.
    const QRect bar = platform::qt_control(w, res::IDC_PROGRESS)->geometry();
    const QRgb highlight = platform::qt_dialog_widget(w)->palette().color(QPalette::Highlight).rgb() & 0xFFFFFF;
    EXPECT_EQ(count_colour(img, bar.adjusted(2, 2, -2, -2), highlight), 0);
}

}  // namespace
