// SPDX-License-Identifier: MIT
// The dialog templates, pictures, version block and the application object.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

#include "platform/dialog.h"
#include "res/bitmaps.h"
#include "res/dialogs.h"
#include "res/strings.h"
#include "res/version.h"
#include "ui/decoder_app.h"

namespace {

using namespace quaver::res;

TEST(Resources, DialogTitlesAreTheStringsTheLaunchersLookFor) {
    const DialogTemplate* player = find_dialog(IDD_PLAYER);
    const DialogTemplate* decoder = find_dialog(IDD_DECODER);
    ASSERT_NE(player, nullptr);
    ASSERT_NE(decoder, nullptr);
    EXPECT_STREQ(player->caption, load_string(IDS_PLAYER_TITLE));
    EXPECT_STREQ(decoder->caption, load_string(IDS_DECODER_TITLE));
    EXPECT_EQ(player->style, 0x90C800C0u);
    // An id without a template gives null, not some default dialog.
    EXPECT_EQ(find_dialog(130), nullptr);
}

// The texts name this product and no other: a word before "MP3" in a text is
// a product's name.
TEST(Resources, TextsNameOnlyThisProduct) {
    EXPECT_STREQ(load_string(IDS_DECODER_RUNNING), "The Quaver MP3 decoder is running, please close it then try again.");
    std::vector<std::string> texts;
    // The ids have gaps, so the whole range is probed and those that give null are skipped.
    for (unsigned id = 1; id <= 700; ++id)
        if (const char* t = load_string(id)) texts.emplace_back(t);
    for (unsigned id : {IDD_PLAYER, IDD_DECODER}) {
        const DialogTemplate* d = find_dialog(id);
        ASSERT_NE(d, nullptr);
        texts.emplace_back(d->caption);
        // A control without a caption still needs a non-null text, because a std::string is built
        // from it here.
        for (std::size_t i = 0; i < d->control_count; ++i) texts.emplace_back(d->controls[i].text);
    }
    texts.emplace_back(kFileDescription);
    texts.emplace_back(kInternalName);
    texts.emplace_back(kProductName);
    // Captures one capitalised word directly before "MP3": "The Quaver MP3 decoder" yields
    // "Quaver", not "The". "The" itself is captured only from a text such as "The MP3 file", which
    // is why the loop accepts it.
    const std::regex named(R"(([A-Z][a-z]+) MP3)");
    for (const std::string& t : texts) {
        for (std::sregex_iterator m(t.begin(), t.end(), named), end; m != end; ++m) {
            const std::string word = (*m)[1];
            EXPECT_TRUE(word == "Quaver" || word == "The") << t;
        }
        EXPECT_EQ(t.find("Vireo"), std::string::npos) << t;
    }
}

TEST(Resources, TemplatesHoldTheControlsInTabOrder) {
    // Joins the ids in template order, so one string comparison covers their number, order and
    // repeats; each id is followed by a space, the last one too.
    auto ids = [](const DialogTemplate* d) {
        std::string s;
        for (std::size_t i = 0; i < d->control_count; ++i) s += std::to_string(d->controls[i].id) + " ";
        return s;
    };
    EXPECT_EQ(ids(find_dialog(IDD_PLAYER)), "1 1059 1001 1003 1007 1008 1112 1009 ");
    EXPECT_EQ(ids(find_dialog(IDD_DECODER)), "2 1003 1004 1005 -1 -1 1009 1010 ");
    // Index 6 is the seventh id in the lists above: 1112 in the player and 1009 in the decoder.
    // Reordering a template moves these checks to another control.
    const ControlTemplate& clock_area = find_dialog(IDD_PLAYER)->controls[6];
    EXPECT_EQ(clock_area.style, 0x40020000u);  // not visible
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ((std::array{clock_area.x, clock_area.y, clock_area.cx, clock_area.cy}), (std::array{13, 16, 98, 24}));
    EXPECT_EQ(find_dialog(IDD_DECODER)->controls[6].style, 0x50010001u);  // Start is the default button
}

// Counts the pixels of a colour inside and outside a box of a picture.
struct Count {
    int inside = 0, outside = 0;
};
// Both ends of each range belong to the box, so 3 to 12 spans ten pixels and a filled 10 x 10
// square counts 100.
Count count(const Bitmap16& b, std::uint8_t colour, int x0, int x1, int y0, int y1) {
    Count c;
    for (int y = 0; y < kBitmapHeight; ++y)
        for (int x = 0; x < kBitmapWidth; ++x)
            if (b.pixels[y][x] == colour) (x >= x0 && x <= x1 && y >= y0 && y <= y1 ? c.inside : c.outside)++;
    return c;
}

TEST(Resources, ButtonPicturesMatchTheirDescriptions) {
    const Bitmap16* stop = find_bitmap(IDB_STOP);
    const Bitmap16* pause = find_bitmap(IDB_PAUSE);
    const Bitmap16* play = find_bitmap(IDB_PLAY);
    ASSERT_TRUE(stop && pause && play);
    const Count s = count(*stop, kBlack, 3, 12, 3, 12);
    EXPECT_EQ(s.inside, 100);
    EXPECT_EQ(s.outside, 0);
    // The box is 8 x 9, or 72 pixels; two bars of 3 x 9 take 54 and leave 18, two columns' worth,
    // for the gap.
    EXPECT_EQ(count(*pause, kBlack, 4, 11, 3, 11).inside, 2 * 3 * 9);
    EXPECT_EQ(pause->pixels[7][7], kLightGrey);  // the gap between the bars
    // The play triangle: row widths 2..7..2 from column 5.
    for (int y = 0; y < kBitmapHeight; ++y) {
        // Rows 2 to 7 are as wide as their number and rows 8 to 12 shrink again: row 7 covers
        // columns 5 to 11, row 8 has width 6, row 12 width 2.
        const int width = y < 2 || y > 12 ? 0 : (y <= 7 ? y : 14 - y);
        for (int x = 0; x < kBitmapWidth; ++x)
            EXPECT_EQ(play->pixels[y][x], x >= 5 && x < 5 + width ? kBlack : kLightGrey) << x << "," << y;
    }
    // Row 7, column 11 is the tip of the triangle, the last pixel of its widest row.
    EXPECT_EQ(find_bitmap(IDB_PLAY_GREY)->pixels[7][11], kDarkGrey);
    EXPECT_EQ(kPalette16[kLightGrey], 0xC0C0C0u);
    // The box holds 12 x 11 = 132 pixels. A round shape leaves its corners empty, so only a lower
    // bound is asked inside, but no red at all outside.
    const Count disc = count(*find_bitmap(IDB_RECORD), kRed, 2, 13, 2, 12);
    EXPECT_GT(disc.inside, 80);
    EXPECT_EQ(disc.outside, 0);
}

TEST(Resources, VersionBlock) {
    EXPECT_STREQ(kVersionString, "1.0.0.5");
    EXPECT_STREQ(kFileDescription, "Quaver DLL");
    EXPECT_STREQ(kInternalName, "Quaver");
    EXPECT_STREQ(kProductName, "Quaver Dynamic Link Library");
    EXPECT_EQ(kLanguage, 0x0409u);
    EXPECT_EQ(kCodePage, 0x04B0u);
}

TEST(DecoderApp, LoadsThePicturesOnceAndFreesThemAll) {
    // The library's own object has its three loaded already.
    const CDecoderApp& module = decoder_app();
    EXPECT_TRUE(module.play_image && module.stop_image && module.pause_image);
    // Taken after decoder_app() has been called, so the three pictures of the library's own object
    // are part of the baseline and only the local object moves the count.
    const unsigned before = quaver::platform::live_bitmaps();
    {
        CDecoderApp app;
        EXPECT_EQ(app.play_image, nullptr);
        EXPECT_TRUE(app.InitInstance());
        EXPECT_EQ(quaver::platform::live_bitmaps(), before + 3);
        EXPECT_TRUE(app.play_image && app.stop_image && app.pause_image);
        EXPECT_NE(app.play_image, app.stop_image);
        EXPECT_EQ(app.ExitInstance(), 0);
        // ExitInstance clears the pointers as well as freeing the pictures, which lets the second
        // call below find nothing to free.
        EXPECT_EQ(app.play_image, nullptr);
        EXPECT_EQ(app.ExitInstance(), 0);  // nothing left to free twice
    }
    // Checked after the scope closes, so the local object's destructor is covered too: a picture
    // freed twice or left over would shift the count.
    EXPECT_EQ(quaver::platform::live_bitmaps(), before);
}

}  // namespace
