#pragma once

// Command pools and command buffers with the record of what their last recording
// used. The recording itself is in recording.hpp.

#include "engine/lla/builder.hpp"
#include "engine/lla/device_child.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lla {

LLA_BUILDER_DECLARE(CommandPoolCreateInfoBuilder);
struct CommandPoolCreateInfo {
    VkCommandPoolCreateFlags flags = 0;  // Defaults to no flags.
    std::uint32_t queue_family_index = 0;
    static CommandPoolCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CommandPoolCreateInfoBuilder, CommandPoolCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(queue_family_index, 1, required)
LLA_BUILDER_END(CommandPoolCreateInfoBuilder, CommandPoolCreateInfo)

LLA_BUILDER_DECLARE(CommandBufferAllocateInfoBuilder);
struct CommandBufferAllocateInfo {
    VkCommandBufferLevel level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;  // Defaults to primary.
    std::shared_ptr<CommandPool> command_pool;
    static CommandBufferAllocateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CommandBufferAllocateInfoBuilder, CommandBufferAllocateInfo)
LLA_BUILDER_FIELD(level, 0, optional)
LLA_BUILDER_FIELD(command_pool, 1, required)
LLA_BUILDER_END(CommandBufferAllocateInfoBuilder, CommandBufferAllocateInfo)

// What a secondary command buffer continues: the render pass of `framebuffer`.
struct CommandBufferInheritanceInfo {
    std::shared_ptr<Framebuffer> framebuffer;
    std::uint32_t subpass = 0;
    bool occlusion_query_enable = false;
    VkQueryControlFlags query_flags = 0;
    VkQueryPipelineStatisticFlags pipeline_statistics = 0;
};

LLA_BUILDER_DECLARE(CommandBufferBeginInfoBuilder);
struct CommandBufferBeginInfo {
    VkCommandBufferUsageFlags flags = 0;                          // Defaults to no flags.
    std::optional<CommandBufferInheritanceInfo> inheritance_info;  // Defaults to none.
    static CommandBufferBeginInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(CommandBufferBeginInfoBuilder, CommandBufferBeginInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(inheritance_info, 1, optional)
LLA_BUILDER_END(CommandBufferBeginInfoBuilder, CommandBufferBeginInfo)

LLA_BUILDER_DECLARE(RenderPassBeginInfoBuilder);
struct RenderPassBeginInfo {
    std::shared_ptr<Framebuffer> framebuffer;
    std::optional<VkRect2D> render_area;  // Defaults to none: the whole framebuffer.
    std::vector<VkClearValue> clear_values;
    VkSubpassContents subpass_contents = VK_SUBPASS_CONTENTS_INLINE;  // Defaults to inline.
    static RenderPassBeginInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(RenderPassBeginInfoBuilder, RenderPassBeginInfo)
LLA_BUILDER_FIELD(framebuffer, 0, required)
LLA_BUILDER_FIELD(render_area, 1, optional)
LLA_BUILDER_FIELD(clear_values, 2, required)
LLA_BUILDER_FIELD(subpass_contents, 3, optional)
LLA_BUILDER_END(RenderPassBeginInfoBuilder, RenderPassBeginInfo)

// A pool that command buffers are allocated from. It counts its resets, so that a
// command buffer of a pool without VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT
// can tell whether it is back in the initial state.
class CommandPool : public DeviceChild<CommandPool, VkCommandPool, &DeviceCommands::vkDestroyCommandPool> {
public:
    static constexpr const char* type_name = "CommandPool";
    static constexpr const char* handle_name = "vulkan_command_pool";

    // On failure nothing is created.
    static std::expected<std::shared_ptr<CommandPool>, CreateCommandPoolError> create(
        std::shared_ptr<Device> device, const CommandPoolCreateInfo& info);
    // Adopts `raw`, made from `device` with `flags`; it is destroyed with the wrapper.
    static std::shared_ptr<CommandPool> from_raw_parts(VkCommandPool raw, std::shared_ptr<Device> device,
                                                       VkCommandPoolCreateFlags flags);

    VkCommandPool vulkan_command_pool() const { return handle(); }
    VkCommandPoolCreateFlags flags() const { return flags_; }
    // How often the pool was reset successfully.
    std::uint64_t reset_count() const { return reset_count_; }

    // Puts every command buffer of the pool back in the initial state. None of them
    // may be pending.
    std::expected<void, ResetCommandPoolError> reset(VkCommandPoolResetFlags flags);

private:
    friend DeviceChild;
    CommandPool(VkCommandPool handle, std::shared_ptr<Device> device, VkCommandPoolCreateFlags flags)
        : DeviceChild(handle, std::move(device)), flags_(flags) {}

    VkCommandPoolCreateFlags flags_;
    std::uint64_t reset_count_ = 0;
};

// What one render pass of a recording used.
struct RenderPassRecord {
    std::shared_ptr<Framebuffer> framebuffer;
    // In the order the commands used them; a buffer used twice is there twice.
    std::vector<std::shared_ptr<Buffer>> buffers;
};

// What a finished recording keeps alive, list by list in the order the commands
// used the objects (a duplicate is appended again).
struct BaseRecord {
    // The framebuffer a secondary command buffer continues, if any.
    std::shared_ptr<Framebuffer> inherited_framebuffer;
    // In the order the render passes ended.
    std::vector<RenderPassRecord> render_pass_records;
    std::vector<std::shared_ptr<Buffer>> buffers;
    std::vector<std::shared_ptr<DescriptorSet>> descriptor_sets;
    std::vector<std::shared_ptr<Pipeline>> pipelines;
    // Secondary command buffers; no recording command fills it yet.
    std::vector<std::shared_ptr<CommandBuffer>> command_buffers;
    std::vector<std::shared_ptr<Image>> images;
};

// The objects by handle: a record keeps them but is not their parent.
std::string debug_string(const RenderPassRecord& record);
std::string debug_string(const BaseRecord& record);

class BaseRecorder;

// A command buffer and the record of its last finished recording, which keeps
// every object that recording used alive as long as the command buffer lives.
//
// Command buffers are shared (submits and records hold them), but recording one
// takes it over: `begin` (recording.hpp) needs the only handle, and `end` gives
// it back with the new record.
class CommandBuffer {
public:
    // Allocates exactly one command buffer of `info.level` from the pool, with no
    // record. On failure nothing is allocated.
    static std::expected<std::shared_ptr<CommandBuffer>, AllocateCommandBufferError> create(
        const CommandBufferAllocateInfo& info);
    // Adopts `raw`, allocated from `command_pool` and still in the initial state; it
    // is freed with the wrapper.
    static std::shared_ptr<CommandBuffer> from_raw_parts(VkCommandBuffer raw, std::shared_ptr<CommandPool> command_pool);

    CommandBuffer(const CommandBuffer&) = delete;
    CommandBuffer& operator=(const CommandBuffer&) = delete;
    // Waits for the device to be idle, frees the command buffer, then releases its
    // record. A destructor cannot report a failed wait, so that stops the program.
    ~CommandBuffer();

    VkCommandBuffer vulkan_command_buffer() const { return handle_; }
    const std::shared_ptr<CommandPool>& command_pool() const { return command_pool_; }
    // None until a recording has ended.
    const std::optional<BaseRecord>& record() const { return record_; }

private:
    friend std::expected<BaseRecorder, BeginCommandBufferError> begin(std::shared_ptr<CommandBuffer>&& command_buffer,
                                                                      const CommandBufferBeginInfo& info);
    friend std::expected<std::shared_ptr<CommandBuffer>, EndCommandBufferError> end(BaseRecorder&& recorder);

    CommandBuffer(VkCommandBuffer handle, std::shared_ptr<CommandPool> command_pool)
        : handle_(handle), command_pool_(std::move(command_pool)) {}

    VkCommandBuffer handle_;
    std::shared_ptr<CommandPool> command_pool_;
    std::optional<BaseRecord> record_;
    // The pool's reset count when the command buffer was last begun; none while it
    // is in the initial state since allocation.
    std::optional<std::uint64_t> begun_at_pool_reset_;
};

std::string debug_string(const CommandBuffer& command_buffer);

}  // namespace lla
