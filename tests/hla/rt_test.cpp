/*
 * Checks which attachments count as equal and which sets of them are accepted for a framebuffer.
 * Every attachment comes from one helper that takes its identity from an element of a shared
 * array, so a test chooses the identity by index and the extent by size, independently of each
 * other. Accepted sets simply return from the check, while refused ones end the process, so those
 * run in a child process.
 */
#include "engine/hla/shader/rt.hpp"

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

// Attachments without views: only ids and extents are checked.
const std::array<int, 4> builders = {};

// `builder` must be below 4. The id is the address of that array element, so the same index gives
// equal ids and different indexes give different ones.
ResolvedAttachment attachment(std::size_t builder, std::uint32_t width, std::uint32_t height) {
    return ResolvedAttachment{artifact::BuilderId(&builders[builder]), VkExtent2D{width, height}, nullptr,
                              VK_FORMAT_B8G8R8A8_SRGB, false};
}

TEST(RenderTargetTest, AttachmentsAreTheSameWhenTheirBuildersAre) {
    const ResolvedAttachment a = attachment(0, 800, 600);
    const ResolvedAttachment other_extent = attachment(0, 1, 1);
    EXPECT_EQ(a, other_extent);
    EXPECT_NE(a, attachment(1, 800, 600));
    // 50 is the numeric value of VK_FORMAT_B8G8R8A8_SRGB in the Vulkan headers.
    EXPECT_EQ(debug_string(a), "ResolvedAttachment { id: " + artifact::debug_string(a.id) +
                                   ", extent: 800x600, view: none, format: 50, presentable: false }");
}

TEST(RenderTargetTest, ColourAndDepthOfOneExtentAreAccepted) {
    const std::vector<ResolvedAttachment> color = {attachment(0, 800, 600), attachment(1, 800, 600)};
    check_render_target_attachments(color, attachment(2, 800, 600));
    check_render_target_attachments(std::span(color).first(1), std::nullopt);
    // The check returns nothing and a refused set ends the process, so getting this far is the
    // result.
    SUCCEED();
}

// `message` is a regular expression searched for in the child's stderr. Only a pattern with ^ and
// $ pins down the whole output; the others may match in the middle of it.
struct MisuseRow {
    std::string what;
    std::vector<ResolvedAttachment> color;
    std::optional<ResolvedAttachment> depth;
    std::string message;
};

TEST(RenderTargetTest, AnAttachmentSetThatMakesNoFramebufferStopsTheProgram) {
    // Each row breaks one rule and keeps the others. The repeated colour sits at positions 0 and
    // 2, so comparing neighbours alone would miss it, and the second extent differs by a single
    // row of pixels (600 against 601).
    const std::vector<MisuseRow> rows = {
        {"no colour", {}, attachment(2, 800, 600), "^Empty render targets are not allowed!\n$"},
        {"a colour twice",
         {attachment(0, 800, 600), attachment(1, 800, 600), attachment(0, 800, 600)},
         std::nullopt,
         "at least two color attachments are equal!"},
        {"colours of two extents",
         {attachment(0, 800, 600), attachment(1, 800, 601)},
         std::nullopt,
         "there are color attachments with different extents!"},
        {"depth is a colour",
         {attachment(0, 800, 600), attachment(1, 800, 600)},
         attachment(1, 800, 600),
         "the depth attachment is equal to a color attachment!"},
        {"depth of another extent",
         {attachment(0, 800, 600)},
         attachment(2, 600, 800),
         "the depth attachment does not have the same extent as the color attachments!"},
    };
    for (const MisuseRow& row : rows) {
        SCOPED_TRACE(row.what);
        EXPECT_EXIT(check_render_target_attachments(row.color, row.depth), testing::ExitedWithCode(101), row.message);
    }
}

}  // namespace
}  // namespace hla
