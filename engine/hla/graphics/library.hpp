#pragma once

// The pipeline library: the objects a raster pipeline is made of — its render
// pass, its descriptor set layout with its pipeline layout, the pipeline itself,
// and the shader modules of built-in programs — each an artifact of a builder of
// its own, made once and found again by what determines it. A draw command
// buffer asks the library at every recording, so that re-recording (a new
// renderer for more players, a changed polygon mode, a resized window) draws
// with the pipelines made before instead of making new ones: the driver
// compiles a pipeline at its first draw, a stall a player sees.
//
//     auto library = hla::PipelineLibrary::create(cache, gpu);
//     auto vert = library.shader_module<hla::VertexType>(cache, assets::shaders::vehicle_vert);
//     auto draw = hla::DrawCommandBuffer::create(cache, presenter, library);
//
// What names each object:
// - a render pass: its attachments (formats, samples, operations, layouts) and
//   its one subpass's references;
// - a set layout: its bindings (and with it the pipeline layout of that set alone);
// - a pipeline: its render pass up to compatibility (`compatible_with`: the
//   scaled images' pass draws with the screen's pipelines), its set layout, its
//   shader modules (by builder), its vertex input, and every setting of its
//   configuration but the viewport and the scissor, which are recorded with the
//   draws;
// - a shader module: its stage and the loader of its program.
//
// The library's state holds the promises of everything it made, so those
// builders and their artifacts stay in the cache as long as the library lives;
// each was built from the GPU, so a change of GPU discards them (and the draws
// recorded with them), and the next recording makes them anew under the same
// names. The library grows by one entry per distinct object, a handful in a
// game: a shader module made outside the library names pipelines of its own,
// which then stay as long as the library.

#include "artifact/cache.hpp"
#include "engine/hla/error.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/vertex.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/pipeline.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <tuple>
#include <vector>

namespace hla {

// Building a render pass, a set layout or a pipeline: the GPU, the shader
// modules, and the Vulkan objects themselves.
LLA_OPERATION_ERROR(CreatePipelineObjectError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver, InvalidShaderNv);

// ---------------------------------------------------------------------------
// Render passes

// What a render pass is made of: its attachments and the references of its one
// graphics subpass. Two render passes of equal structures are interchangeable.
struct RenderPassStructure {
    std::vector<VkAttachmentDescription> descriptions;
    std::vector<VkAttachmentReference> color_references;
    std::optional<VkAttachmentReference> depth_reference;

    // The one graphics subpass drawing into the colour attachments and the depth
    // attachment.
    lla::SubpassDescription subpass() const;
    // What a pipeline drawn in this render pass takes from it: the number of
    // colour attachments, the sample count (of the first attachment; one when
    // there is none) and whether there is a depth attachment.
    RasterPipelineTarget pipeline_target() const;
    // None when every attachment is cleared. When one is kept, the render pass
    // follows earlier work of the same submission on its images (a pass before
    // it, a copy into them): one dependency from outside the pass orders that
    // work's attachment and transfer writes before this pass's attachment reads
    // and writes, the load of kept contents among them.
    std::vector<VkSubpassDependency> dependencies() const;
    // Whether a pipeline made for a render pass of this structure may draw in
    // one of `other`'s: the same attachment formats, sample counts and
    // references, the same dependencies, whatever the layouts and the load and
    // store operations.
    bool compatible_with(const RenderPassStructure& other) const;

    friend bool operator==(const RenderPassStructure& a, const RenderPassStructure& b);
};

struct RenderPassArtifact {
    std::shared_ptr<lla::RenderPass> render_pass;
};

// A render pass of `structure` on the GPU's device, with its dependencies.
struct RenderPass {
    using Artifact = std::expected<std::shared_ptr<const RenderPassArtifact>, CreatePipelineObjectError>;
    using DynState = artifact::NoDynState;

    artifact::ArtifactPromise<Gpu> gpu;
    RenderPassStructure structure;

    Artifact build(artifact::ArtifactResolver<RenderPass>& resolver) const;
};

// "RenderPass { n_attachments: 2, depth: true }".
std::string debug_string(const RenderPass& builder);

// ---------------------------------------------------------------------------
// Set layouts

struct SetLayoutArtifact {
    std::shared_ptr<lla::DescriptorSetLayout> set_layout;
    // That set alone, no push constants: every pipeline drawn with such sets
    // shares it.
    std::shared_ptr<lla::PipelineLayout> pipeline_layout;
};

// A descriptor set layout of `bindings` and its pipeline layout, on the GPU's
// device.
struct SetLayout {
    using Artifact = std::expected<std::shared_ptr<const SetLayoutArtifact>, CreatePipelineObjectError>;
    using DynState = artifact::NoDynState;

    artifact::ArtifactPromise<Gpu> gpu;
    std::vector<lla::DescriptorSetLayoutBinding> bindings;

    Artifact build(artifact::ArtifactResolver<SetLayout>& resolver) const;
};

// "SetLayout { n_bindings: 2 }".
std::string debug_string(const SetLayout& builder);

// ---------------------------------------------------------------------------
// Raster pipelines

struct RasterPipelineArtifact {
    std::shared_ptr<lla::Pipeline> pipeline;
};

// A raster pipeline (`create_raster_pipeline`) drawn in `render_pass` with sets
// of `set_layout`. `config`'s viewport and scissor do not matter: they are
// recorded with the draws.
struct RasterPipeline {
    using Artifact = std::expected<std::shared_ptr<const RasterPipelineArtifact>, CreatePipelineObjectError>;
    using DynState = artifact::NoDynState;

    artifact::ArtifactPromise<RenderPass> render_pass;
    artifact::ArtifactPromise<SetLayout> set_layout;
    ShaderStages stages;
    VertexInputDescription vertex_input;
    Configuration config;

    // Whether a pipeline of `other` would be this one: compatible render passes
    // of one GPU, the same set layout and modules (by builder), an equal vertex
    // input, and a configuration that `shares_pipeline` with this one.
    bool alike(const RasterPipeline& other) const;

    Artifact build(artifact::ArtifactResolver<RasterPipeline>& resolver) const;
};

// "RasterPipeline { render_pass: 0x.., set_layout: 0x.., config: Configuration { .. } }".
std::string debug_string(const RasterPipeline& builder);

// ---------------------------------------------------------------------------
// The library

// A built-in program, named by the function that gives its words.
using ProgramLoader = std::vector<std::uint32_t> (*)();

template <ShaderStage S>
using ModuleShelf = std::map<ProgramLoader, artifact::ArtifactPromise<ShaderModule<S>>>;

// How many objects a library has made, by kind (one per name: a rebuild after a
// change of GPU makes no new entry).
struct PipelineLibraryCensus {
    std::size_t render_passes = 0;
    std::size_t set_layouts = 0;
    std::size_t pipelines = 0;
    std::size_t shader_modules = 0;

    friend bool operator==(const PipelineLibraryCensus&, const PipelineLibraryCensus&) = default;
};

// "PipelineLibraryCensus { render_passes: 1, set_layouts: 2, pipelines: 5, shader_modules: 10 }".
std::string debug_string(const PipelineLibraryCensus& census);

// The library's dynamic state: the promise of everything it made. The lookups
// return the builder made earlier for the same name, or make and keep a new one;
// none builds anything (the caller resolves what it gets, which records the
// dependency).
class PipelineLibraryState {
public:
    artifact::ArtifactPromise<RenderPass> render_pass(const artifact::ArtifactPromise<Gpu>& gpu,
                                                      const RenderPassStructure& structure);
    artifact::ArtifactPromise<SetLayout> set_layout(const artifact::ArtifactPromise<Gpu>& gpu,
                                                    std::span<const lla::DescriptorSetLayoutBinding> bindings);
    artifact::ArtifactPromise<RasterPipeline> pipeline(RasterPipeline wanted);
    // Queues `wanted` to be made ahead of its first recording, unless a pipeline
    // alike is queued already.
    void want_ahead(RasterPipeline wanted);
    // The builder of the first queued pipeline, taken off the queue; none when
    // the queue is empty.
    std::optional<artifact::ArtifactPromise<RasterPipeline>> next_ahead();

    template <ShaderStage S>
    artifact::ArtifactPromise<ShaderModule<S>> shader_module(const artifact::ArtifactPromise<Gpu>& gpu,
                                                             ProgramLoader loader) {
        auto& shelf = std::get<ModuleShelf<S>>(modules_);
        auto found = shelf.find(loader);
        if (found == shelf.end()) {
            found = shelf.emplace(loader, ShaderModule<S>::create(gpu, loader)).first;
        }
        return found->second;
    }

    PipelineLibraryCensus census() const;

private:
    std::tuple<ModuleShelf<VertexType>, ModuleShelf<FragmentType>, ModuleShelf<GeometryType>,
               ModuleShelf<TessControlType>, ModuleShelf<TessEvalType>>
        modules_;
    // A few entries each: found by a walk.
    std::vector<artifact::ArtifactPromise<RenderPass>> render_passes_;
    std::vector<artifact::ArtifactPromise<SetLayout>> set_layouts_;
    std::vector<artifact::ArtifactPromise<RasterPipeline>> pipelines_;
    // Pipelines a recording is likely to ask for soon, oldest first.
    std::vector<RasterPipeline> ahead_;
};

struct PipelineLibrary;

struct PipelineLibraryActions : artifact::PromiseActions<PipelineLibrary> {
    // The module of the built-in program `loader` for stage `S`: the same builder
    // every time, so pipelines made with it are found again by every draw
    // command buffer that draws with this library.
    template <ShaderStage S>
    artifact::ArtifactPromise<ShaderModule<S>> shader_module(artifact::ArtifactCache& cache,
                                                             ProgramLoader loader) const;

    PipelineLibraryCensus census(artifact::ArtifactCache& cache) const;

    // Pipelines a recording will likely ask for soon (the other polygon mode
    // of what is drawn), made one at a time by `make_one_ahead` in frames with
    // room, so that the recording that asks for them finds them made: the
    // driver takes a few milliseconds for each.
    void want_ahead(artifact::ArtifactCache& cache, RasterPipeline wanted) const;
    // Makes the first pipeline wanted ahead, if any is left; whether one was
    // taken. A pipeline that cannot be made is reported where it is drawn.
    bool make_one_ahead(artifact::ArtifactCache& cache) const;

private:
    PipelineLibraryState& state(artifact::ArtifactCache& cache) const;
};

// Nothing is built from the library itself: what it made are artifacts of their
// own builders, found through its state. Its build gives an empty value.
struct PipelineLibraryArtifact {};

struct PipelineLibrary {
    using Artifact = PipelineLibraryArtifact;
    using DynState = PipelineLibraryState;
    using Actions = PipelineLibraryActions;

    // The GPU every object of the library is made on.
    artifact::ArtifactPromise<Gpu> gpu;

    // An empty library for objects on `gpu`.
    static artifact::ArtifactPromise<PipelineLibrary> create(artifact::ArtifactCache& cache,
                                                             artifact::ArtifactPromise<Gpu> gpu);

    Artifact build(artifact::ArtifactResolver<PipelineLibrary>&) const { return {}; }
};

// "PipelineLibrary { gpu: 0x.. }".
std::string debug_string(const PipelineLibrary& builder);

template <ShaderStage S>
artifact::ArtifactPromise<ShaderModule<S>> PipelineLibraryActions::shader_module(artifact::ArtifactCache& cache,
                                                                                 ProgramLoader loader) const {
    return state(cache).template shader_module<S>(promise().builder().gpu, loader);
}

}  // namespace hla
