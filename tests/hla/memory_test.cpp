/*
 * Checks the memory markers and the search for a memory type on plain values, without a device. A
 * helper turns a list of property flags into the structure Vulkan reports, and choose_memory_type
 * looks in it for the lowest index that is both accepted and carries the requested flags.
 */
#include "engine/hla/memory.hpp"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

namespace hla {
namespace {

// Checked while compiling, so a marker that stops meeting the concept breaks the build.
static_assert(MemoryAccess<Dl> && MemoryAccess<Hv> && MemoryAccess<HvHc>);

TEST(MemoryAccessTest, MarkersGiveTheirPropertiesAndHostVisibility) {
    EXPECT_EQ(Dl::flags(), 1u);
    EXPECT_EQ(Hv::flags(), 2u);
    // 6 is host-visible (2) plus host-coherent (4).
    EXPECT_EQ(HvHc::flags(), 6u);
    EXPECT_FALSE(Dl::is_host_visible());
    EXPECT_TRUE(Hv::is_host_visible());
    EXPECT_TRUE(HvHc::is_host_visible());
    EXPECT_STREQ(HvHc::name, "HvHc");
}

VkPhysicalDeviceMemoryProperties memory_types(std::initializer_list<VkMemoryPropertyFlags> flags) {
    VkPhysicalDeviceMemoryProperties properties{};
    for (const VkMemoryPropertyFlags f : flags) {
        // The count doubles as the write index, so it ends equal to the list's length. The list
        // must fit the fixed array of VK_MAX_MEMORY_TYPES entries.
        properties.memoryTypes[properties.memoryTypeCount++] = VkMemoryType{f, 0};
    }
    properties.memoryHeapCount = 1;
    return properties;
}

TEST(ChooseMemoryTypeTest, FirstAcceptedTypeWithEveryRequestedFlag) {
    constexpr VkMemoryPropertyFlags cached = VK_MEMORY_PROPERTY_HOST_CACHED_BIT;
    // 0 device-local; 1 host-visible and coherent; 2 the same and cached.
    const auto three = memory_types({Dl::flags(), HvHc::flags(), HvHc::flags() | cached});
    struct Row {
        std::string label;
        std::uint32_t accepted;
        VkMemoryPropertyFlags requested;
        std::expected<std::uint32_t, NoSuitableMemoryType> expected;
    };
    // Bit i of the accepted mask stands for type i: 0b110 rules out type 0, so with no flags
    // requested the answer is 1.
    const std::vector<Row> rows = {
        {"Dl among all", 0b111, Dl::flags(), 0u},
        {"HvHc among all", 0b111, HvHc::flags(), 1u},
        {"extra flags do not disqualify", 0b111, Hv::flags(), 1u},
        {"only the cached type accepted", 0b100, HvHc::flags(), 2u},
        {"accepted types lack a flag", 0b001, HvHc::flags(), std::unexpected(NoSuitableMemoryType{})},
        {"nothing accepted", 0, 0, std::unexpected(NoSuitableMemoryType{})},
        {"nothing requested: the first accepted", 0b110, 0, 1u},
        {"bits past the type count mean nothing", 0b1000, 0, std::unexpected(NoSuitableMemoryType{})},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(choose_memory_type(three, row.accepted, row.requested), row.expected) << row.label;
    }
}

TEST(ChooseMemoryTypeTest, ReachesTheLastOfThirtyTwoTypes) {
    VkPhysicalDeviceMemoryProperties properties{};
    properties.memoryTypeCount = VK_MAX_MEMORY_TYPES;
    // The other 31 types keep zero flags, so index 31 alone can match, through the top bit of the
    // mask.
    properties.memoryTypes[31].propertyFlags = HvHc::flags();
    EXPECT_EQ(choose_memory_type(properties, 0xFFFFFFFFu, HvHc::flags()), 31u);
}

}  // namespace
}  // namespace hla
