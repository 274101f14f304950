#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace lla {
namespace {

class GpuDevice : public test_support::GpuTest {};

TEST_F(GpuDevice, WithoutFeaturesEnablesEverySupportedFeature) {
    const VkPhysicalDeviceFeatures supported = physical_device().get_features();
    EXPECT_EQ(std::memcmp(&device()->enabled_features(), &supported, sizeof supported), 0);
    // The software device supports some features, so "all" is not "none".
    const VkPhysicalDeviceFeatures none{};
    EXPECT_NE(std::memcmp(&supported, &none, sizeof none), 0);

    // Given features are used as they are.
    auto plain = Device::create(physical_device(), DeviceCreateInfo::builder()
                                                       .queue_create_infos({QueueCreateInfo::builder()
                                                                                .queue_family_index(queue().family_index())
                                                                                .queue_priorities({0.5f})
                                                                                .build()})
                                                       .enabled_features(none)
                                                       .build());
    ASSERT_TRUE(plain.has_value()) << debug_string(plain.error());
    EXPECT_EQ(std::memcmp(&(*plain)->enabled_features(), &none, sizeof none), 0);
}

TEST_F(GpuDevice, UnknownExtensionIsReported) {
    auto device = Device::create(physical_device(), DeviceCreateInfo::builder()
                                                        .queue_create_infos({QueueCreateInfo::builder()
                                                                                 .queue_family_index(queue().family_index())
                                                                                 .queue_priorities({1.0f})
                                                                                 .build()})
                                                        .enabled_extension_names({"VK_KARTOVO_no_such_extension"})
                                                        .build());
    ASSERT_FALSE(device.has_value());
    EXPECT_TRUE(device.error().holds<ExtensionNotPresent>()) << debug_string(device.error());
    // The layer rightly complains about the unknown name; that was the point here.
    take_validation_messages();
}

TEST_F(GpuDevice, AnswersPropertyQueries) {
    const auto families = physical_device().get_queue_family_properties();
    ASSERT_GT(families.size(), queue().family_index());
    EXPECT_NE(families[queue().family_index()].queueFlags & VK_QUEUE_GRAPHICS_BIT, 0u);

    const VkPhysicalDeviceMemoryProperties memory = physical_device().get_memory_properties();
    EXPECT_GT(memory.memoryTypeCount, 0u);
    EXPECT_TRUE(gpu().find_memory_type(~0u, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT).has_value());

    const VkFormatProperties format = physical_device().get_format_properties(VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_NE(format.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0u);

    auto supported = physical_device().get_image_format_properties(
        VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT, 0);
    ASSERT_TRUE(supported.has_value()) << debug_string(supported.error());
    EXPECT_GE(supported->maxExtent.width, 4096u);

    // A colour format is no depth attachment.
    auto unsupported = physical_device().get_image_format_properties(
        VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0);
    ASSERT_FALSE(unsupported.has_value());
    EXPECT_TRUE(unsupported.error().holds<FormatNotSupported>()) << debug_string(unsupported.error());

    auto extensions = physical_device().enumerate_extension_properties();
    ASSERT_TRUE(extensions.has_value()) << debug_string(extensions.error());
    EXPECT_TRUE(std::any_of(extensions->begin(), extensions->end(), [](const VkExtensionProperties& p) {
        return std::string(p.extensionName) == "VK_KHR_swapchain";
    }));
}

TEST_F(GpuDevice, QueueSubmitsAndWaits) {
    // Nothing to run and no fence: a null fence is passed and the call succeeds.
    EXPECT_TRUE(queue().submit_raw({}).has_value());
    EXPECT_TRUE(queue().wait_idle().has_value());
    EXPECT_TRUE(device()->wait_idle().has_value());
    const Queue again = Device::get_queue(device(), queue().family_index(), 0);
    EXPECT_EQ(again.vulkan_queue(), queue().vulkan_queue());
    EXPECT_EQ(again.device(), device());
    EXPECT_EQ(debug_string(again).rfind("Queue { vulkan_queue: 0x", 0), 0u);
}

TEST_F(GpuDevice, PresentWithoutSwapchainsStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    RawPresentInfo info;
    info.queue_present = [](VkQueue, const VkPresentInfoKHR*) { return VK_SUCCESS; };
    EXPECT_EXIT((void)queue().present_raw(info), testing::ExitedWithCode(101), "at least one swapchain");
}

TEST_F(GpuDevice, DeviceKeepsItsInstanceAlive) {
    std::weak_ptr<Instance> instance = this->instance();
    auto device = this->device();
    EXPECT_EQ(device->physical_device().instance(), instance.lock());
    EXPECT_EQ(debug_string(*device).rfind("Device { raw: 0x", 0), 0u);
}

}  // namespace
}  // namespace lla
