/*
 * Pairs a built sampler with the one image view that a swapchain image reads, or passes on a
 * failed build as the binding's error.
 */
#include "engine/hla/shader/image_sampler.hpp"

#include "engine/hla/rw.hpp"

namespace hla {

std::expected<ResolvedBindingDescriptor, ResolveBindingDescriptorError> image_sampler_descriptor(
    const Sampler::Artifact& sampler, const std::expected<std::vector<ImageViewArtifact>, CreateImageViewError>& views,
    std::size_t image_index) {
    // The sampler is tested first, so its error is the one returned when both builds failed.
    if (!sampler) {
        return std::unexpected(ResolveBindingDescriptorError(sampler.error()));
    }
    if (!views) {
        return std::unexpected(ResolveBindingDescriptorError(views.error()));
    }
    const ImageViewArtifact& chosen = (*views)[read_slot(image_index, views->size())];
    return ResolvedBindingDescriptor::CombinedImageSampler{(*sampler)->lla_sampler, chosen.view};
}

}  // namespace hla
