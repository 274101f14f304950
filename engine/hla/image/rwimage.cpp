/*
 * Builds the parts of the per-swapchain-image chain that need no template arguments. The
 * presenter's artifact flows into `Extent::build`, which runs the mapping kept as dynamic state;
 * the resulting extent feeds `swapchain_images`, and the images in turn feed `create_views`. Build
 * failures travel along as values, converted to the error type of each stage, while requests that
 * contradict the swapchain stop the program.
 */
#include "engine/hla/image/rwimage.hpp"

#include "base/stop.hpp"
#include "engine/hla/image/view.hpp"

namespace hla {

PixelSize identity_extent(PixelSize swapchain_extent) { return swapchain_extent; }

artifact::ArtifactPromise<Extent> Extent::create(artifact::ArtifactCache& cache,
                                                 artifact::ArtifactPromise<Presenter> presenter,
                                                 ExtentMapping mapping) {
    if (!mapping) {
        kartovo::stop("An extent needs a mapping");
    }
    auto extent = artifact::ArtifactPromise<Extent>::create(Extent{std::move(presenter)});
    // The mapping lives in the cache, not in the builder, so it can change under the same promise.
    // It has to be set before the first build, which calls it through `my_state()`.
    cache.set_dyn_state(extent, std::move(mapping));
    return extent;
}

Extent::Artifact Extent::build(artifact::ArtifactResolver<Extent>& resolver) const {
    const Presenter::Artifact& built = resolver.resolve_ref(presenter);
    if (!built) {
        return std::unexpected(built.error());
    }
    const VkExtent2D swapchain = (*built)->extent;
    // The mapping runs anew on each build that has a presenter. One that halves both sides turns
    // 1920x1080 into 960x540; the image count is unaffected, since it is read from the presenter.
    const PixelSize mapped = resolver.my_state()(PixelSize{swapchain.width, swapchain.height});
    return ExtentArtifact{*built, mapped.width, mapped.height};
}

std::string debug_string(const Extent& extent) {
    return "Extent { presenter: " + pointer_string(extent.presenter.id()) + " }";
}

namespace detail {

void stop_no_depth_format() {
    kartovo::stop("Images of the GPU's depth format on a GPU without one: ask for the DepthBuffer capability");
}

ImagesArtifact swapchain_images(const Extent::Artifact& extent, const ImageSpec& spec, artifact::BuilderId builder) {
    // Must precede the dereference below: `ReadWriteImage::build` passes the extent on unchecked
    // when it has no allocator.
    if (!extent) {
        return std::unexpected(CreateImageError(extent.error()));
    }
    const PresenterArtifact& presenter = *extent->presenter;
    // The swapchain was made with these; an image type that claims more would be
    // used for what the images cannot do.
    if (spec.format != presenter.swapchain->image_format() || (spec.usage & ~VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT) != 0 ||
        spec.n_layers != 1 || spec.n_mip_levels != 1 || spec.samples != Samples1) {
        // The mask lets through a usage of 0 or of colour attachment alone; one further bit, such
        // as transfer source, survives the mask and ends here.
        kartovo::stop("Swapchain images are single-sampled, single-layer colour attachments of the swapchain's format");
    }
    // The images are the swapchain's size, whatever the extent maps it to.
    if (extent->width != presenter.extent.width || extent->height != presenter.extent.height) {
        // A 960x540 extent over a 1920x1080 swapchain stops here; `identity_extent` passes.
        kartovo::stop("Swapchain images have the swapchain's extent");
    }
    std::vector<ImageArtifact> images;
    images.reserve(presenter.n_images());
    // Keeps the presenter's order, so element i is swapchain image i. The images are shared with
    // the presenter, not created.
    for (const std::shared_ptr<lla::Image>& image : presenter.images) {
        ImageArtifact artifact;
        artifact.image = image;
        artifact.builder_id = builder;
        artifact.n_mip_levels = spec.n_mip_levels;
        artifact.samples = spec.samples;
        artifact.presentable = true;
        images.push_back(std::move(artifact));
    }
    return images;
}

std::expected<std::vector<ImageViewArtifact>, CreateImageViewError> create_views(const ImagesArtifact& images,
                                                                                const ViewSpec& spec) {
    if (!images) {
        return std::unexpected(CreateImageViewError(images.error()));
    }
    std::vector<ImageViewArtifact> views;
    views.reserve(images->size());
    for (const ImageArtifact& image : *images) {
        // The range starts at mip level 0 and layer 0. The aspect comes from the image itself
        // rather than from `spec`, because the GPU may have chosen the format.
        auto view = lla::ImageView::create(lla::ImageViewCreateInfo::builder()
                                               .image(image.image)
                                               .view_type(spec.view_type)
                                               .subresource_range(VkImageSubresourceRange{
                                                   aspect_flags_of(image.image->format()), 0,
                                                   image.n_mip_levels, 0, spec.n_layers})
                                               .build());
        if (!view) {
            // Returning here drops the views made so far, so a caller gets one view for each image
            // or none.
            return std::unexpected(CreateImageViewError(view.error()));
        }
        const VkExtent3D extent = image.image->extent().vulkan_extent_3d();
        views.push_back(ImageViewArtifact{std::move(*view), image.builder_id, VkExtent2D{extent.width, extent.height},
                                          image.samples, image.presentable, spec.writable,
                                          image.image->format()});
    }
    return views;
}

}  // namespace detail

}  // namespace hla
