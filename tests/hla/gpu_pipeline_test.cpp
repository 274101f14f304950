/*
 * Creates raster pipelines from built-in shader programs over many targets and configurations, and
 * lets the validation layer judge each one. Most tests only choose combinations and hand them to
 * `expect_created`, which makes a matching render pass, set layout and shader modules, creates the
 * pipeline, checks what it holds and drains the messages. One test goes on to record a viewport
 * into a command buffer, where the layer is expected to complain. The last fixture repeats
 * creation on a device with just two features enabled, so a setting that needs another feature
 * would be reported.
 */
#include "assets/shaders.hpp"
#include "base/stop.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/shader.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

namespace hla {
namespace {

// The game's two vertex layouts.
struct VehicleVertex {
    std::array<float, 3> pos;
    std::array<float, 3> color;
    // Offsets are taken from the struct itself, here 0 and 12, so the attributes follow the fields
    // if they move.
    static constexpr std::array<VertexAttributeAt, 2> vertex_attributes() {
        return {attribute_at<std::array<float, 3>>(offsetof(VehicleVertex, pos)),
                attribute_at<std::array<float, 3>>(offsetof(VehicleVertex, color))};
    }
};
// Six floats of 4 bytes each; padding would change the distance between vertices in the buffer.
static_assert(sizeof(VehicleVertex) == 24);

struct TrackVertex {
    std::array<float, 2> pos;
    std::array<float, 3> color;
    // The position has only two floats here, so the colour starts at byte 8.
    static constexpr std::array<VertexAttributeAt, 2> vertex_attributes() {
        return {attribute_at<std::array<float, 2>>(offsetof(TrackVertex, pos)),
                attribute_at<std::array<float, 3>>(offsetof(TrackVertex, color))};
    }
};
// Five floats of 4 bytes: 8 for the position and 12 for the colour.
static_assert(sizeof(TrackVertex) == 20);

constexpr VkFormat colour_format = VK_FORMAT_B8G8R8A8_SRGB;
constexpr VkFormat depth_format = VK_FORMAT_D32_SFLOAT;
// Serves only to turn a configuration's viewport into pixels; no image or framebuffer of this size
// is made.
constexpr VkExtent2D extent{640, 360};

// A built-in program pair, its vertex layout and the bindings it reads.
struct Program {
    std::string name;
    // Plain function pointers, so a test can copy a program and swap one shader, and each call
    // gives a fresh vector that the module can take over.
    std::vector<std::uint32_t> (*vert)();
    std::vector<std::uint32_t> (*frag)();
    VertexInputDescription vertex_input;
    // Must cover what both shaders read, because the pipeline's set layout is built from this
    // list.
    std::vector<BindingType> bindings;
};

std::vector<Program> programs() {
    return {
        {"vehicle", assets::shaders::vehicle_vert, assets::shaders::vehicle_frag, vertex_input_of<VehicleVertex>(),
         {BindingType::UniformBuffer, BindingType::StorageBuffer}},
        {"track", assets::shaders::track_vert, assets::shaders::track_frag, vertex_input_of<TrackVertex>(),
         {BindingType::UniformBuffer}},
    };
}

// Compiled from tests/hla/shaders at build time.
std::vector<std::uint32_t> two_colours_frag() {
    // The included text lands inside a braced list, so it has to be words separated by commas and
    // nothing else.
    return {
#include "shaders/two_colours.frag.inc"
    };
}

// Where a pipeline is drawn.
struct Target {
    // Tests fill this struct by position, so the order of the fields matters. `Target{}` means one
    // single-sampled colour attachment without depth.
    std::uint32_t n_color_attachments = 1;
    Samples samples = Samples1;
    bool has_depth_attachment = false;
};

std::string describe(const Target& target) {
    return std::to_string(target.n_color_attachments) + " colour, " + debug_string(target.samples) +
           (target.has_depth_attachment ? ", depth" : "");
}

// Raster pipelines on the real device; any validation message fails the test.
class GpuPipeline : public test_support::GpuTest {
protected:
    std::shared_ptr<lla::RenderPass> make_render_pass(const Target& target) {
        // One description is reused for all attachments; the format and final layout are set anew
        // before each copy is pushed. The sample count is shared on purpose, since the colour and
        // depth attachments of this subpass must agree on it.
        VkAttachmentDescription attachment{};
        attachment.samples = target.samples.vulkan_sample_count_flags();
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // The attachment is cleared on load, so its earlier contents do not matter and no known
        // layout is needed.
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        std::vector<VkAttachmentDescription> attachments;
        std::vector<VkAttachmentReference> colour_refs;
        for (std::uint32_t i = 0; i < target.n_color_attachments; ++i) {
            attachment.format = colour_format;
            attachment.finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
            attachments.push_back(attachment);
            // Colour attachments are pushed first, so the loop counter is also the attachment's
            // index.
            colour_refs.push_back({i, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
        }
        std::optional<VkAttachmentReference> depth_ref;
        if (target.has_depth_attachment) {
            attachment.format = depth_format;
            attachment.finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
            // The size is read before the depth attachment is pushed, which makes it that
            // attachment's index: with two colour attachments it is 2.
            depth_ref = VkAttachmentReference{static_cast<std::uint32_t>(attachments.size()),
                                              VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
            attachments.push_back(attachment);
        }
        // One subpass without dependencies is enough, as no test begins this render pass.
        return kartovo::unwrap(lla::RenderPass::create(
            device(), lla::RenderPassCreateInfo::builder()
                          .attachments(std::move(attachments))
                          .subpasses({lla::SubpassDescription::builder()
                                          .pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS)
                                          .color_attachments(std::move(colour_refs))
                                          .depth_stencil_attachment(depth_ref)
                                          .build()})
                          .dependencies({})
                          .build()));
    }

    std::shared_ptr<lla::DescriptorSetLayout> make_set_layout(const std::vector<BindingType>& bindings) {
        // Built from the same list the program declares. A binding that a shader reads but the
        // layout lacks would be reported when the pipeline is created.
        return kartovo::unwrap(lla::DescriptorSetLayout::create(
            device(),
            lla::DescriptorSetLayoutCreateInfo::builder().bindings(descriptor_layout_bindings(bindings)).build()));
    }

    std::vector<ResolvedShaderStage> make_stages(const Program& program) {
        const auto module = [&](std::vector<std::uint32_t> words) {
            return kartovo::unwrap(
                lla::ShaderModule::create(device(), lla::ShaderModuleCreateInfo::builder().code(std::move(words)).build()));
        };
        // The program's functions run on each call, so each case gets modules of its own.
        return {{module(program.vert()), VK_SHADER_STAGE_VERTEX_BIT},
                {module(program.frag()), VK_SHADER_STAGE_FRAGMENT_BIT}};
    }

    // Creates the pipeline of `program` with `config` for `target` and checks what
    // it keeps; the validation layer's messages fail the case they came from.
    void expect_created(const Program& program, const Target& target, const Configuration& config) {
        // Names the combination in each failure below, which is the only way to tell the cases of
        // a loop apart.
        SCOPED_TRACE(program.name + ", " + describe(target) + ", " + debug_string(config));
        const auto render_pass = make_render_pass(target);
        const auto set_layout = make_set_layout(program.bindings);
        const auto stages = make_stages(program);
        // Both the render pass and this target description come from `target`; if they disagreed
        // on samples or attachments, the pipeline would not fit its pass.
        auto pipeline = create_raster_pipeline(
            render_pass,
            RasterPipelineTarget{.n_color_attachments = target.n_color_attachments,
                                 .samples = target.samples,
                                 .has_depth_attachment = target.has_depth_attachment},
            program.vertex_input, config, stages, set_layout);
        // Returns from this helper only, so a loop in the calling test goes on with its next
        // combination.
        ASSERT_TRUE(pipeline.has_value()) << debug_string(pipeline.error());
        EXPECT_NE((*pipeline)->vulkan_pipeline(), VK_NULL_HANDLE);
        // Compares pointers: the pipeline must hold this very render pass, not an equal one.
        EXPECT_EQ((*pipeline)->render_pass(), render_pass);
        ASSERT_NE((*pipeline)->layout(), nullptr);
        EXPECT_EQ((*pipeline)->layout()->set_layouts(), std::vector{set_layout});
        for (const std::string& message : take_validation_messages()) {
            ADD_FAILURE() << "validation: " << message;
        }
    }
};

Configuration whole_with(PolygonMode mode) {
    return Configuration::builder().viewport(Viewport::whole()).polygon_mode(mode).build();
}

TEST_F(GpuPipeline, TheGamesProgramsOnEveryTargetTheyMeet) {
    // Multisampled targets are drawn only where the device offers four samples for
    // both attachment kinds; the software device does.
    const VkPhysicalDeviceLimits limits = physical_device().get_properties().limits;
    // The limits are bit masks of sample counts. Checked first, so a device without four samples
    // fails here and not in the middle of the loops.
    ASSERT_NE(limits.framebufferColorSampleCounts & VK_SAMPLE_COUNT_4_BIT, 0u);
    ASSERT_NE(limits.framebufferDepthSampleCounts & VK_SAMPLE_COUNT_4_BIT, 0u);
    // Two programs, two sample counts, depth or none and two polygon modes give 2 × 2 × 2 × 2 = 16
    // pipelines.
    for (const Program& program : programs()) {
        for (const Samples samples : {Samples1, Samples4}) {
            for (const bool depth : {false, true}) {
                for (const PolygonMode mode : {PolygonMode::Fill, PolygonMode::Line}) {
                    expect_created(program, Target{1, samples, depth}, whole_with(mode));
                }
            }
        }
    }
}

TEST_F(GpuPipeline, TwoColourAttachmentsWithAndWithoutBlending) {
    Program program = programs()[0];
    // Only the fragment shader changes. The set layout may offer bindings that the new shader does
    // not read, so the vehicle program's list still fits.
    program.frag = two_colours_frag;
    // Vulkan wants one blend state per colour attachment whether blending is on or off, so both
    // settings must fill in two.
    for (const bool blending : {true, false}) {
        expect_created(program, Target{2, Samples1, true},
                       Configuration::builder().viewport(Viewport::whole()).enable_alpha_blending(blending).build());
    }
}

TEST_F(GpuPipeline, EverySettingTheConfigurationOffers) {
    const Rect<Unit> strip = Rect<Unit>::builder().x(0.5f).y(0u).width(0.5f).height(1.0f).build();
    // The values are chosen away from the neutral ones, for example a bias clamp of 0.5 and a line
    // width of 2, so that each setting has to pass validation as a real request.
    expect_created(programs()[0], Target{1, Samples1, true},
                   Configuration::builder()
                       .viewport(strip)
                       .scissor(Scissor(strip))
                       .enable_alpha_blending(false)
                       .cull_mode(CullMode::Back)
                       .polygon_mode(PolygonMode::Point)
                       .line_width(2.0f)
                       .depth_bias(DepthBias::builder().constant_factor(1.0f).clamp(0.5f).slope_factor(1.5f).build())
                       .primitive_topology(PrimitiveTopology::LineStrip)
                       .build());
    // Culling both faces discards all triangles, yet the pipeline itself is still valid.
    expect_created(programs()[1], Target{1, Samples1, false},
                   Configuration::builder()
                       .viewport(Viewport::whole())
                       .cull_mode(CullMode::FrontAndBack)
                       .primitive_topology(PrimitiveTopology::TriangleStrip)
                       .build());
}

TEST_F(GpuPipeline, AViewportThatDrawsNothingCannotBeRecorded) {
    // Why the recorder asks `draws_nothing` first: the pipeline takes its viewport
    // at draw time, so the hidden view's pipeline is valid, but its 0 × 0 viewport
    // is not (a zero width, and on this Vulkan 1.0 instance a zero height).
    const Configuration hidden = Configuration::builder()
                                     .viewport(Rect<Unit>::builder().x(0u).y(0u).width(0.0f).height(0.0f).build())
                                     .build();
    ASSERT_TRUE(draws_nothing(hidden, extent));
    // Shows that creation alone raises no message, so the ones expected below come from recording.
    expect_created(programs()[1], Target{}, hidden);

    auto pool = kartovo::unwrap(lla::CommandPool::create(
        device(), lla::CommandPoolCreateInfo::builder().queue_family_index(queue().family_index()).build()));
    auto command_buffer =
        kartovo::unwrap(lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder().command_pool(pool).build()));
    auto recorder = kartovo::unwrap(lla::begin(std::move(command_buffer), lla::CommandBufferBeginInfo::builder().build()));
    // `expect_created` drained its own messages, so this covers the pool, the command buffer and
    // the start of recording.
    ASSERT_TRUE(take_validation_messages().empty());
    // Setting a viewport returns no result in Vulkan, so recording still ends successfully and
    // only the layer notices the bad size.
    auto recorded = lla::end(std::move(recorder).set_viewport(0, {vulkan_viewport(hidden.viewport, extent)}));
    ASSERT_TRUE(recorded.has_value());
    std::string all;
    // Joined into one text, so neither the order nor the number of messages matters. Taking them
    // also keeps them from failing the test later.
    for (const std::string& message : take_validation_messages()) {
        all += message + "\n";
    }
    EXPECT_NE(all.find("VUID-VkViewport-width-01770"), std::string::npos) << all;
    EXPECT_NE(all.find("VUID-VkViewport-height-01772"), std::string::npos) << all;
}

// A device with only the features the capability `Graphics` demands: pipelines
// leave out what it lacks instead of asking for it.
class GpuPipelineOnAPlainDevice : public GpuPipeline {
protected:
    test_support::GpuOptions gpu_options() const override {
        test_support::GpuOptions options;
        // Value-initialized, so each feature not named below is VK_FALSE.
        VkPhysicalDeviceFeatures features{};
        features.depthClamp = VK_TRUE;
        features.fillModeNonSolid = VK_TRUE;
        options.features = features;
        return options;
    }
};

TEST_F(GpuPipelineOnAPlainDevice, LeavesOutSampleShadingWideLinesAndTheDepthBiasClamp) {
    // These preconditions give the test its meaning: on a device with the features enabled, the
    // settings below would be valid even if passed on unchanged.
    ASSERT_EQ(device()->enabled_features().sampleRateShading, VK_FALSE);
    ASSERT_EQ(device()->enabled_features().wideLines, VK_FALSE);
    ASSERT_EQ(device()->enabled_features().depthBiasClamp, VK_FALSE);
    for (const PolygonMode mode : {PolygonMode::Fill, PolygonMode::Line}) {
        // Each setting would normally ask for a disabled feature: a line width of 3 needs
        // wideLines and a clamp of 0.5 needs depthBiasClamp. Four samples bring in the sample
        // shading case. A value passed on unchanged would be reported as a validation message.
        expect_created(programs()[0], Target{1, Samples4, true},
                       Configuration::builder()
                           .viewport(Viewport::whole())
                           .polygon_mode(mode)
                           .line_width(3.0f)
                           .depth_bias(DepthBias::builder().constant_factor(1.0f).clamp(0.5f).slope_factor(1.0f).build())
                           .build());
    }
}

}  // namespace
}  // namespace hla
