/*
 * Turns a chain of recording calls into Vulkan commands on one command buffer, collecting shared
 * handles to the objects those commands use. Control starts in begin, which checks the command
 * buffer and puts it with a fresh record into a recorder, and finishes in end, which stores that
 * record in the command buffer and gives it back. In between, a command calls Vulkan at once, then
 * appends its handles to the record, and the recorder moves on as the return value. A render pass
 * wraps the base recorder with a record of its own, which joins the base record when the pass
 * ends.
 */
#include "engine/lla/recording.hpp"

#include "base/stop.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/pipeline.hpp"

#include <string>

namespace lla {

std::expected<BaseRecorder, BeginCommandBufferError> begin(std::shared_ptr<CommandBuffer>&& command_buffer,
                                                           const CommandBufferBeginInfo& info) {
    // Taken over at once: on failure this is the last handle, and the command
    // buffer goes with it.
    std::shared_ptr<CommandBuffer> owned = std::move(command_buffer);
    // This test has to come first, because the checks below dereference the pointer.
    if (!owned) {
        kartovo::stop("Cannot begin recording without a command buffer");
    }
    // A count of 1 means that owned is the sole strong handle. With a second one, the count is 2
    // and other code could submit or drop the command buffer during recording. Weak handles do not
    // show in this count, which is why end tests it again.
    if (owned.use_count() != 1) {
        kartovo::stop("A command buffer is recorded only through its one handle, but " +
                      std::to_string(owned.use_count()) + " hold it");
    }
    const CommandPool& pool = *owned->command_pool();
    // Without the reset flag, Vulkan allows a second begin only after the whole pool was reset.
    // The reset count saved at the last begin tells the two cases apart: begun at count 4 and
    // begun again at 4 stops the program, while after a reset the pool reports 5 and recording
    // goes ahead. With the flag, vkBeginCommandBuffer resets the command buffer implicitly, so the
    // count does not matter.
    if ((pool.flags() & VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT) == 0 &&
        owned->begun_at_pool_reset_ == pool.reset_count()) {
        kartovo::stop("A command buffer of a pool without VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT is begun "
                      "again before its pool was reset");
    }

    BaseRecord record;
    // Declared outside the if below because begin_info points at it until vkBeginCommandBuffer has
    // returned. Without inheritance info, pInheritanceInfo stays null from the zero
    // initialisation.
    VkCommandBufferInheritanceInfo inheritance{};
    VkCommandBufferBeginInfo begin_info{};
    begin_info.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO;
    begin_info.flags = info.flags;
    if (info.inheritance_info) {
        const CommandBufferInheritanceInfo& inherited = *info.inheritance_info;
        inheritance.sType = VK_STRUCTURE_TYPE_COMMAND_BUFFER_INHERITANCE_INFO;
        // The render pass is taken from the framebuffer, so the two handles match. With no
        // framebuffer both stay null handles, while the remaining inherited fields are still
        // filled in.
        if (inherited.framebuffer) {
            inheritance.renderPass = inherited.framebuffer->render_pass()->vulkan_render_pass();
            inheritance.framebuffer = inherited.framebuffer->vulkan_framebuffer();
        }
        inheritance.subpass = inherited.subpass;
        inheritance.occlusionQueryEnable = inherited.occlusion_query_enable ? VK_TRUE : VK_FALSE;
        inheritance.queryFlags = inherited.query_flags;
        inheritance.pipelineStatistics = inherited.pipeline_statistics;
        begin_info.pInheritanceInfo = &inheritance;
        // Starts the record with the inherited framebuffer, so it lives as long as the commands
        // recorded against it.
        record.inherited_framebuffer = inherited.framebuffer;
    }
    const DeviceCommands& commands = pool.device()->commands();
    if (auto begun = check<BeginCommandBufferError>(commands.vkBeginCommandBuffer(owned->handle_, &begin_info));
        !begun) {
        return std::unexpected(begun.error());
    }
    // Stored only after a successful begin, and before owned is moved into the recorder and
    // becomes empty.
    owned->begun_at_pool_reset_ = pool.reset_count();
    return BaseRecorder(std::move(owned), std::move(record));
}

std::expected<std::shared_ptr<CommandBuffer>, EndCommandBufferError> end(BaseRecorder&& recorder) {
    // Taken over at once: on failure the command buffer goes, then the record.
    BaseRecorder owned = std::move(recorder);
    // The result is held back until the handle count is checked, so a shared command buffer stops
    // the program whether or not Vulkan reported an error. No render pass can be open here: a
    // RenderPassRecorder gives up its base recorder only through end_render_pass.
    const VkResult result = owned.commands().vkEndCommandBuffer(owned.vulkan_command_buffer());
    // A weak handle locked during the recording could have let the command buffer
    // be submitted half-recorded.
    if (owned.command_buffer_.use_count() != 1) {
        kartovo::stop("A command buffer was shared while it was recorded");
    }
    // Leaving here destroys owned with its members in reverse order of declaration: first the
    // command buffer, then the new record with the objects it holds.
    if (auto ended = check<EndCommandBufferError>(result); !ended) {
        return std::unexpected(ended.error());
    }
    // The previous record is released here, once the new one is complete.
    owned.command_buffer_->record_ = std::move(owned.record_);
    // Must follow the record's move above, since this empties the handle through which that record
    // is stored.
    return std::move(owned.command_buffer_);
}

// ---------------------------------------------------------------------------
// BaseRecorder

const CommandBuffer& BaseRecorder::checked() const {
    // A moved-from shared_ptr is guaranteed to be empty, so the defaulted moves of the recorder
    // leave exactly the state tested here. Both commands() and vulkan_command_buffer() pass
    // through this check, so a stale recorder stops before it reaches Vulkan.
    if (!command_buffer_) {
        kartovo::stop("A recorder was used after it was moved from");
    }
    return *command_buffer_;
}

VkCommandBuffer BaseRecorder::vulkan_command_buffer() const {
    return checked().vulkan_command_buffer();
}

const std::shared_ptr<Device>& BaseRecorder::device() const {
    return checked().command_pool()->device();
}

const DeviceCommands& BaseRecorder::commands() const {
    return device()->commands();
}

// Also serves binds made inside a render pass. Those pipelines land in the base record too, not in
// the record of the open pass. The Vulkan handle is read before the pointer is moved into the
// record, so pipeline must not be null.
void BaseRecorder::cmd_bind_pipeline(VkPipelineBindPoint bind_point, std::shared_ptr<Pipeline> pipeline) {
    commands().vkCmdBindPipeline(vulkan_command_buffer(), bind_point, pipeline->vulkan_pipeline());
    record_.pipelines.push_back(std::move(pipeline));
}

void BaseRecorder::cmd_bind_descriptor_sets(VkPipelineBindPoint bind_point, const PipelineLayout& layout,
                                            std::uint32_t first_set,
                                            const std::vector<std::shared_ptr<DescriptorSet>>& descriptor_sets,
                                            const std::vector<std::uint32_t>& dynamic_offsets) {
    // Vulkan wants a contiguous array of raw handles, so they are gathered here in the given
    // order. Element i becomes set first_set + i: with first_set 1, two descriptor sets are bound
    // as sets 1 and 2.
    std::vector<VkDescriptorSet> handles;
    handles.reserve(descriptor_sets.size());
    for (const auto& set : descriptor_sets) {
        handles.push_back(set->vulkan_descriptor_set());
    }
    commands().vkCmdBindDescriptorSets(vulkan_command_buffer(), bind_point, layout.vulkan_pipeline_layout(), first_set,
                                       static_cast<std::uint32_t>(handles.size()), handles.data(),
                                       static_cast<std::uint32_t>(dynamic_offsets.size()), dynamic_offsets.data());
    // Appends without looking for duplicates, so a set bound twice is held twice. This costs an
    // entry but does no harm to its lifetime.
    record_.descriptor_sets.insert(record_.descriptor_sets.end(), descriptor_sets.begin(), descriptor_sets.end());
}

// Element i sets viewport first_viewport + i. Vulkan copies the values while recording, so the
// vector may go as soon as the call returns.
void BaseRecorder::cmd_set_viewport(std::uint32_t first_viewport, const std::vector<VkViewport>& viewports) {
    commands().vkCmdSetViewport(vulkan_command_buffer(), first_viewport, static_cast<std::uint32_t>(viewports.size()),
                                viewports.data());
}

void BaseRecorder::cmd_set_scissor(std::uint32_t first_scissor, const std::vector<VkRect2D>& scissors) {
    commands().vkCmdSetScissor(vulkan_command_buffer(), first_scissor, static_cast<std::uint32_t>(scissors.size()),
                               scissors.data());
}

void BaseRecorder::cmd_pipeline_barrier(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages,
                                        VkDependencyFlags dependency_flags,
                                        const std::vector<VkMemoryBarrier>& memory_barriers,
                                        const std::vector<BufferMemoryBarrier>& buffer_memory_barriers,
                                        const std::vector<ImageMemoryBarrier>& image_memory_barriers) {
    // The buffer and image barriers name objects through shared handles and need converting to the
    // Vulkan structs. The memory barriers already have the Vulkan type and are passed straight on.
    // If all three lists are empty, what remains is a plain execution dependency between the two
    // stage masks.
    std::vector<VkBufferMemoryBarrier> buffer_barriers;
    buffer_barriers.reserve(buffer_memory_barriers.size());
    for (const auto& barrier : buffer_memory_barriers) {
        buffer_barriers.push_back(vulkan_buffer_memory_barrier(barrier));
    }
    std::vector<VkImageMemoryBarrier> image_barriers;
    image_barriers.reserve(image_memory_barriers.size());
    for (const auto& barrier : image_memory_barriers) {
        image_barriers.push_back(vulkan_image_memory_barrier(barrier));
    }
    commands().vkCmdPipelineBarrier(vulkan_command_buffer(), src_stages, dst_stages, dependency_flags,
                                    static_cast<std::uint32_t>(memory_barriers.size()), memory_barriers.data(),
                                    static_cast<std::uint32_t>(buffer_barriers.size()), buffer_barriers.data(),
                                    static_cast<std::uint32_t>(image_barriers.size()), image_barriers.data());
    // Memory barriers name no object, so only the other two lists add to the record.
    for (const auto& barrier : buffer_memory_barriers) {
        record_.buffers.push_back(barrier.buffer);
    }
    for (const auto& barrier : image_memory_barriers) {
        record_.images.push_back(barrier.image);
    }
}

// The raw handles are read before the pointers are moved away, and this order must stay. Moving
// the recorder out last carries the extended record along and leaves the old recorder empty, so
// only the returned one may be used next.
BaseRecorder BaseRecorder::copy_buffer(std::shared_ptr<Buffer> src, std::shared_ptr<Buffer> dst,
                                       const std::vector<VkBufferCopy>& regions) && {
    commands().vkCmdCopyBuffer(vulkan_command_buffer(), src->vulkan_buffer(), dst->vulkan_buffer(),
                               static_cast<std::uint32_t>(regions.size()), regions.data());
    record_.buffers.push_back(std::move(src));
    record_.buffers.push_back(std::move(dst));
    return std::move(*this);
}

BaseRecorder BaseRecorder::copy_buffer_to_image(std::shared_ptr<Buffer> src, std::shared_ptr<Image> dst,
                                                VkImageLayout dst_layout,
                                                const std::vector<VkBufferImageCopy>& regions) && {
    // dst_layout states the layout the image has when the command runs. The copy does not change
    // it, so a barrier recorded earlier has to bring the image there.
    commands().vkCmdCopyBufferToImage(vulkan_command_buffer(), src->vulkan_buffer(), dst->vulkan_image(), dst_layout,
                                      static_cast<std::uint32_t>(regions.size()), regions.data());
    record_.buffers.push_back(std::move(src));
    record_.images.push_back(std::move(dst));
    return std::move(*this);
}

BaseRecorder BaseRecorder::copy_image_to_buffer(std::shared_ptr<Image> src, VkImageLayout src_layout,
                                                std::shared_ptr<Buffer> dst,
                                                const std::vector<VkBufferImageCopy>& regions) && {
    commands().vkCmdCopyImageToBuffer(vulkan_command_buffer(), src->vulkan_image(), src_layout, dst->vulkan_buffer(),
                                      static_cast<std::uint32_t>(regions.size()), regions.data());
    record_.images.push_back(std::move(src));
    record_.buffers.push_back(std::move(dst));
    return std::move(*this);
}

// src and dst may be the same image, which then appears twice in the record.
BaseRecorder BaseRecorder::copy_image(std::shared_ptr<Image> src, VkImageLayout src_layout,
                                      std::shared_ptr<Image> dst, VkImageLayout dst_layout,
                                      const std::vector<VkImageCopy>& regions) && {
    commands().vkCmdCopyImage(vulkan_command_buffer(), src->vulkan_image(), src_layout, dst->vulkan_image(), dst_layout,
                              static_cast<std::uint32_t>(regions.size()), regions.data());
    record_.images.push_back(std::move(src));
    record_.images.push_back(std::move(dst));
    return std::move(*this);
}

// Unlike the plain copies, a blit needs a command buffer whose queue family supports graphics.
BaseRecorder BaseRecorder::blit_image(std::shared_ptr<Image> src, VkImageLayout src_layout,
                                      std::shared_ptr<Image> dst, VkImageLayout dst_layout,
                                      const std::vector<VkImageBlit>& regions, VkFilter filter) && {
    commands().vkCmdBlitImage(vulkan_command_buffer(), src->vulkan_image(), src_layout, dst->vulkan_image(), dst_layout,
                              static_cast<std::uint32_t>(regions.size()), regions.data(), filter);
    record_.images.push_back(std::move(src));
    record_.images.push_back(std::move(dst));
    return std::move(*this);
}

RenderPassRecorder BaseRecorder::begin_render_pass(const RenderPassBeginInfo& info) && {
    const Framebuffer& framebuffer = *info.framebuffer;
    VkRenderPassBeginInfo begin_info{};
    begin_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_BEGIN_INFO;
    begin_info.renderPass = framebuffer.render_pass()->vulkan_render_pass();
    begin_info.framebuffer = framebuffer.vulkan_framebuffer();
    // Without a given area the whole framebuffer is used: an extent of 800 by 600 gives offset (0,
    // 0) and size 800 by 600.
    begin_info.renderArea = info.render_area.value_or(VkRect2D{{0, 0}, framebuffer.extent()});
    // Vulkan looks clear values up by attachment index, so a pass that clears attachment 2 needs
    // at least three values, even if 0 and 1 are not cleared.
    begin_info.clearValueCount = static_cast<std::uint32_t>(info.clear_values.size());
    begin_info.pClearValues = info.clear_values.data();
    commands().vkCmdBeginRenderPass(vulkan_command_buffer(), &begin_info, info.subpass_contents);
    // The base recorder moves inside the new one, so nothing can be recorded outside the pass
    // until end_render_pass returns it. The framebuffer handle is copied, and info stays usable
    // for another pass.
    return RenderPassRecorder(std::move(*this), RenderPassRecord{info.framebuffer, {}});
}

// ---------------------------------------------------------------------------
// RenderPassRecorder

void RenderPassRecorder::keep(std::shared_ptr<Buffer> buffer) {
    render_pass_record_.buffers.push_back(std::move(buffer));
}

RenderPassRecorder RenderPassRecorder::bind_index_buffer(std::shared_ptr<Buffer> buffer, VkDeviceSize offset,
                                                         VkIndexType index_type) && {
    base_.commands().vkCmdBindIndexBuffer(base_.vulkan_command_buffer(), buffer->vulkan_buffer(), offset, index_type);
    keep(std::move(buffer));
    return std::move(*this);
}

RenderPassRecorder RenderPassRecorder::bind_vertex_buffers(std::uint32_t first_binding,
                                                           const std::vector<std::shared_ptr<Buffer>>& buffers,
                                                           const std::vector<VkDeviceSize>& offsets) && {
    // Vulkan reads one offset per buffer.
    if (offsets.size() != buffers.size()) {
        kartovo::stop("bind_vertex_buffers needs one offset per buffer: " + std::to_string(buffers.size()) +
                      " buffers, " + std::to_string(offsets.size()) + " offsets");
    }
    // Buffer i goes to binding first_binding + i and is read from offsets[i]: with first_binding
    // 1, two buffers fill bindings 1 and 2.
    std::vector<VkBuffer> handles;
    handles.reserve(buffers.size());
    for (const auto& buffer : buffers) {
        handles.push_back(buffer->vulkan_buffer());
    }
    base_.commands().vkCmdBindVertexBuffers(base_.vulkan_command_buffer(), first_binding,
                                            static_cast<std::uint32_t>(handles.size()), handles.data(), offsets.data());
    // The caller's list is const, so the handles are copied here rather than moved.
    for (const auto& buffer : buffers) {
        keep(buffer);
    }
    return std::move(*this);
}

RenderPassRecorder RenderPassRecorder::draw(std::uint32_t vertex_count, std::uint32_t instance_count,
                                            std::uint32_t first_vertex, std::uint32_t first_instance) && {
    base_.commands().vkCmdDraw(base_.vulkan_command_buffer(), vertex_count, instance_count, first_vertex,
                               first_instance);
    return std::move(*this);
}

// vertex_offset is signed and is added to each index before the vertex is fetched: index 5 with an
// offset of -2 reads vertex 3.
RenderPassRecorder RenderPassRecorder::draw_indexed(std::uint32_t index_count, std::uint32_t instance_count,
                                                    std::uint32_t first_index, std::int32_t vertex_offset,
                                                    std::uint32_t first_instance) && {
    base_.commands().vkCmdDrawIndexed(base_.vulkan_command_buffer(), index_count, instance_count, first_index,
                                      vertex_offset, first_instance);
    return std::move(*this);
}

// The draw parameters are read from the buffer when the command runs, not now, so the buffer has
// to outlive the recording. Draw i reads at offset + i * stride: with offset 16 and stride 32, the
// third draw reads at byte 80.
RenderPassRecorder RenderPassRecorder::draw_indirect(std::shared_ptr<Buffer> buffer, VkDeviceSize offset,
                                                     std::uint32_t draw_count, std::uint32_t stride) && {
    base_.commands().vkCmdDrawIndirect(base_.vulkan_command_buffer(), buffer->vulkan_buffer(), offset, draw_count,
                                       stride);
    keep(std::move(buffer));
    return std::move(*this);
}

// Each parameter block holds five 32-bit values, 20 bytes, against 16 for the non-indexed form, so
// a stride that suits draw_indirect can be too small here.
RenderPassRecorder RenderPassRecorder::draw_indexed_indirect(std::shared_ptr<Buffer> buffer, VkDeviceSize offset,
                                                             std::uint32_t draw_count, std::uint32_t stride) && {
    base_.commands().vkCmdDrawIndexedIndirect(base_.vulkan_command_buffer(), buffer->vulkan_buffer(), offset,
                                              draw_count, stride);
    keep(std::move(buffer));
    return std::move(*this);
}

// Works on the attachments of the current subpass and clears every rectangle in each listed
// attachment, whatever pipeline is bound.
RenderPassRecorder RenderPassRecorder::clear_attachments(const std::vector<VkClearAttachment>& attachments,
                                                         const std::vector<VkClearRect>& rects) && {
    base_.commands().vkCmdClearAttachments(base_.vulkan_command_buffer(),
                                           static_cast<std::uint32_t>(attachments.size()), attachments.data(),
                                           static_cast<std::uint32_t>(rects.size()), rects.data());
    return std::move(*this);
}

BaseRecorder RenderPassRecorder::end_render_pass() && {
    base_.commands().vkCmdEndRenderPass(base_.vulkan_command_buffer());
    // The pass record joins the base record before base_ is moved out, otherwise it would be lost
    // with this recorder. Two passes recorded in turn leave two entries in that order.
    base_.record_.render_pass_records.push_back(std::move(render_pass_record_));
    return std::move(base_);
}

}  // namespace lla
