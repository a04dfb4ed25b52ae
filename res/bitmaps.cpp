// SPDX-License-Identifier: MIT
#include "res/bitmaps.h"

namespace quaver::res {
namespace {

using Pixels = decltype(Bitmap16::pixels);

constexpr Pixels blank() {
    Pixels p{};
    for (auto& row : p) row.fill(kLightGrey);
    return p;
}

constexpr void fill(Pixels& p, int x0, int x1, int y0, int y1, std::uint8_t colour) {
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x) p[y][x] = colour;
}

// Left edge at column 5; 2 pixels wide in row 2, one wider per row down to 7
// in row 7, then one narrower per row down to 2 in row 12.
constexpr Pixels triangle(std::uint8_t colour) {
    Pixels p = blank();
    for (int y = 2; y <= 12; ++y) {
        const int width = y <= 7 ? y : 14 - y;
        fill(p, 5, 5 + width - 1, y, y, colour);
    }
    return p;
}

constexpr Pixels pause_bars() {
    Pixels p = blank();
    fill(p, 4, 6, 3, 11, kBlack);
    fill(p, 9, 11, 3, 11, kBlack);
    return p;
}

constexpr Pixels stop_square() {
    Pixels p = blank();
    fill(p, 3, 12, 3, 12, kBlack);
    return p;
}

// The ellipse inscribed in columns 2..13 and rows 2..12, tested at pixel centres.
constexpr Pixels disc() {
    Pixels p = blank();
    constexpr double cx = 7.5, cy = 7.0, rx = 6.0, ry = 5.5;
    for (int y = 2; y <= 12; ++y)
        for (int x = 2; x <= 13; ++x) {
            const double dx = (x - cx) / rx, dy = (y - cy) / ry;
            if (dx * dx + dy * dy <= 1.0) p[y][x] = kRed;
        }
    return p;
}

constexpr Bitmap16 kBitmaps[] = {
    {IDB_PLAY, triangle(kBlack)}, {IDB_PLAY_GREY, triangle(kDarkGrey)}, {IDB_PAUSE, pause_bars()},
    {IDB_RECORD, disc()},         {IDB_STOP, stop_square()},
};

}  // namespace

const Bitmap16* find_bitmap(unsigned id) {
    for (const auto& b : kBitmaps)
        if (b.id == id) return &b;
    return nullptr;
}

}  // namespace quaver::res
