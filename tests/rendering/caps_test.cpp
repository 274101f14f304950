// What the game asks of a GPU.
#include "src/rendering/caps.hpp"

#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <concepts>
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
    EXPECT_NE(dynamic_cast<const hla::DepthBuffer*>(members[2].get()), nullptr);
    // The images take the GPU's depth format.
    static_assert(std::same_as<ScreenDepthFormat, hla::DeviceDepth>);
}

class GpuDepthFormat : public test_support::GpuTest {};

TEST_F(GpuDepthFormat, AsksTheDeviceForADepthFormat) {
    EXPECT_EQ(hla::DepthBuffer().is_supported_by(physical_device()), true);
    // As the device says itself: every driver has at least one of the candidates.
    EXPECT_TRUE(hla::makes_depth_attachments(physical_device(), *hla::depth_format_of(physical_device())));
    EXPECT_FALSE(hla::makes_depth_attachments(physical_device(), VK_FORMAT_R8G8B8A8_UNORM));
}

}  // namespace
}  // namespace kartovo
