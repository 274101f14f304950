/*
 * Runs a buffer updater on a real device: it mirrors a vector held in the cache into a list of
 * mapped buffers, one per presenter image. Content is changed through access, which marks the
 * buffers stale; prepare then builds or resizes them, and apply writes the one buffer that the
 * acquired image reads. The manager offers the same two halves as apply and apply_for_image. With
 * n images, image k reads buffer (k + n - 1) % n, and the up_to_date set records which buffers
 * hold the current content. Tests read the mapped memory back to see which buffers were written
 * and when.
 */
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

// Five packed floats, 20 bytes, so items can be copied and compared as raw bytes.
struct Item20 {
    std::array<float, 5> values;
};

using Items = std::vector<Item20>;
using Updater = MirrorUpdater<Items, St, HvHc>;
using Handle = Updater::Handle;

// Item i is filled with base + i: items(5, 1.0f) holds 1 to 5 and items(5, 10.0f) holds 10 to 14,
// so old and new content cannot be mistaken for each other.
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

    // Resolving the promise is what records the dependency on the buffer. The list is copied into
    // a new shared_ptr on each build, so a changed address tells a test that a rebuild took place.
    // An absent list becomes an empty one.
    Artifact build(artifact::ArtifactResolver<UsesBuffer>& resolver) const {
        const auto& built = resolver.resolve_ref(buffer);
        return std::make_shared<const BufferList>(built ? *built : BufferList{});
    }
};

// Keeps the manager and the buffer promise in optionals because they can be made only once the
// base fixture is set up, and must be dropped before it is torn down.
class GpuDisplayMirrorUpdater : public test::PresenterTest {
protected:
    void SetUp() override {
        PresenterTest::SetUp();
        manager_.emplace(BufferManager::create(Allocator::create(cache(), gpu(), DefaultAllocatorState::create()),
                                               presenter()));
        // The fixture's updater is the first one registered with this manager; updaters that a
        // test creates come after it.
        auto [id, buffer] = Updater::create(cache(), *manager_, items(5, 1.0f));
        id_ = id;
        buffer_.emplace(buffer);
    }
    void TearDown() override {
        // Reverse order of SetUp: the promise and the manager go before the base fixture whose
        // cache, GPU and presenter they were made from.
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

    // ASSERT_TRUE needs a function returning void, and on failure it leaves just this helper, not
    // the test that called it.
    void prepare() {
        auto prepared = handle().prepare(cache());
        ASSERT_TRUE(prepared) << debug_string(prepared.error());
    }
    // Applies for the image that reads buffer `index`.
    void apply_to_buffer(std::size_t index) {
        auto applied = handle().apply(cache(), image_reading(index));
        ASSERT_TRUE(applied) << debug_string(applied.error());
    }
    // Inverse of the rule that image k reads buffer (k + n - 1) % n. With three images, buffer 0
    // is read by image 1 and buffer 2 by image 0.
    std::uint32_t image_reading(std::size_t index) { return static_cast<std::uint32_t>((index + 1) % n_images()); }

    // What buffer `i` holds, as items of the mirror's length.
    Items read_back(std::size_t i) {
        // Two steps: the updater's state holds a promise for the mapped memory, and the state
        // behind that promise holds the mappings, one per buffer.
        const auto& state = *cache().get_dyn_state(cache().get_dyn_state(handle().promise())->mapped);
        const auto& mapping = state.mapped_memory().at(i);
        const std::size_t len = buffer_state().len;
        Items read(len);
        // The mapping may be larger than the items, since the buffers have a capacity that can
        // exceed their length.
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

// Sizes are compared first so that memcmp does not run past the shorter list.
bool same_items(const Items& a, const Items& b) {
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Item20)) == 0;
}

TEST_F(GpuDisplayMirrorUpdater, FirstBuildWritesEveryBufferThenEachFrameOnlyTheStaleBufferItsImageReads) {
    // Buffers 0 and 1 are told apart below, which takes at least two images.
    ASSERT_GE(n_images(), 2u);
    prepare();
    for (std::size_t i = 0; i < n_images(); ++i) {
        EXPECT_TRUE(same_items(read_back(i), items(5, 1.0f))) << "buffer " << i;
    }
    apply_to_buffer(0);

    // Buffer 0 is current; the others were written by the build but stay stale.
    access() = items(5, 10.0f);
    prepare();
    apply_to_buffer(1);
    EXPECT_TRUE(same_items(read_back(1), items(5, 10.0f)));
    // Buffer 0 was current before the change and is stale now, yet keeps its old content: apply
    // wrote only the buffer of its own image.
    EXPECT_TRUE(same_items(read_back(0), items(5, 1.0f)));

    for (std::size_t i = 0; i < n_images(); ++i) {
        apply_to_buffer(i);
        EXPECT_TRUE(same_items(read_back(i), items(5, 10.0f))) << "buffer " << i;
    }

    // Current buffers are not written again: a change behind the updater's back
    // (no access) stays out of the buffers.
    cache().get_dyn_state_mut(handle().promise())->content = items(5, 20.0f);
    prepare();
    for (std::size_t i = 0; i < n_images(); ++i) {
        apply_to_buffer(i);
        EXPECT_TRUE(same_items(read_back(i), items(5, 10.0f))) << "buffer " << i;
    }
}

TEST_F(GpuDisplayMirrorUpdater, TheImageAcquiredGetsTheBufferItReadsWrittenWhateverItsIndex) {
    const std::size_t n = n_images();
    prepare();
    for (std::uint32_t image = 0; image < n; ++image) {
        SCOPED_TRACE("image " + std::to_string(image));
        // Different content for each image, so a buffer written in an earlier round cannot pass
        // for the one written now.
        const Items content = items(5, 50.0f + static_cast<float>(image));
        access() = content;
        prepare();
        auto applied = handle().apply(cache(), image);
        ASSERT_TRUE(applied) << debug_string(applied.error());
        const std::size_t read = (image + n - 1) % n;
        EXPECT_TRUE(same_items(read_back(read), content));
        const UpToDateImages& current = cache().get_dyn_state(handle().promise())->up_to_date;
        // Access emptied the set at the start of the round, so the buffer just written is its sole
        // member. With three images the rounds write buffers 2, 0 and 1.
        EXPECT_EQ(current.size(), 1u);
        EXPECT_TRUE(current.contains(static_cast<std::uint32_t>(read)));
    }
}

TEST_F(GpuDisplayMirrorUpdater, AChangeOfLengthRebuildsWhatUsedTheBuffers) {
    struct Row {
        std::size_t len;
        std::size_t capacity;
        bool new_buffers;
    };
    // Five items get a capacity of 8. Nine do not fit, so new buffers of 16 are made; seven and
    // three fit, and the buffers stay, also when the list shrinks.
    for (const Row row : {Row{9, 16, true}, Row{7, 8, false}, Row{3, 8, false}}) {
        auto [id, rw] = Updater::create(cache(), manager(), items(5, 1.0f));
        auto uses = artifact::ArtifactPromise<UsesBuffer>::create(UsesBuffer{rw});
        // Holding the old list keeps its address in use, so the rebuilt one cannot land there and
        // look unchanged.
        const std::shared_ptr<const BufferList> before = cache().get_cloned(uses);
        ASSERT_EQ(before->size(), n_images());

        manager().access<Handle>(cache(), id) = items(row.len, 30.0f);
        Handle& typed = *updater_cast<Handle>(manager().updater(id));
        auto prepared = typed.prepare(cache());
        ASSERT_TRUE(prepared) << debug_string(prepared.error());

        const ReadWriteBufferState& state = *cache().get_dyn_state(rw);
        EXPECT_EQ(state.len, row.len);
        EXPECT_EQ(state.capacity, row.capacity) << "length " << row.len;
        const std::shared_ptr<const BufferList> after = cache().get_cloned(uses);
        // Compares addresses: the dependent is rebuilt on a change of length even when the buffers
        // themselves are kept.
        EXPECT_NE(after, before) << "length " << row.len;
        ASSERT_EQ(after->size(), before->size());
        EXPECT_EQ((*after)[0]->buffer != (*before)[0]->buffer, row.new_buffers) << "length " << row.len;

        const auto& mapped = *cache().get_dyn_state(cache().get_dyn_state(typed.promise())->mapped);
        Items read(row.len);
        std::memcpy(read.data(), mapped.mapped_memory()[0].data().data(), row.len * sizeof(Item20));
        EXPECT_TRUE(same_items(read, items(row.len, 30.0f))) << "length " << row.len;
    }
}

TEST_F(GpuDisplayMirrorUpdater, AGrowthTheDeviceCannotHoldFailsTheManagersFirstHalfAndSkipsTheUpdatersAfterIt) {
    // A real failure of the device: buffers far beyond what it can make, as a
    // scaling function that overshoots would ask for.
    auto [failing_id, failing] = Updater::create(cache(), manager(), items(1, 2.0f));
    // Order of creation matters: the fixture's updater comes before the failing one and this one
    // after it.
    auto [later_id, later] = Updater::create(cache(), manager(), items(1, 3.0f));
    cache().get_dyn_state_mut(failing)->capacity_scaling = [](std::size_t, std::size_t) -> std::size_t {
        // 2^40 items of 20 bytes make 20 TiB. The first apply still succeeds; the failure comes
        // once two items have to replace one and the buffers must grow.
        return std::size_t{1} << 40;
    };
    auto applied = manager().apply(cache());
    ASSERT_TRUE(applied) << debug_string(applied.error());
    manager().access<Handle>(cache(), failing_id) = items(2, 2.0f);
    manager().access<Handle>(cache(), later_id) = items(3, 4.0f);

    // The second frame shows that the failure is reported again instead of being forgotten after
    // the first.
    for (int frame = 0; frame < 2; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        applied = manager().apply(cache());
        ASSERT_FALSE(applied);
        EXPECT_EQ(applied.error(), ApplyBufferUpdatesError(OutOfDeviceMemory{})) << debug_string(applied.error());
        // The updater after it did not grow to its new length.
        EXPECT_EQ(cache().get_dyn_state(later)->len, 1u);
        EXPECT_TRUE(cache().get_dyn_state(later)->buffers.has_value());
        EXPECT_EQ(cache().get_dyn_state(failing)->buffers, std::nullopt);
    }
    // The updater before it is untouched by the failure.
    EXPECT_TRUE(handle().apply(cache(), 0));
}

TEST_F(GpuDisplayMirrorUpdater, ManagerWritesForTheImageItIsGivenOnlyInItsSecondHalf) {
    auto applied = manager().apply(cache());
    ASSERT_TRUE(applied) << debug_string(applied.error());
    access() = items(5, 40.0f);
    applied = manager().apply(cache());
    ASSERT_TRUE(applied) << debug_string(applied.error());
    // Nothing of the new content yet: which buffer is read is not known before
    // an image is acquired.
    for (std::size_t i = 0; i < n_images(); ++i) {
        EXPECT_TRUE(same_items(read_back(i), items(5, 1.0f))) << "buffer " << i;
    }
    EXPECT_EQ(cache().get_dyn_state(handle().promise())->up_to_date.size(), 0u);

    // Image 0 reads the last buffer: (0 + n - 1) % n = n - 1.
    applied = manager().apply_for_image(cache(), 0);
    ASSERT_TRUE(applied) << debug_string(applied.error());
    const std::size_t last = n_images() - 1;
    EXPECT_TRUE(same_items(read_back(last), items(5, 40.0f)));
    EXPECT_TRUE(same_items(read_back(0), items(5, 1.0f)));
    EXPECT_TRUE(cache().get_dyn_state(handle().promise())->up_to_date.contains(static_cast<std::uint32_t>(last)));
    EXPECT_EQ(cache().get_dyn_state(handle().promise())->up_to_date.size(), 1u);
}

TEST_F(GpuDisplayMirrorUpdater, WritesInsideTheFrameAfterTheReadersOfTheBufferFinished) {
    // Collects the images seen by the check, so the count at the end proves that it ran in all
    // twelve frames.
    std::vector<std::uint32_t> images;
    for (int frame = 0; frame < 12; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const Items content = items(5, 100.0f + static_cast<float>(frame));
        access() = content;
        auto applied = manager().apply(cache());
        ASSERT_TRUE(applied) << debug_string(applied.error());

        // Runs right after the manager's write, before the frame's submission.
        const FrameUpdate check = [&](artifact::ArtifactCache&, std::uint32_t image) -> std::expected<void, PresentError> {
            images.push_back(image);
            const std::size_t n = n_images();
            const std::size_t read = (image + n - 1) % n;
            // Every submission that may read the buffer is done: the fences of the
            // slots that last drew an image reading it are signalled.
            const PresentState& present_state = state();
            detail::for_each_image_reading(read, n, n, [&](std::uint32_t reader) {
                if (const auto slot = present_state.image_slots.last_slot(reader)) {
                    // A timeout of zero asks for the fence's status without blocking, so the check
                    // cannot itself wait for the readers to finish. Images not drawn yet have no
                    // slot and are passed over.
                    EXPECT_TRUE(present_state.data[*slot].fence->wait(0)) << "image " << reader;
                }
            });
            EXPECT_TRUE(same_items(read_back(read), content));
            return {};
        };
        // Order matters: the manager's update writes the buffer, then the check looks at it.
        const std::array updates{manager().frame_update(), check};
        const auto presented = presenter().present(cache(), sources(), updates);
        ASSERT_TRUE(presented) << debug_string(presented.error());
    }
    EXPECT_EQ(images.size(), 12u);
}

}  // namespace
}  // namespace hla
