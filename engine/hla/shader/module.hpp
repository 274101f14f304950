#pragma once

// Shader modules and shader sets. A shader module is the artifact of SPIR-V words
// from a loader, built on the GPU; its stage is fixed in its type, so a fragment
// program cannot be handed over as the vertex stage of a set. A shader set names
// one module per stage and ties them, at compile time, to the vertex layout, the
// bindings and the render target its pipelines are made for.
//
//     auto vert = hla::ShaderModule<hla::VertexType>::create(gpu, assets::shaders::vehicle_vert);
//     auto frag = hla::ShaderModule<hla::FragmentType>::create(gpu, assets::shaders::vehicle_frag);
//     auto set = hla::ShaderSet<VehicleVertex, VehicleBindings, Screen>::create(vert, frag);

#include "artifact/cache.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/shader/error.hpp"
#include "engine/lla/shader.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {

// ---------------------------------------------------------------------------
// Stage markers

template <class S>
concept ShaderStage = requires {
    { S::vulkan_stage_flag() } -> std::same_as<VkShaderStageFlagBits>;
    { S::name } -> std::convertible_to<const char*>;
};

#define HLA_DECLARE_SHADER_STAGE(Name, flag)                                          \
    struct Name {                                                                     \
        static constexpr const char* name = #Name;                                    \
        static constexpr VkShaderStageFlagBits vulkan_stage_flag() { return flag; }   \
    };
HLA_DECLARE_SHADER_STAGE(VertexType, VK_SHADER_STAGE_VERTEX_BIT)
HLA_DECLARE_SHADER_STAGE(FragmentType, VK_SHADER_STAGE_FRAGMENT_BIT)
HLA_DECLARE_SHADER_STAGE(GeometryType, VK_SHADER_STAGE_GEOMETRY_BIT)
HLA_DECLARE_SHADER_STAGE(TessControlType, VK_SHADER_STAGE_TESSELLATION_CONTROL_BIT)
HLA_DECLARE_SHADER_STAGE(TessEvalType, VK_SHADER_STAGE_TESSELLATION_EVALUATION_BIT)
#undef HLA_DECLARE_SHADER_STAGE

// ---------------------------------------------------------------------------
// Shader modules

// Gives a module's SPIR-V words, called at every build of the module. The
// built-in programs' loaders (assets::shaders) are such functions.
using ShaderSourceLoader = std::move_only_function<std::vector<std::uint32_t>() const>;

struct ShaderModuleArtifact {
    std::shared_ptr<lla::ShaderModule> lla_module;
};

using ShaderModuleBuild = std::expected<std::shared_ptr<const ShaderModuleArtifact>, CreateShaderModuleError>;

// The build of every shader module, whatever its stage: the GPU's error as this
// error, else the loader's words as a module on the GPU's device. The words are
// not checked here: a malformed program is the validation layer's to report.
ShaderModuleBuild build_shader_module(const Gpu::Artifact& gpu, const ShaderSourceLoader& source_loader);

template <ShaderStage S>
struct ShaderModule {
    using Artifact = ShaderModuleBuild;
    using DynState = artifact::NoDynState;

    [[no_unique_address]] S shader_t;
    ShaderSourceLoader source_loader;
    artifact::ArtifactPromise<Gpu> gpu;

    static artifact::ArtifactPromise<ShaderModule> create(artifact::ArtifactPromise<Gpu> gpu,
                                                          ShaderSourceLoader source_loader) {
        return artifact::ArtifactPromise<ShaderModule>::create(
            ShaderModule{S{}, std::move(source_loader), std::move(gpu)});
    }

    Artifact build(artifact::ArtifactResolver<ShaderModule>& resolver) const {
        return build_shader_module(resolver.resolve_ref(gpu), source_loader);
    }
};

// "ShaderModule { shader_t: VertexType, source_loader: .. }": a loader has no text.
template <ShaderStage S>
std::string debug_string(const ShaderModule<S>&) {
    return std::string("ShaderModule { shader_t: ") + S::name + ", source_loader: .. }";
}

// ---------------------------------------------------------------------------
// Shader sets

// One stage of a resolved shader set, as a pipeline takes it.
struct ResolvedShaderStage {
    std::shared_ptr<lla::ShaderModule> module;
    VkShaderStageFlagBits stage;
};

// The modules of a set, whatever it is drawn with. Vertex and fragment are always
// there; tessellation comes as a pair or not at all, since a pipeline needs both.
struct ShaderStages {
    artifact::ArtifactPromise<ShaderModule<VertexType>> vertex_shader;
    artifact::ArtifactPromise<ShaderModule<FragmentType>> fragment_shader;
    std::optional<artifact::ArtifactPromise<ShaderModule<TessControlType>>> tess_control_shader;
    std::optional<artifact::ArtifactPromise<ShaderModule<TessEvalType>>> tess_eval_shader;
    std::optional<artifact::ArtifactPromise<ShaderModule<GeometryType>>> geometry_shader;

    // Resolves the modules, each recorded as a dependency of the requesting build,
    // in pipeline order: vertex, fragment, then those present of geometry,
    // tessellation control and tessellation evaluation. The first module that
    // failed to build gives the error.
    template <class Requester>
    std::expected<std::vector<ResolvedShaderStage>, CreateShaderModuleError> resolve_stages(
        artifact::ArtifactResolver<Requester>& resolver) const {
        std::vector<ResolvedShaderStage> stages;
        stages.reserve(5);
        std::optional<CreateShaderModuleError> failure;
        const auto add = [&]<class S>(const artifact::ArtifactPromise<ShaderModule<S>>& promise) {
            if (failure) {
                return;
            }
            const ShaderModuleBuild& built = resolver.resolve_ref(promise);
            if (!built) {
                failure = built.error();
                return;
            }
            stages.push_back(ResolvedShaderStage{(*built)->lla_module, S::vulkan_stage_flag()});
        };
        add(vertex_shader);
        add(fragment_shader);
        if (geometry_shader) {
            add(*geometry_shader);
        }
        if (tess_control_shader) {
            add(*tess_control_shader);
        }
        if (tess_eval_shader) {
            add(*tess_eval_shader);
        }
        if (failure) {
            return std::unexpected(*failure);
        }
        return stages;
    }
};

template <class V, class B, class R>
struct PatchShaderSet;

// The markers `V` (vertex layout), `B` (bindings) and `R` (render target) carry no
// data: they only keep pipelines and draws of other layouts out of this set.
//
// A set of this type has no tessellation stages: the raster pipelines it is drawn
// with take triangles and lines, while tessellation stages need a patch-list
// topology and a tessellation state. `with_tessellation_shaders` makes a set of
// another type, which no raster pipeline takes.
template <class V, class B, class R>
class ShaderSet : public ShaderStages {
public:
    static ShaderSet create(artifact::ArtifactPromise<ShaderModule<VertexType>> vertex_shader,
                            artifact::ArtifactPromise<ShaderModule<FragmentType>> fragment_shader) {
        return ShaderSet(ShaderStages{std::move(vertex_shader), std::move(fragment_shader), std::nullopt,
                                      std::nullopt, std::nullopt});
    }

    // The same set with a geometry stage; one already set is released.
    ShaderSet with_geometry_shader(artifact::ArtifactPromise<ShaderModule<GeometryType>> geometry) && {
        geometry_shader = std::move(geometry);
        return std::move(*this);
    }

    // The set with both tessellation stages added, as a set for patch pipelines.
    PatchShaderSet<V, B, R> with_tessellation_shaders(
        artifact::ArtifactPromise<ShaderModule<TessControlType>> control,
        artifact::ArtifactPromise<ShaderModule<TessEvalType>> evaluation) && {
        ShaderStages stages = std::move(*this);
        stages.tess_control_shader = std::move(control);
        stages.tess_eval_shader = std::move(evaluation);
        return PatchShaderSet<V, B, R>{std::move(stages)};
    }

private:
    explicit ShaderSet(ShaderStages stages) : ShaderStages(std::move(stages)) {}

    // Set only through `with_tessellation_shaders`, which changes the type.
    using ShaderStages::tess_control_shader;
    using ShaderStages::tess_eval_shader;
};

// A shader set with tessellation stages. Its stages resolve as any set's do, but
// the draw registry takes no such set under a raster pipeline.
template <class V, class B, class R>
struct PatchShaderSet : ShaderStages {
    // The same set with a geometry stage; one already set is released.
    PatchShaderSet with_geometry_shader(artifact::ArtifactPromise<ShaderModule<GeometryType>> geometry) && {
        geometry_shader = std::move(geometry);
        return std::move(*this);
    }
};

}  // namespace hla
