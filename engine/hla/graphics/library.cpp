/*
 * Builds the Vulkan objects behind raster pipelines and keeps one builder for each distinct
 * object, found again by comparing what it is made of. A request goes through
 * PipelineLibraryActions to the state held in the artifact cache, whose lookups hand back a
 * promise without building it. Resolving a pipeline's promise builds from the bottom up: it
 * resolves the render pass, the set layout and the shader stages, and an error on the way comes up
 * as CreatePipelineObjectError. The comparison helpers decide when two requests name the same
 * object, so a field left out of them would make different objects share one builder.
 */
#include "engine/hla/graphics/library.hpp"

#include "engine/hla/dyn_state.hpp"

#include <algorithm>
#include <ranges>
#include <tuple>
#include <utility>

namespace hla {

namespace {

// The tuple holds references, so it is good only while `d` lives; operator== uses it within one
// expression. It lists every field of VkAttachmentDescription, since one left out would let two
// different render passes pass for equal.
auto description_fields(const VkAttachmentDescription& d) {
    return std::tie(d.flags, d.format, d.samples, d.loadOp, d.storeOp, d.stencilLoadOp, d.stencilStoreOp,
                    d.initialLayout, d.finalLayout);
}

// The layout counts here, unlike in compatible_with, because the render pass object itself is
// created with it.
bool same_reference(const VkAttachmentReference& a, const VkAttachmentReference& b) {
    return a.attachment == b.attachment && a.layout == b.layout;
}

// Applied position by position, so the same bindings listed in another order, say 1 then 0, name a
// second set layout.
bool same_binding(const lla::DescriptorSetLayoutBinding& a, const lla::DescriptorSetLayoutBinding& b) {
    return a.binding == b.binding && a.descriptor_type == b.descriptor_type &&
           a.descriptor_count == b.descriptor_count && a.stage_flags == b.stage_flags &&
           a.immutable_samplers == b.immutable_samplers;
}

// Both lists are compared by length and in order. A reordered but equivalent description therefore
// gives a pipeline of its own: a duplicate, but never a wrong match.
bool same_vertex_input(const VertexInputDescription& a, const VertexInputDescription& b) {
    const auto same_binding_description = [](const VkVertexInputBindingDescription& x,
                                             const VkVertexInputBindingDescription& y) {
        return x.binding == y.binding && x.stride == y.stride && x.inputRate == y.inputRate;
    };
    const auto same_attribute = [](const VkVertexInputAttributeDescription& x,
                                   const VkVertexInputAttributeDescription& y) {
        return x.location == y.location && x.binding == y.binding && x.format == y.format && x.offset == y.offset;
    };
    return std::ranges::equal(a.bindings, b.bindings, same_binding_description) &&
           std::ranges::equal(a.attributes, b.attributes, same_attribute);
}

// Two absent stages match, and an absent one never matches a present one. The has_value comparison
// comes first so that `b` is dereferenced only when both hold a module.
template <class S>
bool same_module(const std::optional<artifact::ArtifactPromise<ShaderModule<S>>>& a,
                 const std::optional<artifact::ArtifactPromise<ShaderModule<S>>>& b) {
    return a.has_value() == b.has_value() && (!a || a->id() == b->id());
}

// Modules are compared by the identity of their builder, not by their code: two builders made
// separately from the same program count as different. The vertex and fragment shaders are not
// optional, so they need no presence check.
bool same_modules(const ShaderStages& a, const ShaderStages& b) {
    return a.vertex_shader.id() == b.vertex_shader.id() && a.fragment_shader.id() == b.fragment_shader.id() &&
           same_module(a.tess_control_shader, b.tess_control_shader) &&
           same_module(a.tess_eval_shader, b.tess_eval_shader) && same_module(a.geometry_shader, b.geometry_shader);
}

}  // namespace

// ---------------------------------------------------------------------------
// Render passes

lla::SubpassDescription RenderPassStructure::subpass() const {
    // The references are indices into `descriptions`, so the subpass makes sense only in a render
    // pass created with the attachments of this same structure, as RenderPass::build does.
    return lla::SubpassDescription::builder()
        .pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS)
        .color_attachments(color_references)
        .depth_stencil_attachment(depth_reference)
        .build();
}

// Worked out from the structure alone, before anything is built. Two colour references and a depth
// reference over attachments of 4 samples give 2 colour attachments, 4 samples and depth. The
// empty check guards front(), which is undefined on an empty vector.
RasterPipelineTarget RenderPassStructure::pipeline_target() const {
    return RasterPipelineTarget{
        .n_color_attachments = static_cast<std::uint32_t>(color_references.size()),
        .samples = descriptions.empty() ? Samples1 : Samples::from_vulkan(descriptions.front().samples),
        .has_depth_attachment = depth_reference.has_value(),
    };
}

// The result follows from the load operations alone, so build and compatible_with can each call
// this and get the same answer for the same structure.
std::vector<VkSubpassDependency> RenderPassStructure::dependencies() const {
    // One loaded attachment is enough, colour or depth. A cleared colour image with a loaded depth
    // image still gets the dependency.
    const bool keeps = std::ranges::any_of(
        descriptions, [](const VkAttachmentDescription& d) { return d.loadOp == VK_ATTACHMENT_LOAD_OP_LOAD; });
    if (!keeps) {
        return {};
    }
    // Colour attachments are loaded and written in the colour output stage, depth in the early and
    // late fragment tests, so the three stages cover both kinds whichever one is kept.
    constexpr VkPipelineStageFlags attachment_stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT |
                                                       VK_PIPELINE_STAGE_EARLY_FRAGMENT_TESTS_BIT |
                                                       VK_PIPELINE_STAGE_LATE_FRAGMENT_TESTS_BIT;
    // Vulkan accepts an access flag only together with a stage that performs it, so these masks
    // must change in step with the stages above. The transfer write added to the source below
    // likewise comes with the transfer stage.
    constexpr VkAccessFlags attachment_writes =
        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
    constexpr VkAccessFlags attachment_reads =
        VK_ACCESS_COLOR_ATTACHMENT_READ_BIT | VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_READ_BIT;
    // Only writes are made available on the source side, since earlier reads leave nothing to
    // flush. The destination lists reads as well as writes, because loading an attachment reads it
    // before the first draw blends or tests against it.
    return {VkSubpassDependency{VK_SUBPASS_EXTERNAL, 0, attachment_stages | VK_PIPELINE_STAGE_TRANSFER_BIT,
                                attachment_stages, attachment_writes | VK_ACCESS_TRANSFER_WRITE_BIT,
                                attachment_reads | attachment_writes, 0}};
}

// Looser than operator==: two passes that differ only in finalLayout are unequal, so the library
// keeps two render passes, yet they are compatible and share their pipelines.
bool RenderPassStructure::compatible_with(const RenderPassStructure& other) const {
    const auto same_attachment = [](const VkAttachmentDescription& x, const VkAttachmentDescription& y) {
        return x.flags == y.flags && x.format == y.format && x.samples == y.samples;
    };
    // Layouts are left out on purpose, as Vulkan's compatibility rules ignore them; the index
    // still has to match, because it says which attachment the reference means.
    const auto same_attachment_index = [](const VkAttachmentReference& x, const VkAttachmentReference& y) {
        return x.attachment == y.attachment;
    };
    // The Vulkan structs have no operator== of their own, so the dependency is compared field by
    // field through tied references.
    const auto same_dependency = [](const VkSubpassDependency& x, const VkSubpassDependency& y) {
        return std::tie(x.srcSubpass, x.dstSubpass, x.srcStageMask, x.dstStageMask, x.srcAccessMask, x.dstAccessMask,
                        x.dependencyFlags) == std::tie(y.srcSubpass, y.dstSubpass, y.srcStageMask, y.dstStageMask,
                                                       y.srcAccessMask, y.dstAccessMask, y.dependencyFlags);
    };
    // The has_value comparison must stand before the last test: once both sides are known to
    // agree, a depth reference here means that `other` has one to dereference too.
    if (!std::ranges::equal(descriptions, other.descriptions, same_attachment) ||
        !std::ranges::equal(color_references, other.color_references, same_attachment_index) ||
        depth_reference.has_value() != other.depth_reference.has_value() ||
        (depth_reference && depth_reference->attachment != other.depth_reference->attachment)) {
        return false;
    }
    // Load operations come back in here through the dependencies. A pass that clears everything
    // has none and a pass that loads an attachment has one, so the two are not compatible even
    // with the same formats and samples.
    return std::ranges::equal(dependencies(), other.dependencies(), same_dependency);
}

// The strict comparison that names a render pass in the library. Layouts and load and store
// operations all count, since each of them changes the object that gets created.
bool operator==(const RenderPassStructure& a, const RenderPassStructure& b) {
    const auto same_description = [](const VkAttachmentDescription& x, const VkAttachmentDescription& y) {
        return description_fields(x) == description_fields(y);
    };
    if (!std::ranges::equal(a.descriptions, b.descriptions, same_description) ||
        !std::ranges::equal(a.color_references, b.color_references, same_reference)) {
        return false;
    }
    // Settled before the references are read, so the last line needs to test only one side before
    // it dereferences both.
    if (a.depth_reference.has_value() != b.depth_reference.has_value()) {
        return false;
    }
    return !a.depth_reference || same_reference(*a.depth_reference, *b.depth_reference);
}

// Resolving the GPU through the resolver, rather than reading it from the cache directly, is what
// ties this render pass to it. A GPU that failed to build ends the work here with its error
// wrapped, and no Vulkan call is made.
RenderPass::Artifact RenderPass::build(artifact::ArtifactResolver<RenderPass>& resolver) const {
    const Gpu::Artifact& built = resolver.resolve_ref(gpu);
    if (!built) {
        return std::unexpected(CreatePipelineObjectError(built.error()));
    }
    // Attachments, subpass and dependencies all come from the one structure, which keeps the
    // object in agreement with what operator== and compatible_with compare.
    auto render_pass = lla::RenderPass::create((*built)->device, lla::RenderPassCreateInfo::builder()
                                                                     .attachments(structure.descriptions)
                                                                     .subpasses({structure.subpass()})
                                                                     .dependencies(structure.dependencies())
                                                                     .build());
    if (!render_pass) {
        return std::unexpected(CreatePipelineObjectError(render_pass.error()));
    }
    return std::make_shared<const RenderPassArtifact>(RenderPassArtifact{std::move(*render_pass)});
}

std::string debug_string(const RenderPass& builder) {
    return "RenderPass { n_attachments: " + std::to_string(builder.structure.descriptions.size()) +
           ", depth: " + (builder.structure.depth_reference ? "true" : "false") + " }";
}

// ---------------------------------------------------------------------------
// Set layouts

SetLayout::Artifact SetLayout::build(artifact::ArtifactResolver<SetLayout>& resolver) const {
    // The same first step as for a render pass: the device comes from the resolved GPU, and its
    // error is passed on before anything is created.
    const Gpu::Artifact& built = resolver.resolve_ref(gpu);
    if (!built) {
        return std::unexpected(CreatePipelineObjectError(built.error()));
    }
    const std::shared_ptr<lla::Device>& device = (*built)->device;
    auto set_layout =
        lla::DescriptorSetLayout::create(device, lla::DescriptorSetLayoutCreateInfo::builder().bindings(bindings).build());
    if (!set_layout) {
        return std::unexpected(CreatePipelineObjectError(set_layout.error()));
    }
    // Made along with the set layout it refers to, so pipelines with the same SetLayout builder
    // get the same layout object. If this step fails, the set layout is released as the function
    // returns and no half-filled artifact is kept.
    auto pipeline_layout = create_pipeline_layout(device, *set_layout);
    if (!pipeline_layout) {
        return std::unexpected(CreatePipelineObjectError(pipeline_layout.error()));
    }
    return std::make_shared<const SetLayoutArtifact>(
        SetLayoutArtifact{std::move(*set_layout), std::move(*pipeline_layout)});
}

std::string debug_string(const SetLayout& builder) {
    return "SetLayout { n_bindings: " + std::to_string(builder.bindings.size()) + " }";
}

// ---------------------------------------------------------------------------
// Raster pipelines

bool RasterPipeline::alike(const RasterPipeline& other) const {
    const RenderPass& pass = render_pass.builder();
    const RenderPass& other_pass = other.render_pass.builder();
    // Identical builders settle the question without looking into the structures. Otherwise both
    // passes must belong to the same GPU, because a pipeline can be used only on the device that
    // made it, however alike the structures are.
    const bool compatible_passes =
        render_pass.id() == other.render_pass.id() ||
        (pass.gpu.id() == other_pass.gpu.id() && pass.structure.compatible_with(other_pass.structure));
    // The set layout is compared by builder and not by its bindings. That is enough for layouts
    // from PipelineLibraryState::set_layout, which gives equal bindings on one GPU the same
    // builder.
    return compatible_passes && set_layout.id() == other.set_layout.id() &&
           same_modules(stages, other.stages) && same_vertex_input(vertex_input, other.vertex_input) &&
           shares_pipeline(config, other.config);
}

RasterPipeline::Artifact RasterPipeline::build(artifact::ArtifactResolver<RasterPipeline>& resolver) const {
    // Pass, layout and stages are resolved in this order and the first failure is returned. The
    // first two already carry CreatePipelineObjectError and go up unchanged, while a stage error
    // has to be converted.
    const RenderPass::Artifact& pass = resolver.resolve_ref(render_pass);
    if (!pass) {
        return std::unexpected(pass.error());
    }
    const SetLayout::Artifact& layout = resolver.resolve_ref(set_layout);
    if (!layout) {
        return std::unexpected(layout.error());
    }
    auto resolved_stages = stages.resolve_stages(resolver);
    if (!resolved_stages) {
        return std::unexpected(CreatePipelineObjectError(resolved_stages.error()));
    }
    // Taken from the builder's structure, the same one the resolved render pass was created from,
    // so the attachment count and samples agree with that pass.
    const RasterPipelineTarget target = render_pass.builder().structure.pipeline_target();
    auto pipeline = create_raster_pipeline((*pass)->render_pass, target, vertex_input, config, *resolved_stages,
                                           (*layout)->pipeline_layout);
    if (!pipeline) {
        return std::unexpected(CreatePipelineObjectError(pipeline.error()));
    }
    return std::make_shared<const RasterPipelineArtifact>(RasterPipelineArtifact{std::move(*pipeline)});
}

std::string debug_string(const RasterPipeline& builder) {
    return "RasterPipeline { render_pass: " + artifact::pointer_string(builder.render_pass.id()) +
           ", set_layout: " + artifact::pointer_string(builder.set_layout.id()) +
           ", config: " + debug_string(builder.config) + " }";
}

// ---------------------------------------------------------------------------
// The library

std::string debug_string(const PipelineLibraryCensus& census) {
    return "PipelineLibraryCensus { render_passes: " + std::to_string(census.render_passes) +
           ", set_layouts: " + std::to_string(census.set_layouts) + ", pipelines: " +
           std::to_string(census.pipelines) + ", shader_modules: " + std::to_string(census.shader_modules) + " }";
}

// A linear search that compares the GPU first and then the whole structure. The caller gets a
// promise of its own, so later growth of the vector does not touch it.
artifact::ArtifactPromise<RenderPass> PipelineLibraryState::render_pass(const artifact::ArtifactPromise<Gpu>& gpu,
                                                                        const RenderPassStructure& structure) {
    for (const auto& made : render_passes_) {
        if (made.builder().gpu.id() == gpu.id() && made.builder().structure == structure) {
            return made;
        }
    }
    return render_passes_.emplace_back(artifact::ArtifactPromise<RenderPass>::create(RenderPass{gpu, structure}));
}

artifact::ArtifactPromise<SetLayout> PipelineLibraryState::set_layout(
    const artifact::ArtifactPromise<Gpu>& gpu, std::span<const lla::DescriptorSetLayoutBinding> bindings) {
    for (const auto& made : set_layouts_) {
        if (made.builder().gpu.id() == gpu.id() && std::ranges::equal(made.builder().bindings, bindings, same_binding)) {
            return made;
        }
    }
    // The span is copied into a vector because the builder outlives the call, while the caller's
    // bindings may not.
    return set_layouts_.emplace_back(artifact::ArtifactPromise<SetLayout>::create(
        SetLayout{gpu, std::vector<lla::DescriptorSetLayoutBinding>(bindings.begin(), bindings.end())}));
}

// The first match wins, and the builder returned may name another render pass than `wanted` does,
// only a compatible one. Building it then resolves the pass of whoever asked first.
artifact::ArtifactPromise<RasterPipeline> PipelineLibraryState::pipeline(RasterPipeline wanted) {
    for (const auto& made : pipelines_) {
        if (made.builder().alike(wanted)) {
            return made;
        }
    }
    // The viewport of the first config to ask names none of the pipeline's
    // settings; keeping it would only keep a stale rectangle in the debug text.
    wanted.config.viewport = Viewport::whole();
    return pipelines_.emplace_back(artifact::ArtifactPromise<RasterPipeline>::create(std::move(wanted)));
}

// Only the queue is searched, not the pipelines already made. One that exists may therefore be
// queued again; next_ahead then finds the existing builder instead of adding a second.
void PipelineLibraryState::want_ahead(RasterPipeline wanted) {
    for (const RasterPipeline& queued : ahead_) {
        if (queued.alike(wanted)) {
            return;
        }
    }
    ahead_.push_back(std::move(wanted));
}

std::optional<artifact::ArtifactPromise<RasterPipeline>> PipelineLibraryState::next_ahead() {
    if (ahead_.empty()) {
        return std::nullopt;
    }
    // Moved out before the erase, which shifts the remaining entries down over the first slot.
    RasterPipeline wanted = std::move(ahead_.front());
    ahead_.erase(ahead_.begin());
    // Goes through the ordinary lookup, so the builder is registered in `pipelines_` and a later
    // recording that asks for a pipeline alike gets this very one.
    return pipeline(std::move(wanted));
}

// Counts builders, whether or not their artifacts were built or failed. A pipeline that is still
// queued is not counted until next_ahead takes it.
PipelineLibraryCensus PipelineLibraryState::census() const {
    // The names follow the order of the tuple's members. The binding needs exactly as many names
    // as there are shelves, so a new stage fails to compile here until it is counted.
    const auto& [vertex, fragment, geometry, tess_control, tess_eval] = modules_;
    return PipelineLibraryCensus{
        .render_passes = render_passes_.size(),
        .set_layouts = set_layouts_.size(),
        .pipelines = pipelines_.size(),
        .shader_modules =
            vertex.size() + fragment.size() + geometry.size() + tess_control.size() + tess_eval.size(),
    };
}

// The way to the state for the actions here. PipelineLibrary::create puts that state in place, and
// a promise made in some other way has none to find.
PipelineLibraryState& PipelineLibraryActions::state(artifact::ArtifactCache& cache) const {
    return dyn_state_or_stop(cache, promise(), "No dyn state set for pipeline library");
}

PipelineLibraryCensus PipelineLibraryActions::census(artifact::ArtifactCache& cache) const {
    return state(cache).census();
}

void PipelineLibraryActions::want_ahead(artifact::ArtifactCache& cache, RasterPipeline wanted) const {
    state(cache).want_ahead(std::move(wanted));
}

bool PipelineLibraryActions::make_one_ahead(artifact::ArtifactCache& cache) const {
    // Holds its own promise, so no reference into the library's state is kept while the cache
    // builds the pipeline.
    const std::optional<artifact::ArtifactPromise<RasterPipeline>> next = state(cache).next_ahead();
    if (!next) {
        return false;
    }
    // Built now and kept by the cache; an error stays there for the recording.
    cache.get_ref(*next);
    // True means that an entry left the queue, not that the pipeline was built successfully, so a
    // caller looping until false comes to an end even when builds fail.
    return true;
}

// The state is set before the promise is handed out, so whoever receives the promise can use its
// actions at once.
artifact::ArtifactPromise<PipelineLibrary> PipelineLibrary::create(artifact::ArtifactCache& cache,
                                                                   artifact::ArtifactPromise<Gpu> gpu) {
    auto promise = artifact::ArtifactPromise<PipelineLibrary>::create(PipelineLibrary{std::move(gpu)});
    cache.set_dyn_state(promise, PipelineLibraryState{});
    return promise;
}

std::string debug_string(const PipelineLibrary& builder) {
    return "PipelineLibrary { gpu: " + artifact::pointer_string(builder.gpu.id()) + " }";
}

}  // namespace hla
