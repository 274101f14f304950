#pragma once

// Pipeline layouts and graphics pipelines.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lla {

LLA_BUILDER_DECLARE(PipelineShaderStageCreateInfoBuilder);
struct PipelineShaderStageCreateInfo {
    VkPipelineShaderStageCreateFlags flags = 0;  // Defaults to no flags.
    VkShaderStageFlagBits stage = VK_SHADER_STAGE_VERTEX_BIT;
    std::shared_ptr<ShaderModule> module;
    std::string name = "main";  // Defaults to "main".
    static PipelineShaderStageCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PipelineShaderStageCreateInfoBuilder, PipelineShaderStageCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(stage, 1, required)
LLA_BUILDER_FIELD(module, 2, required)
LLA_BUILDER_FIELD(name, 3, optional)
LLA_BUILDER_END(PipelineShaderStageCreateInfoBuilder, PipelineShaderStageCreateInfo)

LLA_BUILDER_DECLARE(PipelineLayoutCreateInfoBuilder);
struct PipelineLayoutCreateInfo {
    std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts;
    std::vector<VkPushConstantRange> push_constant_ranges;  // Defaults to none.
    static PipelineLayoutCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(PipelineLayoutCreateInfoBuilder, PipelineLayoutCreateInfo)
LLA_BUILDER_FIELD(set_layouts, 0, required)
LLA_BUILDER_FIELD(push_constant_ranges, 1, optional)
LLA_BUILDER_END(PipelineLayoutCreateInfoBuilder, PipelineLayoutCreateInfo)

// The pipeline states that point at arrays, owning them. The states without arrays
// are the Vulkan structures themselves (their sType and pNext are set on use).
struct PipelineVertexInputState {
    std::vector<VkVertexInputBindingDescription> vertex_binding_descriptions;
    std::vector<VkVertexInputAttributeDescription> vertex_attribute_descriptions;
};
struct PipelineViewportState {
    std::vector<VkViewport> viewports;
    std::vector<VkRect2D> scissors;
};
struct PipelineColorBlendState {
    bool logic_op_enable = false;
    VkLogicOp logic_op = VK_LOGIC_OP_CLEAR;
    std::vector<VkPipelineColorBlendAttachmentState> attachments;
    std::array<float, 4> blend_constants{};
};

LLA_BUILDER_DECLARE(GraphicsPipelineCreateInfoBuilder);
struct GraphicsPipelineCreateInfo {
    VkPipelineCreateFlags flags = 0;  // Defaults to no flags.
    std::vector<PipelineShaderStageCreateInfo> stages;
    PipelineVertexInputState vertex_input_state;
    VkPipelineInputAssemblyStateCreateInfo input_assembly_state{};
    std::optional<VkPipelineTessellationStateCreateInfo> tessellation_state;  // Defaults to none.
    PipelineViewportState viewport_state;
    VkPipelineRasterizationStateCreateInfo rasterization_state{};
    VkPipelineMultisampleStateCreateInfo multisample_state{};
    std::optional<VkPipelineDepthStencilStateCreateInfo> depth_stencil_state;  // Defaults to none.
    PipelineColorBlendState color_blend_state;
    std::vector<VkDynamicState> dynamic_state;  // Defaults to none.
    std::shared_ptr<PipelineLayout> layout;
    std::shared_ptr<RenderPass> render_pass;
    std::uint32_t subpass = 0;
    std::shared_ptr<Pipeline> base_pipeline;  // Defaults to none.
    static GraphicsPipelineCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(GraphicsPipelineCreateInfoBuilder, GraphicsPipelineCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(stages, 1, required)
LLA_BUILDER_FIELD(vertex_input_state, 2, required)
LLA_BUILDER_FIELD(input_assembly_state, 3, required)
LLA_BUILDER_FIELD(tessellation_state, 4, optional)
LLA_BUILDER_FIELD(viewport_state, 5, required)
LLA_BUILDER_FIELD(rasterization_state, 6, required)
LLA_BUILDER_FIELD(multisample_state, 7, required)
LLA_BUILDER_FIELD(depth_stencil_state, 8, optional)
LLA_BUILDER_FIELD(color_blend_state, 9, required)
LLA_BUILDER_FIELD(dynamic_state, 10, optional)
LLA_BUILDER_FIELD(layout, 11, required)
LLA_BUILDER_FIELD(render_pass, 12, required)
LLA_BUILDER_FIELD(subpass, 13, required)
LLA_BUILDER_FIELD(base_pipeline, 14, optional)
LLA_BUILDER_END(GraphicsPipelineCreateInfoBuilder, GraphicsPipelineCreateInfo)

}  // namespace lla
