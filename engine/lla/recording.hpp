#pragma once

// Recording a command buffer. The command buffer is moved into a recorder for the
// whole recording, and every command records itself at once and keeps a shared
// handle to each object it uses; `end` hands the command buffer back with that
// record, so a finished command buffer keeps alive everything it uses.
//
//   auto recorder = lla::begin(std::move(command_buffer), CommandBufferBeginInfo::builder().build());
//   auto recorded = lla::end(std::move(*recorder)
//                                .begin_render_pass(render_pass_begin_info)
//                                .bind_pipeline(VK_PIPELINE_BIND_POINT_GRAPHICS, pipeline)
//                                .bind_vertex_buffers(0, {vertices}, {0})
//                                .draw(3, 1, 0, 0)
//                                .end_render_pass()
//                                .copy_image_to_buffer(image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, pixels, regions));
//
// The recorder's type is the command buffer's state: a `BaseRecorder` outside a
// render pass, a `RenderPassRecorder` inside one. Commands valid only inside a
// render pass (binding vertex and index buffers, drawing, clearing attachments)
// exist only on the render-pass recorder, and transfers only outside one, so
// recording them at the wrong level does not compile. Recording calls take the
// recorder as an rvalue and return it; a recorder that was moved from stops the
// program when used.

#include "engine/lla/command.hpp"
#include "engine/lla/sync.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <utility>
#include <vector>

namespace lla {

class BaseRecorder;
class RenderPassRecorder;

// The commands valid both outside and inside a render pass, shared by the two
// recorders without virtual calls: each forwards to the one implementation on
// the underlying `BaseRecorder`.
template <class Self>
class BaseLevel {
public:
    // The record keeps the pipeline (`pipelines`).
    Self bind_pipeline(VkPipelineBindPoint bind_point, std::shared_ptr<Pipeline> pipeline) && {
        mutable_base().cmd_bind_pipeline(bind_point, std::move(pipeline));
        return std::move(self());
    }
    // The record keeps the sets (`descriptor_sets`). `layout` is only read: the
    // caller keeps it until the recording ends (a bound pipeline keeps its own).
    Self bind_descriptor_sets(VkPipelineBindPoint bind_point, const PipelineLayout& layout, std::uint32_t first_set,
                              const std::vector<std::shared_ptr<DescriptorSet>>& descriptor_sets,
                              const std::vector<std::uint32_t>& dynamic_offsets = {}) && {
        mutable_base().cmd_bind_descriptor_sets(bind_point, layout, first_set, descriptor_sets, dynamic_offsets);
        return std::move(self());
    }
    // For pipelines made with a dynamic viewport. Keeps nothing.
    Self set_viewport(std::uint32_t first_viewport, const std::vector<VkViewport>& viewports) && {
        mutable_base().cmd_set_viewport(first_viewport, viewports);
        return std::move(self());
    }
    // For pipelines made with a dynamic scissor. Keeps nothing.
    Self set_scissor(std::uint32_t first_scissor, const std::vector<VkRect2D>& scissors) && {
        mutable_base().cmd_set_scissor(first_scissor, scissors);
        return std::move(self());
    }
    // The record keeps each barrier's buffer (`buffers`) and image (`images`).
    Self pipeline_barrier(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages,
                          VkDependencyFlags dependency_flags, const std::vector<VkMemoryBarrier>& memory_barriers,
                          const std::vector<BufferMemoryBarrier>& buffer_memory_barriers,
                          const std::vector<ImageMemoryBarrier>& image_memory_barriers) && {
        mutable_base().cmd_pipeline_barrier(src_stages, dst_stages, dependency_flags, memory_barriers,
                                            buffer_memory_barriers, image_memory_barriers);
        return std::move(self());
    }

protected:
    BaseLevel() = default;

private:
    Self& self() { return static_cast<Self&>(*this); }
    BaseRecorder& mutable_base() { return self().mutable_base_recorder(); }
};

// A command buffer being recorded outside a render pass. Owns the command buffer
// and the record so far. Dropping a recorder without `end` frees the command
// buffer (after the device is idle) and its old record.
class BaseRecorder : public BaseLevel<BaseRecorder> {
public:
    BaseRecorder(BaseRecorder&&) noexcept = default;
    BaseRecorder& operator=(BaseRecorder&&) noexcept = default;

    // Transfers, valid outside render passes only. The record keeps both buffers
    // (`buffers`).
    BaseRecorder copy_buffer(std::shared_ptr<Buffer> src, std::shared_ptr<Buffer> dst,
                             const std::vector<VkBufferCopy>& regions) &&;
    // The record keeps the buffer (`buffers`) and the image (`images`).
    BaseRecorder copy_buffer_to_image(std::shared_ptr<Buffer> src, std::shared_ptr<Image> dst,
                                      VkImageLayout dst_layout, const std::vector<VkBufferImageCopy>& regions) &&;
    // For read-backs. The record keeps the image (`images`) and the buffer (`buffers`).
    BaseRecorder copy_image_to_buffer(std::shared_ptr<Image> src, VkImageLayout src_layout,
                                      std::shared_ptr<Buffer> dst, const std::vector<VkBufferImageCopy>& regions) &&;
    // Copies `regions` of `src` into `dst` as they are: no scaling, formats of
    // one size. Within one image the regions must not overlap. The record keeps
    // both images (`images`).
    BaseRecorder copy_image(std::shared_ptr<Image> src, VkImageLayout src_layout, std::shared_ptr<Image> dst,
                            VkImageLayout dst_layout, const std::vector<VkImageCopy>& regions) &&;
    // Copies `regions` of `src` into `dst`, scaled and converted between their
    // formats, reading through `filter`. Both formats need the blit features of
    // their tiling (a linear filter also the source's linear-filter feature). The
    // record keeps both images (`images`).
    BaseRecorder blit_image(std::shared_ptr<Image> src, VkImageLayout src_layout, std::shared_ptr<Image> dst,
                            VkImageLayout dst_layout, const std::vector<VkImageBlit>& regions, VkFilter filter) &&;

    // Begins a render pass over `info.framebuffer`, by default over its whole
    // extent, and starts its `RenderPassRecord` with the framebuffer.
    RenderPassRecorder begin_render_pass(const RenderPassBeginInfo& info) &&;

    // For commands this layer does not wrap. What they use is not kept: the caller
    // keeps it until the command buffer is done.
    VkCommandBuffer vulkan_command_buffer() const;
    const std::shared_ptr<Device>& device() const;
    // What the recording used so far.
    const BaseRecord& record() const { return record_; }

private:
    template <class>
    friend class BaseLevel;
    friend class RenderPassRecorder;
    friend std::expected<BaseRecorder, BeginCommandBufferError> begin(std::shared_ptr<CommandBuffer>&& command_buffer,
                                                                      const CommandBufferBeginInfo& info);
    friend std::expected<std::shared_ptr<CommandBuffer>, EndCommandBufferError> end(BaseRecorder&& recorder);

    BaseRecorder(std::shared_ptr<CommandBuffer> command_buffer, BaseRecord record)
        : record_(std::move(record)), command_buffer_(std::move(command_buffer)) {}

    BaseRecorder& mutable_base_recorder() { return *this; }
    // The command buffer; a recorder that was moved from stops the program.
    const CommandBuffer& checked() const;
    const DeviceCommands& commands() const;

    void cmd_bind_pipeline(VkPipelineBindPoint bind_point, std::shared_ptr<Pipeline> pipeline);
    void cmd_bind_descriptor_sets(VkPipelineBindPoint bind_point, const PipelineLayout& layout, std::uint32_t first_set,
                                  const std::vector<std::shared_ptr<DescriptorSet>>& descriptor_sets,
                                  const std::vector<std::uint32_t>& dynamic_offsets);
    void cmd_set_viewport(std::uint32_t first_viewport, const std::vector<VkViewport>& viewports);
    void cmd_set_scissor(std::uint32_t first_scissor, const std::vector<VkRect2D>& scissors);
    void cmd_pipeline_barrier(VkPipelineStageFlags src_stages, VkPipelineStageFlags dst_stages,
                              VkDependencyFlags dependency_flags, const std::vector<VkMemoryBarrier>& memory_barriers,
                              const std::vector<BufferMemoryBarrier>& buffer_memory_barriers,
                              const std::vector<ImageMemoryBarrier>& image_memory_barriers);

    // The record is declared first so that it goes last: what the command buffer
    // used outlives it.
    BaseRecord record_;
    std::shared_ptr<CommandBuffer> command_buffer_;
};

// A command buffer being recorded inside a render pass: a `BaseRecorder` plus the
// record of the open render pass.
class RenderPassRecorder : public BaseLevel<RenderPassRecorder> {
public:
    RenderPassRecorder(RenderPassRecorder&&) noexcept = default;
    RenderPassRecorder& operator=(RenderPassRecorder&&) noexcept = default;

    // The render pass record keeps the buffer (`buffers`).
    RenderPassRecorder bind_index_buffer(std::shared_ptr<Buffer> buffer, VkDeviceSize offset,
                                         VkIndexType index_type) &&;
    // One offset per buffer. The render pass record keeps the buffers (`buffers`).
    RenderPassRecorder bind_vertex_buffers(std::uint32_t first_binding,
                                           const std::vector<std::shared_ptr<Buffer>>& buffers,
                                           const std::vector<VkDeviceSize>& offsets) &&;
    // Draws use what is bound and keep nothing themselves.
    RenderPassRecorder draw(std::uint32_t vertex_count, std::uint32_t instance_count, std::uint32_t first_vertex,
                            std::uint32_t first_instance) &&;
    RenderPassRecorder draw_indexed(std::uint32_t index_count, std::uint32_t instance_count, std::uint32_t first_index,
                                    std::int32_t vertex_offset, std::uint32_t first_instance) &&;
    // The render pass record keeps the parameter buffer (`buffers`).
    RenderPassRecorder draw_indirect(std::shared_ptr<Buffer> buffer, VkDeviceSize offset, std::uint32_t draw_count,
                                     std::uint32_t stride) &&;
    RenderPassRecorder draw_indexed_indirect(std::shared_ptr<Buffer> buffer, VkDeviceSize offset,
                                             std::uint32_t draw_count, std::uint32_t stride) &&;
    // Keeps nothing.
    RenderPassRecorder clear_attachments(const std::vector<VkClearAttachment>& attachments,
                                         const std::vector<VkClearRect>& rects) &&;

    // Ends the render pass and appends its record to `render_pass_records`.
    BaseRecorder end_render_pass() &&;

    // What the open render pass used so far.
    const RenderPassRecord& render_pass_record() const { return render_pass_record_; }

private:
    friend class BaseRecorder;
    friend BaseLevel<RenderPassRecorder>;
    friend const BaseRecorder& base_recorder(const RenderPassRecorder& recorder);

    RenderPassRecorder(BaseRecorder base, RenderPassRecord record)
        : base_(std::move(base)), render_pass_record_(std::move(record)) {}

    BaseRecorder& mutable_base_recorder() { return base_; }
    // Appends to the render pass record; stops the program on a moved-from recorder.
    void keep(std::shared_ptr<Buffer> buffer);

    BaseRecorder base_;
    RenderPassRecord render_pass_record_;
};

// Starts recording `command_buffer`, which must be the only handle to it (a weak
// handle must not be locked until `end`), and moves it into the returned
// recorder; the command buffer keeps its previous record until the new one
// ends. A command buffer of a pool without
// VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT must be in the initial state:
// begun again before its pool was reset, it stops the program. On failure the
// command buffer is destroyed: there is nothing left to record into.
std::expected<BaseRecorder, BeginCommandBufferError> begin(std::shared_ptr<CommandBuffer>&& command_buffer,
                                                           const CommandBufferBeginInfo& info);

// Ends the recording and returns the command buffer holding the new record; the
// previous record is released only now. A command buffer that gained another
// handle while recorded stops the program. On failure the command buffer and the
// record are destroyed.
std::expected<std::shared_ptr<CommandBuffer>, EndCommandBufferError> end(BaseRecorder&& recorder);

// Read access to the `BaseRecorder` under either recorder (its record and
// command buffer handle).
inline const BaseRecorder& base_recorder(const BaseRecorder& recorder) { return recorder; }
inline const BaseRecorder& base_recorder(const RenderPassRecorder& recorder) { return recorder.base_; }

}  // namespace lla
