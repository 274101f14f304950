#pragma once

// Render passes and framebuffers.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace lla {

LLA_BUILDER_DECLARE(SubpassDescriptionBuilder);
struct SubpassDescription {
    VkSubpassDescriptionFlags flags = 0;  // Defaults to no flags.
    VkPipelineBindPoint pipeline_bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
    std::vector<VkAttachmentReference> input_attachments;    // Defaults to none.
    std::vector<VkAttachmentReference> color_attachments;    // Defaults to none.
    std::vector<VkAttachmentReference> resolve_attachments;  // Defaults to none.
    std::optional<VkAttachmentReference> depth_stencil_attachment;  // Defaults to none.
    std::vector<std::uint32_t> preserve_attachments;          // Defaults to none.
    static SubpassDescriptionBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SubpassDescriptionBuilder, SubpassDescription)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(pipeline_bind_point, 1, required)
LLA_BUILDER_FIELD(input_attachments, 2, optional)
LLA_BUILDER_FIELD(color_attachments, 3, optional)
LLA_BUILDER_FIELD(resolve_attachments, 4, optional)
LLA_BUILDER_FIELD(depth_stencil_attachment, 5, optional)
LLA_BUILDER_FIELD(preserve_attachments, 6, optional)
LLA_BUILDER_END(SubpassDescriptionBuilder, SubpassDescription)

LLA_BUILDER_DECLARE(RenderPassCreateInfoBuilder);
struct RenderPassCreateInfo {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<SubpassDescription> subpasses;
    std::vector<VkSubpassDependency> dependencies;
    static RenderPassCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(RenderPassCreateInfoBuilder, RenderPassCreateInfo)
LLA_BUILDER_FIELD(attachments, 0, required)
LLA_BUILDER_FIELD(subpasses, 1, required)
LLA_BUILDER_FIELD(dependencies, 2, required)
LLA_BUILDER_END(RenderPassCreateInfoBuilder, RenderPassCreateInfo)

LLA_BUILDER_DECLARE(FramebufferCreateInfoBuilder);
struct FramebufferCreateInfo {
    VkFramebufferCreateFlags flags = 0;  // Defaults to no flags.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layers = 1;  // Defaults to 1.
    std::shared_ptr<RenderPass> render_pass;
    std::vector<std::shared_ptr<ImageView>> attachments;
    static FramebufferCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(FramebufferCreateInfoBuilder, FramebufferCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(width, 1, required)
LLA_BUILDER_FIELD(height, 2, required)
LLA_BUILDER_FIELD(layers, 3, optional)
LLA_BUILDER_FIELD(render_pass, 4, required)
LLA_BUILDER_FIELD(attachments, 5, required)
LLA_BUILDER_END(FramebufferCreateInfoBuilder, FramebufferCreateInfo)

}  // namespace lla
