// The pipeline library's lookups as plain data: which requests find the builder
// made before and which make a new one. Nothing is built.
#include "engine/hla/graphics/library.hpp"

#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/select.hpp"
#include "engine/hla/shader/bindings.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hla {
namespace {

// One word each, which is no real SPIR-V. That is enough here because the modules are just named
// and compared.
std::vector<std::uint32_t> program_a() { return {1}; }
std::vector<std::uint32_t> program_b() { return {2}; }

// Each call creates a new builder, and the library takes that for another GPU even though the
// arguments are equal. Tests that mean one GPU must keep the promise and pass it again.
artifact::ArtifactPromise<Gpu> some_gpu() {
    return Gpu::create(std::make_shared<const CapSet>(CapSet::of(Graphics{})), default_device_selector);
}

// Varies just what the tests need. Clearing on load goes with an undefined initial layout, as
// nothing of the old image has to survive.
VkAttachmentDescription attachment(VkFormat format, VkSampleCountFlagBits samples, VkImageLayout final_layout) {
    return VkAttachmentDescription{0,
                                   format,
                                   samples,
                                   VK_ATTACHMENT_LOAD_OP_CLEAR,
                                   VK_ATTACHMENT_STORE_OP_STORE,
                                   VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                   VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                   VK_IMAGE_LAYOUT_UNDEFINED,
                                   final_layout};
}

// The game's screen: a presentable colour attachment and a depth attachment.
RenderPassStructure screen() {
    // The references name attachments by their index in the list of descriptions: 0 is the colour
    // attachment and 1 the depth attachment.
    return RenderPassStructure{
        {attachment(VK_FORMAT_B8G8R8A8_SRGB, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR),
         attachment(VK_FORMAT_D32_SFLOAT, VK_SAMPLE_COUNT_1_BIT, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL)},
        {{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}},
        VkAttachmentReference{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL}};
}

TEST(PipelineLibraryTest, ARenderPassIsFoundAgainByItsStructureOnly) {
    struct Row {
        std::string label;
        std::function<void(RenderPassStructure&)> change;
        bool same;
    };
    const std::vector<Row> rows = {
        {"the same structure", [](RenderPassStructure&) {}, true},
        {"another colour format",
         [](RenderPassStructure& s) { s.descriptions[0].format = VK_FORMAT_R8G8B8A8_UNORM; }, false},
        {"four samples",
         [](RenderPassStructure& s) {
             // Changes both attachments, since core Vulkan wants the colour and depth attachments
             // of a subpass to have the same sample count.
             for (auto& d : s.descriptions) {
                 d.samples = VK_SAMPLE_COUNT_4_BIT;
             }
         },
         false},
        {"drawn into, not presented",
         [](RenderPassStructure& s) { s.descriptions[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL; },
         false},
        {"no depth attachment",
         [](RenderPassStructure& s) {
             s.descriptions.pop_back();
             // The reference must go together with the description, or index 1 would point past
             // the end of the list.
             s.depth_reference.reset();
         },
         false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // A new library for each row, so the census counts this row's requests alone: one render
        // pass if the second request found the first, otherwise two.
        PipelineLibraryState library;
        const auto gpu = some_gpu();
        const auto first = library.render_pass(gpu, screen());
        RenderPassStructure other = screen();
        row.change(other);
        EXPECT_EQ(library.render_pass(gpu, other) == first, row.same);
        EXPECT_EQ(library.census().render_passes, row.same ? 1u : 2u);
        // What was made stays found.
        EXPECT_EQ(library.render_pass(gpu, screen()), first);
    }
}

// Unlike the render pass test, one library serves all the rows here, so pipelines made by earlier
// rows stay in it and the census at the end adds them up.
TEST(PipelineLibraryTest, APipelineIsFoundAgainForEverythingButWhereItDraws) {
    const auto gpu = some_gpu();
    PipelineLibraryState library;
    const auto vert = library.shader_module<VertexType>(gpu, program_a);
    const auto frag = library.shader_module<FragmentType>(gpu, program_a);
    ASSERT_EQ(library.shader_module<VertexType>(gpu, program_a), vert) << "one module per program and stage";
    // The same program used for two stages makes two modules; the repeated vertex request added
    // none.
    ASSERT_EQ(library.census().shader_modules, 2u);
    const auto render_pass = library.render_pass(gpu, screen());
    const auto set_layout = library.set_layout(gpu, {});
    const VertexInputDescription vertex_input{{{0, 20, VK_VERTEX_INPUT_RATE_VERTEX}},
                                              {{0, 0, VK_FORMAT_R32G32_SFLOAT, 0}}};
    const Configuration whole = Configuration::builder().viewport(Viewport::whole()).build();
    // Builds a request from the shared parts, so that a row differs from the first pipeline just
    // by what it changes.
    const auto pipeline_of = [&](const Configuration& config, ShaderStages stages) {
        return RasterPipeline{render_pass, set_layout, std::move(stages), vertex_input, config};
    };
    const auto first = library.pipeline(pipeline_of(whole, ShaderStages{vert, frag, {}, {}, {}}));
    // Edits the colour attachment alone and asks the library for the result. The depth attachment
    // and both references stay those of the screen.
    const auto render_pass_with = [&](const std::function<void(VkAttachmentDescription&)>& change) {
        RenderPassStructure structure = screen();
        change(structure.descriptions[0]);
        return library.render_pass(gpu, structure);
    };
    // Layouts are not part of Vulkan's render pass compatibility, so this change leaves the two
    // passes compatible.
    const auto layout_for_reading = [](VkAttachmentDescription& d) {
        d.finalLayout = VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    };
    // Loading needs a real initial layout: from an undefined one, Vulkan may discard what the
    // image held.
    const auto kept = [](VkAttachmentDescription& d) {
        d.loadOp = VK_ATTACHMENT_LOAD_OP_LOAD;
        d.initialLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
    };
    // The attachment's format is part of render pass compatibility, unlike its layouts.
    const auto unorm = [](VkAttachmentDescription& d) { d.format = VK_FORMAT_B8G8R8A8_UNORM; };

    struct Row {
        std::string label;
        std::function<void(RasterPipeline&)> change;
        bool same;
    };
    // The right half of the target: x starts at 0.5 of the width, while y is zero pixels.
    const Rect<Unit> strip = Rect<Unit>::builder().x(0.5f).y(0u).width(0.5f).height(1.0f).build();
    const std::vector<Row> rows = {
        {"another view's strip", [&](RasterPipeline& p) { p.config.viewport = strip; }, true},
        {"a scissor", [&](RasterPipeline& p) { p.config.scissor = Scissor(strip); }, true},
        {"wire frame", [](RasterPipeline& p) { p.config.polygon_mode = PolygonMode::Line; }, false},
        {"another fragment program",
         [&](RasterPipeline& p) { p.stages.fragment_shader = library.shader_module<FragmentType>(gpu, program_b); },
         false},
        // Equal words, another builder: the library names modules by builder.
        {"a module made outside the library",
         [&](RasterPipeline& p) { p.stages.vertex_shader = ShaderModule<VertexType>::create(gpu, program_a); }, false},
        {"another set layout",
         [&](RasterPipeline& p) {
             p.set_layout = library.set_layout(
                 gpu, descriptor_layout_bindings(std::vector<BindingType>{BindingType::UniformBuffer}));
         },
         false},
        {"another vertex stride", [](RasterPipeline& p) { p.vertex_input.bindings[0].stride = 24; }, false},
        // Vulkan lets a pipeline draw in any compatible render pass.
        {"a render pass drawing into an image that is not presented",
         [&](RasterPipeline& p) { p.render_pass = render_pass_with(layout_for_reading); }, true},
        {"a render pass keeping what its image held",
         [&](RasterPipeline& p) { p.render_pass = render_pass_with(kept); }, false},
        {"a render pass of another colour format",
         [&](RasterPipeline& p) { p.render_pass = render_pass_with(unorm); }, false},
        {"an equal render pass on another GPU",
         [&](RasterPipeline& p) { p.render_pass = library.render_pass(some_gpu(), screen()); }, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.label);
        // Starts from a request equal to the first one each time, so a row's change does not carry
        // over to the next.
        RasterPipeline wanted = pipeline_of(whole, ShaderStages{vert, frag, {}, {}, {}});
        // A change may itself ask the library for a module, a set layout or a render pass. That
        // adds to those counts but not to the number of pipelines.
        row.change(wanted);
        EXPECT_EQ(library.pipeline(std::move(wanted)) == first, row.same);
    }
    // The first pipeline plus one for each of the eight rows marked false. Rows marked true found
    // the first and added nothing.
    EXPECT_EQ(library.census().pipelines, 9u);
    // Asks with a freshly made equal request, so the match rests on the parts and the
    // configuration, not on reusing the same object.
    EXPECT_EQ(library.pipeline(pipeline_of(whole, ShaderStages{vert, frag, {}, {}, {}})), first);
}

}  // namespace
}  // namespace hla
