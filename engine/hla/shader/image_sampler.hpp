#pragma once

// The combined image sampler binding: a sampler read together with the view of a
// per-image image, resolved per swapchain image like the buffer bindings.
//
//     auto texture = hla::ImageSamplerBinding<>::create(sampler, texture_views);

#include "artifact/cache.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/hla/shader/error.hpp"
#include "engine/hla/shader/sampler.hpp"

#include <cstddef>
#include <expected>
#include <span>

namespace hla {

// The descriptor of image `image_index`: `sampler` with the view of the slot that
// image reads (the one before it, like a buffer binding, so that an image written
// per frame is read where the frame before wrote it). A failed build of either is
// returned; no views at all stop the program.
std::expected<ResolvedBindingDescriptor, ResolveBindingDescriptorError> image_sampler_descriptor(
    const Sampler::Artifact& sampler, const std::expected<std::vector<ImageViewArtifact>, CreateImageViewError>& views,
    std::size_t image_index);

// A sampled image: `sampler` over the views `views` of kind `K` and view type `V`.
template <ImageNLayers K = NLayers1, ImageViewType V = Type2D>
struct ImageSamplerBinding {
    artifact::ArtifactPromise<Sampler> sampler;
    artifact::ArtifactPromise<ImageView<K, V>> views;

    static ImageSamplerBinding create(artifact::ArtifactPromise<Sampler> sampler,
                                      artifact::ArtifactPromise<ImageView<K, V>> views) {
        return ImageSamplerBinding{std::move(sampler), std::move(views)};
    }
    static constexpr BindingType ty() { return BindingType::CombinedImageSampler; }

    template <class Requester>
    std::expected<ResolvedBindingDescriptor, ResolveBindingDescriptorError> resolve_descriptor(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        // Both are resolved before either is looked at, so both are dependencies
        // even when one failed.
        const Sampler::Artifact& built_sampler = resolver.resolve_ref(sampler);
        const auto& built_views = resolver.resolve_ref(views);
        return image_sampler_descriptor(built_sampler, built_views, image_index);
    }
};

}  // namespace hla
