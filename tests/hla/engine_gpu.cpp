/*
 * Builds a GPU and its allocator on demand through an artifact cache and fails the test on
 * validation messages or leaked devices. Requests for the device or the queue go through
 * built_allocator(), which also starts watching each device it has not met before; TearDown() then
 * reports from the two lists filled there. A readback records a copy into a host-visible buffer,
 * submits it, waits for the queue and maps the result. The barriers before and after the copy
 * carry the earlier writes to it and its own bytes to the host.
 */
#include "tests/hla/engine_gpu.hpp"

#include "base/stop.hpp"
#include "engine/lla/memory.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/sync.hpp"

#include <algorithm>
#include <cstring>

namespace hla::test {

// The allocator's promise is made from the cache and the GPU's promise, hence the order. Nothing
// is watched until built_allocator() first succeeds, so a test that never gets that far has no
// messages or devices to report at teardown.
void EngineGpuTest::SetUp() {
    cache_.emplace();
    gpu_.emplace(Gpu::create(std::make_shared<const CapSet>(CapSet::of(StandardValidation{}, Graphics{})),
                             default_device_selector));
    allocator_.emplace(Allocator::create(*cache_, *gpu_, DefaultAllocatorState::create()));
}

void EngineGpuTest::TearDown() {
    // The fixture's own handles go before the device check, so that only an owner elsewhere can
    // still keep a device alive when the loop looks.
    allocator_.reset();
    gpu_.reset();
    cache_.reset();
    for (const auto& device : devices_) {
        if (!device.expired()) {
            ADD_FAILURE() << "a device outlives the artifact cache";
        }
    }
    // Read after the cache is gone, so that messages raised while its objects are destroyed count
    // as well.
    for (const auto& recorder : recorders_) {
        for (const std::string& message : recorder->take()) {
            ADD_FAILURE() << "validation: " << message;
        }
    }
    recorders_.clear();
}

std::shared_ptr<const AllocatorArtifact> EngineGpuTest::built_allocator() {
    // The cached result may be an error, which fails the test and comes back as null.
    const Allocator::Artifact& built = cache_->get_ref(*allocator_);
    if (!built) {
        ADD_FAILURE() << "the allocator was not built: " << debug_string(built.error());
        return nullptr;
    }
    const std::shared_ptr<lla::Device>& device = (*built)->gpu->device;
    // Weak references recognise a device without keeping it alive. An expired entry locks to null
    // and cannot equal a live device, so after a rebuild the new device is unseen and gets a
    // second entry.
    const bool seen = std::any_of(devices_.begin(), devices_.end(),
                                  [&](const std::weak_ptr<lla::Device>& known) { return known.lock() == device; });
    if (!seen) {
        // Entered before the recorder is installed, so that the leak check covers the device even
        // when the installation fails.
        devices_.push_back(device);
        auto recorder = test_support::ValidationRecorder::install((*built)->gpu->instance);
        EXPECT_TRUE(recorder.has_value()) << recorder.error();
        if (recorder) {
            recorders_.push_back(std::move(*recorder));
        }
    }
    return *built;
}

DefaultAllocatorState& EngineGpuTest::allocator_state() {
    auto* state = cache_->get_dyn_state_mut(*allocator_);
    // Null when the cache has no state for the promise as well as when the state is of another
    // type. A reference has to be returned, so there is no value to carry on with and the program
    // stops.
    auto* default_state = state != nullptr ? dynamic_cast<DefaultAllocatorState*>(state->get()) : nullptr;
    if (default_state == nullptr) {
        kartovo::stop("The allocator under test has no DefaultAllocatorState");
    }
    return *default_state;
}

std::shared_ptr<lla::Buffer> EngineGpuTest::make_buffer(VkDeviceSize size, VkBufferUsageFlags usage) {
    // Failure is reported without ending the test, and the caller gets null.
    auto buffer = lla::Buffer::create(device(), lla::BufferCreateInfo::builder().size(size).usage(usage).build());
    EXPECT_TRUE(buffer.has_value()) << debug_string(buffer.error());
    return buffer ? *buffer : nullptr;
}

std::shared_ptr<lla::Buffer> EngineGpuTest::make_bound_buffer(VkDeviceSize size, VkBufferUsageFlags usage,
                                                              VkMemoryPropertyFlags flags) {
    auto buffer = make_buffer(size, usage);
    // The memory handle is not returned: the buffer gives access to its memory itself, which is
    // how copy_out() finds it later.
    auto memory = allocator_state().allocate_memory_for_buffer(*buffer, flags);
    EXPECT_TRUE(memory.has_value()) << debug_string(memory.error());
    return buffer;
}

std::shared_ptr<lla::Image> EngineGpuTest::make_image(std::uint32_t width, std::uint32_t height,
                                                      VkImageUsageFlags usage) {
    // This format takes 4 bytes a texel, the size read_back_image() counts on.
    auto image = lla::Image::create(
        device(),
        lla::ImageCreateInfo::builder().format(VK_FORMAT_R8G8B8A8_UNORM).extent({width, height}).usage(usage).build());
    EXPECT_TRUE(image.has_value()) << debug_string(image.error());
    return image ? *image : nullptr;
}

// Each ASSERT leaves only this function, so a failed step keeps the later ones from running but
// does not end the caller.
void submit_and_wait(const std::shared_ptr<lla::Device>& device, const lla::Queue& queue,
                     const std::function<lla::BaseRecorder(lla::BaseRecorder&&)>& record) {
    auto pool = lla::CommandPool::create(
        device, lla::CommandPoolCreateInfo::builder().queue_family_index(queue.family_index()).build());
    ASSERT_TRUE(pool.has_value());
    auto command_buffer =
        lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder().command_pool(*pool).build());
    ASSERT_TRUE(command_buffer.has_value());
    auto recorder = lla::begin(std::move(*command_buffer), lla::CommandBufferBeginInfo::builder().build());
    ASSERT_TRUE(recorder.has_value());
    // The recorder is moved into the callback and must come back from it, since ending it is what
    // gives the command buffer to submit.
    auto recorded = lla::end(record(std::move(*recorder)));
    ASSERT_TRUE(recorded.has_value());
    ASSERT_TRUE(queue
                    .submit({lla::SubmitInfo::builder()
                                 .wait_semaphore_infos({})
                                 .signal_semaphores({})
                                 .command_buffers({*recorded})
                                 .build()})
                    .has_value());
    // The wait comes before the local pool and command buffer are released, which Vulkan forbids
    // while the device still uses them.
    ASSERT_TRUE(queue.wait_idle().has_value());
}

namespace {

// Makes the transfer's writes visible to the host's reads after the wait.
lla::BufferMemoryBarrier host_read_barrier(std::shared_ptr<lla::Buffer> buffer) {
    // Waiting for the queue does not by itself make device writes visible to the host; this
    // dependency does. Both family indices are ignored because no ownership changes hands.
    return lla::BufferMemoryBarrier::builder()
        .src_access_mask(VK_ACCESS_TRANSFER_WRITE_BIT)
        .dst_access_mask(VK_ACCESS_HOST_READ_BIT)
        .src_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
        .dst_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
        .buffer(std::move(buffer))
        .offset(0)
        .size(VK_WHOLE_SIZE)
        .build();
}

std::vector<std::uint8_t> copy_out(const std::shared_ptr<lla::Buffer>& host_buffer, VkDeviceSize size) {
    // Maps all of the memory, which can be larger than the buffer because of alignment. The data
    // is taken from offset 0, so the buffer must start there, and `size` must not exceed the
    // mapped length.
    auto bytes = lla::map<std::uint8_t>(host_buffer->memory(), 0, host_buffer->memory()->size());
    EXPECT_TRUE(bytes.has_value());
    if (!bytes) {
        return {};
    }
    return std::vector<std::uint8_t>(bytes->data().begin(), bytes->data().begin() + static_cast<std::ptrdiff_t>(size));
}

// A buffer of `size` bytes with host-visible, coherent memory from `allocator`.
std::shared_ptr<lla::Buffer> host_buffer(const std::shared_ptr<lla::Device>& device, AllocatorState& allocator,
                                         VkDeviceSize size, VkBufferUsageFlags usage) {
    auto buffer = lla::Buffer::create(device, lla::BufferCreateInfo::builder().size(size).usage(usage).build());
    EXPECT_TRUE(buffer.has_value()) << debug_string(buffer.error());
    if (!buffer) {
        return nullptr;
    }
    // Coherent memory lets copy_out() read without invalidating the mapped range first.
    auto memory = allocator.allocate_memory_for_buffer(**buffer, HvHc::flags());
    EXPECT_TRUE(memory.has_value()) << debug_string(memory.error());
    return *buffer;
}

}  // namespace

std::vector<std::uint8_t> EngineGpuTest::read_back(std::shared_ptr<lla::Buffer> src, VkDeviceSize size) {
    auto host = make_bound_buffer(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT, HvHc::flags());
    // Covers transfer writes only. A barrier also reaches commands submitted earlier to the same
    // queue, so an upload from a previous submission is visible to this copy.
    auto earlier_writes = lla::BufferMemoryBarrier::builder()
                              .src_access_mask(VK_ACCESS_TRANSFER_WRITE_BIT)
                              .dst_access_mask(VK_ACCESS_TRANSFER_READ_BIT)
                              .src_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                              .dst_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                              .buffer(src)
                              .offset(0)
                              .size(VK_WHOLE_SIZE)
                              .build();
    submit_and_wait(device(), queue(), [&](lla::BaseRecorder&& recorder) {
        return std::move(recorder)
            .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {earlier_writes}, {})
            .copy_buffer(src, host, {VkBufferCopy{0, 0, size}})
            .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, {}, {host_read_barrier(host)},
                              {});
    });
    return copy_out(host, size);
}

std::vector<std::uint8_t> read_back_image(const std::shared_ptr<lla::Device>& device, const lla::Queue& queue,
                                          AllocatorState& allocator, std::shared_ptr<lla::Image> image,
                                          VkImageLayout layout) {
    const VkExtent3D extent = image->extent().vulkan_extent_3d();
    // Starting from a VkDeviceSize keeps the product in 64 bits. An image of 4 by 2 texels gives
    // 32 bytes.
    const VkDeviceSize size = VkDeviceSize{4} * extent.width * extent.height;
    auto host = host_buffer(device, allocator, size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    // The image may come from a copy, a shader or a draw, so all three accesses are named and the
    // barrier waits for all commands. The old layout must be the real one, or the contents may be
    // lost in the transition.
    auto to_source = lla::ImageMemoryBarrier::builder()
                         .src_access_mask(VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_SHADER_READ_BIT |
                                          VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT)
                         .dst_access_mask(VK_ACCESS_TRANSFER_READ_BIT)
                         .old_layout(layout)
                         .new_layout(VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)
                         .src_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                         .dst_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                         .image(image)
                         .subresource_range({VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1})
                         .build();
    // Row length and image height stay zero, which means tightly packed rows, as the size above
    // assumes.
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = extent;
    submit_and_wait(device, queue, [&](lla::BaseRecorder&& recorder) {
        return std::move(recorder)
            .pipeline_barrier(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {}, {to_source})
            .copy_image_to_buffer(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, host, {region})
            .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_HOST_BIT, 0, {}, {host_read_barrier(host)},
                              {});
    });
    return copy_out(host, size);
}

std::vector<std::uint8_t> EngineGpuTest::read_back_image(std::shared_ptr<lla::Image> image, VkImageLayout layout) {
    // The qualified name is needed because the member of the same name hides the free function.
    return hla::test::read_back_image(device(), queue(), allocator_state(), std::move(image), layout);
}

}  // namespace hla::test
