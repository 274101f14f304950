// Raster pipelines' costs: creating one pipeline of the game's track program on
// the device (layout and pipeline; drivers may compile at the first draw, which
// this leaves out), and a settings change through `access_config` followed by
// the rebuild of the builders that draw with the settings.
// Needs a Vulkan device; no validation.

#include "artifact/cache.hpp"
#include "assets/shaders.hpp"
#include "base/stop.hpp"
#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/shader.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <memory>
#include <vector>

namespace {

using artifact::ArtifactCache;
using artifact::ArtifactPromise;

// Times the creation of the pipeline alone: the device, render pass, set layout and shader modules
// are made once before the loop and used again in each pass. Any failure on the way stops the
// program.
void create_raster_pipeline(benchmark::State& state) {
    ArtifactCache cache;
    // Graphics without presentation, so no window or display is needed.
    const auto gpu = hla::Gpu::create(std::make_shared<const hla::CapSet>(hla::CapSet::of(hla::Graphics{})),
                                      hla::default_device_selector);
    const std::shared_ptr<lla::Device> device = kartovo::unwrap(cache.get_cloned(gpu))->device;

    // The descriptions start zeroed, which leaves the initial layout undefined. That suits
    // attachments that are cleared on load, as their old contents are not needed.
    std::vector<VkAttachmentDescription> attachments(2);
    for (VkAttachmentDescription& attachment : attachments) {
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        // Neither format below has a stencil part, so there is nothing to load or store for it.
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
    }
    // The positions count: the subpass below refers to the colour attachment as 0 and to the depth
    // attachment as 1.
    attachments[0].format = VK_FORMAT_B8G8R8A8_SRGB;
    attachments[0].finalLayout = VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL;
    attachments[1].format = VK_FORMAT_D32_SFLOAT;
    attachments[1].finalLayout = VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL;
    // One subpass and no dependencies are enough, since the pass serves to create pipelines
    // against and is never begun here.
    const auto render_pass = kartovo::unwrap(lla::RenderPass::create(
        device, lla::RenderPassCreateInfo::builder()
                    .attachments(attachments)
                    .subpasses({lla::SubpassDescription::builder()
                                    .pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS)
                                    .color_attachments({{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}})
                                    .depth_stencil_attachment(
                                        VkAttachmentReference{1, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL})
                                    .build()})
                    .dependencies({})
                    .build()));
    // The track program's single binding, a uniform buffer. The set layout made from it has to fit
    // what the shaders declare.
    const std::array<hla::BindingType, 1> bindings = {hla::BindingType::UniformBuffer};
    const auto set_layout = kartovo::unwrap(lla::DescriptorSetLayout::create(
        device,
        lla::DescriptorSetLayoutCreateInfo::builder().bindings(hla::descriptor_layout_bindings(bindings)).build()));
    // Takes the words by value, so the freshly loaded code is moved into the create info and not
    // copied.
    const auto module = [&](std::vector<std::uint32_t> words) {
        return kartovo::unwrap(
            lla::ShaderModule::create(device, lla::ShaderModuleCreateInfo::builder().code(std::move(words)).build()));
    };
    const std::vector<hla::ResolvedShaderStage> stages = {
        {module(assets::shaders::track_vert()), VK_SHADER_STAGE_VERTEX_BIT},
        {module(assets::shaders::track_frag()), VK_SHADER_STAGE_FRAGMENT_BIT}};
    // The track's vertex: position vec2 at 0, colour vec3 at 8, 20 bytes.
    const std::array<hla::VertexAttributeAt, 2> attributes = {
        hla::VertexAttributeAt{0, hla::VertexAttributeType::Vec2}, hla::VertexAttributeAt{8, hla::VertexAttributeType::Vec3}};
    // The stride is the size of the whole vertex: 8 bytes of position and 12 of colour. It has to
    // change together with the offsets above.
    const hla::VertexInputDescription vertex_input = hla::vulkan_vertex_input(attributes, 20);
    const hla::Configuration config = hla::Configuration::builder().viewport(hla::Viewport::whole()).build();

    for (auto _ : state) {
        // The target's description has to agree with the render pass: one colour attachment, and a
        // depth attachment beside it.
        auto pipeline = hla::create_raster_pipeline(
            render_pass, hla::RasterPipelineTarget{.n_color_attachments = 1, .has_depth_attachment = true},
            vertex_input, config, stages, set_layout);
        // unwrap returns the pipeline as a temporary that ends with this statement, so letting go
        // of it is part of the measured time.
        benchmark::DoNotOptimize(kartovo::unwrap(std::move(pipeline)).get());
    }
}
BENCHMARK(create_raster_pipeline)->Unit(benchmark::kMicrosecond);

// Draws with a configuration: resolves it, as a draw command buffer does.
struct Drawing {
    using Artifact = std::shared_ptr<const hla::PolygonMode>;
    using DynState = artifact::NoDynState;
    ArtifactPromise<hla::RasterPipelineConfig> config;
    // Reads one setting and makes no Vulkan object, so the benchmark below measures the cache's
    // work and not a driver's. Resolving the config is what ties this builder to it.
    Artifact build(artifact::ArtifactResolver<Drawing>& resolver) const {
        return std::make_shared<const hla::PolygonMode>(resolver.resolve_ref(config)->config.polygon_mode);
    }
};

// The game's wire-frame toggle on one configuration drawn by `range(0)` builders.
void toggle_polygon_mode_and_rebuild(benchmark::State& state) {
    // No GPU is made here; the config and its builders need just the cache.
    ArtifactCache cache;
    const auto config =
        hla::RasterPipelineConfig::create(cache, hla::Configuration::builder().viewport(hla::Viewport::whole()).build());
    std::vector<ArtifactPromise<Drawing>> drawings;
    for (int i = 0; i < state.range(0); ++i) {
        drawings.push_back(ArtifactPromise<Drawing>::create(Drawing{config}));
        // Each builder is built once before the loop, so the first toggle already meets finished
        // artifacts.
        cache.get_ref(drawings.back());
    }
    for (auto _ : state) {
        // Switches between the two modes, so each pass makes a real change: Fill becomes Line, and
        // the next pass turns it back.
        config.access_config(cache, [](hla::Configuration& c) {
            c.polygon_mode = c.polygon_mode == hla::PolygonMode::Fill ? hla::PolygonMode::Line : hla::PolygonMode::Fill;
        });
        // One change is followed by a request to each builder; with an argument of 4, a pass is
        // one toggle and four requests.
        for (const auto& drawing : drawings) {
            benchmark::DoNotOptimize(cache.get_ref(drawing).get());
        }
    }
}
BENCHMARK(toggle_polygon_mode_and_rebuild)->Arg(1)->Arg(4);

}  // namespace
