/*
 * Chains promises from extent to images to views to up-scale, then changes the scale through the
 * two extents at the chain's start. The drawn extent takes each new scale, while the images'
 * extent is set again only when image_scale would rise.
 */
#include "src/rendering/targets.hpp"

namespace kartovo {

ScaledDrawing ScaledDrawing::create(artifact::ArtifactCache& cache,
                                    const artifact::ArtifactPromise<hla::Allocator>& allocator,
                                    const artifact::ArtifactPromise<hla::Presenter>& presenter, float scale) {
    auto extent = hla::create_scaled_extent(cache, presenter, scale);
    // At full scale nothing is made from it until the first step down sets it.
    const float image_scale = scale < 1.0f ? scale : 0.0f;
    // Kept apart from the drawn extent, so that set_scale can move one without the other.
    auto image_extent = hla::create_scaled_extent(cache, presenter, scale);
    auto color_images = hla::ScaledImages::create(allocator, image_extent);
    auto color_views = Views::create(color_images);
    auto depth_image = DepthImage::create(allocator, image_extent);
    auto depth_views = Views::create(depth_image);
    auto upscale = hla::Upscale::create(presenter, extent, color_images);
    return ScaledDrawing{std::move(extent),      std::move(image_extent), image_scale,
                         std::move(color_images), std::move(color_views),  std::move(depth_image),
                         std::move(depth_views),  std::move(upscale)};
}

void ScaledDrawing::set_scale(artifact::ArtifactCache& cache, float scale) {
    hla::set_extent_scale(cache, extent, scale);
    // Created at 1, image_scale is 0: a step to 0.9 sets the images' extent, and 0.5 or 1 after it
    // leaves that alone.
    if (scale < 1.0f && scale > image_scale) {
        hla::set_extent_scale(cache, image_extent, scale);
        image_scale = scale;
    }
}

}  // namespace kartovo
