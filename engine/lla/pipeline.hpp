#pragma once

// Pipeline layouts and graphics pipelines.

#include "engine/lla/builder.hpp"
#include "engine/lla/device_child.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <array>
#include <cstdint>
#include <expected>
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

// The pipeline states, as values that own everything they describe. The Vulkan
// structures would carry a `pNext` chain and pointers (the sample mask) that a
// copied value could leave dangling; these carry neither, so no extension
// structure can be passed and silently lost: one that is needed gets a field
// here. Their Vulkan flags are reserved and always zero, so they have none.
struct PipelineVertexInputState {
    std::vector<VkVertexInputBindingDescription> vertex_binding_descriptions;
    std::vector<VkVertexInputAttributeDescription> vertex_attribute_descriptions;
};
struct PipelineInputAssemblyState {
    VkPrimitiveTopology topology = VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
    bool primitive_restart_enable = false;
};
struct PipelineTessellationState {
    std::uint32_t patch_control_points = 0;
};
struct PipelineViewportState {
    std::vector<VkViewport> viewports;
    std::vector<VkRect2D> scissors;
};
struct PipelineRasterizationState {
    bool depth_clamp_enable = false;
    bool rasterizer_discard_enable = false;
    VkPolygonMode polygon_mode = VK_POLYGON_MODE_FILL;
    VkCullModeFlags cull_mode = VK_CULL_MODE_NONE;
    VkFrontFace front_face = VK_FRONT_FACE_COUNTER_CLOCKWISE;
    bool depth_bias_enable = false;
    float depth_bias_constant_factor = 0.0f;
    float depth_bias_clamp = 0.0f;
    float depth_bias_slope_factor = 0.0f;
    float line_width = 1.0f;
};
struct PipelineMultisampleState {
    VkSampleCountFlagBits rasterization_samples = VK_SAMPLE_COUNT_1_BIT;
    bool sample_shading_enable = false;
    float min_sample_shading = 0.0f;
    // Empty: every sample is covered. Otherwise one bit per sample, so at least
    // one word per 32 samples.
    std::vector<VkSampleMask> sample_mask;
    bool alpha_to_coverage_enable = false;
    bool alpha_to_one_enable = false;
};
struct PipelineDepthStencilState {
    bool depth_test_enable = false;
    bool depth_write_enable = false;
    VkCompareOp depth_compare_op = VK_COMPARE_OP_NEVER;
    bool depth_bounds_test_enable = false;
    bool stencil_test_enable = false;
    VkStencilOpState front{};
    VkStencilOpState back{};
    float min_depth_bounds = 0.0f;
    float max_depth_bounds = 0.0f;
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
    PipelineInputAssemblyState input_assembly_state;
    std::optional<PipelineTessellationState> tessellation_state;  // Defaults to none.
    PipelineViewportState viewport_state;
    PipelineRasterizationState rasterization_state;
    PipelineMultisampleState multisample_state;
    std::optional<PipelineDepthStencilState> depth_stencil_state;  // Defaults to none.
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

// Every field in declaration order; shared objects by handle.
std::string debug_string(const GraphicsPipelineCreateInfo& info);

// A pipeline layout. Keeps its descriptor set layouts.
class PipelineLayout
    : public DeviceChild<PipelineLayout, VkPipelineLayout, &DeviceCommands::vkDestroyPipelineLayout> {
public:
    static constexpr const char* type_name = "PipelineLayout";
    static constexpr const char* handle_name = "vulkan_pipeline_layout";

    // On failure nothing is created.
    static std::expected<std::shared_ptr<PipelineLayout>, CreatePipelineLayoutError> create(
        std::shared_ptr<Device> device, const PipelineLayoutCreateInfo& info);
    // Adopts `raw`, made from `device` with `set_layouts`; it is destroyed with the
    // wrapper.
    static std::shared_ptr<PipelineLayout> from_raw_parts(
        VkPipelineLayout raw, std::shared_ptr<Device> device,
        std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts);

    VkPipelineLayout vulkan_pipeline_layout() const { return handle(); }
    const std::vector<std::shared_ptr<DescriptorSetLayout>>& set_layouts() const { return set_layouts_; }

    // "set_layouts: [0x..]", for the debug form.
    std::string debug_kept() const;

private:
    friend DeviceChild;
    PipelineLayout(VkPipelineLayout handle, std::shared_ptr<Device> device,
                   std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts)
        : DeviceChild(handle, std::move(device)), set_layouts_(std::move(set_layouts)) {}

    std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts_;
};

// A pipeline. Keeps its layout and its render pass.
class Pipeline {
public:
    // One vkCreateGraphicsPipelines call without a pipeline cache. On failure
    // nothing is created.
    static std::expected<std::shared_ptr<Pipeline>, CreateGraphicsPipelineError> new_graphics(
        std::shared_ptr<Device> device, const GraphicsPipelineCreateInfo& info);
    // Adopts `raw`, made with `layout` for `render_pass`; it is destroyed with the
    // wrapper.
    static std::shared_ptr<Pipeline> from_raw_parts(VkPipeline raw, std::shared_ptr<PipelineLayout> layout,
                                                    std::shared_ptr<RenderPass> render_pass);

    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;
    ~Pipeline();

    VkPipeline vulkan_pipeline() const { return handle_; }
    const std::shared_ptr<PipelineLayout>& layout() const { return layout_; }
    const std::shared_ptr<RenderPass>& render_pass() const { return render_pass_; }

private:
    Pipeline(VkPipeline handle, std::shared_ptr<PipelineLayout> layout, std::shared_ptr<RenderPass> render_pass)
        : handle_(handle), layout_(std::move(layout)), render_pass_(std::move(render_pass)) {}

    VkPipeline handle_;
    std::shared_ptr<PipelineLayout> layout_;
    std::shared_ptr<RenderPass> render_pass_;
};

std::string debug_string(const Pipeline& pipeline);

}  // namespace lla
