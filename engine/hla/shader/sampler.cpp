/*
 * Translates compact sampler settings into Vulkan's create info and builds the sampler from them.
 * Sampler::create makes a builder that holds only the GPU promise and stores the settings in the
 * cache as that builder's dynamic state. Sampler::build later resolves the GPU, reads the settings
 * back and passes them through vulkan_sampler_create_info, which relies on the small converters
 * before it.
 */
#include "engine/hla/shader/sampler.hpp"

#include "base/stop.hpp"

namespace hla {

namespace {

const char* filter_name(Filter filter) { return filter == Filter::Linear ? "Linear" : "Nearest"; }

// Code 4 falls to the default, which also gives every path a return value; a new mode needs its
// own case here or it would print as ClampToEdge.
std::string address_mode_name(BorderAddressMode mode) {
    switch (mode.code()) {
        case 0:
            return "ClampToBorder(Transparent)";
        case 1:
            return "ClampToBorder(Opaque)";
        case 2:
            return "Repeat";
        case 3:
            return "MirroredRepeat";
        default:
            return "ClampToEdge";
    }
}

}  // namespace

// Mapped by name, not cast: Linear is 0 here but 1 in Vulkan, so a cast would swap the two
// filters.
VkFilter vulkan_filter(Filter filter) { return filter == Filter::Linear ? VK_FILTER_LINEAR : VK_FILTER_NEAREST; }

VkSamplerMipmapMode vulkan_mipmap_mode(MipmapMode mode) {
    // Flipping the low bit swaps the two codes: Linear 0 becomes 1, Vulkan's linear mode, and
    // Nearest 1 becomes 0. This holds only while the enum has just these two values.
    return static_cast<VkSamplerMipmapMode>(static_cast<std::uint8_t>(mode) ^ 1u);
}

std::pair<VkSamplerAddressMode, VkBorderColor> BorderAddressMode::vulkan_border_address_mode_and_color() const {
    // There is no default case, so a code without a mapping reaches the stop below instead of
    // silently getting some mode.
    switch (code_) {
        case 0:
            return {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_INT_TRANSPARENT_BLACK};
        case 1:
            return {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_BORDER, VK_BORDER_COLOR_INT_OPAQUE_BLACK};
        case 2:
            return {VK_SAMPLER_ADDRESS_MODE_REPEAT, VK_BORDER_COLOR_INT_OPAQUE_BLACK};
        case 3:
            return {VK_SAMPLER_ADDRESS_MODE_MIRRORED_REPEAT, VK_BORDER_COLOR_INT_OPAQUE_BLACK};
        case 4:
            return {VK_SAMPLER_ADDRESS_MODE_CLAMP_TO_EDGE, VK_BORDER_COLOR_INT_OPAQUE_BLACK};
    }
    // The constructors make no other code.
    kartovo::stop("Unknown border address mode " + std::to_string(code_));
}

bool vulkan_unnormalized_coordiantes(CoordinateMode mode) { return mode == CoordinateMode::Unnormalized; }

std::string debug_string(const SamplerConfig& config) {
    return std::string("SamplerConfig { mag_filter: ") + filter_name(config.mag_filter) +
           ", min_filter: " + filter_name(config.min_filter) +
           ", mipmap_mode: " + (config.mipmap_mode == MipmapMode::Linear ? "Linear" : "Nearest") +
           ", border_address_mode: " + address_mode_name(config.border_address_mode) + ", coordinate_mode: " +
           (config.coordinate_mode == CoordinateMode::Normalized ? "Normalized" : "Unnormalized") + " }";
}

lla::SamplerCreateInfo vulkan_sampler_create_info(const SamplerConfig& config) {
    const auto [address_mode, border_color] = config.border_address_mode.vulkan_border_address_mode_and_color();
    const bool unnormalized = vulkan_unnormalized_coordiantes(config.coordinate_mode);
    // Both LOD bounds are 0 for an unnormalized sampler, which pins it to the base level;
    // otherwise VK_LOD_CLAMP_NONE leaves the upper end open. The empty optionals leave anisotropy
    // and comparison unset.
    return lla::SamplerCreateInfo::builder()
        .flags(0)
        .mag_filter(vulkan_filter(config.mag_filter))
        .min_filter(vulkan_filter(config.min_filter))
        .mipmap_mode(vulkan_mipmap_mode(config.mipmap_mode))
        .address_mode_u(address_mode)
        .address_mode_v(address_mode)
        .address_mode_w(address_mode)
        .mip_lod_bias(0.0f)
        .max_anisotropy(std::nullopt)
        .compare_op(std::nullopt)
        .min_lod(0.0f)
        .max_lod(unnormalized ? 0.0f : VK_LOD_CLAMP_NONE)
        .border_color(border_color)
        .unnormalized_coordinates(unnormalized)
        .build();
}

artifact::ArtifactPromise<Sampler> Sampler::create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Gpu> gpu,
                                                   SamplerConfig config) {
    auto promise = artifact::ArtifactPromise<Sampler>::create(Sampler{std::move(gpu)});
    // The state is keyed by the promise, so the promise has to exist first, and the state has to
    // be set before a build asks for it through my_state().
    cache.set_dyn_state(promise, SamplerState{config});
    return promise;
}

Sampler::Artifact Sampler::build(artifact::ArtifactResolver<Sampler>& resolver) const {
    const Gpu::Artifact& built_gpu = resolver.resolve_ref(gpu);
    if (!built_gpu) {
        return std::unexpected(CreateSamplerError(built_gpu.error()));
    }
    // The settings are read from the state at each build, not kept in the builder, so a rebuild
    // uses whatever the state then holds.
    auto created = lla::Sampler::create((*built_gpu)->device, vulkan_sampler_create_info(resolver.my_state().config));
    if (!created) {
        return std::unexpected(CreateSamplerError(created.error()));
    }
    return std::make_shared<const SamplerArtifact>(SamplerArtifact{std::move(*created)});
}

// The settings are missing from this text because the builder does not hold them; the
// SamplerConfig overload prints them.
std::string debug_string(const Sampler&) { return "Sampler { gpu: .. }"; }

}  // namespace hla
