/*
 * Exercises device creation, physical-device queries, queue calls and parent lifetime against a
 * real Vulkan driver. The fixtures supply an instance, a device and a queue through their base
 * class, and a test creates another device only where the create info itself is under test. Calls
 * that can fail return a value or an error, so the tests assert which one they got before they
 * read it. Tests that provoke validation messages on purpose take them out themselves. The test of
 * the instance's lifetime uses no fixture.
 */
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/instance.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace lla {
namespace {

// Keeps the base's default options, so the device of this suite has no swapchain extension.
// `GpuSwapchainDevice` below is the counterpart that asks for it.
class GpuDevice : public test_support::GpuTest {};

// Anisotropic sampling is valid only on a device that enabled the feature, and the
// validation layer says so: that tells what the device really enabled.
class GpuDeviceFeatures : public test_support::GpuTest {
protected:
    // The sampler is expected to be created even on a device without the feature: the layer
    // reports the misuse but lets the call go through. The messages, not the result, therefore
    // tell the two devices apart.
    std::vector<std::string> messages_of_anisotropic_sampler(const std::shared_ptr<Device>& device) {
    // A device that supports anisotropy must allow at least 16, so 2.0 is within its limit. That
    // leaves the feature as the one reason to reject the value.
    const auto info = SamplerCreateInfo::builder()
                          .flags(0)
                          .mag_filter(VK_FILTER_LINEAR)
                          .min_filter(VK_FILTER_LINEAR)
                          .mipmap_mode(VK_SAMPLER_MIPMAP_MODE_LINEAR)
                          .address_mode_u(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                          .address_mode_v(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                          .address_mode_w(VK_SAMPLER_ADDRESS_MODE_REPEAT)
                          .mip_lod_bias(0.0f)
                          .max_anisotropy(2.0f)
                          .compare_op(std::nullopt)
                          .min_lod(0.0f)
                          .max_lod(0.0f)
                          .border_color(VK_BORDER_COLOR_FLOAT_OPAQUE_BLACK)
                          .unnormalized_coordinates(false)
                          .build();
    auto sampler = Sampler::create(device, info);
    EXPECT_TRUE(sampler.has_value());
    return take_validation_messages();
}
};

// Creates the same sampler on two devices of one physical device. The only relevant difference is
// whether `enabled_features` was given, so the messages must come from that.
TEST_F(GpuDeviceFeatures, WithoutFeaturesEnablesEverySupportedFeature) {
    // Without hardware support the first half would fail for a reason that has nothing to do with
    // the defaulting of features.
    ASSERT_EQ(physical_device().get_features().samplerAnisotropy, VK_TRUE) << "the test needs a device that has it";
    // The fixture's device was made without `enabled_features`.
    EXPECT_TRUE(messages_of_anisotropic_sampler(device()).empty());

    // Given features are used as they are: here none, so the same sampler is invalid.
    auto plain = Device::create(physical_device(), DeviceCreateInfo::builder()
                                                       .queue_create_infos({QueueCreateInfo::builder()
                                                                                .queue_family_index(queue().family_index())
                                                                                .queue_priorities({0.5f})
                                                                                .build()})
                                                       .enabled_features(VkPhysicalDeviceFeatures{})
                                                       .build());
    ASSERT_TRUE(plain.has_value()) << debug_string(plain.error());
    const auto messages = messages_of_anisotropic_sampler(*plain);
    // Looks for one word, since the full text of a message can differ between layer releases. The
    // count printed on failure tells silence from a message with other wording.
    EXPECT_TRUE(std::ranges::any_of(messages, [](const std::string& m) { return m.find("anisotropy") != m.npos; }))
        << messages.size() << " messages";
}

// The driver refuses the whole device when one requested extension is missing, and the wrapper
// must turn that result into its own error type.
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
    // Strictly greater, because the index is used as a subscript just below: family 0 needs at
    // least one entry.
    ASSERT_GT(families.size(), queue().family_index());
    EXPECT_NE(families[queue().family_index()].queueFlags & VK_QUEUE_GRAPHICS_BIT, 0u);

    const VkPhysicalDeviceMemoryProperties memory = physical_device().get_memory_properties();
    EXPECT_GT(memory.memoryTypeCount, 0u);
    // All bits set admits every memory type, so only the property flag can make the search fail.
    // Vulkan requires a host-visible type on every device.
    EXPECT_TRUE(gpu().find_memory_type(~0u, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT).has_value());

    // Vulkan requires sampling support for this format with optimal tiling, so the check holds on
    // any conforming driver.
    const VkFormatProperties format = physical_device().get_format_properties(VK_FORMAT_R8G8B8A8_UNORM);
    EXPECT_NE(format.optimalTilingFeatures & VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT, 0u);

    auto supported = physical_device().get_image_format_properties(
        VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL, VK_IMAGE_USAGE_SAMPLED_BIT, 0);
    ASSERT_TRUE(supported.has_value()) << debug_string(supported.error());
    // 4096 is the smallest limit Vulkan allows for the side of a 2D image.
    EXPECT_GE(supported->maxExtent.width, 4096u);

    // A colour format is no depth attachment.
    auto unsupported = physical_device().get_image_format_properties(
        VK_FORMAT_R8G8B8A8_UNORM, VK_IMAGE_TYPE_2D, VK_IMAGE_TILING_OPTIMAL,
        VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, 0);
    ASSERT_FALSE(unsupported.has_value());
    // An unsupported combination is an ordinary answer to this query, and it arrives as an error
    // value of its own type.
    EXPECT_TRUE(unsupported.error().holds<FormatNotSupported>()) << debug_string(unsupported.error());

    auto extensions = physical_device().enumerate_extension_properties();
    ASSERT_TRUE(extensions.has_value()) << debug_string(extensions.error());
    // The name is a fixed char array. Making it a string compares the characters, where `==` on
    // the array and the literal would compare addresses.
    EXPECT_TRUE(std::any_of(extensions->begin(), extensions->end(), [](const VkExtensionProperties& p) {
        return std::string(p.extensionName) == "VK_KHR_swapchain";
    }));
}

TEST_F(GpuDevice, QueueSubmitsAndWaits) {
    // Nothing to run and no fence: a null fence is passed and the call succeeds.
    EXPECT_TRUE(queue().submit({}).has_value());
    // Nothing is pending, so both waits can return at once. They show that the calls go through,
    // not that they wait for work.
    EXPECT_TRUE(queue().wait_idle().has_value());
    EXPECT_TRUE(device()->wait_idle().has_value());
    // Vulkan hands out the same handle for the same family and index, so a second wrapper must
    // equal the fixture's queue in handle and device.
    const Queue again = Device::get_queue(device(), queue().family_index(), 0);
    EXPECT_EQ(again.vulkan_queue(), queue().vulkan_queue());
    EXPECT_EQ(again.device(), device());
    // With a start position of 0, `rfind` can match only at the very beginning, which makes this a
    // test for a prefix. The handle's digits differ from run to run and are left out.
    EXPECT_EQ(debug_string(again).rfind("Queue { vulkan_queue: 0x", 0), 0u);
}

TEST_F(GpuDevice, PresentWithoutSwapchainsStops) {
    // This style starts the test program afresh for the child instead of only forking, which
    // matters once a driver may have started threads. The child runs the fixture's set-up again
    // before it reaches the statement below.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // With no swapchain there is not even a table to take the present command from.
    const PresentInfo info = PresentInfo::builder().wait_semaphores({}).swapchain_infos({}).build();
    // The call must end the process, so it runs in the child. Both the exit code and the text on
    // standard error have to match.
    EXPECT_EXIT((void)queue().present(info), testing::ExitedWithCode(101), "at least one swapchain");
}

TEST(GpuDeviceParents, DeviceKeepsItsInstanceAlive) {
    // An instance of the test's own: the fixture's is held by the fixture.
    std::weak_ptr<Instance> watch;
    // Declared outside the block so that it outlives the local instance, device list and creation
    // result.
    std::shared_ptr<Device> device;
    {
        auto instance = Instance::create(InstanceCreateInfo{});
        ASSERT_TRUE(instance.has_value()) << debug_string(instance.error());
        watch = *instance;
        auto devices = PhysicalDevice::enumerate(*instance);
        ASSERT_TRUE(devices.has_value() && !devices->empty());
        // No work is submitted, so family 0 will do whatever kinds of queue it offers.
        auto created = Device::create(devices->items().front(), DeviceCreateInfo::builder()
                                                                    .queue_create_infos({QueueCreateInfo::builder()
                                                                                             .queue_family_index(0)
                                                                                             .queue_priorities({1.0f})
                                                                                             .build()})
                                                                    .build());
        ASSERT_TRUE(created.has_value()) << debug_string(created.error());
        // Moving leaves `created` without a share of the device, so `device` is the sole holder
        // when the block ends.
        device = std::move(*created);
    }
    // Every other holder of the instance is gone.
    EXPECT_FALSE(watch.expired());
    // The debug form names the parent by handle, not by its whole form.
    EXPECT_EQ(debug_string(*device), "Device { raw: " + debug_handle(device->vulkan_device()) + ", physical_device: " +
                                         debug_handle(device->physical_device().vulkan_physical_device()) + " }");
    // Drops the last link to the instance. If the weak pointer were still alive afterwards,
    // something would be leaking a reference.
    device.reset();
    EXPECT_TRUE(watch.expired());
}

TEST_F(GpuDevice, NoSwapchainCommandsWithoutTheExtension) {
    // The fixture's device did not enable VK_KHR_swapchain, and the driver would
    // hand out null commands for it.
    EXPECT_FALSE(device()->swapchain_commands().has_value());
}

class GpuSwapchainDevice : public test_support::GpuTest {
protected:
    // VK_KHR_swapchain depends on the instance extension VK_KHR_surface, so both are requested
    // although no surface is made here.
    test_support::GpuOptions gpu_options() const override {
        test_support::GpuOptions options;
        options.instance_extensions = {VK_KHR_SURFACE_EXTENSION_NAME};
        options.device_extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
        return options;
    }
};

TEST_F(GpuSwapchainDevice, SwapchainCommandsWhereTheExtensionIsEnabled) {
    const auto& commands = device()->swapchain_commands();
    ASSERT_TRUE(commands.has_value());
    // One command that takes the device and one that takes a queue: both must have been loaded,
    // not just the table created.
    EXPECT_NE(commands->vkCreateSwapchainKHR, nullptr);
    EXPECT_NE(commands->vkQueuePresentKHR, nullptr);
    // Compares the whole list, so an extension added silently would fail the test as well.
    EXPECT_EQ(device()->enabled_extension_names(), std::vector<std::string>{VK_KHR_SWAPCHAIN_EXTENSION_NAME});
}

}  // namespace
}  // namespace lla
