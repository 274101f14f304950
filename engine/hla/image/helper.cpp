/*
 * Runs small copies and layout changes on a queue and blocks until they are done. The copy and
 * transition functions put their command in a lambda and pass it to run_once, which handles the
 * command buffer around it and hands back the first error. A texture upload chains three calls:
 * transition to TRANSFER_DST_OPTIMAL, copy_buffer_to_image, transition to
 * SHADER_READ_ONLY_OPTIMAL. The pool's queue family has to be that of the queue passed with it.
 * Vulkan wants use of a pool and of a queue synchronized by the host, and nothing here locks.
 */
#include "engine/hla/image/helper.hpp"

#include "base/stop.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/sync.hpp"

#include <functional>
#include <utility>

namespace hla {

namespace {

// Records what `record` adds into a new one-time command buffer, submits it and
// waits for the queue to be idle. The command buffer goes with this function, after
// the wait (or with the error).
std::expected<void, OneTimeCommandsError> run_once(const std::shared_ptr<lla::CommandPool>& command_pool,
                                                   const lla::Queue& queue,
                                                   const std::function<lla::BaseRecorder(lla::BaseRecorder&&)>& record) {
    // Primary, because Vulkan does not accept a secondary command buffer in a queue submission.
    auto command_buffer = lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder()
                                                         .level(VK_COMMAND_BUFFER_LEVEL_PRIMARY)
                                                         .command_pool(command_pool)
                                                         .build());
    if (!command_buffer) {
        return std::unexpected(OneTimeCommandsError(command_buffer.error()));
    }
    // The command buffer moves into the recorder here, so `command_buffer` holds nothing usable
    // from this point on.
    auto recorder = lla::begin(
        std::move(*command_buffer),
        lla::CommandBufferBeginInfo::builder().flags(VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT).build());
    if (!recorder) {
        return std::unexpected(OneTimeCommandsError(recorder.error()));
    }
    // The recorder is passed along by move: `record` consumes it and returns the one that `end`
    // closes. `record` runs at most once per call, and not at all after an earlier error, which is
    // what lets the callers' lambdas move their captures out.
    auto recorded = lla::end(record(std::move(*recorder)));
    if (!recorded) {
        return std::unexpected(OneTimeCommandsError(recorded.error()));
    }
    // `recorded` is passed by copy and stays a local of this function, so it outlives the wait
    // below. Vulkan forbids freeing a command buffer that is still pending.
    auto submitted = queue.submit({lla::SubmitInfo::builder()
                                       .wait_semaphore_infos({})
                                       .signal_semaphores({})
                                       .command_buffers({*recorded})
                                       .build()});
    if (!submitted) {
        return std::unexpected(OneTimeCommandsError(submitted.error()));
    }
    // This waits for all work on the queue, not just this submission, so a call made while the
    // queue is busy also sits out the earlier work.
    if (auto idle = queue.wait_idle(); !idle) {
        return std::unexpected(OneTimeCommandsError(idle.error()));
    }
    return {};
}

// One allowed layout change with its barrier: the accesses and stage that must finish before it,
// and those that wait for it.
struct Transition {
    VkImageLayout old_layout;
    VkImageLayout new_layout;
    VkAccessFlags src_access;
    VkAccessFlags dst_access;
    VkPipelineStageFlags src_stage;
    VkPipelineStageFlags dst_stage;
};

// The first row waits for nothing (top of pipe, no access), which is enough because the old
// contents are discarded. The second makes the transfer's writes visible to fragment shader reads;
// a read in a vertex or compute shader is outside its scope and needs another row.
constexpr Transition transitions[] = {
    {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
     VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT},
    {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
     VK_ACCESS_SHADER_READ_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_FRAGMENT_SHADER_BIT},
};

// Both layouts have to match the same row. UNDEFINED to SHADER_READ_ONLY_OPTIMAL, for instance,
// fails the first row on the new layout and the second on the old one, and so reaches the stop.
// The returned reference points into the constant table and stays valid.
const Transition& transition_of(VkImageLayout old_layout, VkImageLayout new_layout) {
    for (const Transition& transition : transitions) {
        if (transition.old_layout == old_layout && transition.new_layout == new_layout) {
            return transition;
        }
    }
    kartovo::stop("Unsupported layout transition");
}

}  // namespace

std::expected<std::shared_ptr<lla::CommandPool>, lla::CreateCommandPoolError> create_command_pool(
    std::shared_ptr<lla::Device> device, std::uint32_t queue_family_index) {
    return lla::CommandPool::create(std::move(device),
                                    lla::CommandPoolCreateInfo::builder().queue_family_index(queue_family_index).build());
}

std::expected<void, OneTimeCommandsError> copy_buffer(const std::shared_ptr<lla::CommandPool>& command_pool,
                                                      const lla::Queue& queue, std::shared_ptr<lla::Buffer> src,
                                                      std::shared_ptr<lla::Buffer> dst, VkDeviceSize size) {
    return run_once(command_pool, queue, [&](lla::BaseRecorder&& recorder) {
        // The region is source offset, destination offset, size: with a size of 256, bytes 0 to
        // 255 land at the same positions in `dst`. Vulkan requires the size to be above zero.
        return std::move(recorder).copy_buffer(std::move(src), std::move(dst), {VkBufferCopy{0, 0, size}});
    });
}

std::expected<void, OneTimeCommandsError> copy_buffer_for_vertex_input(
    const std::shared_ptr<lla::CommandPool>& command_pool, const lla::Queue& queue, std::shared_ptr<lla::Buffer> src,
    std::shared_ptr<lla::Buffer> dst, VkDeviceSize size) {
    return run_once(command_pool, queue, [&](lla::BaseRecorder&& recorder) {
        // Built before the copy is recorded, because the copy moves `dst` away and the barrier
        // needs its own reference to it. The ignored queue families mean that no ownership is
        // transferred.
        auto barrier = lla::BufferMemoryBarrier::builder()
                           .src_access_mask(VK_ACCESS_TRANSFER_WRITE_BIT)
                           .dst_access_mask(VK_ACCESS_VERTEX_ATTRIBUTE_READ_BIT | VK_ACCESS_INDEX_READ_BIT)
                           .src_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                           .dst_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                           .buffer(dst)
                           .offset(0)
                           .size(size)
                           .build();
        // The barrier must follow the copy, since it covers only commands recorded before it. The
        // vertex input stage takes in index fetches as well as vertex attributes.
        return std::move(recorder)
            .copy_buffer(std::move(src), std::move(dst), {VkBufferCopy{0, 0, size}})
            .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_VERTEX_INPUT_BIT, 0, {}, {barrier}, {});
    });
}

std::expected<void, OneTimeCommandsError> transition_image_layout(
    const std::shared_ptr<lla::CommandPool>& command_pool, const lla::Queue& queue, std::shared_ptr<lla::Image> image,
    VkImageLayout old_layout, VkImageLayout new_layout) {
    // Checked before anything is allocated: an unknown pair is a programming error.
    const Transition& transition = transition_of(old_layout, new_layout);
    // Read from the image before the lambda moves the pointer away. The numbers are base level,
    // level count, base layer and layer count, so further levels and layers keep their old layout.
    // For D24_UNORM_S8_UINT the aspects are depth and stencil together.
    const VkImageSubresourceRange first_level{aspect_flags_of(image->format()), 0, 1, 0, 1};
    return run_once(command_pool, queue, [&](lla::BaseRecorder&& recorder) {
        return std::move(recorder).pipeline_barrier(transition.src_stage, transition.dst_stage, 0, {}, {},
                                                    {lla::ImageMemoryBarrier::builder()
                                                         .src_access_mask(transition.src_access)
                                                         .dst_access_mask(transition.dst_access)
                                                         .old_layout(old_layout)
                                                         .new_layout(new_layout)
                                                         .src_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                                                         .dst_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
                                                         .image(std::move(image))
                                                         .subresource_range(first_level)
                                                         .build()});
    });
}

std::expected<void, OneTimeCommandsError> copy_buffer_to_image(const std::shared_ptr<lla::CommandPool>& command_pool,
                                                               const lla::Queue& queue,
                                                               std::shared_ptr<lla::Buffer> src,
                                                               std::shared_ptr<lla::Image> dst) {
    // Zeroed, so the buffer offset and the image offset both start at 0.
    VkBufferImageCopy region{};
    // Row length and image height 0: the texels are tightly packed.
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    // Taken while `dst` is still held here, as the lambda moves it. With a 4-byte format, a 256 x
    // 256 image reads 262144 bytes, which `src` must hold.
    region.imageExtent = dst->extent().vulkan_extent_3d();
    return run_once(command_pool, queue, [&](lla::BaseRecorder&& recorder) {
        return std::move(recorder).copy_buffer_to_image(std::move(src), std::move(dst),
                                                        VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, {region});
    });
}

}  // namespace hla
