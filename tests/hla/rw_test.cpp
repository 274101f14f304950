/*
 * Checks how an image index picks the slot it reads and the slot it writes, first through the two
 * slot functions and then through the containers. With n slots, image i writes slot i mod n and
 * reads the one before it, wrapping at zero, so each image reads what the image before it wrote.
 * Having no slots at all ends the process with code 101.
 */
#include "engine/hla/rw.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <vector>

namespace hla {
namespace {

struct SlotRow {
    std::size_t image_index;
    std::size_t n_slots;
    std::size_t read;
    std::size_t write;
};

// For image 0 of 3 the write slot is 0 and the read slot wraps to 2; image 3 gives the same pair.
// With a single slot both are 0, so reading and writing share it.
TEST(PerImageSlotTest, ImagesReadThePreviousImagesSlotAndWriteTheirOwn) {
    constexpr std::size_t largest = std::numeric_limits<std::size_t>::max();
    const std::vector<SlotRow> rows = {
        {0, 3, 2, 0},
        {1, 3, 0, 1},
        {2, 3, 1, 2},
        {3, 3, 2, 0},
        {0, 1, 0, 0},
        {5, 1, 0, 0},
        {7, 2, 0, 1},
        // largest = 2^64 - 1 is 0 mod 3, so it reads slot 2. Adding n - 1 before
        // reducing would wrap and read slot 1.
        {largest, 3, 2, 0},
        {largest, 2, 0, 1},
    };
    for (const SlotRow& row : rows) {
        EXPECT_EQ(read_slot(row.image_index, row.n_slots), row.read) << row.image_index << " of " << row.n_slots;
        EXPECT_EQ(write_slot(row.image_index, row.n_slots), row.write) << row.image_index << " of " << row.n_slots;
    }
}

TEST(PerImageSlotTest, ReadWriteValuesFollowTheSlotRules) {
    ReadWrite<int> values({10, 11, 12});
    std::vector<int> read;
    std::vector<int> written;
    // Four images over three slots, so the last one wraps round to the slots of image 0.
    for (std::size_t image = 0; image < 4; ++image) {
        read.push_back(values.get_readable(image));
        written.push_back(values.get_writable(image));
    }
    EXPECT_EQ(read, (std::vector<int>{12, 10, 11, 12}));
    EXPECT_EQ(written, (std::vector<int>{10, 11, 12, 10}));

    // What image 1 writes, image 2 reads.
    values.get_writable_mut(1) = 21;
    EXPECT_EQ(values.get_readable(2), 21);
    // Image 1 reads slot 0, which the write to slot 1 left alone, so an image does not see its own
    // write.
    EXPECT_EQ(values.get_readable(1), 10);
    EXPECT_EQ(values.n_slots(), 3u);

    static_assert(Readable<ReadOnly<int>> && !Writable<ReadOnly<int>> && Writable<ReadWrite<int>>);
    const ReadOnly<int> shared(7);
    EXPECT_EQ(shared.get_readable(0), 7);
    // A read-only value has no slots to choose from: an index as large as 41 gives the same value
    // as 0.
    EXPECT_EQ(shared.get_readable(41), 7);
}

TEST(PerImageSlotTest, NoSlotsStopsTheProgram) {
    EXPECT_EXIT((void)read_slot(0, 0), testing::ExitedWithCode(101), "^No per-image slots to choose from\n$");
    EXPECT_EXIT((void)write_slot(3, 0), testing::ExitedWithCode(101), "^No per-image slots to choose from\n$");
    // Made outside the exit check: an empty list is accepted here, and the stop comes only when a
    // slot is asked for.
    const ReadWrite<int> empty({});
    EXPECT_EXIT((void)empty.get_readable(0), testing::ExitedWithCode(101), "No per-image slots");
}

}  // namespace
}  // namespace hla
