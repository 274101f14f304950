/*
 * Checks the bookkeeping of growable buffers and of buffer updaters. Some tests change a buffer's
 * length and look at its capacity and at whether its buffers survive; others prepare or apply a
 * map of updaters in id order, up to the first error. RecordingUpdater writes its calls to a log
 * shared by the updaters of one test row, so the log shows both the order and where the run ended.
 * The rest covers which swapchain images read which buffer, casts to a concrete updater type, the
 * set of up-to-date images, and the checks that end the process with code 101.
 */
#include "engine/hla/buffer/update/mirror.hpp"
#include "engine/hla/buffer/update/updater.hpp"
#include "engine/hla/rw.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

// The state holds an empty but present buffer list, so a later has_value() of false means that the
// call under test dropped it.
ReadWriteBufferState state_of(std::size_t len, std::size_t capacity, CapacityScaling scaling = exp_capacity_scaling) {
    return ReadWriteBufferState{RcChangeChecker<const GpuArtifact>::create(), len, capacity, BufferList{},
                                std::move(scaling)};
}

TEST(FitReadWriteLength, GrowsTheCapacityOnlyWhenTheLengthOutgrowsIt) {
    struct Row {
        std::size_t len;
        // This is the expected return value, which speaks of the length and not of the capacity:
        // going from 5 to 7 items returns true although the capacity stays 8 and the buffers are
        // kept.
        bool changed;
        std::size_t capacity;
        bool buffers_kept;
    };
    // From 5 items in room for 8.
    for (const Row row : {Row{5, false, 8, true}, Row{9, true, 16, false}, Row{7, true, 8, true},
                          Row{8, true, 8, true}, Row{3, true, 8, true}, Row{0, true, 8, true},
                          Row{40, true, 64, false}}) {
        // A fresh state for each row keeps the rows independent. Under the default scaling 9 items
        // take the capacity from 8 to 16, and 40 take it to 64, so growth may leave spare room.
        // Shrinking, even to 0, gives no capacity back.
        ReadWriteBufferState state = state_of(5, 8);
        EXPECT_EQ(detail::fit_read_write_length(state, row.len), row.changed) << "length " << row.len;
        EXPECT_EQ(state.len, row.len);
        EXPECT_EQ(state.capacity, row.capacity) << "length " << row.len;
        EXPECT_EQ(state.buffers.has_value(), row.buffers_kept) << "length " << row.len;
    }
}

TEST(FitReadWriteLength, UsesTheBuffersOwnScaling) {
    // With the linear scaling the same step from 5 to 9 items ends at exactly 9, where the default
    // one ends at 16.
    ReadWriteBufferState state = state_of(5, 8, lin_capacity_scaling);
    EXPECT_TRUE(detail::fit_read_write_length(state, 9));
    EXPECT_EQ(state.capacity, 9u);
}

TEST(FitReadWriteLengthDeathTest, StopsWhenTheScalingGivesTooLittle) {
    // This scaling hands back the 8 it was given although 9 are needed. The result is checked
    // against the need, so the process stops instead of going on with a buffer that is too small.
    ReadWriteBufferState state = state_of(5, 8, [](std::size_t capacity, std::size_t) { return capacity; });
    EXPECT_EXIT(detail::fit_read_write_length(state, 9), ::testing::ExitedWithCode(101),
                "Capacity scaling function returned a value less than the required minimum\\.");
}

// Records the frames' halves it takes part in ("a" prepared, "a2" applied for
// image 2), and fails the one it is told to.
class RecordingUpdater final : public BufferUpdater {
public:
    enum class Phase { Prepare, Apply };

    RecordingUpdater(std::vector<std::string>& log, std::string name, std::optional<Phase> failing = std::nullopt)
        : log_(log), name_(std::move(name)), failing_(failing) {}

    std::expected<void, CreateUpdaterError> prepare(artifact::ArtifactCache&) override {
        // The name is logged before the result is made, so a call that fails still shows in the
        // log.
        log_.push_back(name_);
        return result(Phase::Prepare);
    }
    std::expected<void, CreateUpdaterError> apply(artifact::ArtifactCache&, std::uint32_t image) override {
        log_.push_back(name_ + std::to_string(image));
        return result(Phase::Apply);
    }

private:
    std::expected<void, CreateUpdaterError> result(Phase phase) const {
        // An empty failing_ compares unequal to both phases, so an updater built without one
        // succeeds in both.
        if (failing_ == phase) {
            return std::unexpected(CreateUpdaterError(OutOfDeviceMemory{}));
        }
        return {};
    }

    // Held by reference: the log must outlive the updater. The tests declare the log before the
    // map or pointer that owns the updater, so it is destroyed after it.
    std::vector<std::string>& log_;
    std::string name_;
    std::optional<Phase> failing_;
};

// A second concrete type, which the cast tests need in order to ask for the wrong one. It succeeds
// without doing anything.
class OtherUpdater final : public BufferUpdater {
public:
    std::expected<void, CreateUpdaterError> prepare(artifact::ArtifactCache&) override { return {}; }
    std::expected<void, CreateUpdaterError> apply(artifact::ArtifactCache&, std::uint32_t) override { return {}; }
};

TEST(ApplyUpdaters, BothHalvesGoInIdOrderUntilTheFirstFailure) {
    using Phase = RecordingUpdater::Phase;
    struct Row {
        Phase phase;
        // The id of the updater that fails, or empty for a run without failure. With id 1 failing
        // the log must end at "b": the failing updater has run, the one after it has not.
        std::optional<std::uint64_t> failing;
        std::vector<std::string> logged;
    };
    const std::vector<Row> rows = {
        {Phase::Prepare, std::nullopt, {"a", "b", "c"}},
        {Phase::Prepare, 0, {"a"}},
        {Phase::Prepare, 1, {"a", "b"}},
        {Phase::Prepare, 2, {"a", "b", "c"}},
        {Phase::Apply, std::nullopt, {"a2", "b2", "c2"}},
        {Phase::Apply, 0, {"a2"}},
        {Phase::Apply, 1, {"a2", "b2"}},
        {Phase::Apply, 2, {"a2", "b2", "c2"}},
    };
    for (const Row& row : rows) {
        const bool prepare = row.phase == Phase::Prepare;
        SCOPED_TRACE(std::string(prepare ? "prepare" : "apply") + ", failing " +
                     (row.failing ? std::to_string(*row.failing) : std::string("none")));
        std::vector<std::string> log;
        UpdaterMap updaters;
        const std::vector<std::string> names{"a", "b", "c"};
        // Inserted out of order: the map's order is the ids'.
        for (std::uint64_t id : {2u, 0u, 1u}) {
            std::optional<Phase> failing;
            if (row.failing == id) {
                failing = row.phase;
            }
            updaters.emplace(id, std::make_unique<RecordingUpdater>(log, names[id], failing));
        }
        auto cache = artifact::ArtifactCache::create();
        // Both halves return the same kind of result, so one set of checks serves both. The image
        // index 2 reaches the updaters unchanged and gives the "2" in "a2".
        auto done = prepare ? detail::prepare_updaters(updaters, cache) : detail::apply_updaters(updaters, cache, 2);
        EXPECT_EQ(log, row.logged);
        if (row.failing) {
            // The assertion leaves the test if the run succeeded, as there would be no error to
            // read on the next line. The updater's own error must come out as the same cause in
            // the wider error type.
            ASSERT_FALSE(done);
            EXPECT_EQ(done.error(), ApplyBufferUpdatesError(OutOfDeviceMemory{}));
        } else {
            EXPECT_TRUE(done);
        }
    }
}

TEST(ImagesReadingABuffer, AreThoseWhoseReadSlotItIs) {
    struct Row {
        std::size_t buffer;
        std::size_t n_buffers;
        std::size_t n_images;
        std::vector<std::uint32_t> images;
    };
    const std::vector<Row> rows = {
        // As many buffers as images: image b + 1 reads buffer b, image 0 the last.
        {0, 3, 3, {1}},
        {1, 3, 3, {2}},
        {2, 3, 3, {0}},
        {3, 4, 4, {0}},
        // Buffers made for fewer images than the swapchain has now.
        {2, 3, 4, {0, 3}},
        {0, 3, 4, {1}},
        // For more: the last buffer is read by none.
        {3, 4, 3, {0}},
        {2, 4, 3, {}},
        {1, 4, 3, {2}},
        // No buffers, no images.
        {0, 0, 3, {}},
        {0, 3, 0, {}},
    };
    for (const Row& row : rows) {
        std::vector<std::uint32_t> images;
        // The callback gets the images in rising order. With 4 buffers and 3 images, buffer 2
        // belongs to image 3, which does not exist, so nothing is reported for it.
        detail::for_each_image_reading(row.buffer, row.n_buffers, row.n_images,
                                       [&](std::uint32_t image) { images.push_back(image); });
        EXPECT_EQ(images, row.images) << "buffer " << row.buffer << " of " << row.n_buffers << ", " << row.n_images
                                      << " images";
        // The reverse check: read_slot must lead from each reported image back to the buffer. With
        // no buffers the list is empty, so read_slot is not asked about zero buffers.
        for (const std::uint32_t image : images) {
            EXPECT_EQ(read_slot(image, row.n_buffers), row.buffer);
        }
    }
}

TEST(UpdaterCast, GivesTheConcreteTypeOrNothing) {
    std::vector<std::string> log;
    std::unique_ptr<BufferUpdater> box = std::make_unique<OtherUpdater>();
    BufferUpdater* raw = box.get();
    // Given a reference, the cast returns a plain pointer to the same object, or null when the
    // type differs; ownership is not touched.
    EXPECT_EQ(updater_cast<OtherUpdater>(*raw), raw);
    EXPECT_EQ(updater_cast<RecordingUpdater>(*raw), nullptr);
    EXPECT_EQ(updater_cast<RecordingUpdater>(std::as_const(*raw)), nullptr);

    // A box of another type stays where it was.
    EXPECT_EQ(updater_cast<RecordingUpdater>(box), nullptr);
    EXPECT_EQ(box.get(), raw);
    // On a match the ownership moves into the typed pointer and the box is left null. The failed
    // cast above must not do that, or the updater would be lost.
    std::unique_ptr<OtherUpdater> typed = updater_cast<OtherUpdater>(box);
    EXPECT_EQ(typed.get(), raw);
    EXPECT_EQ(box, nullptr);

    std::shared_ptr<BufferUpdater> shared = std::make_shared<RecordingUpdater>(log, "a");
    EXPECT_EQ(updater_cast<OtherUpdater>(shared), nullptr);
    EXPECT_EQ(updater_cast<RecordingUpdater>(shared).get(), shared.get());
}

TEST(UpToDateImages, HoldsEachImageOnceUntilCleared) {
    UpToDateImages images = UpToDateImages::create();
    images.insert(2);
    images.insert(0);
    // Inserting 2 again changes nothing: the size stays 2, for images 0 and 2.
    images.insert(2);
    EXPECT_EQ(images.size(), 2u);
    EXPECT_TRUE(images.contains(0));
    EXPECT_FALSE(images.contains(1));
    images.clear();
    EXPECT_FALSE(images.contains(2));
}

TEST(UpdaterAtDeathTest, StopsOnAnIdTheManagerDoesNotHold) {
    UpdaterMap updaters;
    updaters.emplace(0, std::make_unique<OtherUpdater>());
    // The map holds id 0 alone, so asking for id 1 ends the process instead of returning an error
    // to the caller.
    EXPECT_EXIT(detail::updater_at(updaters, 1), ::testing::ExitedWithCode(101),
                "The buffer manager holds no updater under this id");
    EXPECT_EXIT(detail::stop_wrong_updater_type(), ::testing::ExitedWithCode(101),
                "The buffer updater is not of the requested type");
}

}  // namespace
}  // namespace hla
