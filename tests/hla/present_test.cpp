/*
 * Checks the choices behind a swapchain on plain values, so no device, window or surface is
 * needed. Most tests walk a table: each row fills a fresh SwapchainSupport or family list, calls
 * one chooser and compares the answer, with the row's label or limits printed on failure. Because
 * the support object is made anew for each row, nothing carries over between rows and their order
 * does not matter. The remaining tests cover the fatal stop on an empty format list and the
 * sharing mode that follows from two family indices.
 */
#include "engine/hla/present.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

constexpr VkSurfaceFormatKHR srgb{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};

// Both halves must match, so the right format in another colour space counts as different.
// Vulkan's C structs come without a comparison of their own.
bool operator==(const VkSurfaceFormatKHR& a, const VkSurfaceFormatKHR& b) {
    return a.format == b.format && a.colorSpace == b.colorSpace;
}

TEST(SelectSurfaceFormatTest, TakesBgraSrgbWhenListedOrWhenAnyFormatGoes) {
    const VkSurfaceFormatKHR unorm{VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR undefined{VK_FORMAT_UNDEFINED, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    const VkSurfaceFormatKHR srgb_other_space{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_DISPLAY_P3_NONLINEAR_EXT};
    struct Row {
        std::string label;
        std::vector<VkSurfaceFormatKHR> formats;
        bool found;
    };
    // A lone or leading UNDEFINED yields the BGRA sRGB pair although the list doesn't contain it.
    // In {unorm, undefined} the UNDEFINED entry comes second, so it grants nothing and the result
    // is empty.
    const std::vector<Row> rows = {
        {"listed first", {srgb, unorm}, true},
        {"listed later", {unorm, srgb_other_space, srgb}, true},
        {"only UNDEFINED", {undefined}, true},
        {"UNDEFINED first", {undefined, unorm}, true},
        {"UNORM only", {unorm}, false},
        {"sRGB format in another colour space", {srgb_other_space}, false},
        {"UNDEFINED not first", {unorm, undefined}, false},
    };
    for (const Row& row : rows) {
        SwapchainSupport support;
        support.surface_formats = row.formats;
        const auto chosen = support.select_surface_format();
        ASSERT_EQ(chosen.has_value(), row.found) << row.label;
        if (chosen) {
            // Compared here rather than inside EXPECT_EQ: argument-dependent lookup from gtest's
            // templates searches the global namespace of the Vulkan type and would not find the
            // operator above.
            EXPECT_TRUE(*chosen == srgb) << row.label;
        }
    }
}

TEST(SelectSurfaceFormatDeathTest, NoFormatsAtAllStops) {
    // An empty list ends the process with code 101, unlike a list without a match, which returns
    // no value. gtest runs the statement in a child process and matches the text against its
    // stderr.
    EXPECT_EXIT((void)SwapchainSupport{}.select_surface_format(), testing::ExitedWithCode(101), "no formats");
}

TEST(SelectPresentModeTest, MailboxThenImmediateThenFifoThenTheLastOfTheRest) {
    constexpr auto mailbox = VK_PRESENT_MODE_MAILBOX_KHR;
    constexpr auto immediate = VK_PRESENT_MODE_IMMEDIATE_KHR;
    constexpr auto fifo = VK_PRESENT_MODE_FIFO_KHR;
    constexpr auto relaxed = VK_PRESENT_MODE_FIFO_RELAXED_KHR;
    constexpr auto shared = VK_PRESENT_MODE_SHARED_DEMAND_REFRESH_KHR;
    struct Row {
        std::string label;
        std::vector<VkPresentModeKHR> modes;
        std::expected<VkPresentModeKHR, NoSuitablePresentModeFound> expected;
    };
    // Position matters only between modes of equal rank: {relaxed, shared} gives shared, the later
    // one, while {relaxed, fifo, shared} still gives fifo from the middle.
    const std::vector<Row> rows = {
        {"immediate before fifo", {fifo, immediate}, immediate},
        {"mailbox before all", {fifo, mailbox, immediate}, mailbox},
        {"an unranked mode alone", {relaxed}, relaxed},
        {"fifo before unranked", {relaxed, fifo, shared}, fifo},
        {"of equal ranks the last", {relaxed, shared}, shared},
        {"none", {}, std::unexpected(NoSuitablePresentModeFound{})},
    };
    for (const Row& row : rows) {
        SwapchainSupport support;
        support.present_modes = row.modes;
        EXPECT_EQ(support.select_present_mode(), row.expected) << row.label;
    }
}

TEST(ChooseNImagesTest, OneMoreThanTheMinimumWithinTheMaximum) {
    struct Row {
        std::uint32_t min, max, expected;
    };
    // A maximum of 0 means no upper limit in Vulkan, so {2, 0} gives 3 rather than being cut to 0.
    // With {3, 3} the wanted 4 is capped at 3.
    const std::vector<Row> rows = {{2, 0, 3}, {3, 3, 3}, {3, 8, 4}, {1, 2, 2}, {3, 0, 4}};
    for (const Row& row : rows) {
        SwapchainSupport support;
        support.capabilities.minImageCount = row.min;
        support.capabilities.maxImageCount = row.max;
        EXPECT_EQ(support.choose_n_images(), row.expected) << row.min << ".." << row.max;
    }
}

TEST(ChooseExtentTest, CurrentExtentOrTheWindowClampedToTheLimits) {
    // Vulkan reports this value in both sides of currentExtent when the swapchain's size is to
    // decide the surface's.
    constexpr std::uint32_t any = std::numeric_limits<std::uint32_t>::max();
    struct Row {
        std::string label;
        VkExtent2D current, min, max, window, expected;
    };
    // In the clamped row 5000 drops to 4096 and 100 rises to 200, each side on its own. In the
    // last row the limits cross: width 250 is cut to 200, then raised to 300. The lower bound has
    // to be applied last, and std::clamp would be undefined for such limits.
    const std::vector<Row> rows = {
        {"the surface decides", {800, 600}, {1, 1}, {4096, 4096}, {1024, 768}, {800, 600}},
        {"a zero current extent (minimised) is kept", {0, 0}, {0, 0}, {4096, 4096}, {1024, 768}, {0, 0}},
        {"within the limits", {any, any}, {1, 1}, {4096, 4096}, {1024, 768}, {1024, 768}},
        {"each side clamped", {any, any}, {1, 200}, {4096, 4096}, {5000, 100}, {4096, 200}},
        {"lower bound wins over a smaller upper one", {any, any}, {300, 300}, {200, 200}, {250, 100}, {300, 300}},
    };
    for (const Row& row : rows) {
        SwapchainSupport support;
        support.capabilities.currentExtent = row.current;
        support.capabilities.minImageExtent = row.min;
        support.capabilities.maxImageExtent = row.max;
        const VkExtent2D chosen = support.choose_extent(row.window.width, row.window.height);
        EXPECT_EQ(chosen.width, row.expected.width) << row.label;
        EXPECT_EQ(chosen.height, row.expected.height) << row.label;
    }
}

TEST(ChoosePresentFamiliesTest, OneFamilyThatDoesBothElseTheFirstOfEach) {
    constexpr FamilyAbilities both{true, true};
    constexpr FamilyAbilities draws{true, false};
    constexpr FamilyAbilities presents{false, true};
    constexpr FamilyAbilities neither{false, false};
    struct Row {
        const char* label;
        std::vector<FamilyAbilities> families;
        std::optional<PresentFamilies> expected;
    };
    // PresentFamilies holds the drawing index first, then the presenting one. In the fourth row
    // family 2 is the first that draws and family 1 the first that presents, giving {2, 1}. A
    // shared family wins even when listed later: {draws, presents, both} gives {2, 2}, not {0, 1}.
    const std::vector<Row> rows = {
        {"one family for everything (this machine)", {both}, PresentFamilies{0, 0}},
        {"the family that does both, after two that do one each", {draws, presents, both}, PresentFamilies{2, 2}},
        {"the first of two that do both", {neither, both, both}, PresentFamilies{1, 1}},
        {"no family does both: the first of each", {neither, presents, draws, presents, draws}, PresentFamilies{2, 1}},
        {"nothing presents", {draws, draws}, std::nullopt},
        {"nothing draws", {presents, neither}, std::nullopt},
        {"no families", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(choose_present_families(row.families), row.expected) << row.label;
    }
}

TEST(SwapchainSharingTest, ExclusiveForOneFamilyConcurrentBetweenTwo) {
    EXPECT_EQ(swapchain_sharing(0, 0), lla::SharingMode(lla::SharingMode::Exclusive{}));
    EXPECT_EQ(swapchain_sharing(3, 3), lla::SharingMode(lla::SharingMode::Exclusive{}));
    // Concurrent sharing must name at least two distinct families, so equal indices have to take
    // the exclusive branch. The indices keep the argument order, 2 before 1, and are not sorted.
    const lla::SharingMode two = swapchain_sharing(2, 1);
    EXPECT_EQ(two.vulkan_sharing_mode(), VK_SHARING_MODE_CONCURRENT);
    EXPECT_EQ(two.queue_family_indices(), (std::vector<std::uint32_t>{2, 1}));
}

}  // namespace
}  // namespace hla
