#include "src/rendering/targets.hpp"

namespace kartovo {

ScaledDrawing ScaledDrawing::create(artifact::ArtifactCache& cache,
                                    const artifact::ArtifactPromise<hla::Allocator>& allocator,
                                    const artifact::ArtifactPromise<hla::Presenter>& presenter, float scale) {
    auto extent = hla::create_scaled_extent(cache, presenter, scale);
    auto color_images = hla::ScaledImages::create(allocator, extent);
    auto color_views = Views::create(color_images);
    auto depth_image = DepthImage::create(allocator, extent);
    auto depth_views = Views::create(depth_image);
    auto upscale = hla::Upscale::create(presenter, extent, color_images);
    return ScaledDrawing{std::move(extent),      std::move(color_images), std::move(color_views),
                         std::move(depth_image), std::move(depth_views),  std::move(upscale)};
}

}  // namespace kartovo
