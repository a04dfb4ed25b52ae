// SPDX-License-Identifier: MIT
#pragma once
// The button pictures: 16 x 15 pixels, 4 bits per pixel, the standard
// 16-colour palette, generated from their descriptions.
#include <array>
#include <cstdint>

#include "quaver/export.h"

namespace quaver::res {

enum BitmapId : unsigned {
    IDB_PLAY = 177,
    IDB_PLAY_GREY = 134,
    IDB_PAUSE = 8036,
    IDB_RECORD = 8037,
    IDB_STOP = 8038,
};

constexpr int kBitmapWidth = 16;
constexpr int kBitmapHeight = 15;

// Palette entries as 0x00RRGGBB.
inline constexpr std::array<std::uint32_t, 16> kPalette16 = {
    0x000000, 0x800000, 0x008000, 0x808000, 0x000080, 0x800080, 0x008080, 0xC0C0C0,
    0x808080, 0xFF0000, 0x00FF00, 0xFFFF00, 0x0000FF, 0xFF00FF, 0x00FFFF, 0xFFFFFF,
};
constexpr std::uint8_t kBlack = 0, kLightGrey = 7, kDarkGrey = 8, kRed = 9;

struct Bitmap16 {
    unsigned id;
    // Palette index per pixel, row 0 at the top.
    std::array<std::array<std::uint8_t, kBitmapWidth>, kBitmapHeight> pixels;
};

// The picture with that number, or nullptr.
QUAVER_API const Bitmap16* find_bitmap(unsigned id);

}  // namespace quaver::res
