#pragma once

// Sampler settings, one byte each, and the Vulkan sampler they make; and the
// sampler builder, whose settings are its dynamic state.

#include "artifact/cache.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/shader/error.hpp"
#include "engine/lla/builder.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>

namespace hla {

enum class Filter : std::uint8_t { Linear = 0, Nearest = 1 };
VkFilter vulkan_filter(Filter filter);

// The codes follow `Filter`, which is the reverse of Vulkan's.
enum class MipmapMode : std::uint8_t { Linear = 0, Nearest = 1 };
VkSamplerMipmapMode vulkan_mipmap_mode(MipmapMode mode);

enum class BorderOpacity : std::uint8_t { Transparent = 0, Opaque = 1 };

// How coordinates outside the image are read, the same on every axis, and for
// "ClampToBorder" whether the border is transparent or opaque black. One byte:
// 0 and 1 clamp to a border of that opacity, 2 repeats, 3 repeats mirrored, 4
// clamps to the edge.
class BorderAddressMode {
public:
    static constexpr BorderAddressMode clamp_to_border(BorderOpacity opacity) {
        return BorderAddressMode(static_cast<std::uint8_t>(opacity));
    }
    static constexpr BorderAddressMode repeat() { return BorderAddressMode(2); }
    static constexpr BorderAddressMode mirrored_repeat() { return BorderAddressMode(3); }
    static constexpr BorderAddressMode clamp_to_edge() { return BorderAddressMode(4); }

    constexpr std::uint8_t code() const { return code_; }

    // The address mode, and the border colour: the mode's own black for a border,
    // opaque black for every mode without one (Vulkan ignores it there).
    std::pair<VkSamplerAddressMode, VkBorderColor> vulkan_border_address_mode_and_color() const;

    friend bool operator==(BorderAddressMode, BorderAddressMode) = default;

private:
    constexpr explicit BorderAddressMode(std::uint8_t code) : code_(code) {}
    std::uint8_t code_;
};

enum class CoordinateMode : std::uint8_t { Normalized = 0, Unnormalized = 1 };
// (The name keeps the engine's established spelling.)
bool vulkan_unnormalized_coordiantes(CoordinateMode mode);

LLA_BUILDER_DECLARE(SamplerConfigBuilder);
struct SamplerConfig {
    Filter mag_filter = Filter::Linear;
    Filter min_filter = Filter::Linear;
    MipmapMode mipmap_mode = MipmapMode::Linear;
    BorderAddressMode border_address_mode = BorderAddressMode::repeat();
    CoordinateMode coordinate_mode = CoordinateMode::Normalized;

    static SamplerConfigBuilder<0> builder();
    friend bool operator==(const SamplerConfig&, const SamplerConfig&) = default;
};
LLA_BUILDER_BEGIN(SamplerConfigBuilder, SamplerConfig)
LLA_BUILDER_FIELD(mag_filter, 0, required)
LLA_BUILDER_FIELD(min_filter, 1, required)
LLA_BUILDER_FIELD(mipmap_mode, 2, required)
LLA_BUILDER_FIELD(border_address_mode, 3, required)
LLA_BUILDER_FIELD(coordinate_mode, 4, required)
LLA_BUILDER_END(SamplerConfigBuilder, SamplerConfig)

// "SamplerConfig { mag_filter: Linear, min_filter: Nearest, mipmap_mode: Linear,
// border_address_mode: ClampToBorder(Opaque), coordinate_mode: Normalized }".
std::string debug_string(const SamplerConfig& config);

// The sampler `config` asks for: no anisotropy, no comparison, no LOD bias. A
// normalized sampler may use every mip level; an unnormalized one reads level 0
// only, as Vulkan requires of it (which also wants equal filters, nearest mipmaps
// and clamped addressing: those stay the caller's to choose).
lla::SamplerCreateInfo vulkan_sampler_create_info(const SamplerConfig& config);

struct SamplerState {
    SamplerConfig config;
};

struct SamplerArtifact {
    std::shared_ptr<lla::Sampler> lla_sampler;
};

// A sampler on the GPU, made from the settings in its state.
struct Sampler {
    using Artifact = std::expected<std::shared_ptr<const SamplerArtifact>, CreateSamplerError>;
    using DynState = SamplerState;

    artifact::ArtifactPromise<Gpu> gpu;

    static artifact::ArtifactPromise<Sampler> create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Gpu> gpu,
                                                     SamplerConfig config);

    Artifact build(artifact::ArtifactResolver<Sampler>& resolver) const;
};

// "Sampler { gpu: .. }".
std::string debug_string(const Sampler& sampler);

}  // namespace hla
