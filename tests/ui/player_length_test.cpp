// SPDX-License-Identifier: MIT
// The length the player window shows for a variable bit rate stream.
#include <gtest/gtest.h>

#include "stream/args.h"
#include "support/test_support.h"
#include "ui/player_dlg.h"

namespace {

using namespace quaver::test;

// 3.06 s in 117 frames that its Xing frame states; the estimate from the
// size (the Xing frame's length taken for every frame's) said 00:01.
TEST(PlayerLength, IsTheLengthTheXingFrameStates) {
    MPEG_Args block(data_path("info/lame_22k_js_vbr_xing.mp3").c_str(), nullptr);
    ASSERT_TRUE(block.Header->synced);
    EXPECT_EQ(CPlayerDlg::InfoLine(block), "MPEG2, Layer 3, Joint stereo, Length: 00:03");
}

}  // namespace
