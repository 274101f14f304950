#pragma once

// Where the game draws: the window's swapchain images with a depth buffer, the
// images the views are drawn into at a render scale, and the engine objects every
// renderer of a run draws through.

#include "artifact/cache.hpp"
#include "engine/hla/graphics/library.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/scale/scale.hpp"
#include "engine/hla/shader/rt.hpp"
#include "engine/hla/surface.hpp"
#include "src/rendering/caps.hpp"

#include <cstddef>
#include <expected>
#include <optional>
#include <vector>

namespace kartovo {

using ScreenColorAttachment = hla::ColorAttachment<hla::BGRA8Srgb>;
using ScreenDepthAttachment = hla::DepthAttachment<ScreenDepthFormat>;

// The window's swapchain images with a depth buffer of their own size.
struct ScreenRenderTarget {
    ScreenColorAttachment color;
    ScreenDepthAttachment depth;

    template <class Requester>
    std::expected<std::vector<hla::ResolvedAttachment>, hla::CreateImageViewError> resolve_color_attachments(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        auto resolved = color.resolve_attachment(resolver, image_index);
        if (!resolved) {
            return std::unexpected(resolved.error());
        }
        return std::vector<hla::ResolvedAttachment>{std::move(*resolved)};
    }

    template <class Requester>
    std::expected<std::optional<hla::ResolvedAttachment>, hla::CreateImageViewError> resolve_depth_attachment(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        auto resolved = depth.resolve_attachment(resolver, image_index);
        if (!resolved) {
            return std::unexpected(resolved.error());
        }
        return std::optional<hla::ResolvedAttachment>(std::move(*resolved));
    }
};

// The views at a render scale: images of their own (colour and depth) drawn in
// that share of the swapchain's size, and the up-scale of their picture into
// the swapchain image. Made once for the run. The images are made at the
// largest scale below 1 set so far and kept through smaller ones and through
// full scale, so that only the first step down or a step above that size makes
// images: a step re-records what draws with them, nothing else. At a scale that
// keeps the swapchain's size the views draw straight into the swapchain images.
struct ScaledDrawing {
    using Views = hla::ImageView<hla::NLayers1, hla::Type2D>;
    using DepthImage = hla::ReadWriteImage<ScreenDepthFormat, hla::Da, hla::NLayers1>;

    // Where the views are drawn: the scale's share of the swapchain's size.
    artifact::ArtifactPromise<hla::Extent> extent;
    // What the images are made at, and its scale (0 before any below 1).
    artifact::ArtifactPromise<hla::Extent> image_extent;
    float image_scale = 0.0f;
    artifact::ArtifactPromise<hla::ScaledImages> color_images;
    artifact::ArtifactPromise<Views> color_views;
    artifact::ArtifactPromise<DepthImage> depth_image;
    artifact::ArtifactPromise<Views> depth_views;
    artifact::ArtifactPromise<hla::Upscale> upscale;

    static ScaledDrawing create(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<hla::Allocator>& allocator,
                                const artifact::ArtifactPromise<hla::Presenter>& presenter, float scale);

    // From the next frame on, at `scale` (0.25 to 1). Call it on a change only:
    // it re-records whatever draws into the images, and rebuilds the images
    // when `scale` is below 1 and above `image_scale`.
    void set_scale(artifact::ArtifactCache& cache, float scale);
};

// The scaled images with their depth buffer, drawn in the extent of the scale.
using ScaledRenderTarget = hla::ColorDepthTarget<hla::AreaAttachment<ScreenColorAttachment>,
                                                 hla::AreaAttachment<ScreenDepthAttachment>>;
// Where the views are drawn: the scaled images, or the screen at full scale.
using SceneRenderTarget = hla::ScalableTarget<ScreenRenderTarget, ScaledRenderTarget>;
// What is drawn at full size over the scaled-up views (the mini-map, the
// heads-up display): the swapchain image as the views left it, with a depth
// buffer cleared where the mini-map tests depth (the display does not).
using OverRenderTarget = hla::ColorDepthTarget<hla::KeptAttachment<ScreenColorAttachment>,
                                               hla::ClearedWhereTested<ScreenDepthAttachment>>;

// What a renderer draws through, made once by the game context and shared by
// every renderer of the run.
struct DrawTargets {
    artifact::ArtifactPromise<hla::Gpu> gpu;
    artifact::ArtifactPromise<hla::Surface> surface;
    artifact::ArtifactPromise<hla::Allocator> allocator;
    artifact::ArtifactPromise<hla::Presenter> presenter;
    ScreenRenderTarget screen;
    // The shader modules, render passes and pipelines of every renderer of the
    // run: a renderer made for a join or a restart draws with those of the one
    // before instead of compiling its own.
    artifact::ArtifactPromise<hla::PipelineLibrary> library;
    ScaledDrawing scaled;

    SceneRenderTarget scene() const {
        return SceneRenderTarget{screen,
                                 ScaledRenderTarget::create(
                                     hla::AreaAttachment<ScreenColorAttachment>{
                                         ScreenColorAttachment::create(scaled.color_views), scaled.extent},
                                     hla::AreaAttachment<ScreenDepthAttachment>{
                                         ScreenDepthAttachment::create(scaled.depth_views), scaled.extent}),
                                 scaled.extent};
    }
    OverRenderTarget over() const {
        return OverRenderTarget::create(hla::KeptAttachment<ScreenColorAttachment>{screen.color},
                                        hla::ClearedWhereTested<ScreenDepthAttachment>{screen.depth});
    }
};

}  // namespace kartovo
