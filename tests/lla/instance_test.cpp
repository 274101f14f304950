/*
 * Tests creating, adopting and inspecting Vulkan instances through the loader and the devices
 * present on the machine. Most tests build their own instance, so that they control its layers,
 * extensions and application info; the two about the debug report use the shared one of the GPU
 * fixture. Results are checked for a value before they are used, and failures print the typed
 * error. The final helper finds the API version an instance asked for by creating a device and
 * looking up a command.
 */
#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace lla {
namespace {

using test_support::GpuTest;

// The default create info names no layers and no extensions. The debug report must then stay out
// entirely, with neither its extension nor a callback.
TEST(GpuInstance, EmptyLayerListHasNoDebugReport) {
    auto instance = Instance::create(InstanceCreateInfo{});
    ASSERT_TRUE(instance.has_value()) << debug_string(instance.error());
    EXPECT_FALSE((*instance)->debug_report().has_value());
    EXPECT_TRUE((*instance)->enabled_extension_names().empty());
    // The closing brace is part of the searched text, so this also fixes `debug_report` as the
    // last field.
    EXPECT_NE(debug_string(**instance).find(", debug_report: None }"), std::string::npos) << debug_string(**instance);

    // Machines of this kind have the software device.
    auto devices = PhysicalDevice::enumerate(*instance);
    ASSERT_TRUE(devices.has_value()) << debug_string(devices.error());
    EXPECT_TRUE(devices->complete());
    ASSERT_FALSE(devices->empty());
    for (const PhysicalDevice& device : *devices) {
        // Compares pointers, so a device must refer to this very instance and not to an equal one.
        EXPECT_EQ(device.instance(), *instance);
    }
}

class GpuInstanceWithLayers : public GpuTest {};

TEST_F(GpuInstanceWithLayers, AddsDebugReportOnceAtTheEndAndInstallsTheCallback) {
    const auto& names = instance()->enabled_extension_names();
    // `back` on an empty vector is undefined, so the test has to end here if there are no names.
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names.back(), "VK_EXT_debug_report");
    EXPECT_EQ(std::count(names.begin(), names.end(), "VK_EXT_debug_report"), 1);
    ASSERT_TRUE(instance()->debug_report().has_value());
    EXPECT_NE(instance()->debug_report()->callback, VK_NULL_HANDLE);
}

// Provokes one validation message on purpose and checks how it appears on standard output.
TEST_F(GpuInstanceWithLayers, CallbackPrintsEachMessageQuotedOnItsOwnLine) {
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;  // invalid usage, so the layer speaks
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    VkBuffer raw = VK_NULL_HANDLE;
    // Capturing has to start before the call, because the message is printed while
    // `vkCreateBuffer` runs.
    testing::internal::CaptureStdout();
    // Goes straight through the command table, so the invalid size reaches the validation layer as
    // written.
    device()->commands().vkCreateBuffer(device()->vulkan_device(), &info, nullptr, &raw);
    const std::string printed = testing::internal::GetCapturedStdout();
    // A layer may report the bad usage and still let the call through, so a buffer can exist and
    // needs destroying. Doing this after the capture keeps any output of the destruction out of
    // `printed`.
    if (raw != VK_NULL_HANDLE) {
        device()->commands().vkDestroyBuffer(device()->vulkan_device(), raw, nullptr);
    }
    EXPECT_FALSE(take_validation_messages().empty());

    // Begins with the opening quote, so finding this text already proves that the message is
    // quoted at its start.
    const std::string start = "\"Validation Error: [ VUID-VkBufferCreateInfo-size-";
    const auto at = printed.find(start);
    ASSERT_NE(at, std::string::npos) << printed;
    // Either nothing was printed before the message or a line break precedes it. Testing for 0
    // first avoids reading the character at position -1.
    EXPECT_TRUE(at == 0 || printed[at - 1] == '\n') << printed;
    const auto end = printed.find('\n', at);
    ASSERT_NE(end, std::string::npos) << printed;
    // The last character before the line break must be the closing quote. `end` lies behind `at`,
    // so `end - 1` is a valid position.
    EXPECT_EQ(printed[end - 1], '"') << printed;
}

// The names are made up so that no machine has them. Each failure must arrive as its own case and
// not inside `Other`.
TEST(GpuInstance, MissingLayerOrExtensionIsReported) {
    InstanceCreateInfo missing_layer;
    missing_layer.enabled_layer_names = {"VK_LAYER_KARTOVO_not_installed"};
    auto layer = Instance::create(missing_layer);
    ASSERT_FALSE(layer.has_value());
    EXPECT_TRUE(layer.error().holds<LayerNotPresent>()) << debug_string(layer.error());

    InstanceCreateInfo missing_extension;
    missing_extension.enabled_extension_names = {"VK_KARTOVO_not_an_extension"};
    auto extension = Instance::create(missing_extension);
    ASSERT_FALSE(extension.has_value());
    EXPECT_TRUE(extension.error().holds<ExtensionNotPresent>()) << debug_string(extension.error());
}

TEST(GpuInstance, LoaderListsTheDebugReportExtension) {
    auto entry = Entry::load();
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    auto extensions = Instance::enumerate_extension_properties(*entry);
    ASSERT_TRUE(extensions.has_value()) << debug_string(extensions.error());
    // `extensionName` is a character array. Wrapping it in a string compares the text, where `==`
    // on the raw array would compare addresses.
    EXPECT_TRUE(std::any_of(extensions->begin(), extensions->end(), [](const VkExtensionProperties& p) {
        return std::string(p.extensionName) == "VK_EXT_debug_report";
    }));
}

TEST(GpuInstance, UnresolvedInstanceCommandsAreNamed) {
    auto entry = Entry::load();
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    // Without an instance the loader resolves no instance-level command.
    auto commands = InstanceCommands::load(entry->commands().vkGetInstanceProcAddr, VK_NULL_HANDLE);
    ASSERT_FALSE(commands.has_value());
    const std::vector<std::string>& missing = commands.error().missing_commands;
    ASSERT_FALSE(missing.empty());
    // The missing names keep a fixed order, and the debug string below depends on this one being
    // first.
    EXPECT_EQ(missing.front(), "vkDestroyInstance");
    EXPECT_NE(std::find(missing.begin(), missing.end(), "vkCreateDevice"), missing.end());
    // The loading failure converts implicitly into the error type of instance creation, just as a
    // single cause does.
    const CreateInstanceError error = commands.error();
    // `rfind` with position 0 can match only at the very start, so this is a prefix test. The list
    // is long, and only its beginning is pinned down.
    EXPECT_EQ(debug_string(error).rfind("InstanceLoading(InstanceLoading([\"vkDestroyInstance\", ", 0), 0u)
        << debug_string(error);
}

TEST(GpuInstance, AdoptsARawInstance) {
    auto entry = Entry::load();
    ASSERT_TRUE(entry.has_value()) << entry.error().message;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    VkInstance raw = VK_NULL_HANDLE;
    // Created with the entry's own command and no wrapper, so nothing but the raw handle is known
    // when it is adopted below.
    ASSERT_EQ(entry->commands().vkCreateInstance(&info, nullptr, &raw), VK_SUCCESS);
    auto instance = Instance::from_raw_parts(*entry, raw);
    ASSERT_TRUE(instance.has_value());
    EXPECT_EQ((*instance)->vulkan_instance(), raw);
    // No debug report was set up with the raw instance, so the wrapper must not claim one.
    EXPECT_FALSE((*instance)->debug_report().has_value());
    auto devices = PhysicalDevice::enumerate(*instance);
    ASSERT_TRUE(devices.has_value());
    EXPECT_FALSE(devices->empty());
}

// A device answers for the core commands of the instance's API version only, so a
// Vulkan 1.1 command tells which version the instance asked for.
bool device_offers_a_vulkan_11_command(const InstanceCreateInfo& info) {
    // The function returns a bool, so it uses `EXPECT`: an `ASSERT` macro returns without a value
    // and compiles only in void functions.
    auto instance = Instance::create(info);
    EXPECT_TRUE(instance.has_value()) << debug_string(instance.error());
    auto devices = PhysicalDevice::enumerate(*instance);
    EXPECT_TRUE(devices.has_value() && !devices->empty());
    // A device needs at least one queue. Family 0 is a valid index because Vulkan devices expose
    // at least one family.
    auto device = Device::create(devices->items().front(),
                                 DeviceCreateInfo::builder()
                                     .queue_create_infos(
                                         {QueueCreateInfo::builder().queue_family_index(0).queue_priorities({1.0f}).build()})
                                     .build());
    EXPECT_TRUE(device.has_value()) << debug_string(device.error());
    // `vkTrimCommandPool` became core in Vulkan 1.1. For an instance that asked for 1.0 the lookup
    // gives null, even when the device itself supports 1.1.
    return (*instance)->commands().vkGetDeviceProcAddr((*device)->vulkan_device(), "vkTrimCommandPool") != nullptr;
}

TEST(GpuInstance, ApplicationInfoAsksForVersion11AndNoneMeans10) {
    InstanceCreateInfo with_info;
    // The default `ApiVersion{}` is the value under test: it must ask for 1.1 without being told a
    // number.
    with_info.application_info = ApplicationInfo{"app", 3, "engine", 4, ApiVersion{}};
    EXPECT_TRUE(device_offers_a_vulkan_11_command(with_info));
    // Guards the first check as well: if the lookup succeeded for any instance, this line would
    // fail.
    EXPECT_FALSE(device_offers_a_vulkan_11_command(InstanceCreateInfo{}));
}

}  // namespace
}  // namespace lla
