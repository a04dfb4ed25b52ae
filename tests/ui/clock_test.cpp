// SPDX-License-Identifier: MIT
// The seven-segment clock drawn on a surface that records what it is asked to do.
#include <gtest/gtest.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <vector>

#include "ui/lcd_clock.h"

namespace {

using quaver::platform::ColorRef;
using quaver::platform::Pen;
using quaver::platform::Rect;

// A stroke together with the pen it was drawn with. The defaulted comparison covers the pen too,
// so one EXPECT_EQ checks position, width and colour.
struct Line {
    int x0, y0, x1, y1;
    Pen pen;
    bool operator==(const Line&) const = default;
};

// Fills, frames and pen changes go to ops as text in call order, while strokes go to lines. The
// order of a stroke relative to an entry in ops is therefore not recorded.
class RecordingSurface final : public quaver::platform::Surface {
public:
    void fill_rect(const Rect& r, ColorRef c) override { ops.push_back("fill " + str(r) + " " + std::to_string(c)); }
    void frame_rect(const Rect& r, ColorRef c) override { ops.push_back("frame " + str(r) + " " + std::to_string(c)); }
    // Hands back the pen it replaces, as the caller needs it to restore the old one. The starting
    // pen {1, 0} is what a restore shows as "pen 1 0".
    Pen select_pen(const Pen& p) override {
        ops.push_back("pen " + std::to_string(p.width) + " " + std::to_string(p.color));
        return std::exchange(pen, p);
    }
    void move_to(int x, int y) override { x_ = x, y_ = y; }
    void line_to(int x, int y) override {
        // A stroke starts where the last move_to or line_to ended, so the position has to be
        // advanced after it is stored.
        lines.push_back({x_, y_, x, y, pen});
        x_ = x, y_ = y;
    }
    static std::string str(const Rect& r) {
        return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
               std::to_string(r.bottom);
    }

    std::vector<std::string> ops;
    std::vector<Line> lines;
    Pen pen{1, 0};

private:
    int x_ = 0, y_ = 0;
};

// The digit each lit-segment pattern stands for, read back from the lines of one cell.
int digit_shown(const CLcdDigit& d, const std::vector<Line>& lines) {
    // Bit s is set when a stroke has exactly the end points of segment s, in the same direction.
    // Strokes of other cells and the colon dots do not match and are ignored.
    unsigned mask = 0;
    for (int s = 0; s < CLcdDigit::kSegments; ++s)
        for (const Line& l : lines)
            if (l.x0 == d.segments[s].x0_ && l.y0 == d.segments[s].y0_ && l.x1 == d.segments[s].x1_ &&
                l.y1 == d.segments[s].y1_)
                mask |= 1u << s;
    // top, middle, bottom, upper left, lower left, upper right, lower right
    static constexpr unsigned kPatterns[10] = {0b1111101, 0b1100000, 0b0110111, 0b1100111, 0b1101010,
                                               0b1001111, 0b1011111, 0b1100001, 0b1111111, 0b1101111};
    // Bit 0 is the top segment. A 1 is 0b1100000, bits 5 and 6, the two right-hand segments; a 7
    // adds bit 0.
    for (int v = 0; v < 10; ++v)
        if (kPatterns[v] == mask) return v;
    // -1 means that no segment is lit, -2 that the lit segments form no digit.
    return mask == 0 ? -1 : -2;
}

// Reads the display back as text. The colons come from the layout and not from the strokes, so
// whether the dots were drawn must be checked separately. Without hours, digits 0 and 1 are
// skipped.
std::string shown(const CLcdClock& c) {
    RecordingSurface s;
    c.Draw(&s);
    std::string out;
    for (int i = c.m_bShowHours ? 0 : 2; i < 6; ++i) {
        if (i == 2 && c.m_bShowHours) out += ':';
        if (i == 4) out += ':';
        const int v = digit_shown(c.digit(i), s.lines);
        out += v >= 0 ? char('0' + v) : '?';
    }
    return out;
}

TEST(LcdClock, FourDigitLayoutOf150PixelsSplitsTheSlack) {
    CLcdClock c(Rect{0, 0, 150, 60}, false, nullptr);
    // Shrunk width 130, W = 10, slack 10: the digits start 5 pixels inside the margin.
    EXPECT_EQ(c.m_rectDigits, (Rect{15, 10, 135, 50}));
    // Cell offsets in units of W = 10, with each cell 2W wide. Digits of a pair are W apart; the
    // pairs leave 2W between them (5W to 7W), with the colon in the middle at 6W.
    const int cells[4] = {0, 3, 7, 10};
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(c.digit(i + 2).cell, (Rect{15 + 10 * cells[i], 10, 15 + 10 * cells[i] + 20, 50})) << i;
    }
    // The middle line of a cell is halfway down; segments run corner to corner.
    const CLcdDigit& d = c.digit(2);
    // The cell runs from 10 to 50, so its middle line is at y = 30.
    EXPECT_EQ(d.segments[CLcdDigit::kMiddle], (CLcdSegment{15, 30, 35, 30}));
    EXPECT_EQ(d.segments[CLcdDigit::kLowerRight], (CLcdSegment{35, 30, 35, 50}));
}

TEST(LcdClock, DrawFillsFramesThenDrawsColonAndDigitsWithItsPen) {
    CLcdClock c(Rect{0, 0, 150, 60}, false, nullptr);
    c.SetColor(0x00FFFF00);
    // The setter returns the width it replaces, and 5 is the initial one.
    EXPECT_EQ(c.SetLineWidth(4), 5);
    c.m_bColon = 1;
    RecordingSurface s;
    c.Draw(&s);
    ASSERT_GE(s.ops.size(), 4u);
    EXPECT_EQ(s.ops[0], "fill 0,0,150,60 0");
    EXPECT_EQ(s.ops[1], "frame 0,0,150,60 " + std::to_string(0x00FF0000));
    EXPECT_EQ(s.ops[2], "pen 4 " + std::to_string(0x00FFFF00));
    EXPECT_EQ(s.ops.back(), "pen 1 0");  // the previous pen is put back
    // Colon at L' + 6W = 75: H = 40, H3 = 13.
    ASSERT_GE(s.lines.size(), 2u);
    // Each dot is a stroke one pixel high. The upper starts at 10 + 13 = 23 and the lower ends at
    // 10 + 2 * 13 = 36.
    EXPECT_EQ(s.lines[0], (Line{75, 23, 75, 24, Pen{4, 0x00FFFF00}}));
    EXPECT_EQ(s.lines[1], (Line{75, 35, 75, 36, Pen{4, 0x00FFFF00}}));
    EXPECT_EQ(s.lines.size(), 2u + 4 * 6);  // four zeros of six segments each
    EXPECT_EQ(shown(c), "00:00");
}

TEST(LcdClock, SecondsToDisplay) {
    // Without hours the display wraps after 59:59, so 3600 shows 00:00; with hours it wraps at
    // 86400. For 45296 the parts are 12 * 3600 + 34 * 60 + 56.
    struct Case {
        int seconds;
        bool hours;
        const char* shown;
    } cases[] = {
        {59, false, "00:59"},      {60, false, "01:00"},      {3599, false, "59:59"},
        {3600, false, "00:00"},    {3600, true, "01:00:00"},  {86400, true, "00:00:00"},
        {86399, true, "23:59:59"}, {45296, true, "12:34:56"},
    };
    for (const Case& k : cases) {
        CLcdClock c(Rect{0, 0, 228, 60}, k.hours, nullptr);
        // The colon flag starts at 0 and is raised by SetSeconds, not by construction.
        EXPECT_EQ(c.m_bColon, 0);
        c.SetSeconds(k.seconds);
        EXPECT_EQ(c.m_bColon, 1) << k.seconds;
        EXPECT_EQ(shown(c), k.shown) << k.seconds;
    }
}

TEST(LcdClock, ColonOnlyOnceSetAndTheHoursColonAlways) {
    CLcdClock four(Rect{0, 0, 150, 60}, false, nullptr);
    RecordingSurface s4;
    four.Draw(&s4);
    EXPECT_EQ(s4.lines.size(), 4u * 6);  // "00 00" and no dots
    // A dot is recognised by its height of 1; the digit strokes here are either level or 20 pixels
    // high.
    EXPECT_TRUE(std::none_of(s4.lines.begin(), s4.lines.end(), [](const Line& l) { return l.y1 - l.y0 == 1; }));

    CLcdClock six(Rect{0, 0, 228, 60}, true, nullptr);
    RecordingSurface s6;
    six.Draw(&s6);
    // m_bColon is still 0, so the two dots belong to the hours colon and the one before the
    // seconds is absent.
    EXPECT_EQ(s6.lines.size(), 2u + 6 * 6);  // the hours colon and six zeros
}

TEST(LcdClock, LineWidthTakesOneToTen) {
    CLcdClock c(Rect{0, 0, 150, 60}, false, nullptr);
    // A refused width leaves the old one in place and returns it, so the return value alone does
    // not tell refusal from success.
    EXPECT_EQ(c.SetLineWidth(0), 5);
    EXPECT_EQ(c.SetLineWidth(11), 5);
    EXPECT_EQ(c.m_nLineWidth, 5);
    EXPECT_EQ(c.SetLineWidth(1), 5);
    EXPECT_EQ(c.SetLineWidth(10), 1);
    EXPECT_EQ(c.m_nLineWidth, 10);
}

TEST(LcdClock, DigitValuesOutsideZeroToNineAreBlankAndTheDefaultIsEight) {
    CLcdDigit fresh;
    EXPECT_EQ(fresh.value(), 8);
    CLcdDigit d(Rect{0, 0, 20, 40}, 8);
    // 8 comes last to show that a digit blanked by a bad value lights up again, with all seven
    // segments.
    for (int v : {-1, 10, 8}) {
        d.SetValue(v);
        RecordingSurface s;
        d.Draw(&s);
        EXPECT_EQ(s.lines.size(), v == 8 ? 7u : 0u) << v;
    }
}

TEST(LcdClock, ConstructionTakesTheLocalTimeOfDay) {
    std::tm t{};
    // tm_isdst = -1 lets mktime work out daylight saving. It reads the fields as local time, so
    // the expected text does not depend on the time zone of the machine.
    t.tm_year = 99, t.tm_mday = 1, t.tm_hour = 13, t.tm_min = 5, t.tm_sec = 9, t.tm_isdst = -1;
    const std::int64_t when = std::mktime(&t);
    CLcdClock c(Rect{0, 0, 228, 60}, true, &when);
    EXPECT_EQ(shown(c), "13:05:09");
}

}  // namespace
