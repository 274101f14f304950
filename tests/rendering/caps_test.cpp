// What the game asks of a GPU.
#include "src/rendering/caps.hpp"

#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace kartovo {
namespace {

hla::PresentationSupport always(bool answer) {
    return [answer](VkInstance, VkPhysicalDevice, std::uint32_t) { return answer; };
}

TEST(TriangleCapsTest, ListsThePresentersInstanceExtensionsAndTheSwapchainOnce) {
    const TriangleCaps caps =
        TriangleCaps::create(hla::Present::create({"VK_KHR_xcb_surface", "VK_KHR_xlib_surface"}, always(true)));
    EXPECT_TRUE(caps.all_instance_layer_names().empty());
    // Only Present's: Graphics asks for the surface extension too, which Present
    // lists first anyway.
    EXPECT_EQ(caps.all_instance_ext_names(),
              (std::vector<std::string>{"VK_KHR_surface", "VK_KHR_xcb_surface", "VK_KHR_xlib_surface"}));
    EXPECT_EQ(caps.all_device_ext_names(),
              std::vector<hla::MaybeOptional>{hla::MaybeOptional::required("VK_KHR_swapchain")});

    const TriangleCaps no_window_system = TriangleCaps::create(hla::Present::create({}, always(true)));
    EXPECT_EQ(no_window_system.all_instance_ext_names(), std::vector<std::string>{"VK_KHR_surface"});
}

TEST(TriangleCapsTest, AsksGraphicsThenPresentThenTheDepthFormat) {
    const TriangleCaps caps = TriangleCaps::create(hla::Present::create({"VK_KHR_xcb_surface"}, always(true)));
    const auto& members = caps.members().members();
    ASSERT_EQ(members.size(), 3u);
    EXPECT_NE(dynamic_cast<const hla::Graphics*>(members[0].get()), nullptr);
    const auto* present = dynamic_cast<const hla::Present*>(members[1].get());
    ASSERT_NE(present, nullptr);
    EXPECT_EQ(present->required_exts(), std::vector<std::string>{"VK_KHR_xcb_surface"});
    const auto* depth = dynamic_cast<const DepthAttachmentFormat*>(members[2].get());
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->format(), VK_FORMAT_D32_SFLOAT);
    EXPECT_EQ(ScreenDepthFormat::vulkan_format(), VK_FORMAT_D32_SFLOAT);
}

class GpuDepthFormat : public test_support::GpuTest {};

TEST_F(GpuDepthFormat, AsksTheDeviceWhetherTheFormatMakesDepthAttachments) {
    EXPECT_EQ(DepthAttachmentFormat(ScreenDepthFormat::vulkan_format()).is_supported_by(physical_device()), true)
        << "the game's depth format";
    EXPECT_EQ(DepthAttachmentFormat(VK_FORMAT_R8G8B8A8_UNORM).is_supported_by(physical_device()), false)
        << "a colour format";
    // As the device says itself.
    const VkFormatProperties d16 = physical_device().get_format_properties(VK_FORMAT_D16_UNORM);
    EXPECT_EQ(DepthAttachmentFormat(VK_FORMAT_D16_UNORM).is_supported_by(physical_device()),
              (d16.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0);
}

}  // namespace
}  // namespace kartovo
