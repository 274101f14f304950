#pragma once

// Command pools, command buffers and their recording.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <memory>
#include <optional>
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

}  // namespace lla
