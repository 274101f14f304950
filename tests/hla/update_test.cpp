#include "engine/hla/buffer/update/mirror.hpp"
#include "engine/hla/buffer/update/updater.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

ReadWriteBufferState state_of(std::size_t len, std::size_t capacity, CapacityScaling scaling = exp_capacity_scaling) {
    return ReadWriteBufferState{RcChangeChecker<const GpuArtifact>::create(), len, capacity, BufferList{},
                                std::move(scaling)};
}

TEST(FitReadWriteLength, GrowsTheCapacityOnlyWhenTheLengthOutgrowsIt) {
    struct Row {
        std::size_t len;
        bool changed;
        std::size_t capacity;
        bool buffers_kept;
    };
    // From 5 items in room for 8.
    for (const Row row : {Row{5, false, 8, true}, Row{9, true, 16, false}, Row{7, true, 8, true},
                          Row{8, true, 8, true}, Row{3, true, 8, true}, Row{0, true, 8, true},
                          Row{40, true, 64, false}}) {
        ReadWriteBufferState state = state_of(5, 8);
        EXPECT_EQ(detail::fit_read_write_length(state, row.len), row.changed) << "length " << row.len;
        EXPECT_EQ(state.len, row.len);
        EXPECT_EQ(state.capacity, row.capacity) << "length " << row.len;
        EXPECT_EQ(state.buffers.has_value(), row.buffers_kept) << "length " << row.len;
    }
}

TEST(FitReadWriteLength, UsesTheBuffersOwnScaling) {
    ReadWriteBufferState state = state_of(5, 8, lin_capacity_scaling);
    EXPECT_TRUE(detail::fit_read_write_length(state, 9));
    EXPECT_EQ(state.capacity, 9u);
}

TEST(FitReadWriteLengthDeathTest, StopsWhenTheScalingGivesTooLittle) {
    ReadWriteBufferState state = state_of(5, 8, [](std::size_t capacity, std::size_t) { return capacity; });
    EXPECT_EXIT(detail::fit_read_write_length(state, 9), ::testing::ExitedWithCode(101),
                "Capacity scaling function returned a value less than the required minimum\\.");
}

// Records the images it is applied for, and fails when told to.
class RecordingUpdater final : public BufferUpdater {
public:
    RecordingUpdater(std::vector<std::string>& log, std::string name, std::optional<CreateUpdaterError> failure)
        : log_(log), name_(std::move(name)), failure_(std::move(failure)) {}

    std::expected<void, CreateUpdaterError> apply(artifact::ArtifactCache&, std::size_t image) override {
        log_.push_back(name_ + std::to_string(image));
        if (failure_) {
            return std::unexpected(*failure_);
        }
        return {};
    }

private:
    std::vector<std::string>& log_;
    std::string name_;
    std::optional<CreateUpdaterError> failure_;
};

class OtherUpdater final : public BufferUpdater {
public:
    std::expected<void, CreateUpdaterError> apply(artifact::ArtifactCache&, std::size_t) override { return {}; }
};

TEST(ApplyUpdaters, AppliesInIdOrderUntilTheFirstFailure) {
    struct Row {
        std::optional<std::uint64_t> failing;
        std::vector<std::string> applied;
    };
    for (const Row& row : {Row{std::nullopt, {"a2", "b2", "c2"}}, Row{0, {"a2"}}, Row{1, {"a2", "b2"}},
                           Row{2, {"a2", "b2", "c2"}}}) {
        std::vector<std::string> log;
        UpdaterMap updaters;
        const std::vector<std::string> names{"a", "b", "c"};
        // Inserted out of order: the map's order is the ids'.
        for (std::uint64_t id : {2u, 0u, 1u}) {
            std::optional<CreateUpdaterError> failure;
            if (row.failing == id) {
                failure = CreateUpdaterError(OutOfDeviceMemory{});
            }
            updaters.emplace(id, std::make_unique<RecordingUpdater>(log, names[id], failure));
        }
        auto cache = artifact::ArtifactCache::create();
        auto applied = detail::apply_updaters(updaters, cache, 2);
        EXPECT_EQ(log, row.applied);
        if (row.failing) {
            ASSERT_FALSE(applied);
            EXPECT_EQ(applied.error(), ApplyBufferUpdatesError(OutOfDeviceMemory{}));
        } else {
            EXPECT_TRUE(applied);
        }
    }
}

TEST(UpdaterCast, GivesTheConcreteTypeOrNothing) {
    std::vector<std::string> log;
    std::unique_ptr<BufferUpdater> box = std::make_unique<OtherUpdater>();
    BufferUpdater* raw = box.get();
    EXPECT_EQ(updater_cast<OtherUpdater>(*raw), raw);
    EXPECT_EQ(updater_cast<RecordingUpdater>(*raw), nullptr);
    EXPECT_EQ(updater_cast<RecordingUpdater>(std::as_const(*raw)), nullptr);

    // A box of another type stays where it was.
    EXPECT_EQ(updater_cast<RecordingUpdater>(box), nullptr);
    EXPECT_EQ(box.get(), raw);
    std::unique_ptr<OtherUpdater> typed = updater_cast<OtherUpdater>(box);
    EXPECT_EQ(typed.get(), raw);
    EXPECT_EQ(box, nullptr);

    std::shared_ptr<BufferUpdater> shared = std::make_shared<RecordingUpdater>(log, "a", std::nullopt);
    EXPECT_EQ(updater_cast<OtherUpdater>(shared), nullptr);
    EXPECT_EQ(updater_cast<RecordingUpdater>(shared).get(), shared.get());
}

TEST(UpToDateImages, HoldsEachImageOnceUntilCleared) {
    UpToDateImages images = UpToDateImages::create();
    images.insert(2);
    images.insert(0);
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
    EXPECT_EXIT(detail::updater_at(updaters, 1), ::testing::ExitedWithCode(101),
                "The buffer manager holds no updater under this id");
    EXPECT_EXIT(detail::stop_wrong_updater_type(), ::testing::ExitedWithCode(101),
                "The buffer updater is not of the requested type");
}

}  // namespace
}  // namespace hla
