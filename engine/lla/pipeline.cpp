/*
 * Turns plain descriptions of pipeline layouts and graphics pipelines into Vulkan create calls,
 * and wraps the resulting handles in shared objects. The show overloads render the parts of a
 * create info as text for debug_string, while the vulkan_state overloads convert the same parts
 * into Vulkan structures for Pipeline::new_graphics. Those structures borrow arrays from the
 * create info, so it has to stay alive and unchanged until the Vulkan call returns. A Pipeline
 * keeps its layout and render pass alive and reaches the device through the layout when it is
 * destroyed. A failed Vulkan call comes back as an unexpected value, whereas a sample mask that is
 * too short goes to kartovo::stop.
 */
#include "engine/lla/pipeline.hpp"

#include "base/stop.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/shader.hpp"

#include <charconv>

namespace lla {

namespace {

// Gives exactly VK_TRUE or VK_FALSE, the two values Vulkan accepts in a VkBool32.
VkBool32 vulkan_bool(bool value) {
    return value ? VK_TRUE : VK_FALSE;
}

// ---------------------------------------------------------------------------
// Debug forms of the parts of a graphics pipeline create info. Vulkan enums and
// flags print as their numbers.

std::string number(std::uint64_t value) {
    return std::to_string(value);
}
// The two 64-bit overloads are where the integer and enum templates below end up, so the sign is
// settled before the text is made.
std::string number(std::int64_t value) {
    return std::to_string(value);
}
// The shortest text that reads back as the same float.
std::string number(float value) {
    // The shortest form of a float needs far fewer than 32 characters, even with a sign, nine
    // digits and an exponent, so the conversion can't run out of room and its error code is not
    // read.
    char text[32];
    const auto end = std::to_chars(text, text + sizeof text, value).ptr;
    // to_chars writes no terminating null, so the string is built from the start and end pointers.
    // For example, 1.0f gives "1" and 0.1f gives "0.1".
    return std::string(text, end);
}
// Only a real bool lands here. A VkBool32 is an unsigned integer and prints as 0 or 1 unless the
// caller compares it first, as the blend attachment form does.
std::string number(bool value) {
    return value ? "true" : "false";
}
// Catches the Vulkan enums. Without it an enum argument would convert equally well to several of
// the overloads above, and the call would be ambiguous.
template <class T>
    requires std::is_enum_v<T>
std::string number(T value) {
    // Prints the enumerator's value in decimal, so VK_SHADER_STAGE_FRAGMENT_BIT, which is 0x10,
    // reads as 16.
    return std::to_string(static_cast<std::int64_t>(value));
}
// Catches the narrower integers, such as the std::uint32_t behind Vulkan flags and counts, which
// would otherwise be ambiguous between the overloads above. bool is excluded so that it keeps its
// "true" and "false" form.
template <class T>
    requires(std::is_integral_v<T> && !std::is_same_v<T, bool>)
std::string number(T value) {
    // Widening by signedness keeps negative values, such as a scissor offset of -5, intact. The
    // calls below don't recurse: for an exact 64-bit type the plain overload is preferred to this
    // template.
    if constexpr (std::is_signed_v<T>) {
        return number(static_cast<std::int64_t>(value));
    } else {
        return number(static_cast<std::uint64_t>(value));
    }
}

// Joins the items as "[a, b]"; an empty vector gives "[]". The callable must return a std::string,
// since the separator in front of it is a bare character pointer and the + relies on the string
// operator.
template <class T, class Show>
std::string list(const std::vector<T>& items, Show show) {
    std::string text = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        text += (i == 0 ? "" : ", ") + show(items[i]);
    }
    return text + "]";
}

// Writes "Some(...)" or "None". The callable runs only when there is a value, so it never sees an
// empty optional.
template <class T, class Show>
std::string optional(const std::optional<T>& value, Show show) {
    return value ? "Some(" + show(*value) + ")" : std::string("None");
}

// The module is dereferenced without a test, so a stage must have one before it is printed.
std::string show(const PipelineShaderStageCreateInfo& stage) {
    return "PipelineShaderStageCreateInfo { flags: " + number(stage.flags) + ", stage: " + number(stage.stage) +
           ", module: " + debug_handle(stage.module->vulkan_shader_module()) + ", name: " + debug_quoted(stage.name) +
           " }";
}

std::string show(const PipelineVertexInputState& state) {
    return "PipelineVertexInputState { vertex_binding_descriptions: " +
           list(state.vertex_binding_descriptions,
                [](const VkVertexInputBindingDescription& d) {
                    return "VertexInputBindingDescription { binding: " + number(d.binding) +
                           ", stride: " + number(d.stride) + ", input_rate: " + number(d.inputRate) + " }";
                }) +
           ", vertex_attribute_descriptions: " +
           list(state.vertex_attribute_descriptions,
                [](const VkVertexInputAttributeDescription& d) {
                    return "VertexInputAttributeDescription { location: " + number(d.location) +
                           ", binding: " + number(d.binding) + ", format: " + number(d.format) +
                           ", offset: " + number(d.offset) + " }";
                }) +
           " }";
}

std::string show(const PipelineInputAssemblyState& state) {
    return "PipelineInputAssemblyState { topology: " + number(state.topology) +
           ", primitive_restart_enable: " + number(state.primitive_restart_enable) + " }";
}

std::string show(const PipelineTessellationState& state) {
    return "PipelineTessellationState { patch_control_points: " + number(state.patch_control_points) + " }";
}

// The rectangle is flattened: offset and extent appear as x, y, width and height side by side
// rather than as nested structures.
std::string show(const PipelineViewportState& state) {
    return "PipelineViewportState { viewports: " +
           list(state.viewports,
                [](const VkViewport& v) {
                    return "Viewport { x: " + number(v.x) + ", y: " + number(v.y) + ", width: " + number(v.width) +
                           ", height: " + number(v.height) + ", min_depth: " + number(v.minDepth) +
                           ", max_depth: " + number(v.maxDepth) + " }";
                }) +
           ", scissors: " +
           list(state.scissors,
                [](const VkRect2D& r) {
                    return "Rect2D { x: " + number(r.offset.x) + ", y: " + number(r.offset.y) +
                           ", width: " + number(r.extent.width) + ", height: " + number(r.extent.height) + " }";
                }) +
           " }";
}

std::string show(const PipelineRasterizationState& state) {
    return "PipelineRasterizationState { depth_clamp_enable: " + number(state.depth_clamp_enable) +
           ", rasterizer_discard_enable: " + number(state.rasterizer_discard_enable) +
           ", polygon_mode: " + number(state.polygon_mode) + ", cull_mode: " + number(state.cull_mode) +
           ", front_face: " + number(state.front_face) + ", depth_bias_enable: " + number(state.depth_bias_enable) +
           ", depth_bias_constant_factor: " + number(state.depth_bias_constant_factor) +
           ", depth_bias_clamp: " + number(state.depth_bias_clamp) +
           ", depth_bias_slope_factor: " + number(state.depth_bias_slope_factor) +
           ", line_width: " + number(state.line_width) + " }";
}

// Each mask word prints in decimal, so a word with all 32 bits set reads as 4294967295. An empty
// mask prints as "[]".
std::string show(const PipelineMultisampleState& state) {
    return "PipelineMultisampleState { rasterization_samples: " + number(state.rasterization_samples) +
           ", sample_shading_enable: " + number(state.sample_shading_enable) +
           ", min_sample_shading: " + number(state.min_sample_shading) +
           ", sample_mask: " + list(state.sample_mask, [](VkSampleMask mask) { return number(mask); }) +
           ", alpha_to_coverage_enable: " + number(state.alpha_to_coverage_enable) +
           ", alpha_to_one_enable: " + number(state.alpha_to_one_enable) + " }";
}

// Takes the Vulkan structure itself, because the depth stencil state stores its front and back
// faces in that form. It has to be declared before the overload below, which calls it once for
// each face.
std::string show(const VkStencilOpState& state) {
    return "StencilOpState { fail_op: " + number(state.failOp) + ", pass_op: " + number(state.passOp) +
           ", depth_fail_op: " + number(state.depthFailOp) + ", compare_op: " + number(state.compareOp) +
           ", compare_mask: " + number(state.compareMask) + ", write_mask: " + number(state.writeMask) +
           ", reference: " + number(state.reference) + " }";
}

std::string show(const PipelineDepthStencilState& state) {
    return "PipelineDepthStencilState { depth_test_enable: " + number(state.depth_test_enable) +
           ", depth_write_enable: " + number(state.depth_write_enable) +
           ", depth_compare_op: " + number(state.depth_compare_op) +
           ", depth_bounds_test_enable: " + number(state.depth_bounds_test_enable) +
           ", stencil_test_enable: " + number(state.stencil_test_enable) + ", front: " + show(state.front) +
           ", back: " + show(state.back) + ", min_depth_bounds: " + number(state.min_depth_bounds) +
           ", max_depth_bounds: " + number(state.max_depth_bounds) + " }";
}

std::string show(const PipelineColorBlendState& state) {
    return "PipelineColorBlendState { logic_op_enable: " + number(state.logic_op_enable) +
           ", logic_op: " + number(state.logic_op) + ", attachments: " +
           list(state.attachments,
                [](const VkPipelineColorBlendAttachmentState& a) {
                    // blendEnable is a VkBool32, so the comparison turns it into a bool and it
                    // prints as "true" or "false" like the other switches. The factors, operations
                    // and write mask stay numbers.
                    return "ColorBlendAttachmentState { blend_enable: " + number(a.blendEnable == VK_TRUE) +
                           ", src_color_blend_factor: " + number(a.srcColorBlendFactor) +
                           ", dst_color_blend_factor: " + number(a.dstColorBlendFactor) +
                           ", color_blend_op: " + number(a.colorBlendOp) +
                           ", src_alpha_blend_factor: " + number(a.srcAlphaBlendFactor) +
                           ", dst_alpha_blend_factor: " + number(a.dstAlphaBlendFactor) +
                           ", alpha_blend_op: " + number(a.alphaBlendOp) +
                           ", color_write_mask: " + number(a.colorWriteMask) + " }";
                }) +
           ", blend_constants: [" + number(state.blend_constants[0]) + ", " + number(state.blend_constants[1]) + ", " +
           number(state.blend_constants[2]) + ", " + number(state.blend_constants[3]) + "] }";
}

// ---------------------------------------------------------------------------
// The Vulkan forms of the states. They point into the create info, which lives
// until the pipeline is created.

VkPipelineVertexInputStateCreateInfo vulkan_state(const PipelineVertexInputState& state) {
    // Value initialisation clears pNext and flags, here and in the overloads that follow, so only
    // the fields with a counterpart need setting. The two arrays are borrowed from the state, not
    // copied, so a temporary state must not be passed in. An empty vector gives a count of 0, and
    // Vulkan then doesn't read the pointer.
    VkPipelineVertexInputStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_VERTEX_INPUT_STATE_CREATE_INFO;
    vulkan.vertexBindingDescriptionCount = static_cast<std::uint32_t>(state.vertex_binding_descriptions.size());
    vulkan.pVertexBindingDescriptions = state.vertex_binding_descriptions.data();
    vulkan.vertexAttributeDescriptionCount = static_cast<std::uint32_t>(state.vertex_attribute_descriptions.size());
    vulkan.pVertexAttributeDescriptions = state.vertex_attribute_descriptions.data();
    return vulkan;
}

VkPipelineInputAssemblyStateCreateInfo vulkan_state(const PipelineInputAssemblyState& state) {
    VkPipelineInputAssemblyStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_INPUT_ASSEMBLY_STATE_CREATE_INFO;
    vulkan.topology = state.topology;
    vulkan.primitiveRestartEnable = vulkan_bool(state.primitive_restart_enable);
    return vulkan;
}

// The default of 0 control points is not a valid patch size in Vulkan, so a caller that supplies
// this state has to set the field.
VkPipelineTessellationStateCreateInfo vulkan_state(const PipelineTessellationState& state) {
    VkPipelineTessellationStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_TESSELLATION_STATE_CREATE_INFO;
    vulkan.patchControlPoints = state.patch_control_points;
    return vulkan;
}

// Both counts come from the vector sizes. When viewports or scissors are listed as plain dynamic
// states, Vulkan ignores the pointed-to values but still uses the counts, so the vectors need as
// many entries as will be set while recording.
VkPipelineViewportStateCreateInfo vulkan_state(const PipelineViewportState& state) {
    VkPipelineViewportStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_VIEWPORT_STATE_CREATE_INFO;
    vulkan.viewportCount = static_cast<std::uint32_t>(state.viewports.size());
    vulkan.pViewports = state.viewports.data();
    vulkan.scissorCount = static_cast<std::uint32_t>(state.scissors.size());
    vulkan.pScissors = state.scissors.data();
    return vulkan;
}

VkPipelineRasterizationStateCreateInfo vulkan_state(const PipelineRasterizationState& state) {
    VkPipelineRasterizationStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_RASTERIZATION_STATE_CREATE_INFO;
    vulkan.depthClampEnable = vulkan_bool(state.depth_clamp_enable);
    vulkan.rasterizerDiscardEnable = vulkan_bool(state.rasterizer_discard_enable);
    vulkan.polygonMode = state.polygon_mode;
    vulkan.cullMode = state.cull_mode;
    vulkan.frontFace = state.front_face;
    vulkan.depthBiasEnable = vulkan_bool(state.depth_bias_enable);
    vulkan.depthBiasConstantFactor = state.depth_bias_constant_factor;
    vulkan.depthBiasClamp = state.depth_bias_clamp;
    vulkan.depthBiasSlopeFactor = state.depth_bias_slope_factor;
    vulkan.lineWidth = state.line_width;
    return vulkan;
}

VkPipelineMultisampleStateCreateInfo vulkan_state(const PipelineMultisampleState& state) {
    // Vulkan reads one mask word per 32 samples.
    const std::size_t words = (static_cast<std::size_t>(state.rasterization_samples) + 31) / 32;
    // The sample count flags have the value of the count they name, so the division rounds up
    // correctly: 1 sample gives (1 + 31) / 32 = 1 word, and 64 samples give (64 + 31) / 32 = 2
    // words. The test matters because Vulkan gets the mask as a pointer without a length and would
    // read past the end of a short vector. Extra words are accepted and go unread, and an empty
    // mask skips the test.
    if (!state.sample_mask.empty() && state.sample_mask.size() < words) {
        kartovo::stop("A sample mask needs one word per 32 samples: " + std::to_string(words) + " words for " +
                      std::to_string(state.rasterization_samples) + " samples, " +
                      std::to_string(state.sample_mask.size()) + " given");
    }
    VkPipelineMultisampleStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_MULTISAMPLE_STATE_CREATE_INFO;
    vulkan.rasterizationSamples = state.rasterization_samples;
    vulkan.sampleShadingEnable = vulkan_bool(state.sample_shading_enable);
    vulkan.minSampleShading = state.min_sample_shading;
    // A null pointer tells Vulkan that no sample is masked out. It is chosen explicitly because
    // data() of an empty vector may return a pointer that isn't null, which Vulkan would then
    // read.
    vulkan.pSampleMask = state.sample_mask.empty() ? nullptr : state.sample_mask.data();
    vulkan.alphaToCoverageEnable = vulkan_bool(state.alpha_to_coverage_enable);
    vulkan.alphaToOneEnable = vulkan_bool(state.alpha_to_one_enable);
    return vulkan;
}

VkPipelineDepthStencilStateCreateInfo vulkan_state(const PipelineDepthStencilState& state) {
    VkPipelineDepthStencilStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_DEPTH_STENCIL_STATE_CREATE_INFO;
    vulkan.depthTestEnable = vulkan_bool(state.depth_test_enable);
    vulkan.depthWriteEnable = vulkan_bool(state.depth_write_enable);
    vulkan.depthCompareOp = state.depth_compare_op;
    vulkan.depthBoundsTestEnable = vulkan_bool(state.depth_bounds_test_enable);
    vulkan.stencilTestEnable = vulkan_bool(state.stencil_test_enable);
    // The stencil faces are copied by value, so unlike the states with arrays this result doesn't
    // depend on the lifetime of its source.
    vulkan.front = state.front;
    vulkan.back = state.back;
    vulkan.minDepthBounds = state.min_depth_bounds;
    vulkan.maxDepthBounds = state.max_depth_bounds;
    return vulkan;
}

VkPipelineColorBlendStateCreateInfo vulkan_state(const PipelineColorBlendState& state) {
    VkPipelineColorBlendStateCreateInfo vulkan{};
    vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_COLOR_BLEND_STATE_CREATE_INFO;
    vulkan.logicOpEnable = vulkan_bool(state.logic_op_enable);
    vulkan.logicOp = state.logic_op;
    vulkan.attachmentCount = static_cast<std::uint32_t>(state.attachments.size());
    // The attachments are borrowed from the state. Vulkan matches them by index to the colour
    // attachments of the subpass, so their order and number are significant.
    vulkan.pAttachments = state.attachments.data();
    // The target is a C array of four floats and can't be assigned from a std::array, so the
    // values are copied one at a time. The source array's fixed size of four keeps the index in
    // range.
    for (std::size_t i = 0; i < state.blend_constants.size(); ++i) {
        vulkan.blendConstants[i] = state.blend_constants[i];
    }
    return vulkan;
}

// Every entry is dereferenced, so the vector must not hold null pointers.
std::string handles(const std::vector<std::shared_ptr<DescriptorSetLayout>>& set_layouts) {
    return list(set_layouts, [](const std::shared_ptr<DescriptorSetLayout>& layout) {
        return debug_handle(layout->vulkan_descriptor_set_layout());
    });
}

}  // namespace

std::string debug_string(const GraphicsPipelineCreateInfo& info) {
    // show is an overload set and can't be passed to a template by name. This generic lambda lets
    // list and optional pick the right overload for each element type.
    const auto shown = [](const auto& state) { return show(state); };
    // The layout, the render pass and each stage's module must be set, since their handles are
    // read without a test. Only the base pipeline may be null, and it then prints as "None" in the
    // same style as the optional states.
    return "GraphicsPipelineCreateInfo { flags: " + number(info.flags) +
           ", stages: " + list(info.stages, shown) + ", vertex_input_state: " + show(info.vertex_input_state) +
           ", input_assembly_state: " + show(info.input_assembly_state) +
           ", tessellation_state: " + optional(info.tessellation_state, shown) +
           ", viewport_state: " + show(info.viewport_state) +
           ", rasterization_state: " + show(info.rasterization_state) +
           ", multisample_state: " + show(info.multisample_state) +
           ", depth_stencil_state: " + optional(info.depth_stencil_state, shown) +
           ", color_blend_state: " + show(info.color_blend_state) +
           ", dynamic_state: " + list(info.dynamic_state, [](VkDynamicState state) { return number(state); }) +
           ", layout: " + debug_handle(info.layout->vulkan_pipeline_layout()) +
           ", render_pass: " + debug_handle(info.render_pass->vulkan_render_pass()) +
           ", subpass: " + number(info.subpass) + ", base_pipeline: " +
           (info.base_pipeline ? "Some(" + debug_handle(info.base_pipeline->vulkan_pipeline()) + ")"
                               : std::string("None")) +
           " }";
}

// ---------------------------------------------------------------------------
// PipelineLayout

std::expected<std::shared_ptr<PipelineLayout>, CreatePipelineLayoutError> PipelineLayout::create(
    std::shared_ptr<Device> device, const PipelineLayoutCreateInfo& info) {
    // Vulkan wants one contiguous array of raw handles, while the create info holds shared
    // pointers, so the handles are gathered here first. The position in the vector becomes the set
    // number that shaders and descriptor binds refer to. The vector has to outlive the create
    // call, because create_info only points to it.
    std::vector<VkDescriptorSetLayout> set_layouts;
    set_layouts.reserve(info.set_layouts.size());
    for (const auto& layout : info.set_layouts) {
        set_layouts.push_back(layout->vulkan_descriptor_set_layout());
    }
    VkPipelineLayoutCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_PIPELINE_LAYOUT_CREATE_INFO;
    create_info.setLayoutCount = static_cast<std::uint32_t>(set_layouts.size());
    create_info.pSetLayouts = set_layouts.data();
    create_info.pushConstantRangeCount = static_cast<std::uint32_t>(info.push_constant_ranges.size());
    create_info.pPushConstantRanges = info.push_constant_ranges.data();
    // The lambda captures by reference and still needs device, so device can only be moved away
    // once this call has finished.
    auto handle = create_handle<CreatePipelineLayoutError, VkPipelineLayout>([&](VkPipelineLayout* out) {
        return device->commands().vkCreatePipelineLayout(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // The constructor is private, which rules out std::make_shared. The set layouts are copied as
    // shared pointers, so they live at least as long as this object even if the caller drops the
    // create info.
    return std::shared_ptr<PipelineLayout>(new PipelineLayout(*handle, std::move(device), info.set_layouts));
}

// Makes no Vulkan call and doesn't compare raw with the other arguments. Ownership passes to the
// wrapper, so the caller must neither destroy the handle nor adopt it a second time.
std::shared_ptr<PipelineLayout> PipelineLayout::from_raw_parts(
    VkPipelineLayout raw, std::shared_ptr<Device> device, std::vector<std::shared_ptr<DescriptorSetLayout>> set_layouts) {
    return std::shared_ptr<PipelineLayout>(new PipelineLayout(raw, std::move(device), std::move(set_layouts)));
}

std::string PipelineLayout::debug_kept() const {
    return "set_layouts: " + handles(set_layouts_);
}

// ---------------------------------------------------------------------------
// Pipeline

std::expected<std::shared_ptr<Pipeline>, CreateGraphicsPipelineError> Pipeline::new_graphics(
    std::shared_ptr<Device> device, const GraphicsPipelineCreateInfo& info) {
    std::vector<VkPipelineShaderStageCreateInfo> stages;
    stages.reserve(info.stages.size());
    // The stage is taken by reference because pName below is only a pointer. With a copy made for
    // each pass, a pointer into its name would dangle before the pipeline is created.
    for (const PipelineShaderStageCreateInfo& stage : info.stages) {
        VkPipelineShaderStageCreateInfo vulkan{};
        vulkan.sType = VK_STRUCTURE_TYPE_PIPELINE_SHADER_STAGE_CREATE_INFO;
        vulkan.flags = stage.flags;
        vulkan.stage = stage.stage;
        vulkan.module = stage.module->vulkan_shader_module();
        // pName carries no length, so Vulkan reads the entry point's name up to the first null
        // character.
        vulkan.pName = checked_c_string(stage.name);
        stages.push_back(vulkan);
    }
    // Each converted state gets a named local, since create_info stores their addresses and they
    // must still exist when vkCreateGraphicsPipelines runs.
    const VkPipelineVertexInputStateCreateInfo vertex_input = vulkan_state(info.vertex_input_state);
    const VkPipelineInputAssemblyStateCreateInfo input_assembly = vulkan_state(info.input_assembly_state);
    // Converted only when the caller supplied it. An empty optional ends up as a null pointer in
    // create_info, which is how Vulkan is told that the state is absent.
    const std::optional<VkPipelineTessellationStateCreateInfo> tessellation =
        info.tessellation_state ? std::optional(vulkan_state(*info.tessellation_state)) : std::nullopt;
    const VkPipelineViewportStateCreateInfo viewport = vulkan_state(info.viewport_state);
    const VkPipelineRasterizationStateCreateInfo rasterization = vulkan_state(info.rasterization_state);
    // The sample mask length is checked inside this conversion, ahead of the Vulkan call, so no
    // pipeline handle exists yet at that point.
    const VkPipelineMultisampleStateCreateInfo multisample = vulkan_state(info.multisample_state);
    const std::optional<VkPipelineDepthStencilStateCreateInfo> depth_stencil =
        info.depth_stencil_state ? std::optional(vulkan_state(*info.depth_stencil_state)) : std::nullopt;
    const VkPipelineColorBlendStateCreateInfo color_blend = vulkan_state(info.color_blend_state);
    // Filled in even when the list is empty; whether Vulkan gets to see it is decided where
    // create_info takes its address.
    VkPipelineDynamicStateCreateInfo dynamic{};
    dynamic.sType = VK_STRUCTURE_TYPE_PIPELINE_DYNAMIC_STATE_CREATE_INFO;
    dynamic.dynamicStateCount = static_cast<std::uint32_t>(info.dynamic_state.size());
    dynamic.pDynamicStates = info.dynamic_state.data();

    // From here on the structure only collects counts, handles and addresses of the locals above.
    // Nothing is copied deeply, so those locals must not be changed or moved before the call.
    VkGraphicsPipelineCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_GRAPHICS_PIPELINE_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.stageCount = static_cast<std::uint32_t>(stages.size());
    create_info.pStages = stages.data();
    create_info.pVertexInputState = &vertex_input;
    create_info.pInputAssemblyState = &input_assembly;
    // The address is that of the value stored inside the optional, so it stays valid as long as
    // the optional itself does.
    create_info.pTessellationState = tessellation ? &*tessellation : nullptr;
    create_info.pViewportState = &viewport;
    create_info.pRasterizationState = &rasterization;
    create_info.pMultisampleState = &multisample;
    create_info.pDepthStencilState = depth_stencil ? &*depth_stencil : nullptr;
    create_info.pColorBlendState = &color_blend;
    // With no dynamic states the pointer is null, and all state is then fixed by the values given
    // in the create info.
    create_info.pDynamicState = info.dynamic_state.empty() ? nullptr : &dynamic;
    create_info.layout = info.layout->vulkan_pipeline_layout();
    create_info.renderPass = info.render_pass->vulkan_render_pass();
    create_info.subpass = info.subpass;
    create_info.basePipelineHandle = info.base_pipeline ? info.base_pipeline->vulkan_pipeline() : VK_NULL_HANDLE;
    // Vulkan can name the parent of a derived pipeline by handle or by index into the same batch.
    // The batch here has one entry, so the index is set to -1, meaning unused, and the handle is
    // the only way. The parent counts only if the caller's flags include the derivative bit, which
    // is not added here.
    create_info.basePipelineIndex = -1;
    // The count of 1 matches the single create_info and the single handle that out can receive.
    auto handle = create_handle<CreateGraphicsPipelineError, VkPipeline>([&](VkPipeline* out) {
        return device->commands().vkCreateGraphicsPipelines(device->vulkan_device(), VK_NULL_HANDLE, 1, &create_info,
                                                            nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // The device is not stored: the destructor takes it from the layout, so info.layout must
    // belong to the device passed in. The shader modules and the base pipeline aren't kept either,
    // as Vulkan doesn't need them once the pipeline exists.
    return std::shared_ptr<Pipeline>(new Pipeline(*handle, info.layout, info.render_pass));
}

// The layout must not be null, because the destructor goes through it to find the device. That
// device has to be the one that made raw, since it is used to destroy it.
std::shared_ptr<Pipeline> Pipeline::from_raw_parts(VkPipeline raw, std::shared_ptr<PipelineLayout> layout,
                                                   std::shared_ptr<RenderPass> render_pass) {
    return std::shared_ptr<Pipeline>(new Pipeline(raw, std::move(layout), std::move(render_pass)));
}

// The body runs before the members are released, so layout_ is still held while the device is
// looked up and used. Vulkan requires that all submitted work using the pipeline has finished by
// then, so the last reference must not be dropped earlier.
Pipeline::~Pipeline() {
    const Device& device = *layout_->device();
    device.commands().vkDestroyPipeline(device.vulkan_device(), handle_, nullptr);
}

// Reads handles through both the layout and the render pass, so an adopted pipeline needs a render
// pass that isn't null before it can be printed.
std::string debug_string(const Pipeline& pipeline) {
    return "Pipeline { vulkan_pipeline: " + debug_handle(pipeline.vulkan_pipeline()) +
           ", layout: " + debug_handle(pipeline.layout()->vulkan_pipeline_layout()) +
           ", render_pass: " + debug_handle(pipeline.render_pass()->vulkan_render_pass()) + " }";
}

}  // namespace lla
