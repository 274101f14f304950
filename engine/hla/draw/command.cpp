/*
 * Turns the draw registry into one recorded command buffer per swapchain image. A build resolves
 * the presenter, readies the command pool, borrows the registry's tables, and then for each image
 * resolves the entries and records them target by target, shader set by shader set, config by
 * config. The pools live in the builder's dynamic state and are reused across builds, whereas
 * render passes, set layouts and pipelines come from the pipeline library. Errors travel up as
 * values; a registry that contradicts itself stops the program.
 */
#include "engine/hla/draw/command.hpp"

#include "base/stop.hpp"
#include "engine/hla/draw/util.hpp"
#include "engine/hla/image/helper.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/recording.hpp"

#include <limits>
#include <string>

namespace hla {

namespace draw_detail {

// Vulkan takes draw counts as 32-bit values. A count of 4294967295 still passes, while one more
// stops the program instead of wrapping round to 0 and silently drawing nothing.
std::uint32_t count_u32(std::size_t count) {
    if (count > std::numeric_limits<std::uint32_t>::max()) {
        kartovo::stop("Too many elements to draw at once");
    }
    return static_cast<std::uint32_t>(count);
}

}  // namespace draw_detail

std::string debug_string(const RecordedDraw& draw) {
    return "RecordedDraw { pipeline_config_nr: " + std::to_string(draw.pipeline_config_nr) +
           ", draw_command_nr: " + std::to_string(draw.draw_command_nr) +
           ", indexed: " + (draw.indexed ? "true" : "false") + ", index_type: " + std::to_string(draw.index_type) +
           ", index_count: " + std::to_string(draw.index_count) + ", vertex_count: " +
           std::to_string(draw.vertex_count) + ", instance_count: " + std::to_string(draw.instance_count) +
           ", descriptor_set: " + (draw.descriptor_set ? "true" : "false") + " }";
}

std::string debug_string(const DrawCommandBuffer& builder) {
    return "DrawCommandBuffer { presenter: " + artifact::pointer_string(builder.presenter.id()) +
           ", library: " + artifact::pointer_string(builder.library.id()) + " }";
}

DrawCommandRegistry& DrawCommandBufferActions::registry(artifact::ArtifactCache& cache) const {
    return dyn_state_or_stop(cache, promise(), "No dyn state set for draw command buffer").registry;
}

artifact::ArtifactPromise<DrawCommandBuffer> DrawCommandBuffer::create(
    artifact::ArtifactCache& cache, artifact::ArtifactPromise<Presenter> presenter,
    artifact::ArtifactPromise<PipelineLibrary> library) {
    auto promise =
        artifact::ArtifactPromise<DrawCommandBuffer>::create(DrawCommandBuffer{std::move(presenter), std::move(library)});
    // The state has to be in the cache before anyone uses the promise, because both the registry
    // accessor and the build look it up there.
    cache.set_dyn_state(promise, DrawCommandBufferState::create());
    return promise;
}

artifact::ArtifactPromise<DrawCommandBuffer> DrawCommandBuffer::create(artifact::ArtifactCache& cache,
                                                                       artifact::ArtifactPromise<Presenter> presenter) {
    // The library is made for the GPU behind the presenter's surface, so the pipelines and the
    // swapchain share a device. The GPU is read here, before the presenter is moved from in the
    // next statement.
    auto library = PipelineLibrary::create(cache, presenter.builder().surface.builder().gpu);
    return create(cache, std::move(presenter), std::move(library));
}

namespace {

using Error = CreateDrawCommandBufferError;

// Every registry entry resolved for one swapchain image.
struct ResolvedEntries {
    // All four maps are keyed by registry number. Parents name their children by these numbers, so
    // the tree is walked by lookup, and the ordered map of render targets also fixes the order in
    // which the targets are recorded.
    std::map<std::uint64_t, ResolvedRenderTargetEntry> render_targets;
    std::map<std::uint64_t, ResolvedShaderSetEntry> shader_sets;
    std::map<std::uint64_t, ResolvedPipelineConfigEntry> pipeline_configs;
    std::map<std::uint64_t, ResolvedDrawCommand> draw_commands;
};

// Resolves the four tables one after the other and gives up at the first error. Render targets and
// draw commands receive the image index because what they resolve to may differ between images;
// shader sets and pipeline configs do not depend on it.
std::expected<ResolvedEntries, ResolveDrawCommandError> resolve_entries(const RegistryTables& tables,
                                                                        DrawResolver& resolver,
                                                                        std::size_t image_index) {
    ResolvedEntries resolved;
    for (const auto& [nr, entry] : tables.render_targets) {
        auto one = entry->resolve(resolver, image_index);
        if (!one) {
            return std::unexpected(one.error());
        }
        resolved.render_targets.emplace(nr, std::move(*one));
    }
    for (const auto& [nr, entry] : tables.shader_sets) {
        auto one = entry->resolve(resolver);
        if (!one) {
            return std::unexpected(one.error());
        }
        resolved.shader_sets.emplace(nr, std::move(*one));
    }
    for (const auto& [nr, entry] : tables.pipeline_configs) {
        resolved.pipeline_configs.emplace(nr, entry->resolve(resolver));
    }
    for (const auto& [nr, entry] : tables.draw_commands) {
        auto one = entry->resolve(resolver, image_index);
        if (!one) {
            return std::unexpected(one.error());
        }
        resolved.draw_commands.emplace(nr, std::move(*one));
    }
    return resolved;
}

// A child named by its parent: entries are stored before they are named, so a
// missing one is a broken registry.
template <class Record>
const Record& child(const std::map<std::uint64_t, Record>& records, std::uint64_t nr) {
    auto found = records.find(nr);
    if (found == records.end()) {
        kartovo::stop("Draw registry entry does not exist!");
    }
    return found->second;
}

// Goes over all draw commands of the registry, including those whose config is later skipped for
// an empty viewport, so the pool may hold more sets than one recording takes. The binding types
// are gathered per command because each command with bindings gets a set of its own.
DescriptorCounts count_descriptors(const ResolvedEntries& entries) {
    DescriptorCounts counts;
    for (const auto& [nr, command] : entries.draw_commands) {
        std::vector<BindingType> types;
        types.reserve(command.bindings.size());
        for (const ResolvedBindingDescriptor& binding : command.bindings) {
            types.push_back(binding.binding_type());
        }
        counts.add_command(types);
    }
    return counts;
}

// The command pool of this build: the one of the last build, reset, while the
// queue family is the same; otherwise a new one. Its command buffers of the last
// build are gone by now: the cache drops the old artifact before it rebuilds.
std::expected<std::shared_ptr<lla::CommandPool>, Error> prepare_command_pool(DrawCommandBufferState& state,
                                                                            const PresenterArtifact& presenter) {
    // Comparing the family is enough here: the build drops the kept pool when the presenter
    // changes, so a pool still present was made on this presenter's device.
    const std::uint32_t family = presenter.graphics_queue.family_index();
    if (state.command_pool && state.command_pool->last_queue_family_index == family) {
        // Resets all command buffers of the pool in one call. Vulkan permits this only while none
        // of them is pending on the GPU. The zero flags let the pool keep its memory for the
        // recording that follows.
        auto reset = state.command_pool->command_pool->reset(0);
        if (!reset) {
            return std::unexpected(Error(reset.error()));
        }
        return state.command_pool->command_pool;
    }
    auto pool = create_command_pool(presenter.gpu->device, family);
    if (!pool) {
        return std::unexpected(Error(pool.error()));
    }
    // Stored only after creation succeeded, together with the family the next build compares
    // against.
    state.command_pool = CommandPoolState{*pool, family};
    return *pool;
}

// The descriptor pool of this build, holding `counts` for every image: the last
// one, reset, while it is big enough; otherwise a new one. None while no draw
// command has bindings and there never was a pool.
std::expected<std::shared_ptr<lla::DescriptorPool>, Error> prepare_descriptor_pool(
    DrawCommandBufferState& state, const DescriptorCounts& counts, const std::shared_ptr<lla::Device>& device,
    std::uint32_t n_images) {
    if (state.descriptor_pool) {
        // These are the counts the pool was created with, not those of the last build, since a
        // reset leaves them untouched. After a pool made for 5 sets per image, a build needing 2
        // reuses it, and a later one needing 5 can still fit.
        const DescriptorCounts last{state.descriptor_pool->last_max_n_sets, state.descriptor_pool->last_n_descriptors};
        // The image count must match exactly as well: a pool made for 3 images is replaced when
        // there are 2, even if the counts per image are unchanged.
        if (state.descriptor_pool->n_images == n_images && descriptor_pool_holds(last, counts)) {
            // A reset returns all sets of the last build to the pool at once. It must come before
            // the first allocation of this build, or sets already recorded into a command buffer
            // would be freed.
            auto reset = state.descriptor_pool->descriptor_pool->reset(0);
            if (!reset) {
                return std::unexpected(Error(reset.error()));
            }
            return state.descriptor_pool->descriptor_pool;
        }
    } else if (counts.n_sets == 0) {
        return nullptr;
    }
    auto pool = lla::DescriptorPool::create(device, descriptor_pool_create_info(counts, n_images));
    if (!pool) {
        return std::unexpected(Error(pool.error()));
    }
    // On a failed creation this line is not reached, and the state keeps describing the previous
    // pool. On success the old pool loses the state's reference here.
    state.descriptor_pool = DescriptorPoolState{*pool, counts.n_sets, counts.n_descriptors, n_images};
    return *pool;
}

// What the images of one build share. It refers to the presenter's artifact, the library's state
// and the GPU promise without owning them, so these have to outlive it.
struct BuildContext {
    const PresenterArtifact& presenter;
    std::shared_ptr<lla::CommandPool> command_pool;
    std::shared_ptr<lla::DescriptorPool> descriptor_pool;
    // Where render passes, set layouts and pipelines are found or made.
    PipelineLibraryState& library;
    const artifact::ArtifactPromise<Gpu>& gpu;
    // The pipelines bound so far, each once.
    std::vector<std::shared_ptr<lla::Pipeline>> pipelines;
    // Runs parallel to the pipelines above: the entry at an index is the builder of the pipeline
    // at the same index, so the two must be appended together.
    std::vector<artifact::ArtifactPromise<RasterPipeline>> pipeline_builders;
};

// Resolving through the build records the dependency: a change of GPU discards
// the library's objects and, with them, this draw command buffer.
template <class B>
std::expected<typename B::Artifact::value_type, Error> resolve_library_object(DrawResolver& resolver,
                                                                              const artifact::ArtifactPromise<B>& object) {
    const typename B::Artifact& built = resolver.resolve_ref(object);
    if (!built) {
        return std::unexpected(Error(built.error()));
    }
    // Copies the value out of the referenced artifact, so callers do not depend on how long the
    // reference stays valid while further objects are resolved.
    return *built;
}

// The set layout travels with its pipeline because descriptor sets for the pipeline's draws are
// allocated from that same layout.
struct PipelineObjects {
    std::shared_ptr<lla::Pipeline> pipeline;
    std::shared_ptr<lla::DescriptorSetLayout> set_layout;
};

std::expected<PipelineObjects, Error> pipeline_of(BuildContext& build, DrawResolver& resolver,
                                                  const artifact::ArtifactPromise<RenderPass>& render_pass,
                                                  const ResolvedPipelineConfigEntry& config,
                                                  const ResolvedShaderSetEntry& shader_set) {
    if (!shader_set.modules) {
        kartovo::stop("Shader set resolved without its modules");
    }
    // The layout is resolved before the pipeline, so a broken layout is reported as its own error.
    // Only afterwards is its promise moved into the pipeline's builder.
    auto set_layout_promise = build.library.set_layout(build.gpu, config.layout_bindings);
    auto set_layout = resolve_library_object(resolver, set_layout_promise);
    if (!set_layout) {
        return std::unexpected(set_layout.error());
    }
    auto pipeline_promise = build.library.pipeline(
        RasterPipeline{render_pass, std::move(set_layout_promise), *shader_set.modules, config.vertex_input, config.config});
    auto pipeline = resolve_library_object(resolver, pipeline_promise);
    if (!pipeline) {
        return std::unexpected(pipeline.error());
    }
    const std::shared_ptr<lla::Pipeline>& made = (*pipeline)->pipeline;
    // Compares by pointer. The lists span all images, so a pipeline used by 3 images, or by
    // several configs, is still entered once.
    if (std::ranges::find(build.pipelines, made) == build.pipelines.end()) {
        build.pipelines.push_back(made);
        build.pipeline_builders.push_back(pipeline_promise);
    }
    return PipelineObjects{made, (*set_layout)->set_layout};
}

// One image's share of the build's artifact: the finished command buffer and a plain account of
// its draws in recording order.
struct RecordedImage {
    std::shared_ptr<lla::CommandBuffer> command_buffer;
    std::vector<RecordedDraw> draws;
};

// Records the draws of one pipeline config into the open render pass.
std::expected<lla::RenderPassRecorder, Error> record_draws(BuildContext& build, lla::RenderPassRecorder&& pass,
                                                           const std::shared_ptr<lla::Pipeline>& pipeline,
                                                           const std::shared_ptr<lla::DescriptorSetLayout>& set_layout,
                                                           std::uint64_t pipeline_config_nr,
                                                           const ResolvedPipelineConfigEntry& config,
                                                           const ResolvedEntries& entries,
                                                           std::vector<RecordedDraw>& draws) {
    // Takes the open pass by move and hands it back at the end, since each recording step consumes
    // the recorder and returns the next. The pipeline must already be bound and the viewport set
    // by the caller.
    for (const std::uint64_t draw_nr : config.draw_command_nrs) {
        const ResolvedDrawCommand& command = child(entries.draw_commands, draw_nr);
        if (!command.bindings.empty()) {
            if (!build.descriptor_pool) {
                kartovo::stop("Draw command with bindings but no descriptor pool");
            }
            // Each draw command gets a fresh set for each image, so writing it cannot disturb a
            // set that an earlier command or image was recorded with.
            auto set = lla::DescriptorSet::create(lla::DescriptorSetAllocateInfo::builder()
                                                      .descriptor_pool(build.descriptor_pool)
                                                      .set_layout(set_layout)
                                                      .build());
            if (!set) {
                return std::unexpected(Error(set.error()));
            }
            std::vector<lla::WriteDescriptorSet> writes;
            writes.reserve(command.bindings.size());
            for (std::size_t k = 0; k < command.bindings.size(); ++k) {
                // The position in the list is the binding number: the third descriptor is written
                // to binding 2. The order of the command's bindings therefore has to match the
                // config's layout bindings.
                writes.push_back(command.bindings[k].vulkan_descriptor_write(static_cast<std::uint32_t>(k)));
            }
            (*set)->write(writes);
            // Comes after the write, because updating a set that is already bound would invalidate
            // the command buffer, unless its bindings were created to allow that.
            pass = std::move(pass).bind_descriptor_sets(VK_PIPELINE_BIND_POINT_GRAPHICS, *pipeline->layout(), 0,
                                                        {*set});
        }
        pass = std::move(pass).bind_vertex_buffers(0, {command.vertex_buffer}, {0});
        // The presence of an index buffer alone decides the kind of draw. With one, the index
        // count is used; without one, the vertex count. The record below carries both counts
        // either way.
        if (command.index_buffer) {
            pass = std::move(pass)
                       .bind_index_buffer(command.index_buffer, 0, command.index_type)
                       .draw_indexed(command.index_count, command.instance_count, 0, 0, 0);
        } else {
            pass = std::move(pass).draw(command.vertex_count, command.instance_count, 0, 0);
        }
        draws.push_back(RecordedDraw{pipeline_config_nr, draw_nr, command.index_buffer != nullptr, command.index_type,
                                     command.index_count, command.vertex_count, command.instance_count,
                                     !command.bindings.empty()});
    }
    return std::move(pass);
}

// The configurations `target` draws with.
std::vector<Configuration> configs_of(const ResolvedRenderTargetEntry& target, const ResolvedEntries& entries) {
    // Lists hidden configs too, since it does not test their viewports. A config appears once for
    // each shader set of the target that names it.
    std::vector<Configuration> configs;
    for (const std::uint64_t set_nr : target.shader_set_nrs) {
        for (const std::uint64_t config_nr : child(entries.shader_sets, set_nr).pipeline_config_nrs) {
            configs.push_back(child(entries.pipeline_configs, config_nr).config);
        }
    }
    return configs;
}

std::expected<RecordedImage, Error> record_image(BuildContext& build, DrawResolver& resolver,
                                                const ResolvedEntries& entries) {
    auto command_buffer =
        lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder().command_pool(build.command_pool).build());
    if (!command_buffer) {
        return std::unexpected(Error(command_buffer.error()));
    }
    auto begun = lla::begin(std::move(*command_buffer), lla::CommandBufferBeginInfo::builder().build());
    if (!begun) {
        return std::unexpected(Error(begun.error()));
    }
    lla::BaseRecorder recorder = std::move(*begun);
    std::vector<RecordedDraw> draws;

    // Each render target becomes one render pass. The recorder is consumed when the pass begins
    // and given back when it ends, so passes follow one another and cannot nest.
    for (const auto& [target_nr, target] : entries.render_targets) {
        const RenderPassLayout layout = render_pass_layout(target.attachments, build.presenter.samples);
        // The library is asked by the structure of the layout alone, while the extent and the
        // image views go into the framebuffer, which is made anew for each target and image.
        const auto render_pass_promise = build.library.render_pass(build.gpu, layout.structure());
        auto render_pass = resolve_library_object(resolver, render_pass_promise);
        if (!render_pass) {
            return std::unexpected(render_pass.error());
        }
        auto framebuffer = lla::Framebuffer::create(lla::FramebufferCreateInfo::builder()
                                                        .width(layout.extent.width)
                                                        .height(layout.extent.height)
                                                        .render_pass((*render_pass)->render_pass)
                                                        .attachments(layout.views)
                                                        .build());
        if (!framebuffer) {
            return std::unexpected(Error(framebuffer.error()));
        }
        lla::RenderPassRecorder pass = std::move(recorder).begin_render_pass(
            lla::RenderPassBeginInfo::builder().framebuffer(*framebuffer).clear_values(clear_values(layout)).build());

        // Starts at null for each target, so the first config drawn in a pass always binds its
        // pipeline.
        const lla::Pipeline* bound = nullptr;
        // The whole target: the scissor is dynamic so that pipelines outlive a
        // resize, and a configuration's scissor rectangle is never applied.
        pass = std::move(pass).set_scissor(0, {VkRect2D{VkOffset2D{0, 0}, layout.extent}});
        if (target.attachments.depth && target.attachments.depth->cleared_where_tested) {
            // This clear has to precede the draws of the pass, or it would wipe the depth they
            // wrote. The rectangles come from the target's configs and its extent. Vulkan demands
            // at least one rectangle per clear, hence the check for an empty list.
            const std::vector<VkClearRect> rects = depth_clear_rects(configs_of(target, entries), layout.extent);
            if (!rects.empty()) {
                pass = std::move(pass).clear_attachments(
                    {VkClearAttachment{VK_IMAGE_ASPECT_DEPTH_BIT, 0, depth_clear_value()}}, rects);
            }
        }
        for (const std::uint64_t set_nr : target.shader_set_nrs) {
            const ResolvedShaderSetEntry& shader_set = child(entries.shader_sets, set_nr);
            for (const std::uint64_t config_nr : shader_set.pipeline_config_nrs) {
                const ResolvedPipelineConfigEntry& config = child(entries.pipeline_configs, config_nr);
                // A view hidden behind an empty viewport: recording the viewport
                // would be invalid, and there is nothing to draw.
                if (draws_nothing(config.config, layout.extent)) {
                    continue;
                }
                // Reached only for configs that draw something, so hidden ones neither build a
                // pipeline nor enter the artifact's list.
                auto objects = pipeline_of(build, resolver, render_pass_promise, config, shader_set);
                if (!objects) {
                    return std::unexpected(objects.error());
                }
                // Neighbouring configs that share a pipeline bind it once. Three configs with
                // pipelines A, A, B give two binds, and A, B, A gives three, as only the last one
                // is remembered.
                if (objects->pipeline.get() != bound) {
                    bound = objects->pipeline.get();
                    pass = std::move(pass).bind_pipeline(VK_PIPELINE_BIND_POINT_GRAPHICS, objects->pipeline);
                }
                // Set for each config even when the bind was skipped, because configs with the
                // same pipeline may still have different viewports.
                pass = std::move(pass).set_viewport(0, {vulkan_viewport(config.config.viewport, layout.extent)});
                auto drawn = record_draws(build, std::move(pass), objects->pipeline, objects->set_layout, config_nr,
                                          config, entries, draws);
                if (!drawn) {
                    return std::unexpected(drawn.error());
                }
                pass = std::move(*drawn);
            }
        }
        recorder = std::move(pass).end_render_pass();
    }

    auto ended = lla::end(std::move(recorder));
    if (!ended) {
        return std::unexpected(Error(ended.error()));
    }
    return RecordedImage{std::move(*ended), std::move(draws)};
}

// Records the images in index order, so position i in the artifact's two lists belongs to
// swapchain image i. The first error abandons the images already recorded, and no partial artifact
// is returned.
DrawCommandBuffer::Artifact record_images(DrawResolver& resolver, const RegistryTables& tables,
                                          BuildContext& build) {
    const std::size_t n_images = build.presenter.n_images();
    DrawCommandBufferArtifact artifact;
    artifact.command_buffers.reserve(n_images);
    artifact.draws.reserve(n_images);
    for (std::size_t i = 0; i < n_images; ++i) {
        auto entries = resolve_entries(tables, resolver, i);
        if (!entries) {
            return std::unexpected(Error(entries.error()));
        }
        // One pool holds the sets of every image, so it is sized once, for all.
        if (i == 0) {
            // Sized from image 0, which relies on the other images needing the same number of sets
            // and descriptors. It waits until the entries are resolved, since the bindings are not
            // known earlier, and must not run again for later images, because preparing may reset
            // the pool.
            auto pool = prepare_descriptor_pool(resolver.my_state(), count_descriptors(*entries),
                                                build.presenter.gpu->device, static_cast<std::uint32_t>(n_images));
            if (!pool) {
                return std::unexpected(pool.error());
            }
            build.descriptor_pool = std::move(*pool);
        }
        auto recorded = record_image(build, resolver, *entries);
        if (!recorded) {
            return std::unexpected(recorded.error());
        }
        artifact.command_buffers.push_back(std::move(recorded->command_buffer));
        artifact.draws.push_back(std::move(recorded->draws));
    }
    // Moved out only after the last image, since each image may add pipelines. The artifact then
    // holds them for as long as it lives.
    artifact.pipelines = std::move(build.pipelines);
    artifact.pipeline_builders = std::move(build.pipeline_builders);
    return std::make_shared<const DrawCommandBufferArtifact>(std::move(artifact));
}

// Holds the registry's entries for the length of a build and puts them back
// however the build ends.
class TablesOnLoan {
public:
    // Moves the entries out of the registry in the resolver's state, which goes without them until
    // the destructor runs.
    explicit TablesOnLoan(DrawResolver& resolver)
        : resolver_(resolver), tables_(RegistryTables::take_from(resolver.my_state().registry)) {}
    // A copy would put the same entries back a second time, so the loan cannot be copied.
    TablesOnLoan(const TablesOnLoan&) = delete;
    TablesOnLoan& operator=(const TablesOnLoan&) = delete;
    // Runs on early error returns too, so a failed build leaves the registry filled for the next
    // attempt. The state is fetched again through the resolver instead of being held by reference.
    ~TablesOnLoan() { std::move(tables_).put_back_into(resolver_.my_state().registry); }

    const RegistryTables& tables() const { return tables_; }

private:
    DrawResolver& resolver_;
    RegistryTables tables_;
};

}  // namespace

DrawCommandBuffer::Artifact DrawCommandBuffer::build(artifact::ArtifactResolver<DrawCommandBuffer>& resolver) const {
    const Presenter::Artifact& built = resolver.resolve_ref(presenter);
    if (!built) {
        return std::unexpected(Error(built.error()));
    }
    // A copy: the presenter's artifact must outlive this build's use of it.
    const std::shared_ptr<const PresenterArtifact> target = *built;

    DrawCommandBufferState& state = resolver.my_state();
    // The pools belong to the old swapchain's device: a new swapchain may come
    // with a new device.
    if (state.presenter_checker.has_changed(target)) {
        state.descriptor_pool.reset();
        state.command_pool.reset();
    }
    auto command_pool = prepare_command_pool(state, *target);
    if (!command_pool) {
        return std::unexpected(command_pool.error());
    }

    // Resolving entries builds other artifacts, which must not find the registry
    // half-read.
    TablesOnLoan loan(resolver);
    PipelineLibraryState& library_state = dyn_state_or_stop(resolver, library, "No dyn state set for pipeline library");
    // The descriptor pool starts out null and is filled in once the first image's entries are
    // resolved. Being declared after the loan and the presenter's copy, this context is destroyed
    // before them.
    BuildContext build{*target, std::move(*command_pool), nullptr, library_state, library.builder().gpu, {}, {}};
    return record_images(resolver, loan.tables(), build);
}

}  // namespace hla
