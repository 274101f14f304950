/*
 * Tests the parts of buffer building that work on plain data, without a device. They cover the
 * usage flags of a buffer type, the view of its content as items and bytes, the growth of its
 * capacity, its size in bytes and the choice of queue family for uploads. Most tests are tables of
 * inputs and expected results, so a new case is usually one more row.
 */
#include "engine/hla/buffer/buffer.hpp"
#include "engine/hla/buffer/capacity.hpp"
#include "engine/hla/buffer/content.hpp"
#include "engine/hla/buffer/usage.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

struct UsageRow {
    std::string name;
    VkBufferUsageFlags flags;
    VkBufferUsageFlags expected;
};

// Takes the name and flags from the usage type itself. The comma is part of the macro, which is
// why the rows below stand next to each other without one.
#define HLA_TEST_USAGE_ROW(Name, expected) UsageRow{Name::name, Name::usage_flags(), expected},

// The expected values are sums of single bits. V is 0x80 for vertex plus 0x02 for transfer
// destination, giving 0x82; VIUS adds 0x40 for index, 0x20 for storage and 0x10 for uniform,
// giving 0xF2.
TEST(BufferUsageTest, EachLetterAddsItsUsageAndEveryDataBufferIsATransferDestination) {
    // Vulkan's values, spelled out rather than read from the same table.
    const std::vector<UsageRow> rows = {
        HLA_TEST_USAGE_ROW(V, 0x82) HLA_TEST_USAGE_ROW(I, 0x42) HLA_TEST_USAGE_ROW(U, 0x12)
        HLA_TEST_USAGE_ROW(S, 0x22) HLA_TEST_USAGE_ROW(VI, 0xC2) HLA_TEST_USAGE_ROW(VU, 0x92)
        HLA_TEST_USAGE_ROW(VS, 0xA2) HLA_TEST_USAGE_ROW(VIU, 0xD2) HLA_TEST_USAGE_ROW(VIS, 0xE2)
        HLA_TEST_USAGE_ROW(VIUS, 0xF2) HLA_TEST_USAGE_ROW(IU, 0x52) HLA_TEST_USAGE_ROW(IS, 0x62)
        HLA_TEST_USAGE_ROW(IUS, 0x72) HLA_TEST_USAGE_ROW(US, 0x32)
        // The staging source is no destination.
        HLA_TEST_USAGE_ROW(T, 0x01)};
    for (const UsageRow& row : rows) {
        EXPECT_EQ(row.flags, row.expected) << row.name;
    }
    static_assert(BufferUsage<VIUS> && BufferUsage<T>);
    static_assert(VI::usage_flags() == (VK_BUFFER_USAGE_VERTEX_BUFFER_BIT | VK_BUFFER_USAGE_INDEX_BUFFER_BIT |
                                        VK_BUFFER_USAGE_TRANSFER_DST_BIT));
}
#undef HLA_TEST_USAGE_ROW

// 20 bytes, like a track vertex.
struct Vertex20 {
    std::array<float, 2> pos;
    std::array<float, 3> color;
};
// Five floats of 4 bytes and no padding. The byte offsets in the tests below rely on this.
static_assert(sizeof(Vertex20) == 20);

TEST(BufferContentTest, AListShowsItsItemsContiguously) {
    const std::vector<Vertex20> items = {{{1, 2}, {3, 4, 5}}, {{6, 7}, {8, 9, 10}}, {{11, 12}, {13, 14, 15}}};
    using Of = BufferContentOf<std::vector<Vertex20>>;
    static_assert(BufferContent<std::vector<Vertex20>>);
    EXPECT_EQ(Of::len(items), 3u);
    EXPECT_EQ(Of::item_size, 20u);
    // The same address as the list's own data: the items are viewed in place, not copied, so the
    // list must outlive the pointer.
    EXPECT_EQ(Of::as_ptr(items), items.data());
    const auto bytes = content_bytes(items);
    ASSERT_EQ(bytes.size(), 60u);
    float last = 0;
    // Byte 56 is two whole items (40) plus 16 bytes into the third, where its last float, 15, is
    // stored.
    std::memcpy(&last, bytes.data() + 56, sizeof(float));
    EXPECT_EQ(last, 15.0f);

    const std::vector<Vertex20> none;
    EXPECT_EQ(Of::len(none), 0u);
    EXPECT_TRUE(content_bytes(none).empty());
}

TEST(BufferContentTest, ASingleItemIsAListOfOneThatCanBeChangedInPlace) {
    SingleItem<Vertex20> item(Vertex20{{1, 2}, {3, 4, 5}});
    using Of = BufferContentOf<SingleItem<Vertex20>>;
    static_assert(BufferContent<SingleItem<Vertex20>>);
    static_assert(std::is_same_v<Of::ItemType, Vertex20>);
    EXPECT_EQ(Of::len(item), 1u);
    EXPECT_EQ(Of::item_size, 20u);
    EXPECT_EQ(Of::as_ptr(item), &item.value());

    // Written through the reference that value() returns. The bytes are taken afterwards and must
    // show the new number.
    item.value().color[2] = 50;
    const auto bytes = content_bytes(item);
    ASSERT_EQ(bytes.size(), 20u);
    float changed = 0;
    // Offset 16 is 8 bytes of position plus two colour floats, so this reads the third colour
    // value.
    std::memcpy(&changed, bytes.data() + 16, sizeof(float));
    EXPECT_EQ(changed, 50.0f);
}

struct ScalingRow {
    std::size_t capacity;
    std::size_t required;
    std::size_t expected;
};

TEST(CapacityScalingTest, ExponentialDoublesAtLeastOnceUntilTheLengthFits) {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    // From 5 with 11 required, the first doubling gives 10, which is too small, and the second
    // gives 20. A capacity of 0 cannot grow by doubling, so it counts as 1: for 5 items the steps
    // are 2, 4 and 8.
    const std::vector<ScalingRow> rows = {
        {0, 5, 8},
        {0, 2, 2},
        {0, 1, 1},
        {0, 0, 1},
        {4, 5, 8},
        {10, 3, 20},
        // A capacity that already fits still doubles.
        {8, 8, 16},
        {5, 9, 10},
        {5, 11, 20},
        // Fewer than two items need one, whatever the capacity was.
        {64, 1, 1},
        // Doubling past the largest size ends there instead of wrapping to 0
        // (and looping for ever).
        {largest / 2 + 1, 3, largest},
        {0, largest, largest},
    };
    for (const ScalingRow& row : rows) {
        EXPECT_EQ(exp_capacity_scaling(row.capacity, row.required), row.expected)
            << "(" << row.capacity << ", " << row.required << ")";
    }
}

TEST(CapacityScalingTest, LinearIsTheRequiredLengthAndNeverZero) {
    // The old capacity has no influence, so the result can also shrink: 100 with 5 required gives
    // 5. Only a required length of 0 is raised, to 1.
    const std::vector<ScalingRow> rows = {{0, 0, 1}, {0, 1, 1}, {0, 7, 7}, {100, 5, 5}, {3, 4, 4}};
    for (const ScalingRow& row : rows) {
        EXPECT_EQ(lin_capacity_scaling(row.capacity, row.required), row.expected)
            << "(" << row.capacity << ", " << row.required << ")";
    }
    // The function can be stored as a value of this type, which lets a buffer be given its growth
    // rule.
    const CapacityScaling stored = lin_capacity_scaling;
    EXPECT_EQ(stored(2, 9), 9u);
}

}  // namespace
}  // namespace hla

namespace hla {
namespace {

TEST(BufferSizeTest, ABufferHoldsItsItemsAndNeverLessThan128Bytes) {
    struct Row {
        std::size_t n_items;
        std::size_t item_size;
        VkDeviceSize expected;
    };
    const std::vector<Row> rows = {
        {0, 20, 128},   // an empty list still gets a valid buffer
        {3, 20, 128},   // 60 bytes of mesh
        {6, 20, 128},   // 120
        {7, 20, 140},   // just past the minimum: exact, not rounded
        {1, 136, 136},  // one uniform block
        {8, 80, 640},   // a capacity of instances
    };
    for (const Row& row : rows) {
        EXPECT_EQ(buffer_byte_size(row.n_items, row.item_size), row.expected)
            << row.n_items << " items of " << row.item_size << " bytes";
    }
}

TEST(BufferSizeDeathTest, ASizeThatOverflowsStopsTheProgram) {
    // Half the largest size times 4 is about twice what the type can hold. Stopping avoids
    // creating a buffer with a wrapped size that does not match its content.
    EXPECT_EXIT(buffer_byte_size(std::numeric_limits<std::size_t>::max() / 2, 4), ::testing::ExitedWithCode(101),
                "Buffer size overflows");
}

// Sets only what these rows need; the other properties stay as QueueFamily leaves them.
QueueFamily family_with(std::uint32_t index, VkQueueFlags flags) {
    QueueFamily family;
    family.index = index;
    family.props.queueFlags = flags;
    family.n_queues = 1;
    return family;
}

TEST(UploadFamilyTest, UploadsGoToTheFirstGraphicsFamilyNotTheTransferFamily) {
    struct Row {
        std::string name;
        std::vector<QueueFamily> families;
        std::optional<std::size_t> expected;
    };
    // In the third row, family 1 is chosen although it does not list the transfer flag and family
    // 2 does. Vulkan lets every graphics queue perform transfers, so the graphics flag alone
    // decides. Without a graphics family the result is empty, even if another family could do the
    // copy.
    const std::vector<Row> rows = {
        {"one family for everything (this machine)",
         {family_with(0, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT | VK_QUEUE_TRANSFER_BIT)},
         0},
        {"a transfer-only family listed first",
         {family_with(0, VK_QUEUE_TRANSFER_BIT), family_with(1, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT)},
         1},
        {"two graphics families",
         {family_with(0, VK_QUEUE_COMPUTE_BIT), family_with(1, VK_QUEUE_GRAPHICS_BIT),
          family_with(2, VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_TRANSFER_BIT)},
         1},
        {"no graphics family", {family_with(0, VK_QUEUE_TRANSFER_BIT | VK_QUEUE_COMPUTE_BIT)}, std::nullopt},
        {"no family", {}, std::nullopt},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(find_upload_family(row.families), row.expected) << row.name;
    }
}

}  // namespace
}  // namespace hla
