/*
 * Follows the settings of a raster pipeline from single lengths to a cached configuration. Units
 * make up rectangles, viewports and scissors, which are converted against a target's extent; a
 * Configuration joins them with the fixed-function settings; raster_pipeline_create_info then
 * combines it with the target, the device features and the vertex input. These steps are checked
 * on plain values, with null handles in place of Vulkan objects. The last part keeps a
 * configuration as state in an ArtifactCache and uses a small dependent builder to see what a
 * change rebuilds.
 */
#include "engine/hla/graphics/pipeline.hpp"
#include "tests/artifact/test_builders.hpp"
#include "tests/hla/error_cases.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

namespace hla {
namespace {

using artifact::ArtifactCache;
using artifact::ArtifactPromise;
using artifact::CacheTestAccess;

// The literal's type picks the kind of length: an unsigned value counts pixels and a float is a
// fraction of the total. Against a width of 1000, 1u is one pixel and 1.0f is all 1000.
Rect<Unit> rect(Unit x, Unit y, Unit width, Unit height) {
    return Rect<Unit>::builder().x(x).y(y).width(width).height(height).build();
}

// The viewport is the one setting given; the others take the builder's defaults.
Configuration with_viewport(Viewport viewport) { return Configuration::builder().viewport(viewport).build(); }

// ---------------------------------------------------------------------------
// Lengths, viewports and scissors

TEST(UnitTest, AbsoluteCountsPixelsAndRelativeScalesTheTotal) {
    struct Row {
        Unit unit;
        float total;
        float expected;
    };
    const std::vector<Row> rows = {
        {Unit(), 1000.0f, 0.0f},
        {Unit(400u), 1000.0f, 400.0f},
        {Unit(400u), 10.0f, 400.0f},  // not clamped to the total
        {Unit(0.4f), 1000.0f, 400.0f},
        {Unit(0.5f), 801.0f, 400.5f},  // fractions of a pixel are kept
        {Unit(1.0f), 1080.0f, 1080.0f},
        {Unit(0.0f), 1080.0f, 0.0f},
    };
    for (const Row& row : rows) {
        // Compared with a tolerance of a few units in the last place, because 0.4f has no exact
        // binary form and its product with 1000 may be rounded.
        EXPECT_FLOAT_EQ(row.unit.absolute_f32(row.total), row.expected) << debug_string(row.unit);
    }
}

TEST(UnitTest, KindsAndDebugForms) {
    EXPECT_EQ(Unit(), Unit::absolute(0));
    EXPECT_EQ(Unit().kind(), Unit::Kind::Absolute);
    // Just the accessor that matches the kind holds a value and the other is empty, so a fraction
    // cannot be taken for a number of pixels.
    EXPECT_EQ(Unit(3u).pixels(), 3u);
    EXPECT_EQ(Unit(3u).fraction(), std::nullopt);
    EXPECT_EQ(Unit(0.25f).kind(), Unit::Kind::Relative);
    EXPECT_EQ(Unit(0.25f).fraction(), 0.25f);
    EXPECT_EQ(Unit(0.25f).pixels(), std::nullopt);
    // The same number as a count and as a fraction are different lengths.
    EXPECT_NE(Unit(0u), Unit(0.0f));
    // The printed form names the kind, and a whole fraction keeps its ".0", so Relative(1.0) does
    // not look like a count.
    EXPECT_EQ(debug_string(Unit(400u)), "Absolute(400)");
    EXPECT_EQ(debug_string(Unit(0.4f)), "Relative(0.4)");
    EXPECT_EQ(debug_string(Unit(1.0f)), "Relative(1.0)");
}

TEST(ViewportTest, ConvertsAgainstTheExtent) {
    struct Row {
        std::string label;
        Viewport viewport;
        VkExtent2D extent;
        float x, y, width, height;
    };
    // In the first row x is 0.4 of 1000, so 400, and y is 0.1 of 500, so 50. In the mixed row y
    // stays at 8 pixels while the height is a quarter of 600, so 150.
    const std::vector<Row> rows = {
        {"relative", rect(0.4f, 0.1f, 0.2f, 0.2f), {1000, 500}, 400.0f, 50.0f, 200.0f, 100.0f},
        {"hidden", rect(0u, 0u, 0.0f, 0.0f), {1000, 500}, 0.0f, 0.0f, 0.0f, 0.0f},
        {"whole", Viewport::whole(), {1920, 1080}, 0.0f, 0.0f, 1920.0f, 1080.0f},
        {"default is whole", Viewport(), {640, 480}, 0.0f, 0.0f, 640.0f, 480.0f},
        {"absolute", rect(10u, 20u, 300u, 200u), {1920, 1080}, 10.0f, 20.0f, 300.0f, 200.0f},
        // Width against the width, height against the height, also when mixed.
        {"mixed", rect(0.5f, 8u, 0.5f, 0.25f), {800, 600}, 400.0f, 8.0f, 400.0f, 150.0f},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const VkViewport viewport = vulkan_viewport(row.viewport, row.extent);
        EXPECT_FLOAT_EQ(viewport.x, row.x);
        EXPECT_FLOAT_EQ(viewport.y, row.y);
        EXPECT_FLOAT_EQ(viewport.width, row.width);
        EXPECT_FLOAT_EQ(viewport.height, row.height);
        // The depth range is not configurable: the full range from 0 to 1 is expected whatever the
        // rectangle.
        EXPECT_EQ(viewport.minDepth, 0.0f);
        EXPECT_EQ(viewport.maxDepth, 1.0f);
    }
}

TEST(ViewportTest, ScissorIsTheWholeExtentWhateverItHolds) {
    // Applied to 1280 by 720, the second scissor would give an offset of 10, 10 and an extent of
    // 640 by 360. Expecting the whole extent for both shows that the stored rectangle has no
    // effect on the conversion.
    for (const Scissor& scissor : {Scissor(), Scissor(rect(10u, 10u, 0.5f, 0.5f))}) {
        const VkRect2D converted = vulkan_scissor(scissor, {1280, 720});
        EXPECT_EQ(converted.offset.x, 0);
        EXPECT_EQ(converted.offset.y, 0);
        EXPECT_EQ(converted.extent.width, 1280u);
        EXPECT_EQ(converted.extent.height, 720u);
    }
}

TEST(ViewportTest, OnlyAViewportWithoutPositiveSidesDrawsNothing) {
    // A NaN makes every ordered comparison false. Asking whether a side is greater than zero
    // therefore counts it as empty, while asking whether it is zero or less would let it through.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Row {
        std::string label;
        Viewport viewport;
        VkExtent2D extent;
        bool draws_nothing;
    };
    // A side can be empty through the rectangle or through the target: the whole of a 1280 by 0
    // target has no height. The split-screen strip starts at 640 and is 640 wide, so it draws.
    const std::vector<Row> rows = {
        {"the hidden view", rect(0u, 0u, 0.0f, 0.0f), {1280, 720}, true},
        {"zero width only", rect(0u, 0u, 0u, 0.5f), {1280, 720}, true},
        {"zero height only", rect(0u, 0u, 0.5f, 0u), {1280, 720}, true},
        {"whole of a target without pixels", Viewport::whole(), {0, 0}, true},
        {"whole of a zero-height target", Viewport::whole(), {1280, 0}, true},
        {"negative fraction", rect(0u, 0u, -0.5f, 0.5f), {1280, 720}, true},
        {"not a number", rect(0u, 0u, nan, 0.5f), {1280, 720}, true},
        {"whole", Viewport::whole(), {1280, 720}, false},
        {"a split-screen strip", rect(0.5f, 0u, 0.5f, 1.0f), {1280, 720}, false},
        // A tenth of a pixel: Vulkan takes it, and it covers the centres inside it.
        {"under one pixel", rect(0u, 0u, 0.0001f, 0.0001f), {1000, 1000}, false},
        {"one pixel", rect(0u, 0u, 1u, 1u), {1, 1}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        EXPECT_EQ(draws_nothing(with_viewport(row.viewport), row.extent), row.draws_nothing);
        // The same answer must come from the configuration with its extent and from the converted
        // viewport, or a caller's choice of function would decide whether a view is drawn.
        EXPECT_EQ(is_empty(vulkan_viewport(row.viewport, row.extent)), row.draws_nothing);
    }
}

TEST(ViewportTest, DebugForms) {
    // A viewport made by default prints as Whole and not as a rectangle of full size, so the two
    // forms can be told apart in a message.
    EXPECT_EQ(debug_string(Viewport()), "Whole");
    EXPECT_EQ(debug_string(Viewport(rect(0.4f, 0.1f, 0.2f, 0.2f))),
              "Rect(Rect { x: Relative(0.4), y: Relative(0.1), width: Relative(0.2), height: Relative(0.2) })");
    EXPECT_EQ(debug_string(Scissor()), "Scissor(None)");
    EXPECT_EQ(debug_string(Scissor(rect(1u, 2u, 3u, 4u))),
              "Scissor(Some(Rect { x: Absolute(1), y: Absolute(2), width: Absolute(3), height: Absolute(4) }))");
}

// ---------------------------------------------------------------------------
// Fixed-function settings

TEST(SettingsTest, CodesNamesAndVulkanValues) {
    // The cull codes are not Vulkan's bits: Front is 0 here and 1 there, None is 3 here and 0
    // there. The conversion therefore has to map the values; a cast would turn None into front and
    // back.
    for (const auto& [mode, code, name, flags] : std::vector<std::tuple<CullMode, int, std::string, VkCullModeFlags>>{
             {CullMode::Front, 0, "Front", 1},
             {CullMode::Back, 1, "Back", 2},
             {CullMode::FrontAndBack, 2, "FrontAndBack", 3},
             {CullMode::None, 3, "None", 0},
         }) {
        EXPECT_EQ(static_cast<int>(mode), code) << name;
        EXPECT_EQ(debug_string(mode), name);
        EXPECT_EQ(vulkan_cull_mode_flags(mode), flags) << name;
    }
    // Here the codes equal Vulkan's values, 0 to 2, which is why the same number is expected from
    // the conversion.
    for (const auto& [mode, code, name] : std::vector<std::tuple<PolygonMode, int, std::string>>{
             {PolygonMode::Fill, 0, "Fill"}, {PolygonMode::Line, 1, "Line"}, {PolygonMode::Point, 2, "Point"}}) {
        EXPECT_EQ(static_cast<int>(mode), code) << name;
        EXPECT_EQ(debug_string(mode), name);
        EXPECT_EQ(static_cast<int>(vulkan_polygon_mode(mode)), code) << name;
    }
    // The order differs from Vulkan's: Triangles is 0 here while a triangle list is 3 there, and
    // Lines is 2 here while a line list is 1. A cast would silently draw other primitives.
    for (const auto& [topology, code, name, vulkan] :
         std::vector<std::tuple<PrimitiveTopology, int, std::string, VkPrimitiveTopology>>{
             {PrimitiveTopology::Triangles, 0, "Triangles", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST},
             {PrimitiveTopology::TriangleStrip, 1, "TriangleStrip", VK_PRIMITIVE_TOPOLOGY_TRIANGLE_STRIP},
             {PrimitiveTopology::Lines, 2, "Lines", VK_PRIMITIVE_TOPOLOGY_LINE_LIST},
             {PrimitiveTopology::LineStrip, 3, "LineStrip", VK_PRIMITIVE_TOPOLOGY_LINE_STRIP},
         }) {
        EXPECT_EQ(static_cast<int>(topology), code) << name;
        EXPECT_EQ(debug_string(topology), name);
        EXPECT_EQ(vulkan_primitive_topology(topology), vulkan) << name;
    }
    // Checked while compiling: a wider underlying type for an enum, or a larger Unit, breaks the
    // build.
    static_assert(sizeof(CullMode) == 1 && sizeof(PolygonMode) == 1 && sizeof(PrimitiveTopology) == 1);
    static_assert(sizeof(Unit) == 8);
}

TEST(ConfigurationTest, OnlyAViewportGivesTheDefaults) {
    const Configuration config = with_viewport(rect(0.5f, 0u, 0.5f, 1.0f));
    EXPECT_EQ(config.viewport, Viewport(rect(0.5f, 0u, 0.5f, 1.0f)));
    EXPECT_EQ(config.scissor, Scissor());
    // Blending and the depth test are on unless switched off, while culling is off unless a mode
    // is given.
    EXPECT_TRUE(config.enable_alpha_blending);
    EXPECT_EQ(config.cull_mode, CullMode::None);
    EXPECT_EQ(config.polygon_mode, PolygonMode::Fill);
    EXPECT_EQ(config.line_width, 1.0f);
    EXPECT_EQ(config.depth_bias, std::nullopt);
    EXPECT_EQ(config.primitive_topology, PrimitiveTopology::Triangles);
    EXPECT_TRUE(config.depth_test);
    // The printed form holds all nine settings in order, so a renamed, moved or changed default
    // shows up here too.
    EXPECT_EQ(debug_string(config),
              "Configuration { viewport: Rect(Rect { x: Relative(0.5), y: Absolute(0), width: Relative(0.5), height: "
              "Relative(1.0) }), scissor: Scissor(None), enable_alpha_blending: true, cull_mode: None, polygon_mode: "
              "Fill, line_width: 1.0, depth_bias: None, primitive_topology: Triangles, depth_test: true }");
}

// The optional settings all get values other than their defaults, so a setter that does nothing or
// writes to another field changes the printed text.
TEST(ConfigurationTest, EverySettingCanBeGiven) {
    const Configuration config = Configuration::builder()
                                     .viewport(Viewport::whole())
                                     .scissor(Scissor(rect(1u, 2u, 3u, 4u)))
                                     .enable_alpha_blending(false)
                                     .cull_mode(CullMode::Back)
                                     .polygon_mode(PolygonMode::Line)
                                     .line_width(2.5f)
                                     .depth_bias(DepthBias::builder().constant_factor(1.0f).clamp(0.0f).slope_factor(2.5f).build())
                                     .primitive_topology(PrimitiveTopology::LineStrip)
                                     .depth_test(false)
                                     .build();
    EXPECT_EQ(debug_string(config),
              "Configuration { viewport: Whole, scissor: Scissor(Some(Rect { x: Absolute(1), y: Absolute(2), width: "
              "Absolute(3), height: Absolute(4) })), enable_alpha_blending: false, cull_mode: Back, polygon_mode: "
              "Line, line_width: 2.5, depth_bias: Some(DepthBias { constant_factor: 1.0, clamp: 0.0, slope_factor: "
              "2.5 }), primitive_topology: LineStrip, depth_test: false }");
}

// ---------------------------------------------------------------------------
// The pipeline's create info

VertexInputDescription track_vertex_input() {
    // TrackVertex: position vec2 at 0, colour vec3 at 8, 20 bytes.
    const std::vector<VertexAttributeAt> attributes = {{0, VertexAttributeType::Vec2}, {8, VertexAttributeType::Vec3}};
    // Two floats fill bytes 0 to 7 and three more fill bytes 8 to 19, so a stride of 20 leaves no
    // gap between vertices.
    return vulkan_vertex_input(attributes, 20);
}

// The inputs of one create info with usual values, so that a row states just what it changes. The
// default target has one colour attachment, one sample and no depth attachment.
struct CreateInfoCase {
    RasterPipelineTarget target{.n_color_attachments = 1, .samples = Samples1};
    // By default the five optional features count as present; rows switch them off to see the
    // fallback. Features read from a device start from what that device has enabled.
    RasterPipelineFeatures features{};
    Configuration config = with_viewport(Viewport::whole());
};

// The last two arguments may be null because the create info is just assembled and inspected, and
// no pipeline is made from it. Without stages the result has an empty stage list, which suits
// checks of the other settings.
lla::GraphicsPipelineCreateInfo create_info(const CreateInfoCase& c,
                                            std::span<const ResolvedShaderStage> stages = {}) {
    return raster_pipeline_create_info(c.target, c.features, track_vertex_input(), c.config, stages, nullptr, nullptr);
}

TEST(RasterPipelineCreateInfoTest, DefaultConfigurationOnOneColourAttachment) {
    // Two stages with null modules: what counts is that their order and stage bits arrive
    // unchanged.
    const std::vector<ResolvedShaderStage> stages = {{nullptr, VK_SHADER_STAGE_VERTEX_BIT},
                                                     {nullptr, VK_SHADER_STAGE_FRAGMENT_BIT}};
    const lla::GraphicsPipelineCreateInfo info = create_info(CreateInfoCase{}, stages);

    EXPECT_EQ(info.flags, 0u);
    ASSERT_EQ(info.stages.size(), 2u);
    EXPECT_EQ(info.stages[0].stage, VK_SHADER_STAGE_VERTEX_BIT);
    EXPECT_EQ(info.stages[1].stage, VK_SHADER_STAGE_FRAGMENT_BIT);
    for (const auto& stage : info.stages) {
        // Shader programs must name their entry point "main", whatever the stage.
        EXPECT_EQ(stage.name, "main");
        EXPECT_EQ(stage.flags, 0u);
    }

    const VertexInputDescription vertex_input = track_vertex_input();
    ASSERT_EQ(info.vertex_input_state.vertex_binding_descriptions.size(), 1u);
    EXPECT_EQ(info.vertex_input_state.vertex_binding_descriptions[0].stride, 20u);
    ASSERT_EQ(info.vertex_input_state.vertex_attribute_descriptions.size(), 2u);
    // The colour follows the two position floats of 4 bytes, hence offset 8.
    EXPECT_EQ(info.vertex_input_state.vertex_attribute_descriptions[1].offset, 8u);
    EXPECT_EQ(info.vertex_input_state.vertex_attribute_descriptions[1].format, VK_FORMAT_R32G32B32_SFLOAT);

    EXPECT_EQ(info.input_assembly_state.topology, VK_PRIMITIVE_TOPOLOGY_TRIANGLE_LIST);
    EXPECT_FALSE(info.input_assembly_state.primitive_restart_enable);
    EXPECT_EQ(info.tessellation_state, std::nullopt);

    // Both recorded with the draws: the pipeline fits every view and every size
    // of the window.
    EXPECT_EQ(info.viewport_state.viewports.size(), 1u);
    EXPECT_EQ(info.viewport_state.scissors.size(), 1u);
    // With both states dynamic, Vulkan ignores the values given above but still reads their
    // counts, so one viewport and one scissor must be present. The draws must then set both before
    // they draw.
    EXPECT_EQ(info.dynamic_state, (std::vector{VK_DYNAMIC_STATE_VIEWPORT, VK_DYNAMIC_STATE_SCISSOR}));

    const lla::PipelineRasterizationState& raster = info.rasterization_state;
    // With clamping on, fragments beyond the near or far plane get the nearest depth in range
    // instead of being clipped away. It needs a device feature, which the default case counts as
    // present.
    EXPECT_TRUE(raster.depth_clamp_enable);
    EXPECT_FALSE(raster.rasterizer_discard_enable);
    EXPECT_EQ(raster.polygon_mode, VK_POLYGON_MODE_FILL);
    EXPECT_EQ(raster.cull_mode, VK_CULL_MODE_NONE);
    // Fixed, not a setting: it decides which triangles a cull mode drops, so meshes have to be
    // wound to match it.
    EXPECT_EQ(raster.front_face, VK_FRONT_FACE_CLOCKWISE);
    EXPECT_FALSE(raster.depth_bias_enable);
    // Without a bias in the configuration the three factors are zero as well as the switch being
    // off, which keeps equal configurations equal in their create info.
    EXPECT_EQ(raster.depth_bias_constant_factor, 0.0f);
    EXPECT_EQ(raster.depth_bias_clamp, 0.0f);
    EXPECT_EQ(raster.depth_bias_slope_factor, 0.0f);
    EXPECT_EQ(raster.line_width, 1.0f);

    const lla::PipelineMultisampleState& multisample = info.multisample_state;
    EXPECT_EQ(multisample.rasterization_samples, VK_SAMPLE_COUNT_1_BIT);
    EXPECT_FALSE(multisample.sample_shading_enable);
    EXPECT_EQ(multisample.min_sample_shading, 0.0f);
    EXPECT_TRUE(multisample.sample_mask.empty());
    EXPECT_FALSE(multisample.alpha_to_coverage_enable);
    EXPECT_FALSE(multisample.alpha_to_one_enable);

    const lla::PipelineColorBlendState& blend = info.color_blend_state;
    EXPECT_FALSE(blend.logic_op_enable);
    EXPECT_EQ(blend.logic_op, VK_LOGIC_OP_COPY);
    EXPECT_EQ(blend.blend_constants, (std::array<float, 4>{0.0f, 0.0f, 0.0f, 0.0f}));
    ASSERT_EQ(blend.attachments.size(), 1u);
    const VkPipelineColorBlendAttachmentState& attachment = blend.attachments[0];
    EXPECT_EQ(attachment.blendEnable, VK_TRUE);
    // Ordinary transparency: with a source alpha of 0.25 the result is a quarter of the new colour
    // plus three quarters of the old.
    EXPECT_EQ(attachment.srcColorBlendFactor, VK_BLEND_FACTOR_SRC_ALPHA);
    EXPECT_EQ(attachment.dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
    EXPECT_EQ(attachment.colorBlendOp, VK_BLEND_OP_ADD);
    // Alpha is not blended: the factors one and zero store the new fragment's alpha and drop the
    // old one.
    EXPECT_EQ(attachment.srcAlphaBlendFactor, VK_BLEND_FACTOR_ONE);
    EXPECT_EQ(attachment.dstAlphaBlendFactor, VK_BLEND_FACTOR_ZERO);
    EXPECT_EQ(attachment.alphaBlendOp, VK_BLEND_OP_ADD);
    // 15 is red 1, green 2, blue 4 and alpha 8 together, so the four channels are written.
    EXPECT_EQ(attachment.colorWriteMask, 15u);

    // The configuration asks for a depth test, but the target has no depth attachment, and the
    // target decides whether the state exists.
    EXPECT_EQ(info.depth_stencil_state, std::nullopt);
    EXPECT_EQ(info.subpass, 0u);
    EXPECT_EQ(info.base_pipeline, nullptr);
}

TEST(RasterPipelineCreateInfoTest, SettingsFollowTheTargetTheConfigurationAndTheFeatures) {
    using Check = std::function<void(const lla::GraphicsPipelineCreateInfo&)>;
    // One case: change edits the default inputs, check looks at the create info made from them.
    struct Row {
        std::string label;
        std::function<void(CreateInfoCase&)> change;
        Check check;
    };
    // Three different values, so factors written to each other's fields are noticed. They have
    // exact binary forms, which allows comparing with EXPECT_EQ.
    const DepthBias bias = DepthBias::builder().constant_factor(1.25f).clamp(0.5f).slope_factor(2.0f).build();
    const std::vector<Row> rows = {
        {"two colour attachments, blending off",
         [](CreateInfoCase& c) {
             c.target.n_color_attachments = 2;
             c.config.enable_alpha_blending = false;
         },
         [](const auto& info) {
             // A failing ASSERT leaves just this lambda, so the remaining rows still run; it also
             // guards the indexing below.
             ASSERT_EQ(info.color_blend_state.attachments.size(), 2u);
             for (const VkPipelineColorBlendAttachmentState& attachment : info.color_blend_state.attachments) {
                 EXPECT_EQ(attachment.blendEnable, VK_FALSE);
                 EXPECT_EQ(attachment.colorWriteMask, 15u);
             }
             // Vulkan wants identical blend states for the attachments unless the independentBlend
             // feature is enabled. The structure consists of eight 4-byte members without padding,
             // so comparing bytes is exact.
             EXPECT_EQ(std::memcmp(&info.color_blend_state.attachments[0], &info.color_blend_state.attachments[1],
                                   sizeof(VkPipelineColorBlendAttachmentState)),
                       0);
         }},
        {"two colour attachments, blending on",
         [](CreateInfoCase& c) { c.target.n_color_attachments = 2; },
         [](const auto& info) {
             ASSERT_EQ(info.color_blend_state.attachments.size(), 2u);
             EXPECT_EQ(info.color_blend_state.attachments[1].blendEnable, VK_TRUE);
             // The second attachment is checked because the blend state has to be repeated for
             // each one, not just set on the first.
             EXPECT_EQ(info.color_blend_state.attachments[1].dstColorBlendFactor, VK_BLEND_FACTOR_ONE_MINUS_SRC_ALPHA);
         }},
        {"no colour attachment", [](CreateInfoCase& c) { c.target.n_color_attachments = 0; },
         [](const auto& info) { EXPECT_TRUE(info.color_blend_state.attachments.empty()); }},
        {"four samples shade every sample", [](CreateInfoCase& c) { c.target.samples = Samples4; },
         [](const auto& info) {
             EXPECT_EQ(info.multisample_state.rasterization_samples, VK_SAMPLE_COUNT_4_BIT);
             EXPECT_TRUE(info.multisample_state.sample_shading_enable);
             EXPECT_EQ(info.multisample_state.min_sample_shading, 0.0f);
         }},
        {"four samples without sample shading",
         [](CreateInfoCase& c) {
             c.target.samples = Samples4;
             c.features.sample_rate_shading = false;
         },
         [](const auto& info) {
             EXPECT_EQ(info.multisample_state.rasterization_samples, VK_SAMPLE_COUNT_4_BIT);
             // Vulkan forbids sample shading without the feature, so it is left off while the four
             // samples remain.
             EXPECT_FALSE(info.multisample_state.sample_shading_enable);
         }},
        {"a depth attachment", [](CreateInfoCase& c) { c.target.has_depth_attachment = true; },
         [](const auto& info) {
             // Must stop here if the state is missing, as the lines below read through the
             // optional.
             ASSERT_TRUE(info.depth_stencil_state.has_value());
             EXPECT_TRUE(info.depth_stencil_state->depth_test_enable);
             EXPECT_TRUE(info.depth_stencil_state->depth_write_enable);
             // Smaller depth is nearer. With LESS, a fragment at the depth already stored fails,
             // so of two surfaces at 0.5 the one drawn first stays.
             EXPECT_EQ(info.depth_stencil_state->depth_compare_op, VK_COMPARE_OP_LESS);
             EXPECT_FALSE(info.depth_stencil_state->depth_bounds_test_enable);
             EXPECT_FALSE(info.depth_stencil_state->stencil_test_enable);
         }},
        {"a depth attachment, depth test off",
         [](CreateInfoCase& c) {
             c.target.has_depth_attachment = true;
             c.config.depth_test = false;
         },
         [](const auto& info) {
             // The subpass has a depth attachment, so the state must still be given.
             ASSERT_TRUE(info.depth_stencil_state.has_value());
             EXPECT_FALSE(info.depth_stencil_state->depth_test_enable);
             // Writes go off together with the test: such a pipeline neither reads nor changes the
             // depth buffer, so later draws are tested against what was there before.
             EXPECT_FALSE(info.depth_stencil_state->depth_write_enable);
             EXPECT_FALSE(info.depth_stencil_state->stencil_test_enable);
         }},
        {"no depth attachment, depth test off", [](CreateInfoCase& c) { c.config.depth_test = false; },
         [](const auto& info) { EXPECT_EQ(info.depth_stencil_state, std::nullopt); }},
        {"wire frame", [](CreateInfoCase& c) { c.config.polygon_mode = PolygonMode::Line; },
         [](const auto& info) { EXPECT_EQ(info.rasterization_state.polygon_mode, VK_POLYGON_MODE_LINE); }},
        {"points", [](CreateInfoCase& c) { c.config.polygon_mode = PolygonMode::Point; },
         [](const auto& info) { EXPECT_EQ(info.rasterization_state.polygon_mode, VK_POLYGON_MODE_POINT); }},
        {"wire frame without non-solid fill modes",
         [](CreateInfoCase& c) {
             c.config.polygon_mode = PolygonMode::Line;
             c.features.fill_mode_non_solid = false;
         },
         [](const auto& info) { EXPECT_EQ(info.rasterization_state.polygon_mode, VK_POLYGON_MODE_FILL); }},
        {"without depth clamp", [](CreateInfoCase& c) { c.features.depth_clamp = false; },
         [](const auto& info) { EXPECT_FALSE(info.rasterization_state.depth_clamp_enable); }},
        {"culling and topology",
         [](CreateInfoCase& c) {
             c.config.cull_mode = CullMode::Back;
             c.config.primitive_topology = PrimitiveTopology::LineStrip;
         },
         [](const auto& info) {
             // Culling and winding are checked together because the winding says which side the
             // back is.
             EXPECT_EQ(info.rasterization_state.cull_mode, VK_CULL_MODE_BACK_BIT);
             EXPECT_EQ(info.rasterization_state.front_face, VK_FRONT_FACE_CLOCKWISE);
             EXPECT_EQ(info.input_assembly_state.topology, VK_PRIMITIVE_TOPOLOGY_LINE_STRIP);
         }},
        {"depth bias", [bias](CreateInfoCase& c) { c.config.depth_bias = bias; },
         [](const auto& info) {
             // Having a bias at all is what switches it on; there is no separate flag in the
             // configuration.
             EXPECT_TRUE(info.rasterization_state.depth_bias_enable);
             EXPECT_EQ(info.rasterization_state.depth_bias_constant_factor, 1.25f);
             EXPECT_EQ(info.rasterization_state.depth_bias_clamp, 0.5f);
             EXPECT_EQ(info.rasterization_state.depth_bias_slope_factor, 2.0f);
         }},
        {"depth bias without its clamp feature",
         [bias](CreateInfoCase& c) {
             c.config.depth_bias = bias;
             c.features.depth_bias_clamp = false;
         },
         [](const auto& info) {
             EXPECT_TRUE(info.rasterization_state.depth_bias_enable);
             EXPECT_EQ(info.rasterization_state.depth_bias_constant_factor, 1.25f);
             // Without the feature Vulkan accepts no clamp other than zero. The constant and slope
             // factors are kept, so the bias still works, just without its limit.
             EXPECT_EQ(info.rasterization_state.depth_bias_clamp, 0.0f);
         }},
        {"wide lines", [](CreateInfoCase& c) { c.config.line_width = 3.0f; },
         [](const auto& info) { EXPECT_EQ(info.rasterization_state.line_width, 3.0f); }},
        {"wide lines without the feature",
         [](CreateInfoCase& c) {
             c.config.line_width = 3.0f;
             c.features.wide_lines = false;
         },
         [](const auto& info) { EXPECT_EQ(info.rasterization_state.line_width, 1.0f); }},
        // The viewport is recorded with the draws: one pipeline serves every view.
        {"a viewport of the left half",
         [](CreateInfoCase& c) { c.config.viewport = rect(0u, 0u, 0.5f, 1.0f); },
         [](const auto& info) {
             // Compared with the create info of a whole viewport instead of fixed numbers: what
             // matters is that the half width of 0.5 leaves no trace in the pipeline.
             const auto whole = create_info(CreateInfoCase{});
             ASSERT_EQ(info.viewport_state.viewports.size(), 1u);
             EXPECT_EQ(info.viewport_state.viewports[0].width, whole.viewport_state.viewports[0].width);
             EXPECT_EQ(info.viewport_state.viewports[0].height, whole.viewport_state.viewports[0].height);
             EXPECT_EQ(info.dynamic_state, whole.dynamic_state);
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A new case for each row, so that one row's change does not reach the next.
        CreateInfoCase c;
        row.change(c);
        row.check(create_info(c));
    }
}

TEST(RasterPipelineCreateInfoTest, ConfigurationsShareAPipelineWhenOnlyWhereTheyDrawDiffers) {
    struct Row {
        std::string label;
        std::function<void(Configuration&)> change;
        bool shares;
    };
    const Rect<Unit> left = rect(0u, 0u, 0.5f, 1.0f);
    // The first four rows touch nothing or just the viewport and the scissor, so they share. The
    // rest change something fixed in the pipeline. A NaN line width equals nothing, not even
    // itself, so it does not match the base's 1.0.
    const std::vector<Row> rows = {
        {"the same", [](Configuration&) {}, true},
        {"another viewport", [left](Configuration& c) { c.viewport = left; }, true},
        {"a hidden viewport", [](Configuration& c) { c.viewport = rect(0u, 0u, 0.0f, 0.0f); }, true},
        {"a scissor", [left](Configuration& c) { c.scissor = Scissor(left); }, true},
        {"blending off", [](Configuration& c) { c.enable_alpha_blending = false; }, false},
        {"culling", [](Configuration& c) { c.cull_mode = CullMode::Back; }, false},
        {"wire frame", [](Configuration& c) { c.polygon_mode = PolygonMode::Line; }, false},
        {"a line width", [](Configuration& c) { c.line_width = 2.0f; }, false},
        {"a line width that is not a number",
         [](Configuration& c) { c.line_width = std::numeric_limits<float>::quiet_NaN(); }, false},
        {"a depth bias",
         [](Configuration& c) {
             c.depth_bias = DepthBias::builder().constant_factor(1.0f).clamp(0.0f).slope_factor(1.0f).build();
         },
         false},
        {"a topology", [](Configuration& c) { c.primitive_topology = PrimitiveTopology::Lines; }, false},
        {"no depth test", [](Configuration& c) { c.depth_test = false; }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        const Configuration base = with_viewport(Viewport::whole());
        Configuration other = base;
        row.change(other);
        EXPECT_EQ(shares_pipeline(base, other), row.shares);
        // Asked both ways round, because the answer must not depend on which of the two
        // configurations came first.
        EXPECT_EQ(shares_pipeline(other, base), row.shares);
    }
}

TEST(RasterPipelineCreateInfoTest, FeaturesAreReadFromTheDevicesFeatures) {
    // Zeroed, so each feature starts as VK_FALSE and the first reading must report none.
    VkPhysicalDeviceFeatures enabled{};
    const RasterPipelineFeatures none = RasterPipelineFeatures::of(enabled);
    EXPECT_FALSE(none.depth_clamp || none.fill_mode_non_solid || none.sample_rate_shading || none.wide_lines ||
                 none.depth_bias_clamp);
    enabled.depthClamp = VK_TRUE;
    enabled.fillModeNonSolid = VK_TRUE;
    enabled.sampleRateShading = VK_TRUE;
    enabled.wideLines = VK_TRUE;
    enabled.depthBiasClamp = VK_TRUE;
    // A second reading is needed: the features are taken over as values when of is called, so the
    // earlier result does not follow later changes to the structure.
    const RasterPipelineFeatures all = RasterPipelineFeatures::of(enabled);
    EXPECT_TRUE(all.depth_clamp && all.fill_mode_non_solid && all.sample_rate_shading && all.wide_lines &&
                all.depth_bias_clamp);
}

TEST(RasterPipelineErrorTest, FlattensTheLayoutAndPipelineErrors) {
    EXPECT_EQ(error_cases::case_names<CreateRasterPipelineError>(),
              (std::vector<std::string>{"OutOfHostMemory", "OutOfDeviceMemory", "InvalidShaderNv", "Other"}));
    // Creating a raster pipeline can fail while making its layout or the pipeline itself. Both
    // error types must convert to the one flat type, so callers handle a single list of cases.
    error_cases::expect_flattens<lla::CreatePipelineLayoutError, CreateRasterPipelineError>();
    error_cases::expect_flattens<lla::CreateGraphicsPipelineError, CreateRasterPipelineError>();
}

// ---------------------------------------------------------------------------
// The configuration builder

// A builder that draws with a configuration: it records the polygon mode it was
// built with and counts its builds.
struct ModeReader {
    using Artifact = PolygonMode;
    using DynState = artifact::NoDynState;
    // Holding the promise alone does not tie the two together; resolving it in build does.
    ArtifactPromise<RasterPipelineConfig> config;
    // Shared so that a copy of the builder counts into the same number, and so that the const
    // build can raise it.
    std::shared_ptr<int> builds = std::make_shared<int>(0);
    Artifact build(artifact::ArtifactResolver<ModeReader>& resolver) const {
        ++*builds;
        // Resolving records the dependency on the configuration, and so a change to it discards
        // this artifact.
        return resolver.resolve_ref(config)->config.polygon_mode;
    }
};

TEST(RasterPipelineConfigTest, BuildsACopyOfItsState) {
    ArtifactCache cache;
    const Configuration config = with_viewport(rect(0u, 0u, 0.5f, 1.0f));
    // Unlike creating a bare promise, this also stores the configuration as the builder's state in
    // the cache.
    auto promise = RasterPipelineConfig::create(cache, config);
    // Reads the state, so it works before any artifact has been built.
    EXPECT_EQ(promise.get_config(cache), config);
    const RasterPipelineConfig::Artifact built = cache.get_cloned(promise);
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->config, config);
    // Built once: a second request shares the first artifact.
    EXPECT_EQ(cache.get_cloned(promise), built);
    EXPECT_EQ(debug_string(*built), "RasterPipelineConfigArtifact { config: " + debug_string(config) + " }");
    // State and artifact print under different names: the state is what later changes edit, the
    // artifact a copy taken at build time.
    EXPECT_EQ(debug_string(*cache.get_dyn_state(promise)),
              "RasterPipelineConfigState { config: " + debug_string(config) + " }");
    EXPECT_EQ(debug_string(promise.builder()), "RasterPipelineConfig");
}

TEST(RasterPipelineConfigTest, ChangesRebuildExactlyWhatDrawsWithTheConfiguration) {
    // Two ways to change a configuration, in place and as a whole, each going through the same
    // steps from Fill to Line and back.
    struct Row {
        std::string label;
        std::function<void(ArtifactCache&, const ArtifactPromise<RasterPipelineConfig>&)> to_line;
        std::function<void(ArtifactCache&, const ArtifactPromise<RasterPipelineConfig>&)> to_fill;
    };
    const std::vector<Row> rows = {
        {"access_config",
         [](ArtifactCache& cache, const auto& config) {
             config.access_config(cache, [](Configuration& c) { c.polygon_mode = PolygonMode::Line; });
         },
         [](ArtifactCache& cache, const auto& config) {
             config.access_config(cache, [](Configuration& c) { c.polygon_mode = PolygonMode::Fill; });
         }},
        {"set_config",
         [](ArtifactCache& cache, const auto& config) {
             // set_config replaces the entire configuration, so one that means to change a single
             // setting starts from a copy of the current one.
             Configuration changed = config.get_config(cache);
             changed.polygon_mode = PolygonMode::Line;
             config.set_config(cache, changed);
         },
         [](ArtifactCache& cache, const auto& config) {
             // Goes back to Fill without naming it, since that is the default polygon mode.
             config.set_config(cache, with_viewport(Viewport::whole()));
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        ArtifactCache cache;
        auto config = RasterPipelineConfig::create(cache, with_viewport(Viewport::whole()));
        // Equal to the first in content but a separate builder. Its reader must not be rebuilt,
        // which shows that dependencies follow the builder and not equal values.
        auto other = RasterPipelineConfig::create(cache, with_viewport(Viewport::whole()));
        auto drawing = ArtifactPromise<ModeReader>::create(ModeReader{config});
        auto elsewhere = ArtifactPromise<ModeReader>::create(ModeReader{other});
        // The first request builds each reader once; the counts below start from there.
        EXPECT_EQ(cache.get_ref(drawing), PolygonMode::Fill);
        EXPECT_EQ(cache.get_ref(elsewhere), PolygonMode::Fill);
        // Held across the change, to compare the old artifact with the new one.
        const RasterPipelineConfig::Artifact before = cache.get_cloned(config);

        row.to_line(cache, config);
        EXPECT_EQ(config.get_config(cache).polygon_mode, PolygonMode::Line);
        // The request after the change builds the reader again, which takes its count from 1 to 2.
        EXPECT_EQ(cache.get_ref(drawing), PolygonMode::Line);
        EXPECT_EQ(*drawing.builder().builds, 2);
        // An artifact already handed out keeps the settings it was built with.
        EXPECT_EQ(before->config.polygon_mode, PolygonMode::Fill);
        EXPECT_EQ(cache.get_cloned(config)->config.polygon_mode, PolygonMode::Line);
        // What does not draw with it is kept.
        EXPECT_EQ(cache.get_ref(elsewhere), PolygonMode::Fill);
        EXPECT_EQ(*elsewhere.builder().builds, 1);

        row.to_fill(cache, config);
        EXPECT_EQ(cache.get_ref(drawing), PolygonMode::Fill);
        // One first build and one for each of the two changes.
        EXPECT_EQ(*drawing.builder().builds, 3);
        EXPECT_EQ(*elsewhere.builder().builds, 1);
    }
}

TEST(RasterPipelineConfigTest, AChangeDropsTheWeakHandlesOfBuildersLeftWithNothing) {
    ArtifactCache cache;
    auto config = RasterPipelineConfig::create(cache, with_viewport(Viewport::whole()));
    auto reader = ArtifactPromise<ModeReader>::create(ModeReader{config});
    // The result is not needed: the request builds the reader and so makes it known to the cache.
    cache.get_ref(reader);
    ASSERT_TRUE(CacheTestAccess::is_known(cache, reader.id()));
    // The reader looks at the polygon mode alone, yet changing the cull mode discards it too: a
    // dependency covers the whole configuration, not single fields.
    config.access_config(cache, [](Configuration& c) { c.cull_mode = CullMode::Back; });
    // The reader lost its artifact and has no state; the configuration keeps its state.
    EXPECT_FALSE(CacheTestAccess::is_known(cache, reader.id()));
    EXPECT_TRUE(CacheTestAccess::is_known(cache, config.id()));
    EXPECT_EQ(config.get_config(cache).cull_mode, CullMode::Back);
}

TEST(RasterPipelineConfigDeathTest, StopsWithoutAStateOrWithOneOfAnotherType) {
    // Wrapped in a function so that the same change can be tried on a wrong state and on a missing
    // one.
    const auto change = [](ArtifactCache& cache, const ArtifactPromise<RasterPipelineConfig>& config) {
        config.access_config(cache, [](Configuration& c) { c.polygon_mode = PolygonMode::Line; });
    };
    {
        ArtifactCache cache;
        auto planted = ArtifactPromise<RasterPipelineConfig>::create(RasterPipelineConfig{});
        // Plants a bare Configuration where the cache expects the RasterPipelineConfigState that
        // wraps it, so the state is found but has the wrong type.
        CacheTestAccess::plant_dyn_state(cache, planted.id(), Configuration{});
        // The statement runs in a child process, so the exit does not end the test and the cache
        // here stays as it was. The anchors make the pattern cover the full error output.
        EXPECT_EXIT(change(cache, planted), testing::ExitedWithCode(101),
                    "^Cached Builder DynState is of invalid type\n$");
        EXPECT_EXIT((void)planted.get_config(cache), testing::ExitedWithCode(101),
                    "^Cached Builder DynState is of invalid type\n$");
    }
    {
        ArtifactCache cache;
        // Created without the cache, so the promise has no state behind it, unlike one from
        // RasterPipelineConfig::create with a cache.
        auto stateless = ArtifactPromise<RasterPipelineConfig>::create(RasterPipelineConfig{});
        EXPECT_EXIT((void)stateless.get_config(cache), testing::ExitedWithCode(101),
                    "^No dyn state set for raster pipeline config\n$");
        EXPECT_EXIT(change(cache, stateless), testing::ExitedWithCode(101),
                    "^No dyn state set for raster pipeline config\n$");
        // Building goes through the cache's own lookup of the state, not through the
        // configuration's accessors, which is why the message names a builder.
        EXPECT_EXIT((void)cache.get_ref(stateless), testing::ExitedWithCode(101), "^No dyn state set for builder\n$");
    }
}

}  // namespace
}  // namespace hla
