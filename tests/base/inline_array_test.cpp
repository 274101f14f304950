// The scratch lists of a frame: in place up to their capacity, on the heap beyond.
#include "base/inline_array.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>

namespace kartovo {
namespace {

TEST(InlineArrayTest, HoldsItsItemsInPlaceUpToItsCapacityAndOnTheHeapBeyond) {
    for (const std::size_t size : {0u, 1u, 3u, 4u, 5u, 40u}) {
        InlineArray<int, 4> items(size);
        ASSERT_EQ(items.size(), size);
        const auto* self = reinterpret_cast<const std::byte*>(&items);
        const auto* data = reinterpret_cast<const std::byte*>(items.data());
        const bool in_place = data >= self && data < self + sizeof(items);
        EXPECT_EQ(in_place, size <= 4) << size;
        for (std::size_t i = 0; i < size; ++i) {
            EXPECT_EQ(items[i], 0) << "item " << i << " of " << size << " is not value-initialised";
            items[i] = static_cast<int>(i) + 1;
        }
        int sum = 0;
        for (const int item : items) {
            sum += item;
        }
        EXPECT_EQ(sum, static_cast<int>(size * (size + 1) / 2)) << size;
    }
}

// The items are destroyed with the array: a list of shared handles keeps nothing
// alive after the frame.
TEST(InlineArrayTest, ReleasesWhatItsItemsHold) {
    const auto shared = std::make_shared<int>(7);
    for (const std::size_t size : {2u, 9u}) {
        {
            InlineArray<std::shared_ptr<int>, 4> items(size);
            for (auto& item : items) {
                item = shared;
            }
            EXPECT_EQ(shared.use_count(), static_cast<long>(size) + 1);
        }
        EXPECT_EQ(shared.use_count(), 1) << size;
    }
}

}  // namespace
}  // namespace kartovo
