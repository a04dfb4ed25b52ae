// SPDX-License-Identifier: MIT
#pragma once
// The seven-segment elapsed-time display: digits drawn as straight lines with
// a thick pen on a black field framed in blue. It owns no window; its owner
// gives it a rectangle once and a surface whenever it is to be drawn.
#include <cstdint>

#include "platform/dialog.h"
#include "quaver/export.h"

class QUAVER_API CLcdSegment {
public:
    CLcdSegment() = default;
    CLcdSegment(int x0, int y0, int x1, int y1) : x0_(x0), y0_(y0), x1_(x1), y1_(y1) {}
    virtual ~CLcdSegment() = default;
    CLcdSegment(const CLcdSegment&) = default;
    CLcdSegment& operator=(const CLcdSegment&) = default;

    // A line with whatever pen the surface holds.
    void Draw(quaver::platform::Surface* dc) const;
    bool operator==(const CLcdSegment&) const = default;

    int x0_ = 0, y0_ = 0, x1_ = 0, y1_ = 0;
};

class QUAVER_API CLcdDigit {
public:
    enum Segment { kTop, kMiddle, kBottom, kUpperLeft, kLowerLeft, kUpperRight, kLowerRight, kSegments };

    CLcdDigit() = default;
    CLcdDigit(const quaver::platform::Rect& cell, int value);
    virtual ~CLcdDigit() = default;
    CLcdDigit(const CLcdDigit&) = default;
    CLcdDigit& operator=(const CLcdDigit&) = default;

    void Layout();
    void SetValue(int value) { m_nValue = value; }
    int value() const { return m_nValue; }
    // Whether segment s lights for the value held; none do outside 0 to 9.
    bool lit(Segment s) const;
    void Draw(quaver::platform::Surface* dc) const;

    quaver::platform::Rect cell{};
    CLcdSegment segments[kSegments];
    int m_nValue = 8;
};

class QUAVER_API CLcdClock {
public:
    static constexpr quaver::platform::ColorRef kFrameColor = 0x00FF0000;  // blue

    // The time shown starts at the hour, minute and second of `time` (calendar
    // seconds, local time), or 00:00:00 when it is null.
    CLcdClock(const quaver::platform::Rect& outer, bool show_hours, const std::int64_t* time);
    virtual ~CLcdClock() = default;
    CLcdClock(const CLcdClock&) = delete;
    CLcdClock& operator=(const CLcdClock&) = delete;

    void Layout();
    void UpdateDigits();
    // The time from a count of seconds; switches the minutes/seconds colon on. Does not draw.
    void SetSeconds(int total);
    void SetColor(quaver::platform::ColorRef c) { m_crSegment = c; }
    // Takes widths 1 to 10; returns the width held before the call.
    int SetLineWidth(int width);
    void Draw(quaver::platform::Surface* dc) const;

    // Units of width across the digit area.
    int units() const { return m_bShowHours ? 19 : 12; }
    // Digit i: hours tens, hours units, minutes tens, minutes units, seconds tens, seconds units.
    const CLcdDigit& digit(int i) const { return digits[i]; }

    quaver::platform::Rect outer{};
    quaver::platform::Rect m_rectDigits{};
    int m_nMargin = 10;
    int m_bColon = 0;
    int m_bShowHours = 0;
    int hours = 0, minutes = 0, seconds = 0;
    CLcdDigit digits[6];
    quaver::platform::ColorRef m_crBack = 0;
    quaver::platform::ColorRef m_crSegment = 0x0064FF96;
    int m_nLineWidth = 5;

private:
    void DrawColon(quaver::platform::Surface* dc, int x) const;
};
