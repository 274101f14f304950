// The window icon, drawn in code.
#include "src/main/icon.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

namespace kartovo {
namespace {

TEST(WindowIcon, BlackDiscWithGreenToCyanArrowhead) {
    windowing::Image icon = window_icon();
    ASSERT_EQ(icon.width, 32u);
    ASSERT_EQ(icon.height, 32u);
    // Four bytes for each pixel: 32 × 32 × 4 = 4096.
    ASSERT_EQ(icon.pixels.size(), 4096u);
    auto pixel = [&](int x, int y) {
        // Rows follow each other from the top, four bytes a pixel. Pixel (16, 7) starts at (7 × 32
        // + 16) × 4 = 960.
        const std::uint8_t* p = &icon.pixels[static_cast<std::size_t>((y * 32 + x) * 4)];
        return std::vector<int>{p[0], p[1], p[2], p[3]};
    };
    // Only the alpha byte is checked, as the colour of a fully transparent pixel does not show.
    for (auto [x, y] : {std::pair{0, 0}, {31, 0}, {0, 31}, {31, 31}}) {
        EXPECT_EQ(pixel(x, y)[3], 0) << "corner " << x << "," << y << " is outside the disc";
    }
    EXPECT_EQ(pixel(16, 1), (std::vector<int>{0, 0, 0, 255})) << "top of the disc, above the tip";
    EXPECT_EQ(pixel(3, 16), (std::vector<int>{0, 0, 0, 255})) << "left of the arrowhead";
    EXPECT_EQ(pixel(16, 24), (std::vector<int>{0, 0, 0, 255})) << "in the notch";
    // Green is full at both points, and blue rises from the tip to the barbs, which makes the
    // change from green to cyan.
    std::vector<int> near_tip = pixel(16, 7);
    std::vector<int> barb = pixel(8, 24);
    EXPECT_EQ(near_tip[1], 255);
    EXPECT_EQ(barb[1], 255);
    EXPECT_EQ(near_tip[3], 255);
    EXPECT_LT(near_tip[2], 40) << "green near the tip";
    EXPECT_GT(barb[2], 200) << "cyan at the barbs";
    // Neither value can be negative, so a sum of 0 means that both points have no red.
    EXPECT_EQ(near_tip[0] + barb[0], 0);
}

}  // namespace
}  // namespace kartovo
