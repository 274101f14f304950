/*
 * Turns a Configuration and a description of the render target into a Vulkan graphics pipeline,
 * and keeps configurations as artifacts that are discarded when they change. For a pipeline, the
 * device's enabled features are read first, raster_pipeline_create_info then fills in the states
 * from plain values, and create_raster_pipeline hands the result to the device. Settings that need
 * a feature the device has not enabled fall back to values that still draw. A configuration's
 * editable copy lives in the cache's dynamic state and build copies it into the artifact, so a
 * write reaches users of the artifact only after an invalidation.
 */
#include "engine/hla/graphics/pipeline.hpp"

#include "base/stop.hpp"
#include "engine/hla/dyn_state.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/graphics.hpp"

#include <charconv>
#include <cmath>

namespace hla {

namespace {

// The shortest text that reads back as the same float, with ".0" on whole
// numbers so that a float never reads as an integer: "1.0", "0.4", "1e+20".
std::string float_text(float value) {
    // The shortest form of a float, sign and exponent included, takes about 15 characters, so 32
    // always suffice and the error code of to_chars is not looked at.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    std::string shown(text, end);
    // 1.0f comes out of to_chars as "1" and becomes "1.0", while "0.4" and "1e+20" already show
    // that they are floats. The isfinite test keeps infinities and NaN from turning into "inf.0"
    // and "nan.0".
    if (std::isfinite(value) && shown.find_first_of(".e") == std::string::npos) {
        shown += ".0";
    }
    return shown;
}

const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace

// ---------------------------------------------------------------------------
// Debug forms

std::string debug_string(const Unit& unit) {
    // A unit holds either pixels or a fraction, so when there are no pixels the fraction below is
    // dereferenced without a test of its own.
    if (const auto pixels = unit.pixels()) {
        return "Absolute(" + std::to_string(*pixels) + ")";
    }
    return "Relative(" + float_text(*unit.fraction()) + ")";
}

std::string debug_string(const Rect<Unit>& rect) {
    return "Rect { x: " + debug_string(rect.x) + ", y: " + debug_string(rect.y) +
           ", width: " + debug_string(rect.width) + ", height: " + debug_string(rect.height) + " }";
}

std::string debug_string(const Viewport& viewport) {
    if (const Rect<Unit>* rect = viewport.as_rect()) {
        return "Rect(" + debug_string(*rect) + ")";
    }
    return "Whole";
}

std::string debug_string(const Scissor& scissor) {
    return scissor.rect ? "Scissor(Some(" + debug_string(*scissor.rect) + "))" : std::string("Scissor(None)");
}

// The switch has no default, so a compiler can warn when a new enumerator is not handled. A value
// outside the enum, such as 9, is shown as "CullMode(9)": a debug text should not stop the
// program, unlike the conversion to Vulkan further down.
std::string debug_string(CullMode mode) {
    switch (mode) {
        case CullMode::Front:
            return "Front";
        case CullMode::Back:
            return "Back";
        case CullMode::FrontAndBack:
            return "FrontAndBack";
        case CullMode::None:
            return "None";
    }
    return "CullMode(" + std::to_string(static_cast<unsigned>(mode)) + ")";
}

std::string debug_string(PolygonMode mode) {
    switch (mode) {
        case PolygonMode::Fill:
            return "Fill";
        case PolygonMode::Line:
            return "Line";
        case PolygonMode::Point:
            return "Point";
    }
    return "PolygonMode(" + std::to_string(static_cast<unsigned>(mode)) + ")";
}

std::string debug_string(PrimitiveTopology topology) {
    switch (topology) {
        case PrimitiveTopology::Triangles:
            return "Triangles";
        case PrimitiveTopology::TriangleStrip:
            return "TriangleStrip";
        case PrimitiveTopology::Lines:
            return "Lines";
        case PrimitiveTopology::LineStrip:
            return "LineStrip";
    }
    return "PrimitiveTopology(" + std::to_string(static_cast<unsigned>(topology)) + ")";
}

// The floats go through float_text, so a bias of 2 reads "2.0" and cannot be mistaken for an
// integer setting.
std::string debug_string(const DepthBias& bias) {
    return "DepthBias { constant_factor: " + float_text(bias.constant_factor) + ", clamp: " + float_text(bias.clamp) +
           ", slope_factor: " + float_text(bias.slope_factor) + " }";
}

// Prints every setting, including the viewport and scissor that shares_pipeline leaves out, so two
// configurations with different texts may still share a pipeline.
std::string debug_string(const Configuration& config) {
    return "Configuration { viewport: " + debug_string(config.viewport) + ", scissor: " + debug_string(config.scissor) +
           ", enable_alpha_blending: " + bool_text(config.enable_alpha_blending) +
           ", cull_mode: " + debug_string(config.cull_mode) + ", polygon_mode: " + debug_string(config.polygon_mode) +
           ", line_width: " + float_text(config.line_width) +
           ", depth_bias: " + (config.depth_bias ? "Some(" + debug_string(*config.depth_bias) + ")" : "None") +
           ", primitive_topology: " + debug_string(config.primitive_topology) +
           ", depth_test: " + bool_text(config.depth_test) + " }";
}

// The builder has no fields of its own; the settings are in its state, which has the debug form
// below.
std::string debug_string(const RasterPipelineConfig&) { return "RasterPipelineConfig"; }

std::string debug_string(const RasterPipelineConfigState& state) {
    return "RasterPipelineConfigState { config: " + debug_string(state.config) + " }";
}

std::string debug_string(const RasterPipelineConfigArtifact& artifact) {
    return "RasterPipelineConfigArtifact { config: " + debug_string(artifact.config) + " }";
}

// ---------------------------------------------------------------------------
// Conversions

VkCullModeFlags vulkan_cull_mode_flags(CullMode mode) {
    switch (mode) {
        case CullMode::Front:
            return VK_CULL_MODE_FRONT_BIT;
        case CullMode::Back:
            return VK_CULL_MODE_BACK_BIT;
        case CullMode::FrontAndBack:
            return VK_CULL_MODE_FRONT_AND_BACK;
        case CullMode::None:
            return VK_CULL_MODE_NONE;
    }
    kartovo::stop("Unknown cull mode " + std::to_string(static_cast<unsigned>(mode)));
}

VkPolygonMode vulkan_polygon_mode(PolygonMode mode) {
    // The three modes are cast rather than mapped, which holds only as long as the enumerators
    // have the numbers of their Vulkan counterparts. Listing them still keeps any other number
    // from being cast through.
    switch (mode) {
        case PolygonMode::Fill:
        case PolygonMode::Line:
        case PolygonMode::Point:
            return static_cast<VkPolygonMode>(mode);
    }
    kartovo::stop("Unknown polygon mode " + std::to_string(static_cast<unsigned>(mode)));
}

// Mapped case by case, so the numbering of PrimitiveTopology is free to differ from Vulkan's.
// Triangles and Lines are the list forms, in which no vertices are shared between primitives.
VkPrimitiveTopology vulkan_primitive_topology(PrimitiveTopology topology) {
    switch (topology) {
        case PrimitiveTopology::Triangles:
            return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST;
        case PrimitiveTopology::TriangleStrip:
            return VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP;
        case PrimitiveTopology::Lines:
            return VK_PRIMITIVE_TOPOLOGY_LINE_LIST;
        case PrimitiveTopology::LineStrip:
            return VK_PRIMITIVE_TOPOLOGY_LINE_STRIP;
    }
    kartovo::stop("Unknown primitive topology " + std::to_string(static_cast<unsigned>(topology)));
}

// Horizontal units are resolved against the width of the extent and vertical ones against its
// height. For an extent of 800 by 600 the whole viewport is x 0, y 0, width 800, height 600, with
// depth from 0 to 1.
VkViewport vulkan_viewport(const Viewport& viewport, VkExtent2D extent) {
    const auto width = static_cast<float>(extent.width);
    const auto height = static_cast<float>(extent.height);
    // Zeroed first, which gives the whole viewport its origin, since the else branch sets only the
    // two sides.
    VkViewport vulkan{};
    if (const Rect<Unit>* rect = viewport.as_rect()) {
        vulkan.x = rect->x.absolute_f32(width);
        vulkan.y = rect->y.absolute_f32(height);
        vulkan.width = rect->width.absolute_f32(width);
        vulkan.height = rect->height.absolute_f32(height);
    } else {
        vulkan.width = width;
        vulkan.height = height;
    }
    // The full depth range in both cases, set outside the branch because a configuration's
    // rectangle says nothing about depth.
    vulkan.minDepth = 0.0f;
    vulkan.maxDepth = 1.0f;
    return vulkan;
}

VkRect2D vulkan_scissor(const Scissor&, VkExtent2D extent) { return VkRect2D{VkOffset2D{0, 0}, extent}; }

// Zero and negative sides count as empty, and one such side is enough. A fraction of a pixel, such
// as a width of 0.5, does not.
bool is_empty(const VkViewport& viewport) {
    // Written so that a NaN side counts as empty too.
    return !(viewport.width > 0.0f) || !(viewport.height > 0.0f);
}

// Depends on the extent as well as the configuration: a whole viewport is empty on an extent of 0
// by 600 and draws again once the extent has a width. Vulkan requires a viewport width above zero,
// so this can be asked before one is set.
bool draws_nothing(const Configuration& config, VkExtent2D extent) {
    return is_empty(vulkan_viewport(config.viewport, extent));
}

// ---------------------------------------------------------------------------
// The configuration builder

artifact::ArtifactPromise<RasterPipelineConfig> RasterPipelineConfig::create(artifact::ArtifactCache& cache,
                                                                             Configuration config) {
    // The builder is empty, so two configurations are told apart by their promises and not by
    // content. The settings go into the dynamic state, which has to be there before build or any
    // of the actions runs.
    auto promise = artifact::ArtifactPromise<RasterPipelineConfig>::create(RasterPipelineConfig{});
    cache.set_dyn_state(promise, RasterPipelineConfigState{std::move(config)});
    return promise;
}

RasterPipelineConfig::Artifact RasterPipelineConfig::build(artifact::ArtifactResolver<RasterPipelineConfig>& resolver) const {
    // Copies the settings, so an artifact already handed out stays as it was while the state is
    // edited. The change is seen when the artifact is discarded and built again.
    return std::make_shared<const RasterPipelineConfigArtifact>(RasterPipelineConfigArtifact{resolver.my_state().config});
}

Configuration& RasterPipelineConfigActions::config_mut(artifact::ArtifactCache& cache) const {
    // Gives direct access to the state and discards nothing. Whoever writes through this reference
    // has to call invalidate afterwards, or the artifact keeps the old settings.
    return dyn_state_or_stop(cache, promise(), "No dyn state set for raster pipeline config").config;
}

const Configuration& RasterPipelineConfigActions::get_config(artifact::ArtifactCache& cache) const {
    // Reads the state and not the artifact, so it shows the latest settings even before a rebuild.
    return config_mut(cache);
}

// The complete way to change the settings: the state is written first and the artifact discarded
// after it, so the next build cannot pick up the old values.
void RasterPipelineConfigActions::set_config(artifact::ArtifactCache& cache, Configuration config) const {
    config_mut(cache) = std::move(config);
    invalidate(cache);
}

void RasterPipelineConfigActions::invalidate(artifact::ArtifactCache& cache) const {
    // Discards the artifact and what was built from it, then drops the weak
    // handles of builders left with nothing in the cache.
    cache.invalidate(promise());
}

// The viewport and the scissor are left out because they are recorded with the draws. Floats are
// compared exactly: line widths 1.0 and 2.0 name two pipelines, even on a device without wide
// lines, where both are created with 1.0.
bool shares_pipeline(const Configuration& a, const Configuration& b) {
    // Spelled out so that a new field must be placed on one side or the other.
    return a.enable_alpha_blending == b.enable_alpha_blending && a.cull_mode == b.cull_mode &&
           a.polygon_mode == b.polygon_mode && a.line_width == b.line_width && a.depth_bias == b.depth_bias &&
           a.primitive_topology == b.primitive_topology && a.depth_test == b.depth_test;
}

// ---------------------------------------------------------------------------
// Pipeline creation

RasterPipelineFeatures RasterPipelineFeatures::of(const VkPhysicalDeviceFeatures& enabled) {
    // Expects the features enabled on the device, not those the hardware merely supports, since
    // Vulkan allows a feature to be used only if it was enabled when the device was created.
    return RasterPipelineFeatures{
        .depth_clamp = enabled.depthClamp == VK_TRUE,
        .fill_mode_non_solid = enabled.fillModeNonSolid == VK_TRUE,
        .sample_rate_shading = enabled.sampleRateShading == VK_TRUE,
        .wide_lines = enabled.wideLines == VK_TRUE,
        .depth_bias_clamp = enabled.depthBiasClamp == VK_TRUE,
    };
}

// Makes no Vulkan call: everything it depends on comes in as an argument, including the features,
// so the same arguments give the same description.
lla::GraphicsPipelineCreateInfo raster_pipeline_create_info(const RasterPipelineTarget& target,
                                                            const RasterPipelineFeatures& features,
                                                            const VertexInputDescription& vertex_input,
                                                            const Configuration& config,
                                                            std::span<const ResolvedShaderStage> stages,
                                                            std::shared_ptr<lla::PipelineLayout> layout,
                                                            std::shared_ptr<lla::RenderPass> render_pass) {
    std::vector<lla::PipelineShaderStageCreateInfo> shader_stages;
    shader_stages.reserve(stages.size());
    for (const ResolvedShaderStage& stage : stages) {
        // Each module is entered at "main", so a shader whose entry point has another name cannot
        // be used here.
        shader_stages.push_back(
            lla::PipelineShaderStageCreateInfo::builder().stage(stage.stage).module(stage.module).name("main").build());
    }

    const lla::PipelineVertexInputState vertex_input_state{vertex_input.bindings, vertex_input.attributes};
    const lla::PipelineInputAssemblyState input_assembly_state{
        .topology = vulkan_primitive_topology(config.primitive_topology),
        .primitive_restart_enable = false,
    };
    // Viewport and scissor are set while recording: views that differ only in
    // where they draw then share one pipeline, and a pipeline outlives a resized
    // swapchain (the driver compiles each pipeline at its first draw, a stall a
    // player sees). The counts still say one; the rectangles here are ignored.
    const lla::PipelineViewportState viewport_state{
        .viewports = {VkViewport{0.0f, 0.0f, 1.0f, 1.0f, 0.0f, 1.0f}},
        .scissors = {VkRect2D{VkOffset2D{0, 0}, VkExtent2D{1, 1}}},
    };

    // Lines and points need non-solid fill modes; without them the triangles are
    // still drawn, filled.
    const PolygonMode polygon_mode =
        features.fill_mode_non_solid ? config.polygon_mode : PolygonMode::Fill;
    // Depth clamping is switched on wherever it is enabled: geometry beyond the near or far plane
    // is then clamped in depth instead of clipped away. Triangles wound clockwise on the screen
    // are the front faces, which decides what the cull mode removes.
    lla::PipelineRasterizationState rasterization_state{
        .depth_clamp_enable = features.depth_clamp,
        .rasterizer_discard_enable = false,
        .polygon_mode = vulkan_polygon_mode(polygon_mode),
        .cull_mode = vulkan_cull_mode_flags(config.cull_mode),
        .front_face = VK_FRONT_FACE_CLOCKWISE,
        .depth_bias_enable = false,
        .depth_bias_constant_factor = 0.0f,
        .depth_bias_clamp = 0.0f,
        .depth_bias_slope_factor = 0.0f,
        // Any other width needs wide lines.
        .line_width = features.wide_lines ? config.line_width : 1.0f,
    };
    // Without a bias the zeros above stay and the bias is off. A clamp other than zero needs a
    // feature of its own, so a clamp of 0.5 becomes 0.0 on a device without it, while the constant
    // and slope factors are kept.
    if (config.depth_bias) {
        rasterization_state.depth_bias_enable = true;
        rasterization_state.depth_bias_constant_factor = config.depth_bias->constant_factor;
        rasterization_state.depth_bias_clamp = features.depth_bias_clamp ? config.depth_bias->clamp : 0.0f;
        rasterization_state.depth_bias_slope_factor = config.depth_bias->slope_factor;
    }

    // Shading every sample costs a fragment shader run per sample; it only
    // smooths the inside of triangles, so a device without it still draws.
    const lla::PipelineMultisampleState multisample_state{
        .rasterization_samples = target.samples.vulkan_sample_count_flags(),
        .sample_shading_enable = target.samples != Samples1 && features.sample_rate_shading,
        .min_sample_shading = 0.0f,
        .sample_mask = {},
        .alpha_to_coverage_enable = false,
        .alpha_to_one_enable = false,
    };

    // Zeroed, so blending is off unless the configuration asks for it, and the factors are then
    // ignored.
    VkPipelineColorBlendAttachmentState blend{};
    // Colour is mixed by the source alpha, and the alpha written is the source's own. A source of
    // 1.0 with alpha 0.25 over 0.4 gives 0.25 + 0.3 = 0.55 and leaves an alpha of 0.25.
    if (config.enable_alpha_blending) {
        blend.blendEnable = VK_TRUE;
        blend.srcColorBlendFactor = VK_BLEND_FACTOR_SRC_ALPHA;
        blend.dstColorBlendFactor = VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA;
        blend.colorBlendOp = VK_BLEND_OP_ADD;
        blend.srcAlphaBlendFactor = VK_BLEND_FACTOR_ONE;
        blend.dstAlphaBlendFactor = VK_BLEND_FACTOR_ZERO;
        blend.alphaBlendOp = VK_BLEND_OP_ADD;
    }
    // Set whether or not blending is on: the zeroed mask would keep every channel from being
    // written, and the draw would leave no colour.
    blend.colorWriteMask =
        VK_COLOR_COMPONENT_R_BIT | VK_COLOR_COMPONENT_G_BIT | VK_COLOR_COMPONENT_B_BIT | VK_COLOR_COMPONENT_A_BIT;
    // Vulkan wants one blend entry for each colour attachment of the subpass, so the same entry is
    // repeated: two attachments get two copies, and a depth-only target gets none. Identical
    // entries also avoid the need for the independent blend feature.
    const lla::PipelineColorBlendState color_blend_state{
        .logic_op_enable = false,
        .logic_op = VK_LOGIC_OP_COPY,
        .attachments = std::vector<VkPipelineColorBlendAttachmentState>(target.n_color_attachments, blend),
        .blend_constants = {0.0f, 0.0f, 0.0f, 0.0f},
    };

    // Stays empty for a target without a depth attachment, whatever the configuration's depth_test
    // says.
    std::optional<lla::PipelineDepthStencilState> depth_stencil_state;
    if (target.has_depth_attachment) {
        // Testing and writing are switched together, so a draw without the depth test also leaves
        // the depth image untouched. With LESS, a fragment at exactly the stored depth is
        // rejected: of two coplanar surfaces, the one drawn first stays.
        depth_stencil_state = lla::PipelineDepthStencilState{
            .depth_test_enable = config.depth_test,
            .depth_write_enable = config.depth_test,
            .depth_compare_op = VK_COMPARE_OP_LESS,
            .depth_bounds_test_enable = false,
            .stencil_test_enable = false,
        };
    }

    // Because viewport and scissor are dynamic, a command buffer must set both before it draws
    // with this pipeline. Subpass 0 is the one that RenderPassStructure describes.
    return lla::GraphicsPipelineCreateInfo::builder()
        .stages(std::move(shader_stages))
        .vertex_input_state(vertex_input_state)
        .input_assembly_state(input_assembly_state)
        .viewport_state(viewport_state)
        .rasterization_state(rasterization_state)
        .multisample_state(multisample_state)
        .depth_stencil_state(std::move(depth_stencil_state))
        .color_blend_state(color_blend_state)
        .dynamic_state({VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR})
        .layout(std::move(layout))
        .render_pass(std::move(render_pass))
        .subpass(0)
        .build();
}

std::expected<std::shared_ptr<lla::PipelineLayout>, CreateRasterPipelineError> create_pipeline_layout(
    const std::shared_ptr<lla::Device>& device, const std::shared_ptr<lla::DescriptorSetLayout>& set_layout) {
    // The layout has a single set, so it is set number 0 in the shaders, and no push constant
    // range is declared.
    auto layout =
        lla::PipelineLayout::create(device, lla::PipelineLayoutCreateInfo::builder().set_layouts({set_layout}).build());
    if (!layout) {
        return std::unexpected(CreateRasterPipelineError(layout.error()));
    }
    return std::move(*layout);
}

// The features come from the same device that creates the pipeline, so the fallbacks match what is
// enabled there. The layout must belong to that device as well.
std::expected<std::shared_ptr<lla::Pipeline>, CreateRasterPipelineError> create_raster_pipeline(
    const std::shared_ptr<lla::RenderPass>& render_pass, const RasterPipelineTarget& target,
    const VertexInputDescription& vertex_input, const Configuration& config,
    std::span<const ResolvedShaderStage> stages, std::shared_ptr<lla::PipelineLayout> layout) {
    // Taken from the render pass, which keeps the pipeline and its pass on one device without a
    // separate argument that could disagree.
    const std::shared_ptr<lla::Device>& device = render_pass->device();
    auto pipeline = lla::Pipeline::new_graphics(
        device, raster_pipeline_create_info(target, RasterPipelineFeatures::of(device->enabled_features()),
                                            vertex_input, config, stages, std::move(layout), render_pass));
    if (!pipeline) {
        return std::unexpected(CreateRasterPipelineError(pipeline.error()));
    }
    return std::move(*pipeline);
}

// For callers that hold only a set layout. Each call makes a new pipeline layout, whereas
// RasterPipeline::build passes the one kept in its SetLayout artifact to the other overload.
std::expected<std::shared_ptr<lla::Pipeline>, CreateRasterPipelineError> create_raster_pipeline(
    const std::shared_ptr<lla::RenderPass>& render_pass, const RasterPipelineTarget& target,
    const VertexInputDescription& vertex_input, const Configuration& config,
    std::span<const ResolvedShaderStage> stages, const std::shared_ptr<lla::DescriptorSetLayout>& set_layout) {
    auto layout = create_pipeline_layout(render_pass->device(), set_layout);
    if (!layout) {
        return std::unexpected(layout.error());
    }
    // The argument is now a pipeline layout, so this picks the overload above and does not call
    // itself.
    return create_raster_pipeline(render_pass, target, vertex_input, config, stages, std::move(*layout));
}

}  // namespace hla
