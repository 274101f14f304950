#pragma once

// The draw command buffer: one pre-recorded primary command buffer per swapchain
// image, drawing everything its registry (registry.hpp) holds. The presenter
// submits the command buffer of the image it acquired; whenever something it was
// built from is invalidated (a pipeline config, a buffer, a shader module, the
// swapchain), every command buffer is recorded again from the registry.
//
//     auto draw = hla::DrawCommandBuffer::create(cache, presenter);
//     const std::uint64_t screen = draw.add_render_target(cache, target);
//     auto vehicles = draw.add_shader_set(cache, screen, vehicle_set);   // ShaderSet<VehicleVertex, Bindings, Target>
//     auto view = draw.add_pipeline_config(cache, vehicles, view_config);
//     draw.add_draw_command(cache, view,
//                           hla::DrawCommand::new_instanced(bindings, hla::Vertices(mesh).with_index_buffer(indices),
//                                                           [](const Bindings& b) { return std::get<1>(b).buffers; }));
//     const std::vector<hla::DrawSource> sources{hla::DrawSource::of(draw)};
//     presenter.present(cache, sources);
//
// Also here: the draw command itself, with its vertices, its index type and the
// source of its instance count.

#include "artifact/cache.hpp"
#include "engine/hla/buffer/buffer.hpp"
#include "engine/hla/buffer/robuffer.hpp"
#include "engine/hla/change_checker.hpp"
#include "engine/hla/draw/error.hpp"
#include "engine/hla/draw/registry.hpp"
#include "engine/hla/dyn_state.hpp"
#include "engine/hla/graphics/library.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

namespace hla {

namespace draw_detail {
// A count Vulkan cannot take (more than 2^32 − 1 elements).
std::uint32_t count_u32(std::size_t count);
}  // namespace draw_detail

// ---------------------------------------------------------------------------
// Index types

// The element type of a draw command's index buffer, by the Vulkan index type it
// is read with: unsigned 16 and 32 bits. There is deliberately none for 8 bits:
// VK_INDEX_TYPE_UINT8_EXT needs VK_EXT_index_type_uint8, which the engine never
// enables, so such an index buffer does not compile.
template <class E>
struct IndexType;

template <>
struct IndexType<std::uint16_t> {
    static constexpr VkIndexType vulkan_index_type() { return VK_INDEX_TYPE_UINT16; }
};
template <>
struct IndexType<std::uint32_t> {
    static constexpr VkIndexType vulkan_index_type() { return VK_INDEX_TYPE_UINT32; }
};

// The index buffer type of vertices drawn without indices.
struct NoIndexBuffer {};

template <>
struct IndexType<NoIndexBuffer> {
    static constexpr VkIndexType vulkan_index_type() { return VK_INDEX_TYPE_NONE_KHR; }
};

template <class E>
concept IndexElement = requires {
    { IndexType<E>::vulkan_index_type() } -> std::same_as<VkIndexType>;
};

// ---------------------------------------------------------------------------
// Buffers a draw reads directly

// What the draw needs to know of a buffer builder whose artifact is one buffer:
// the type of its items and its usage. Defined for read-only buffers, which hold
// the meshes.
template <class Bf>
struct MeshBufferOf;

template <class Item, BufferUsage U, MemoryAccess M>
struct MeshBufferOf<ReadOnlyBuffer<Item, U, M>> {
    using ItemType = Item;
    static constexpr VkBufferUsageFlags usage = U::usage_flags();
};

// A buffer builder whose artifact is one buffer (or an error a draw can pass on)
// and whose dynamic state knows its number of items, `len`, after a build.
template <class Bf>
concept MeshBuffer = requires(const typename Bf::Artifact& artifact, const typename Bf::DynState& state) {
    typename MeshBufferOf<Bf>::ItemType;
    { (*artifact)->buffer } -> std::convertible_to<std::shared_ptr<lla::Buffer>>;
    requires std::constructible_from<ResolveDrawCommandError, decltype(artifact.error())>;
    { state.len } -> std::convertible_to<std::size_t>;
};

// A mesh buffer of vertices of type `V`, usable as a vertex buffer.
template <class Bf, class V>
concept VertexBufferOf = MeshBuffer<Bf> && std::same_as<typename MeshBufferOf<Bf>::ItemType, V> &&
                         (MeshBufferOf<Bf>::usage & VK_BUFFER_USAGE_VERTEX_BUFFER_BIT) != 0;

// A mesh buffer of indices, usable as an index buffer.
template <class Bf>
concept IndexBuffer = MeshBuffer<Bf> && IndexElement<typename MeshBufferOf<Bf>::ItemType> &&
                      (MeshBufferOf<Bf>::usage & VK_BUFFER_USAGE_INDEX_BUFFER_BIT) != 0;

// ---------------------------------------------------------------------------
// Vertices

namespace draw_detail {
template <class IB>
struct IndexBufferSlot {
    using type = artifact::ArtifactPromise<IB>;
};
template <>
struct IndexBufferSlot<NoIndexBuffer> {
    using type = NoIndexBuffer;
};
}  // namespace draw_detail

// The vertex buffer of a draw and, unless `IB` is `NoIndexBuffer`, its index
// buffer.
//
//     auto vertices = hla::Vertices(mesh).with_index_buffer(mesh_indices);
template <MeshBuffer VB, class IB = NoIndexBuffer>
struct Vertices {
    static_assert(std::same_as<IB, NoIndexBuffer> || IndexBuffer<IB>, "Not an index buffer");

    using VertexType = typename MeshBufferOf<VB>::ItemType;

    artifact::ArtifactPromise<VB> vertex_buffer;
    [[no_unique_address]] typename draw_detail::IndexBufferSlot<IB>::type index_buffer;

    // Vertices without an index buffer.
    explicit Vertices(artifact::ArtifactPromise<VB> vertices)
        requires std::same_as<IB, NoIndexBuffer>
        : vertex_buffer(std::move(vertices)) {}
    Vertices(artifact::ArtifactPromise<VB> vertices, artifact::ArtifactPromise<IB> indices)
        requires(!std::same_as<IB, NoIndexBuffer>)
        : vertex_buffer(std::move(vertices)), index_buffer(std::move(indices)) {}

    static Vertices create(artifact::ArtifactPromise<VB> vertices)
        requires std::same_as<IB, NoIndexBuffer>
    {
        return Vertices(std::move(vertices));
    }

    // The same vertex buffer drawn through `indices`; an index buffer already set
    // is released.
    template <class IB2>
    Vertices<VB, IB2> with_index_buffer(artifact::ArtifactPromise<IB2> indices) const {
        static_assert(!std::same_as<typename MeshBufferOf<IB2>::ItemType, std::uint8_t>,
                      "8-bit indices need VK_EXT_index_type_uint8, which the engine never enables: use 16 or 32 bits");
        return Vertices<VB, IB2>(vertex_buffer, std::move(indices));
    }

    static constexpr VkIndexType vulkan_index_type() {
        if constexpr (std::same_as<IB, NoIndexBuffer>) {
            return IndexType<NoIndexBuffer>::vulkan_index_type();
        } else {
            return IndexType<typename MeshBufferOf<IB>::ItemType>::vulkan_index_type();
        }
    }
};

template <class VB>
Vertices(artifact::ArtifactPromise<VB>) -> Vertices<VB, NoIndexBuffer>;

// ---------------------------------------------------------------------------
// Instance counts

// A constant instance count.
template <class Requester>
std::uint32_t to_n_instances(std::uint32_t n, artifact::ArtifactResolver<Requester>&) {
    return n;
}

// A buffer's number of items as the instance count: the `len` of its builder's
// dynamic state as it is now. Reading it records no dependency: a change of the
// length invalidates the buffer, and with it every build that resolved it, so
// the count follows the buffer when the draw also binds it (as an instanced
// draw's storage binding does).
template <class Bf, class Requester>
    requires requires(const typename Bf::DynState& state) {
        { state.len } -> std::convertible_to<std::size_t>;
    }
std::uint32_t to_n_instances(const artifact::ArtifactPromise<Bf>& buffer, artifact::ArtifactResolver<Requester>& resolver) {
    return draw_detail::count_u32(dyn_state_or_stop(resolver, buffer, "No dyn state set for buffer").len);
}

// Where a draw command's instance count comes from: a count, or a buffer promise.
template <class T>
concept ToNInstances = requires(const T& source, DrawResolver& resolver) {
    { to_n_instances(source, resolver) } -> std::same_as<std::uint32_t>;
};

// The instance selector of a single draw.
struct SingleInstance {
    template <class B>
    std::uint32_t operator()(const B&) const {
        return 1;
    }
};

// ---------------------------------------------------------------------------
// Draw commands

// One draw: vertices (and indices), the bindings of type `B` its descriptor set
// is written from, and the selector that picks the source of its instance count
// from the bindings.
template <MeshBuffer VB, class IB, BindingInterface B, class Selector>
    requires ToNInstances<std::invoke_result_t<const Selector&, const B&>>
struct DrawCommandOf {
    using VertexType = typename Vertices<VB, IB>::VertexType;
    using Bindings = B;
    static constexpr std::size_t n_bindings = std::tuple_size_v<B>;

    Vertices<VB, IB> vertices;
    B bindings;
    Selector instance_selector;

    // The vertex count is the vertex buffer's number of items and the index
    // count the index buffer's, each read after its build; the bindings are
    // resolved for `image_index`. Everything resolved here becomes a dependency
    // of the draw command buffer.
    template <class Requester>
    std::expected<ResolvedDrawCommand, ResolveDrawCommandError> resolve(artifact::ArtifactResolver<Requester>& resolver,
                                                                        std::size_t image_index) const {
        ResolvedDrawCommand resolved;
        const auto& vertex_buffer = resolver.resolve_ref(vertices.vertex_buffer);
        if (!vertex_buffer) {
            return std::unexpected(ResolveDrawCommandError(vertex_buffer.error()));
        }
        resolved.vertex_buffer = (*vertex_buffer)->buffer;
        resolved.vertex_count = count_of(resolver, vertices.vertex_buffer);
        if constexpr (!std::same_as<IB, NoIndexBuffer>) {
            const auto& index_buffer = resolver.resolve_ref(vertices.index_buffer);
            if (!index_buffer) {
                return std::unexpected(ResolveDrawCommandError(index_buffer.error()));
            }
            resolved.index_buffer = (*index_buffer)->buffer;
            resolved.index_count = count_of(resolver, vertices.index_buffer);
        }
        resolved.index_type = Vertices<VB, IB>::vulkan_index_type();
        auto descriptors = resolve_descriptors(bindings, resolver, image_index);
        if (!descriptors) {
            return std::unexpected(ResolveDrawCommandError(descriptors.error()));
        }
        resolved.bindings = std::move(*descriptors);
        resolved.instance_count = to_n_instances(instance_selector(bindings), resolver);
        return resolved;
    }

private:
    template <class Bf, class Requester>
    static std::uint32_t count_of(artifact::ArtifactResolver<Requester>& resolver,
                                  const artifact::ArtifactPromise<Bf>& buffer) {
        return draw_detail::count_u32(dyn_state_or_stop(resolver, buffer, "No dyn state set for buffer").len);
    }
};

// The constructors of draw commands.
struct DrawCommand {
    // One instance.
    template <BindingInterface B, class VB, class IB>
    static DrawCommandOf<VB, IB, B, SingleInstance> new_single(B bindings, Vertices<VB, IB> vertices) {
        return DrawCommandOf<VB, IB, B, SingleInstance>{std::move(vertices), std::move(bindings), SingleInstance{}};
    }

    // As many instances as the source `selector` returns for the bindings says:
    // a count, or a buffer promise (then its number of items at each build).
    template <BindingInterface B, class VB, class IB, class Selector>
        requires ToNInstances<std::invoke_result_t<const Selector&, const B&>>
    static DrawCommandOf<VB, IB, B, Selector> new_instanced(B bindings, Vertices<VB, IB> vertices,
                                                            Selector selector) {
        return DrawCommandOf<VB, IB, B, Selector>{std::move(vertices), std::move(bindings), std::move(selector)};
    }
};

// ---------------------------------------------------------------------------
// The draw command buffer's state and artifact

struct CommandPoolState {
    std::shared_ptr<lla::CommandPool> command_pool;
    std::uint32_t last_queue_family_index = 0;
};

struct DescriptorPoolState {
    std::shared_ptr<lla::DescriptorPool> descriptor_pool;
    // The sets and descriptors one image needs, which the pool holds for every
    // image.
    std::uint32_t last_max_n_sets = 0;
    std::map<VkDescriptorType, std::uint32_t> last_n_descriptors;
    // The number of images the pool was made for.
    std::uint32_t n_images = 0;
};

// The draw command buffer's dynamic state: the registry, and the pools that
// survive builds.
struct DrawCommandBufferState {
    // The presenter artifact of the last build, by identity: the pools belong to
    // its device and swapchain.
    RcChangeChecker<const PresenterArtifact> presenter_checker;
    DrawCommandRegistry registry;
    std::optional<CommandPoolState> command_pool;
    std::optional<DescriptorPoolState> descriptor_pool;

    static DrawCommandBufferState create() { return DrawCommandBufferState(); }
};

// One draw as recorded into one image's command buffer.
struct RecordedDraw {
    std::uint64_t pipeline_config_nr = 0;
    std::uint64_t draw_command_nr = 0;
    bool indexed = false;
    VkIndexType index_type = VK_INDEX_TYPE_NONE_KHR;
    std::uint32_t index_count = 0;
    std::uint32_t vertex_count = 0;
    std::uint32_t instance_count = 0;
    bool descriptor_set = false;

    friend bool operator==(const RecordedDraw&, const RecordedDraw&) = default;
};

// "RecordedDraw { pipeline_config_nr: 0, draw_command_nr: 1, indexed: true, index_type: 1, index_count: 36,
// vertex_count: 8, instance_count: 3, descriptor_set: true }".
std::string debug_string(const RecordedDraw& draw);

struct DrawCommandBufferArtifact {
    // One per swapchain image, in image order; each keeps alive what its
    // recording used. Pipelines, their layouts and render passes are the
    // library's, shared by the images and by later recordings; framebuffers and
    // descriptor sets are the image's own.
    PerImageCommandBuffers command_buffers;
    // What each image's command buffer draws, in recording order.
    std::vector<std::vector<RecordedDraw>> draws;
    // The pipelines the command buffers bind, each once, in the order first bound.
    std::vector<std::shared_ptr<lla::Pipeline>> pipelines;
    // Their builders in the library, in the same order.
    std::vector<artifact::ArtifactPromise<RasterPipeline>> pipeline_builders;
};

// ---------------------------------------------------------------------------
// The builder

// The registry's operations. They change the registry only: entries added after
// a build are drawn from the next rebuild on, which an invalidation of something
// the draw command buffer was built from causes.
struct DrawCommandBufferActions : artifact::PromiseActions<DrawCommandBuffer> {
    // Adds a render target and returns its number.
    template <class R>
    std::uint64_t add_render_target(artifact::ArtifactCache& cache, R render_target) const {
        return registry(cache).add_render_target(std::move(render_target));
    }

    // Adds a shader set under render target `render_target_nr`.
    template <class V, class B, class R>
    ShaderSetId<V, B, R> add_shader_set(artifact::ArtifactCache& cache, std::uint64_t render_target_nr,
                                        ShaderSet<V, B, R> shader_set) const {
        return registry(cache).add_shader_set(render_target_nr, std::move(shader_set));
    }
    // Tessellation stages need a patch-list pipeline with a tessellation state,
    // which raster pipelines are not: such a set does not compile here.
    template <class V, class B, class R>
    void add_shader_set(artifact::ArtifactCache&, std::uint64_t, PatchShaderSet<V, B, R>) const {
        static_assert(sizeof(V) == 0, "a shader set with tessellation stages cannot be drawn with a raster pipeline");
    }

    // Adds a pipeline config under a shader set; its draw commands have the set's
    // vertex and bindings types.
    template <class V, class B, class R>
    PipelineConfigId<V, B> add_pipeline_config(artifact::ArtifactCache& cache, ShaderSetId<V, B, R> shader_set,
                                               artifact::ArtifactPromise<RasterPipelineConfig> pipeline_config) const {
        return registry(cache).add_pipeline_config(shader_set, std::move(pipeline_config));
    }

    // Adds a draw command under a pipeline config of its vertex and bindings types.
    template <class V, class B, class VB, class IB, class B2, class Selector>
    DrawCommandId add_draw_command(artifact::ArtifactCache& cache, PipelineConfigId<V, B> pipeline_config,
                                   DrawCommandOf<VB, IB, B2, Selector> command) const {
        static_assert(std::same_as<typename DrawCommandOf<VB, IB, B2, Selector>::VertexType, V>,
                      "A draw command's vertices are of the vertex type of its pipeline config's shader set");
        static_assert(std::same_as<B2, B>,
                      "A draw command's bindings are of the bindings type of its pipeline config's shader set");
        return registry(cache).add_draw_command(pipeline_config.nr, std::move(command));
    }

private:
    // The registry in the builder's dynamic state; a missing state stops the
    // program, one of another type stops it with "Cached Builder DynState is of
    // invalid type".
    DrawCommandRegistry& registry(artifact::ArtifactCache& cache) const;
};

struct DrawCommandBuffer {
    using Artifact = std::expected<std::shared_ptr<const DrawCommandBufferArtifact>, CreateDrawCommandBufferError>;
    using DynState = DrawCommandBufferState;
    using Actions = DrawCommandBufferActions;

    artifact::ArtifactPromise<Presenter> presenter;
    // Where its render passes, set layouts and pipelines come from.
    artifact::ArtifactPromise<PipelineLibrary> library;

    // A draw command buffer for `presenter`'s swapchain, with an empty registry
    // and no pools, drawing with pipelines of `library`: those it shares with
    // the other draw command buffers of the library (a renderer made for more
    // players finds the pipelines of the one before).
    static artifact::ArtifactPromise<DrawCommandBuffer> create(artifact::ArtifactCache& cache,
                                                               artifact::ArtifactPromise<Presenter> presenter,
                                                               artifact::ArtifactPromise<PipelineLibrary> library);
    // The same with a library of its own, on the GPU of `presenter`'s surface:
    // its pipelines outlive its recordings, not the draw command buffer.
    static artifact::ArtifactPromise<DrawCommandBuffer> create(artifact::ArtifactCache& cache,
                                                               artifact::ArtifactPromise<Presenter> presenter);

    // Records one command buffer per swapchain image from the registry. The
    // command pool is reset (or made anew for a new swapchain or queue family),
    // the descriptor pool reset while it is big enough. Render passes, set
    // layouts and pipelines come from the library, which makes each once: the
    // pipeline configs of one shader set that differ only in their viewports
    // share one pipeline, each recording its viewport and scissor before its
    // draws, and a rebuild (a changed config, a new swapchain, a new draw
    // command buffer) finds the pipelines made before. A pipeline config whose
    // viewport covers no pixels records no pipeline and no draw. On failure the
    // registry is left as it was.
    Artifact build(artifact::ArtifactResolver<DrawCommandBuffer>& resolver) const;
};

// "DrawCommandBuffer { presenter: 0x.., library: 0x.. }".
std::string debug_string(const DrawCommandBuffer& builder);

}  // namespace hla
