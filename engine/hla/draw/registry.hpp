#pragma once

// The draw registry: everything one draw command buffer draws, as four numbered
// tables that form a tree (render target → shader sets → pipeline configs → draw
// commands). Each child names its parent by number and each parent keeps its
// children's numbers. The entries differ in their types (vertex, bindings,
// render target, buffers), so each table holds them behind a small interface;
// the types are used only when an entry is added and when it is resolved.
//
// At every build of the draw command buffer each entry is resolved, for one
// swapchain image, into a plain record: what it resolves becomes a dependency of
// the draw command buffer. The registry is filled through the draw command
// buffer's promise (command.hpp).
//
// Siblings are kept in ascending order of their numbers, so that a recording
// draws them in the order they were added, every time.

#include "artifact/cache.hpp"
#include "engine/hla/draw/error.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/rt.hpp"
#include "engine/hla/shader/vertex.hpp"
#include "engine/lla/buffer.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace hla {

struct DrawCommandBuffer;

// The build that resolves the registry's entries.
using DrawResolver = artifact::ArtifactResolver<DrawCommandBuffer>;

// Child numbers of a registry entry, in ascending order.
using NrSet = std::set<std::uint64_t>;

// ---------------------------------------------------------------------------
// Tables

// One level of the registry: entries numbered from 0 in the order they are
// inserted. Numbers are never reused.
template <class Entry>
class NrMap {
public:
    using Map = std::map<std::uint64_t, Entry>;

    // Stores `entry` under the next number and returns that number.
    std::uint64_t insert(Entry entry) {
        const std::uint64_t nr = next_nr_++;
        map_.emplace(nr, std::move(entry));
        return nr;
    }

    Map& map() { return map_; }
    const Map& map() const { return map_; }
    // The number the next insertion gets.
    std::uint64_t next_nr() const { return next_nr_; }

    // Moves the entries out for the length of a build, leaving the table empty;
    // numbering goes on regardless.
    Map take() { return std::exchange(map_, Map{}); }
    // Puts entries taken out with `take` back.
    void put_back(Map entries) { map_ = std::move(entries); }

private:
    std::uint64_t next_nr_ = 0;
    Map map_;
};

// ---------------------------------------------------------------------------
// Typed numbers. A shader set's number carries its vertex, bindings and
// render-target types, a pipeline config's its vertex and bindings types, so that
// a pipeline config goes only under a shader set, and a draw command only under
// a pipeline config, of the same types. Render targets are named by a bare
// number.

template <class V, class B, class R>
struct ShaderSetId {
    std::uint64_t nr = 0;
    explicit constexpr ShaderSetId(std::uint64_t number) : nr(number) {}
    friend constexpr bool operator==(const ShaderSetId&, const ShaderSetId&) = default;
};

template <class V, class B>
struct PipelineConfigId {
    std::uint64_t nr = 0;
    explicit constexpr PipelineConfigId(std::uint64_t number) : nr(number) {}
    friend constexpr bool operator==(const PipelineConfigId&, const PipelineConfigId&) = default;
};

struct DrawCommandId {
    std::uint64_t nr = 0;
    explicit constexpr DrawCommandId(std::uint64_t number) : nr(number) {}
    friend constexpr bool operator==(const DrawCommandId&, const DrawCommandId&) = default;
};

// ---------------------------------------------------------------------------
// Resolved records: what one swapchain image's recording reads.

struct ResolvedRenderTargetEntry {
    // Checked to make one framebuffer (see check_render_target_attachments).
    ResolvedRenderTarget attachments;
    std::vector<std::uint64_t> shader_set_nrs;
};

struct ResolvedShaderSetEntry {
    // In pipeline order: vertex, fragment, then the optional stages.
    std::vector<ResolvedShaderStage> stages;
    std::vector<std::uint64_t> pipeline_config_nrs;
    // The builders of `stages`, which name the set's pipelines in the library.
    std::optional<ShaderStages> modules;
};

struct ResolvedPipelineConfigEntry {
    VertexInputDescription vertex_input;
    std::vector<lla::DescriptorSetLayoutBinding> layout_bindings;
    std::vector<std::uint64_t> draw_command_nrs;
    // The configuration as its builder's artifact had it.
    Configuration config;
};

struct ResolvedDrawCommand {
    std::shared_ptr<lla::Buffer> vertex_buffer;
    std::shared_ptr<lla::Buffer> index_buffer;  // None for a draw without indices.
    // Meaningful only with an index buffer.
    VkIndexType index_type = VK_INDEX_TYPE_NONE_KHR;
    std::uint32_t index_count = 0;
    // One per binding of the command's bindings, in tuple order.
    std::vector<ResolvedBindingDescriptor> bindings;
    std::uint32_t vertex_count = 0;
    std::uint32_t instance_count = 0;
};

// "ResolvedDrawCommand { vertex_buffer: 0x.., index_buffer: Some(0x..), index_type: 1, index_count: 36,
// bindings: [UniformBuffer(Buffer(0x..))], vertex_count: 8, instance_count: 1 }".
std::string debug_string(const ResolvedDrawCommand& command);

// The descriptor set layout bindings of a pipeline config with bindings `B`:
// binding i of the tuple at number i, one descriptor, every graphics stage.
template <BindingInterface B>
std::vector<lla::DescriptorSetLayoutBinding> layout_bindings_of() {
    return descriptor_layout_bindings(binding_types<B>());
}

// ---------------------------------------------------------------------------
// Stored entries

class StoredRenderTargetInterface {
public:
    virtual ~StoredRenderTargetInterface() = default;
    virtual void add_shader_set(std::uint64_t nr) = 0;
    virtual const NrSet& shader_set_nrs() const = 0;
    // The attachments for image `image_index`; a set of attachments that makes
    // no framebuffer stops the program.
    virtual std::expected<ResolvedRenderTargetEntry, ResolveDrawCommandError> resolve(
        DrawResolver& resolver, std::size_t image_index) const = 0;
};

class StoredShaderSetInterface {
public:
    virtual ~StoredShaderSetInterface() = default;
    virtual std::uint64_t render_target_nr() const = 0;
    virtual void add_pipeline_config(std::uint64_t nr) = 0;
    virtual const NrSet& pipeline_config_nrs() const = 0;
    virtual std::expected<ResolvedShaderSetEntry, ResolveDrawCommandError> resolve(DrawResolver& resolver) const = 0;
};

class StoredPipelineConfigInterface {
public:
    virtual ~StoredPipelineConfigInterface() = default;
    virtual std::uint64_t shader_set_nr() const = 0;
    virtual void add_draw_command(std::uint64_t nr) = 0;
    virtual const NrSet& draw_command_nrs() const = 0;
    virtual void remove_draw_command(std::uint64_t nr) = 0;
    // Cannot fail: a pipeline config's build has no errors.
    virtual ResolvedPipelineConfigEntry resolve(DrawResolver& resolver) const = 0;
};

class StoredDrawCommandInterface {
public:
    virtual ~StoredDrawCommandInterface() = default;
    virtual std::uint64_t pipeline_config_nr() const = 0;
    // Whether the command binds a descriptor set.
    virtual bool has_bindings() const = 0;
    virtual std::expected<ResolvedDrawCommand, ResolveDrawCommandError> resolve(DrawResolver& resolver,
                                                                                std::size_t image_index) const = 0;
};

// A render target of type `R` and the shader sets drawn into it.
//
// The entries are generic over the context `Ctx`, the builder whose build resolves
// them.
template <class R, class Ctx = DrawCommandBuffer>
    requires RenderTarget<R, Ctx>
class StoredRenderTarget final : public StoredRenderTargetInterface {
public:
    explicit StoredRenderTarget(R render_target) : render_target_(std::move(render_target)) {}

    void add_shader_set(std::uint64_t nr) override { shader_set_nrs_.insert(nr); }
    const NrSet& shader_set_nrs() const override { return shader_set_nrs_; }

    std::expected<ResolvedRenderTargetEntry, ResolveDrawCommandError> resolve(
        artifact::ArtifactResolver<Ctx>& resolver, std::size_t image_index) const override {
        auto attachments = resolve_render_target(render_target_, resolver, image_index);
        if (!attachments) {
            return std::unexpected(ResolveDrawCommandError(attachments.error()));
        }
        return ResolvedRenderTargetEntry{std::move(*attachments),
                                         std::vector<std::uint64_t>(shader_set_nrs_.begin(), shader_set_nrs_.end())};
    }

    const R& render_target() const { return render_target_; }

private:
    R render_target_;
    NrSet shader_set_nrs_;
};

// A shader set under render target `render_target_nr` and its pipeline configs.
template <class V, class B, class R, class Ctx = DrawCommandBuffer>
class StoredShaderSet final : public StoredShaderSetInterface {
public:
    StoredShaderSet(std::uint64_t render_target_nr, ShaderSet<V, B, R> shader_set)
        : render_target_nr_(render_target_nr), shader_set_(std::move(shader_set)) {}

    std::uint64_t render_target_nr() const override { return render_target_nr_; }
    void add_pipeline_config(std::uint64_t nr) override { pipeline_config_nrs_.insert(nr); }
    const NrSet& pipeline_config_nrs() const override { return pipeline_config_nrs_; }

    std::expected<ResolvedShaderSetEntry, ResolveDrawCommandError> resolve(
        artifact::ArtifactResolver<Ctx>& resolver) const override {
        auto stages = shader_set_.resolve_stages(resolver);
        if (!stages) {
            return std::unexpected(ResolveDrawCommandError(stages.error()));
        }
        return ResolvedShaderSetEntry{
            std::move(*stages), std::vector<std::uint64_t>(pipeline_config_nrs_.begin(), pipeline_config_nrs_.end()),
            static_cast<const ShaderStages&>(shader_set_)};
    }

private:
    std::uint64_t render_target_nr_;
    NrSet pipeline_config_nrs_;
    ShaderSet<V, B, R> shader_set_;
};

// A pipeline config of a shader set with vertex type `V` and bindings `B`, and its
// draw commands.
template <VertexLayout V, BindingInterface B, class Ctx = DrawCommandBuffer>
class StoredPipelineConfig final : public StoredPipelineConfigInterface {
public:
    StoredPipelineConfig(artifact::ArtifactPromise<RasterPipelineConfig> pipeline_config, std::uint64_t shader_set_nr)
        : pipeline_config_(std::move(pipeline_config)), shader_set_nr_(shader_set_nr) {}

    std::uint64_t shader_set_nr() const override { return shader_set_nr_; }
    void add_draw_command(std::uint64_t nr) override { draw_command_nrs_.insert(nr); }
    const NrSet& draw_command_nrs() const override { return draw_command_nrs_; }
    void remove_draw_command(std::uint64_t nr) override { draw_command_nrs_.erase(nr); }

    // Resolving the configuration makes the draw command buffer a dependent of
    // it: a changed configuration rebuilds the command buffers that drew with it.
    ResolvedPipelineConfigEntry resolve(artifact::ArtifactResolver<Ctx>& resolver) const override {
        const RasterPipelineConfig::Artifact& config = resolver.resolve_ref(pipeline_config_);
        return ResolvedPipelineConfigEntry{
            vertex_input_of<V>(), layout_bindings_of<B>(),
            std::vector<std::uint64_t>(draw_command_nrs_.begin(), draw_command_nrs_.end()), config->config};
    }

    const artifact::ArtifactPromise<RasterPipelineConfig>& pipeline_config() const { return pipeline_config_; }

private:
    artifact::ArtifactPromise<RasterPipelineConfig> pipeline_config_;
    std::uint64_t shader_set_nr_;
    NrSet draw_command_nrs_;
};

// A draw command under pipeline config `pipeline_config_nr`. `Command` resolves
// itself (DrawCommand, command.hpp).
template <class Command, class Ctx = DrawCommandBuffer>
class StoredDrawCommand final : public StoredDrawCommandInterface {
public:
    StoredDrawCommand(Command command, std::uint64_t pipeline_config_nr)
        : command_(std::move(command)), pipeline_config_nr_(pipeline_config_nr) {}

    std::uint64_t pipeline_config_nr() const override { return pipeline_config_nr_; }
    bool has_bindings() const override { return Command::n_bindings != 0; }

    std::expected<ResolvedDrawCommand, ResolveDrawCommandError> resolve(artifact::ArtifactResolver<Ctx>& resolver,
                                                                        std::size_t image_index) const override {
        return command_.resolve(resolver, image_index);
    }

private:
    Command command_;
    std::uint64_t pipeline_config_nr_;
};

// ---------------------------------------------------------------------------
// The registry

struct DrawCommandRegistry {
    NrMap<std::unique_ptr<StoredRenderTargetInterface>> render_targets;
    NrMap<std::unique_ptr<StoredShaderSetInterface>> shader_sets;
    NrMap<std::unique_ptr<StoredPipelineConfigInterface>> pipeline_configs;
    NrMap<std::unique_ptr<StoredDrawCommandInterface>> draw_commands;

    static DrawCommandRegistry create() { return DrawCommandRegistry(); }

    // Each stores the entry first and then adds its number to its parent's
    // children; a parent that does not exist stops the program ("Render target
    // does not exist!", "Shader set does not exist!", "Pipeline config does not
    // exist!") and leaves the entry behind as an orphan.
    template <class R>
    std::uint64_t add_render_target(R render_target) {
        return render_targets.insert(std::make_unique<StoredRenderTarget<R>>(std::move(render_target)));
    }

    template <class V, class B, class R>
    ShaderSetId<V, B, R> add_shader_set(std::uint64_t render_target_nr, ShaderSet<V, B, R> shader_set) {
        const std::uint64_t nr =
            shader_sets.insert(std::make_unique<StoredShaderSet<V, B, R>>(render_target_nr, std::move(shader_set)));
        parent_render_target(render_target_nr).add_shader_set(nr);
        return ShaderSetId<V, B, R>(nr);
    }

    template <class V, class B, class R>
    PipelineConfigId<V, B> add_pipeline_config(ShaderSetId<V, B, R> shader_set,
                                               artifact::ArtifactPromise<RasterPipelineConfig> pipeline_config) {
        const std::uint64_t nr = pipeline_configs.insert(
            std::make_unique<StoredPipelineConfig<V, B>>(std::move(pipeline_config), shader_set.nr));
        parent_shader_set(shader_set.nr).add_pipeline_config(nr);
        return PipelineConfigId<V, B>(nr);
    }

    template <class Command>
    DrawCommandId add_draw_command(std::uint64_t pipeline_config_nr, Command command) {
        const std::uint64_t nr = draw_commands.insert(
            std::make_unique<StoredDrawCommand<Command>>(std::move(command), pipeline_config_nr));
        parent_pipeline_config(pipeline_config_nr).add_draw_command(nr);
        return DrawCommandId(nr);
    }

private:
    StoredRenderTargetInterface& parent_render_target(std::uint64_t nr);
    StoredShaderSetInterface& parent_shader_set(std::uint64_t nr);
    StoredPipelineConfigInterface& parent_pipeline_config(std::uint64_t nr);
};

// The four tables' entries, moved out of the registry for the length of a build.
struct RegistryTables {
    NrMap<std::unique_ptr<StoredRenderTargetInterface>>::Map render_targets;
    NrMap<std::unique_ptr<StoredShaderSetInterface>>::Map shader_sets;
    NrMap<std::unique_ptr<StoredPipelineConfigInterface>>::Map pipeline_configs;
    NrMap<std::unique_ptr<StoredDrawCommandInterface>>::Map draw_commands;

    // Empties the registry's tables into the returned value.
    static RegistryTables take_from(DrawCommandRegistry& registry);
    // Moves the entries back into `registry`'s tables.
    void put_back_into(DrawCommandRegistry& registry) &&;
};

}  // namespace hla
