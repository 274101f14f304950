#include "engine/hla/buffer/update/mirror.hpp"
#include "engine/hla/buffer/update/updater.hpp"
#include "tests/hla/display_presenter.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace hla {
namespace {

struct Item20 {
    std::array<float, 5> values;
};

using Items = std::vector<Item20>;
using Updater = MirrorUpdater<Items, St, HvHc>;
using Handle = Updater::Handle;

Items items(std::size_t n, float base) {
    Items list(n);
    for (std::size_t i = 0; i < n; ++i) {
        list[i].values.fill(base + static_cast<float>(i));
    }
    return list;
}

// Stands for a descriptor set or a command buffer: built from the read-write
// buffer, and so discarded with it.
struct UsesBuffer {
    using Artifact = std::shared_ptr<const BufferList>;
    using DynState = artifact::NoDynState;

    artifact::ArtifactPromise<Updater::Buffer> buffer;

    Artifact build(artifact::ArtifactResolver<UsesBuffer>& resolver) const {
        const auto& built = resolver.resolve_ref(buffer);
        return std::make_shared<const BufferList>(built ? *built : BufferList{});
    }
};

class GpuDisplayMirrorUpdater : public test::PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        manager_.emplace(BufferManager::create(Allocator::create(cache(), gpu(), DefaultAllocatorState::create()),
                                               presenter()));
        auto [id, buffer] = Updater::create(cache(), *manager_, items(5, 1.0f));
        id_ = id;
        buffer_.emplace(buffer);
    }
    void TearDown() override {
        buffer_.reset();
        manager_.reset();
        PresenterTest::TearDown();
    }

    BufferManager& manager() { return *manager_; }
    Handle& handle() {
        // Without `access`, which would make every image stale.
        return *updater_cast<Handle>(manager().updater(id_));
    }
    Items& access() { return manager().access<Handle>(cache(), id_); }
    const artifact::ArtifactPromise<Updater::Buffer>& buffer() const { return *buffer_; }
    const ReadWriteBufferState& buffer_state() { return *cache().get_dyn_state(buffer()); }

    void apply(std::size_t image) {
        auto applied = handle().apply(cache(), image);
        ASSERT_TRUE(applied) << debug_string(applied.error());
    }

    // What buffer `i` holds, as items of the mirror's length.
    Items read_back(std::size_t i) {
        const auto& state = *cache().get_dyn_state(cache().get_dyn_state(handle().promise())->mapped);
        const auto& mapping = state.mapped_memory().at(i);
        const std::size_t len = buffer_state().len;
        Items read(len);
        EXPECT_GE(mapping.size(), len * sizeof(Item20));
        std::memcpy(read.data(), mapping.data().data(), len * sizeof(Item20));
        return read;
    }

    std::size_t n_images() { return built_presenter().n_images(); }

private:
    std::optional<BufferManager> manager_;
    std::uint64_t id_ = 0;
    std::optional<artifact::ArtifactPromise<Updater::Buffer>> buffer_;
};

bool same_items(const Items& a, const Items& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Item20)) == 0;
}

TEST_F(GpuDisplayMirrorUpdater, FirstApplyWritesEveryBufferThenOnlyStaleImages) {
    ASSERT_GE(n_images(), 2u);
    apply(0);
    for (std::size_t i = 0; i < n_images(); ++i) {
        EXPECT_TRUE(same_items(read_back(i), items(5, 1.0f))) << "buffer " << i;
    }

    // Image 0 is current; the others were written by the build but stay stale.
    access() = items(5, 10.0f);
    apply(1);
    EXPECT_TRUE(same_items(read_back(1), items(5, 10.0f)));
    EXPECT_TRUE(same_items(read_back(0), items(5, 1.0f)));

    for (std::size_t i = 0; i < n_images(); ++i) {
        apply(i);
        EXPECT_TRUE(same_items(read_back(i), items(5, 10.0f))) << "buffer " << i;
    }

    // Current images are not written again: a change behind the updater's back
    // (no access) stays out of the buffers.
    cache().get_dyn_state_mut(handle().promise())->content = items(5, 20.0f);
    for (std::size_t i = 0; i < n_images(); ++i) {
        apply(i);
        EXPECT_TRUE(same_items(read_back(i), items(5, 10.0f))) << "buffer " << i;
    }
}

TEST_F(GpuDisplayMirrorUpdater, AChangeOfLengthRebuildsWhatUsedTheBuffers) {
    struct Row {
        std::size_t len;
        std::size_t capacity;
        bool new_buffers;
    };
    for (const Row row : {Row{9, 16, true}, Row{7, 8, false}, Row{3, 8, false}}) {
        auto [id, rw] = Updater::create(cache(), manager(), items(5, 1.0f));
        auto uses = artifact::ArtifactPromise<UsesBuffer>::create(UsesBuffer{rw});
        const std::shared_ptr<const BufferList> before = cache().get_cloned(uses);
        ASSERT_EQ(before->size(), n_images());

        manager().access<Handle>(cache(), id) = items(row.len, 30.0f);
        Handle& typed = *updater_cast<Handle>(manager().updater(id));
        auto applied = typed.apply(cache(), 0);
        ASSERT_TRUE(applied) << debug_string(applied.error());

        const ReadWriteBufferState& state = *cache().get_dyn_state(rw);
        EXPECT_EQ(state.len, row.len);
        EXPECT_EQ(state.capacity, row.capacity) << "length " << row.len;
        const std::shared_ptr<const BufferList> after = cache().get_cloned(uses);
        EXPECT_NE(after, before) << "length " << row.len;
        ASSERT_EQ(after->size(), before->size());
        EXPECT_EQ((*after)[0]->buffer != (*before)[0]->buffer, row.new_buffers) << "length " << row.len;

        const auto& mapped = *cache().get_dyn_state(cache().get_dyn_state(typed.promise())->mapped);
        Items read(row.len);
        std::memcpy(read.data(), mapped.mapped_memory()[0].data().data(), row.len * sizeof(Item20));
        EXPECT_TRUE(same_items(read, items(row.len, 30.0f))) << "length " << row.len;
    }
}

TEST_F(GpuDisplayMirrorUpdater, ManagerAppliesForThePresentersCurrentSlot) {
    const std::size_t slot = presenter().current_index(cache());
    access() = items(5, 40.0f);
    auto applied = manager().apply(cache());
    ASSERT_TRUE(applied) << debug_string(applied.error());
    EXPECT_TRUE(same_items(read_back(slot % n_images()), items(5, 40.0f)));
    EXPECT_TRUE(cache().get_dyn_state(handle().promise())->up_to_date.contains(static_cast<std::uint32_t>(slot)));
    EXPECT_EQ(cache().get_dyn_state(handle().promise())->up_to_date.size(), 1u);
}

TEST_F(GpuDisplayMirrorUpdater, AppliesBetweenFramesAfterTheirReadersFinished) {
    for (int frame = 0; frame < 7; ++frame) {
        const std::size_t slot = presenter().current_index(cache());
        access() = items(5, 100.0f + static_cast<float>(frame));
        auto applied = manager().apply(cache());
        ASSERT_TRUE(applied) << debug_string(applied.error());

        // Every submission that may read the slot's buffer is done: its fence is
        // signalled without waiting.
        const PresentState& present_state = state();
        const std::size_t n = present_state.data.size();
        EXPECT_TRUE(present_state.data[slot % n].fence->wait(0)) << "frame " << frame;
        for (const std::size_t image : {slot % n, (slot + 1) % n}) {
            if (const auto other = present_state.image_slots.other_slot_to_wait(slot % n, static_cast<std::uint32_t>(image))) {
                EXPECT_TRUE(present_state.data[*other].fence->wait(0)) << "frame " << frame << ", image " << image;
            }
        }
        EXPECT_TRUE(same_items(read_back(slot % n_images()), items(5, 100.0f + static_cast<float>(frame))));
        present_frame();
    }
}

}  // namespace
}  // namespace hla
