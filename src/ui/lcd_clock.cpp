// SPDX-License-Identifier: MIT
#include "ui/lcd_clock.h"

#include <ctime>

using quaver::platform::Pen;
using quaver::platform::Rect;
using quaver::platform::Surface;

// Draws a time as seven-segment digits made of pen strokes. The clock splits its rectangle into
// digit cells, each digit turns its cell into seven lines, and drawing strokes those lit for its
// value. A new time reaches the digits through UpdateDigits and shows at the next Draw. Layout
// must run again after the rectangle, margin or hours setting changes, since the cells are
// computed there.
void CLcdSegment::Draw(Surface* dc) const {
    dc->move_to(x0_, y0_);
    dc->line_to(x1_, y1_);
}

CLcdDigit::CLcdDigit(const Rect& c, int value) : cell(c) {
    Layout();
    m_nValue = value;
}

void CLcdDigit::Layout() {
    const int l = cell.left, t = cell.top, r = cell.right, b = cell.bottom;
    // The side segments meet the middle one at m, which rounds down: top 10 and bottom 51 give 30.
    const int m = t + (b - t) / 2;
    segments[kTop] = {l, t, r, t};
    segments[kMiddle] = {l, m, r, m};
    segments[kBottom] = {l, b, r, b};
    segments[kUpperLeft] = {l, t, l, m};
    segments[kLowerLeft] = {l, m, l, b};
    segments[kUpperRight] = {r, t, r, m};
    segments[kLowerRight] = {r, m, r, b};
}

bool CLcdDigit::lit(Segment s) const {
    // One bit per digit 0..9, per segment in segment order.
    static constexpr unsigned kLitFor[kSegments] = {
        0b1111101101,  // top: 0 2 3 5 6 7 8 9
        0b1101111100,  // middle: 2 3 4 5 6 8 9
        0b1101101101,  // bottom: 0 2 3 5 6 8 9
        0b1101110001,  // upper left: 0 4 5 6 8 9
        0b0101000101,  // lower left: 0 2 6 8
        0b1110011111,  // upper right: 0 1 2 3 4 7 8 9
        0b1111111011,  // lower right: 0 1 3 4 5 6 7 8 9
    };
    // The range test comes first because a shift by a negative count is undefined. For 7, bit 7 is
    // set in the top mask and clear in the middle one, so the top lights and the middle stays
    // dark.
    return m_nValue >= 0 && m_nValue <= 9 && (kLitFor[s] >> m_nValue & 1u);
}

void CLcdDigit::Draw(Surface* dc) const {
    for (int s = 0; s < kSegments; ++s)
        if (lit(static_cast<Segment>(s))) segments[s].Draw(dc);
}

CLcdClock::CLcdClock(const Rect& o, bool show_hours, const std::int64_t* time)
    : outer(o), m_bShowHours(show_hours ? 1 : 0) {
    if (time != nullptr) {
        const auto t = static_cast<std::time_t>(*time);
        std::tm local{};
        localtime_r(&t, &local);
        hours = local.tm_hour;
        minutes = local.tm_min;
        seconds = local.tm_sec;
    }
    Layout();
    UpdateDigits();
}

void CLcdClock::Layout() {
    const int n = units();
    const Rect shrunk{outer.left + m_nMargin, outer.top + m_nMargin, outer.right - m_nMargin,
                      outer.bottom - m_nMargin};
    // The unit is a whole number and the remainder is split to centre the digits: with hours, a
    // width of 195 gives w 10 and slack 5, of which 2 go left.
    const int w = shrunk.width() / n;
    const int slack = shrunk.width() - w * n;
    m_rectDigits = {shrunk.left + slack / 2, shrunk.top, shrunk.left + slack / 2 + w * n, shrunk.bottom};
    // Cells in units of w from the digit area's left edge.
    static constexpr int kSixDigitCells[6] = {0, 3, 7, 10, 14, 17};
    static constexpr int kFourDigitCells[4] = {0, 3, 7, 10};
    auto cell = [&](int at) {
        const int x = m_rectDigits.left + at * w;
        return Rect{x, m_rectDigits.top, x + 2 * w, m_rectDigits.bottom};
    };
    if (m_bShowHours) {
        for (int i = 0; i < 6; ++i) digits[i] = CLcdDigit(cell(kSixDigitCells[i]), 8);
    } else {
        for (int i = 0; i < 4; ++i) digits[i + 2] = CLcdDigit(cell(kFourDigitCells[i]), 8);
    }
    UpdateDigits();
}

void CLcdClock::UpdateDigits() {
    const int values[6] = {hours / 10, hours % 10, minutes / 10, minutes % 10, seconds / 10, seconds % 10};
    for (int i = 0; i < 6; ++i) digits[i].SetValue(values[i]);
}

void CLcdClock::SetSeconds(int s) {
    // Whole days are dropped: 90061 gives 25 - 24 = 1 hour, 1501 - 1500 = 1 minute and 1 second.
    hours = s / 3600 - (s / 86400) * 24;
    minutes = s / 60 - (s / 3600) * 60;
    seconds = s - (s / 60) * 60;
    UpdateDigits();
    m_bColon = 1;
}

int CLcdClock::SetLineWidth(int width) {
    const int previous = m_nLineWidth;
    if (width >= 1 && width <= 10) m_nLineWidth = width;
    return previous;
}

void CLcdClock::DrawColon(Surface* dc, int x) const {
    const int h3 = m_rectDigits.height() / 3;
    const int t = m_rectDigits.top;
    // Each dot is a stroke one unit long in the pen that Draw selected; a height of 90 starts them
    // 30 and 59 below the top.
    dc->move_to(x, t + h3);
    dc->line_to(x, t + h3 + 1);
    dc->move_to(x, t + 2 * h3 - 1);
    dc->line_to(x, t + 2 * h3);
}

void CLcdClock::Draw(Surface* dc) const {
    // Layout made the digit area exactly units() times w wide, so this gives the same w. The
    // colons at 6 and 13 stand mid-gap between digit pairs, 5 to 7 and 12 to 14.
    const int w = m_rectDigits.width() / units();
    dc->fill_rect(outer, m_crBack);
    dc->frame_rect(outer, kFrameColor);
    const Pen previous = dc->select_pen(Pen{m_nLineWidth, m_crSegment});
    if (m_bShowHours) {
        DrawColon(dc, m_rectDigits.left + 6 * w);
        if (m_bColon) DrawColon(dc, m_rectDigits.left + 13 * w);
    } else if (m_bColon) {
        DrawColon(dc, m_rectDigits.left + 6 * w);
    }
    for (int i = m_bShowHours ? 0 : 2; i < 6; ++i) digits[i].Draw(dc);
    dc->select_pen(previous);
}
