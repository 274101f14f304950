/*
 * Checks the choices made on the way to a Vulkan device: which physical devices qualify, which one
 * the selector takes, which queue family does transfers, and which layer and extension names are
 * passed on. The physical devices are fakes known by a number; fake_devices turns numbers into
 * devices and numbers_of turns them back, so results compare as plain lists. Tables of labelled
 * rows drive the larger tests, and the label is printed with a failing row. Refusals come back as
 * std::unexpected values, while a selector's pick outside the list ends the process.
 */
#include "engine/hla/gpu/device.hpp"
#include "engine/hla/gpu/select.hpp"
#include "tests/hla/fake_device.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

using test::cannot_tell;
using test::fake_device;
using test::number_of;
using test::TableCap;

std::vector<lla::PhysicalDevice> fake_devices(const std::vector<std::uintptr_t>& numbers) {
    std::vector<lla::PhysicalDevice> devices;
    for (const std::uintptr_t n : numbers) {
        devices.push_back(fake_device(n));
    }
    return devices;
}

std::vector<std::uintptr_t> numbers_of(const std::vector<lla::PhysicalDevice>& devices) {
    std::vector<std::uintptr_t> numbers;
    for (const auto& device : devices) {
        numbers.push_back(number_of(device));
    }
    return numbers;
}

// The expected side is itself a std::expected, so one table covers both outcomes: a list of device
// numbers, which may be empty, or the check that could not be decided.
TEST(SupportedDevicesTest, KeepsTheSupportedOnesInEnumerationOrder) {
    struct Row {
        std::string label;
        std::map<std::uintptr_t, SupportCheck> answers;  // missing: supported
        std::expected<std::vector<std::uintptr_t>, CapSupportCheck> expected;
    };
    // The candidates are 1, 2 and 3 in every row. A false answer only drops its device, so {2,
    // false} leaves {1, 3}, and three of them give an empty list, which is still a success. An
    // undecided answer turns the whole result into an error: with 3 undecided, the supported 1 and
    // 2 are not returned either.
    const std::vector<Row> rows = {
        {"all", {}, std::vector<std::uintptr_t>{1, 2, 3}},
        {"middle one dropped", {{2, false}}, std::vector<std::uintptr_t>{1, 3}},
        {"none", {{1, false}, {2, false}, {3, false}}, std::vector<std::uintptr_t>{}},
        {"an undecided device ends the search", {{1, false}, {2, cannot_tell("two")}},
         std::unexpected(CapSupportCheck::create("two"))},
        {"even after supported ones", {{3, cannot_tell("three")}}, std::unexpected(CapSupportCheck::create("three"))},
    };
    for (const Row& row : rows) {
        const CapSet caps = CapSet::of(TableCap(row.answers));
        const auto candidates = supported_devices(caps, fake_devices({1, 2, 3}));
        // This has to be an ASSERT: if the two sides disagreed, the branches below would read a
        // value or an error that row.expected does not hold. A failure here leaves the test, so
        // the later rows do not run.
        ASSERT_EQ(candidates.has_value(), row.expected.has_value()) << row.label;
        if (candidates) {
            EXPECT_EQ(numbers_of(*candidates), *row.expected) << row.label;
        } else {
            EXPECT_EQ(candidates.error(), row.expected.error()) << row.label;
        }
    }
}

TEST(SelectPhysicalDeviceTest, TakesTheSelectorsPick) {
    // Keeps one entry for each call of the selector. Comparing it with a single {4, 5, 6} below
    // proves both that the selector saw the whole list in order and that it was asked exactly
    // once.
    std::vector<std::vector<std::uintptr_t>> shown;
    const PhysicalDeviceSelector second = [&](std::span<const lla::PhysicalDevice> candidates) {
        shown.push_back(numbers_of({candidates.begin(), candidates.end()}));
        // The answer is a position in the list, not a device number: position 1 of {4, 5, 6} is
        // device 5.
        return std::optional<std::size_t>(1);
    };
    const auto chosen = select_physical_device(fake_devices({4, 5, 6}), second);
    ASSERT_TRUE(chosen.has_value());
    EXPECT_EQ(number_of(*chosen), 5u);
    EXPECT_EQ(shown, (std::vector<std::vector<std::uintptr_t>>{{4, 5, 6}}));

    const auto first = select_physical_device(fake_devices({4, 5}), default_device_selector);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(number_of(*first), 4u);
}

TEST(SelectPhysicalDeviceTest, NoCandidateOrNoPickIsNoSuitableDevice) {
    bool asked = false;
    const PhysicalDeviceSelector refusing = [&](std::span<const lla::PhysicalDevice>) {
        asked = true;
        return std::optional<std::size_t>();
    };
    // The empty list must come first, while asked is still false. The second call passes one
    // device, so the selector does run and sets the flag; both calls end in the same error, and
    // only the flag tells the two paths apart.
    EXPECT_EQ(select_physical_device({}, refusing), std::unexpected(NoSuitablePhysicalDevice{}));
    EXPECT_FALSE(asked) << "the selector is not asked to choose among nothing";
    EXPECT_EQ(select_physical_device(fake_devices({1}), refusing), std::unexpected(NoSuitablePhysicalDevice{}));
    EXPECT_TRUE(asked);
}

TEST(SelectPhysicalDeviceDeathTest, APickOutsideTheListStops) {
    const PhysicalDeviceSelector broken = [](std::span<const lla::PhysicalDevice> candidates) {
        // The size is the smallest position that is out of range, so this catches a bounds check
        // that is off by one: with two devices the valid positions are 0 and 1, and the pick is 2.
        return std::optional<std::size_t>(candidates.size());
    };
    // The statement runs in a child process, which must exit with code 101 and print a matching
    // message to stderr. The test process itself goes on.
    EXPECT_EXIT((void)select_physical_device(fake_devices({1, 2}), broken), testing::ExitedWithCode(101),
                "selector chose position 2 of 2 candidates");
}

TEST(InstanceCreateInfoTest, TakesTheSetsLayersAndExtensionsWithoutApplicationInfo) {
    const lla::InstanceCreateInfo info = instance_create_info(CapSet::of(StandardValidation{}, Graphics{}));
    // Whole vectors are compared, so an extra or repeated name fails as well as a missing one.
    EXPECT_EQ(info.enabled_layer_names, std::vector<std::string>{"VK_LAYER_KHRONOS_validation"});
    EXPECT_EQ(info.enabled_extension_names, std::vector<std::string>{"VK_KHR_surface"});
    EXPECT_FALSE(info.application_info.has_value());
}

// Only the flags and the queue count vary between tests. The other fields are fixed at no
// timestamp bits and a transfer granularity of 1x1x1.
VkQueueFamilyProperties family(VkQueueFlags flags, std::uint32_t n_queues = 1) {
    return VkQueueFamilyProperties{flags, n_queues, 0, {1, 1, 1}};
}

TEST(QueueFamiliesTest, OnePerFamilyWithAllItsQueues) {
    const std::vector<VkQueueFamilyProperties> props = {family(VK_QUEUE_GRAPHICS_BIT, 16), family(VK_QUEUE_TRANSFER_BIT, 2)};
    const std::vector<QueueFamily> families = queue_families_of(props);
    ASSERT_EQ(families.size(), 2u);
    // The index is the family's position in the input, which is how Vulkan numbers queue families.
    // The counts 16 and 2 differ so that a mix-up of the two families would show.
    EXPECT_EQ(families[0].index, 0u);
    EXPECT_EQ(families[0].n_queues, 16u);
    EXPECT_EQ(families[1].index, 1u);
    EXPECT_EQ(families[1].n_queues, 2u);
    EXPECT_EQ(families[1].props.queueFlags, VkQueueFlags{VK_QUEUE_TRANSFER_BIT});
}

TEST(TransferFamilyTest, FirstFamilyThatSetsTheTransferBitElseOneThatImpliesIt) {
    const VkQueueFlags graphics = VK_QUEUE_GRAPHICS_BIT;
    const VkQueueFlags compute = VK_QUEUE_COMPUTE_BIT;
    const VkQueueFlags transfer = VK_QUEUE_TRANSFER_BIT;
    // The expected number is a position in the row's flag list. An explicit transfer bit wins
    // wherever it stands: {graphics, compute, transfer} gives 2. Without one, graphics goes before
    // compute even when it comes later, so {compute, graphics, graphics | compute} gives 1 and not
    // 0. Sparse binding alone does not count as able to transfer.
    const std::vector<std::tuple<std::string, std::vector<VkQueueFlags>, std::optional<std::size_t>>> rows = {
        {"one family that does all", {graphics | compute | transfer}, 0},
        {"a family that sets the bit before one that implies it", {graphics, compute, transfer}, 2},
        {"the first of two", {graphics, transfer, compute | transfer}, 1},
        // Graphics implies transfer: such a device is not refused.
        {"none sets it: the first graphics family", {compute, graphics, graphics | compute}, 1},
        {"none sets it and no graphics: the first compute family", {VK_QUEUE_SPARSE_BINDING_BIT, compute}, 1},
        {"nothing that can transfer", {VK_QUEUE_SPARSE_BINDING_BIT}, std::nullopt},
        {"no families", {}, std::nullopt},
    };
    for (const auto& [label, flags, expected] : rows) {
        std::vector<VkQueueFamilyProperties> props;
        for (const VkQueueFlags f : flags) {
            props.push_back(family(f));
        }
        EXPECT_EQ(find_transfer_family(queue_families_of(props)), expected) << label;
    }
}

TEST(DeviceExtensionNamesTest, KeepsRequiredAlwaysAndOptionalWhenListed) {
    const auto required = MaybeOptional::required;
    const auto optional = MaybeOptional::optional;
    // VK_KHR_maintenance1 is not listed here although a row below requires it, which shows that
    // the set filters only the optional names.
    const std::set<std::string> available = {"VK_KHR_swapchain", "VK_EXT_robustness2"};
    struct Row {
        std::string label;
        std::vector<MaybeOptional> wanted;
        std::vector<std::string> expected;
    };
    // In the "order kept" row four names go in and only the unlisted optional one is dropped; the
    // other three keep their places. Names are not merged either: one extension wanted three times
    // comes out three times, whether required or optional.
    const std::vector<Row> rows = {
        {"nothing", {}, {}},
        {"listed optional kept", {optional("VK_EXT_robustness2")}, {"VK_EXT_robustness2"}},
        {"unlisted optional left out", {optional("VK_KHR_nope")}, {}},
        {"unlisted required kept, to fail creation", {required("VK_KHR_nope")}, {"VK_KHR_nope"}},
        {"order kept",
         {required("VK_KHR_swapchain"), optional("VK_KHR_nope"), required("VK_KHR_maintenance1"),
          optional("VK_EXT_robustness2")},
         {"VK_KHR_swapchain", "VK_KHR_maintenance1", "VK_EXT_robustness2"}},
        {"duplicates kept",
         {required("VK_KHR_swapchain"), required("VK_KHR_swapchain"), optional("VK_KHR_swapchain")},
         {"VK_KHR_swapchain", "VK_KHR_swapchain", "VK_KHR_swapchain"}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(device_extension_names(row.wanted, available), row.expected) << row.label;
    }
}

}  // namespace
}  // namespace hla
