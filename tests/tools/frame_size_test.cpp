// The coded size chosen from the input's size and sample shape, and the
// sample aspect ratio that shows the input's shape, worked out by hand.
#include <gtest/gtest.h>

#include "frame_size.h"

namespace {

using qelenc_tool::ChooseFrameSize;
using qelenc_tool::FrameSize;
using qelenc_tool::ShowingAspect;

TEST(FrameSize, TheInputsSizeOrTheLargestOfItsShape) {
    const struct {
        int width, height;
        AVRational aspect;
        int codedWidth, codedHeight;
        AVRational showing;
    } cases[] = {
        // Sizes the library takes stay, shown as they were.
        {352, 288, {0, 1}, 352, 288, {1, 1}},
        {176, 144, {12, 11}, 176, 144, {12, 11}},
        {16, 16, {1, 1}, 16, 16, {1, 1}},
        {320, 240, {1, 1}, 320, 240, {1, 1}},
        // 4:3 fits as 352x264; 256 gives 1.375, 272 gives 1.294 against
        // 1.333: 272, shown at (4/3) / (352/272) = 34/33.
        {640, 480, {1, 1}, 352, 272, {34, 33}},
        // 720x576 of 16:15 samples is 4:3 as well.
        {720, 576, {16, 15}, 352, 272, {34, 33}},
        // 16:9 fits as 352x198: 192 (1.833) beats 208 (1.692) against
        // 1.778, shown at (16/9) / (352/192) = 32/33.
        {1920, 1080, {1, 1}, 352, 192, {32, 33}},
        {320, 180, {1, 1}, 352, 192, {32, 33}},
        // Standing 3:4 fits as 216x288: 224 (0.778) beats 208 (0.722)
        // against 0.75, shown at 0.75 / (224/288) = 27/28.
        {480, 640, {1, 1}, 224, 288, {27, 28}},
        // Square but not of multiples of 16: 288x288.
        {100, 100, {1, 1}, 288, 288, {1, 1}},
        // 40:1 fits as 352x8.8, at least 16 high: shown at 40 / 22 = 20/11.
        {4000, 100, {1, 1}, 352, 16, {20, 11}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const FrameSize coded = ChooseFrameSize(c.width, c.height, c.aspect);
        EXPECT_EQ(coded.width, c.codedWidth);
        EXPECT_EQ(coded.height, c.codedHeight);
        const AVRational showing = ShowingAspect(c.width, c.height, c.aspect, coded);
        EXPECT_EQ(showing.num, c.showing.num);
        EXPECT_EQ(showing.den, c.showing.den);
    }
}

TEST(FrameSize, AGivenSizeIsShownInTheInputsShape) {
    // 16:9 at 176x144: (16/9) / (176/144) = 16/11; 4:3 at 352x288: 12/11.
    AVRational showing = ShowingAspect(1280, 720, {1, 1}, FrameSize{176, 144});
    EXPECT_EQ(showing.num, 16);
    EXPECT_EQ(showing.den, 11);
    showing = ShowingAspect(640, 480, {0, 1}, FrameSize{352, 288});
    EXPECT_EQ(showing.num, 12);
    EXPECT_EQ(showing.den, 11);
    // No size known: nothing to show it by.
    showing = ShowingAspect(0, 0, {1, 1}, FrameSize{176, 144});
    EXPECT_EQ(showing.num, 0);
}

} // namespace
