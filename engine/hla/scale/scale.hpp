#pragma once

// Drawing at a render scale: a picture drawn into images smaller than the
// swapchain's and scaled up into the swapchain image, so that a GPU too slow for
// every pixel of the window keeps its frame rate.
//
//     auto extent = hla::create_scaled_extent(cache, presenter, 0.75f);
//     auto scene_images = hla::ScaledImages::create(allocator, extent);
//     ...                                       // colour (and depth) attachments over the scaled images
//     auto scene = hla::ScalableTarget<Screen, Scaled>{screen, scaled, extent};
//     auto upscale = hla::Upscale::create(presenter, extent, scene_images);
//     // Sources of a frame, in order: what draws into `scene`, the up-scale, and
//     // what draws over it at full size into a target with a kept colour attachment.
//     hla::set_extent_scale(cache, extent, 0.6f);   // rebuilds the images and what draws with them
//
// Images made at a larger extent of their own keep through changes of scale
// below it: the attachments over them draw in the `AreaAttachment` of `extent`.
//
// At a scale whose size is the swapchain's (1, or one that rounds to it) nothing
// is scaled: the scalable target is the full-size one and the up-scale records
// nothing, so the picture is exactly the one drawn without scaling.

#include "artifact/cache.hpp"
#include "base/stop.hpp"
#include "engine/hla/draw/error.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/shader/rt.hpp"
#include "engine/hla/surface.hpp"
#include "engine/lla/command.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {

// ---------------------------------------------------------------------------
// The scale as an extent

// `full` scaled by `scale` (in (0, 1]), each side rounded to the nearest pixel and
// at least one pixel; an empty size stays empty.
PixelSize scaled_size(PixelSize full, float scale);

// An extent that follows the presenter's swapchain at `scale` of its size.
artifact::ArtifactPromise<Extent> create_scaled_extent(artifact::ArtifactCache& cache,
                                                       artifact::ArtifactPromise<Presenter> presenter, float scale);

// Makes `extent` follow the swapchain at `scale` from the next build on,
// invalidating what was built from it (the scaled images, their views, whatever
// drew into them or read them). Unchanged sizes still rebuild: call it when the
// scale changes, not every frame.
void set_extent_scale(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<Extent>& extent, float scale);

// Whether a picture at `scaled` is drawn apart and scaled up: its size differs
// from the swapchain's, the swapchain's images can be copied into, and the GPU
// can blit and linearly filter `format` (the scaled images') into the swapchain's
// format. Otherwise everything is drawn at full size, into the swapchain image.
bool draws_scaled(const ExtentArtifact& scaled, VkFormat format);

// The filter that scales `picture` up to `target`. Nearest where both sides grow
// by the same whole factor: each pixel becomes a square block, as sharp as
// drawn, and the blit costs less (on a software rasteriser a linear blit of a
// whole window costs about what drawing its pixels would, so that at 1920 × 1080
// half size filtered linearly saves nothing over full size). Linear otherwise:
// a nearest filter at an uneven ratio repeats some rows and columns and not others.
VkFilter upscale_filter(VkExtent2D picture, VkExtent2D target);

// The colour images a scaled picture is drawn into: the swapchain's format, so
// that blending and the colours drawn are those of the swapchain; a transfer
// source for the up-scale, and a destination for the copies of a smaller
// picture's edges.
using ScaledImages = ReadWriteImage<BGRA8Srgb, TsTdCa, NLayers1>;

// ---------------------------------------------------------------------------
// Render targets

// A render target that is `scaled` while `extent` draws scaled (`draws_scaled`)
// and `full` otherwise. Resolving it resolves the extent, so a change of the
// scale rebuilds what draws into it.
template <class Full, class Scaled>
struct ScalableTarget {
    Full full;
    Scaled scaled;
    artifact::ArtifactPromise<Extent> extent;

    template <class Requester>
    std::expected<std::vector<ResolvedAttachment>, CreateImageViewError> resolve_color_attachments(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        auto scaled_now = is_scaled(resolver);
        if (!scaled_now) {
            return std::unexpected(scaled_now.error());
        }
        return *scaled_now ? scaled.resolve_color_attachments(resolver, image_index)
                           : full.resolve_color_attachments(resolver, image_index);
    }

    template <class Requester>
    std::expected<std::optional<ResolvedAttachment>, CreateImageViewError> resolve_depth_attachment(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        auto scaled_now = is_scaled(resolver);
        if (!scaled_now) {
            return std::unexpected(scaled_now.error());
        }
        return *scaled_now ? scaled.resolve_depth_attachment(resolver, image_index)
                           : full.resolve_depth_attachment(resolver, image_index);
    }

private:
    template <class Requester>
    std::expected<bool, CreateImageViewError> is_scaled(artifact::ArtifactResolver<Requester>& resolver) const {
        const Extent::Artifact& built = resolver.resolve_ref(extent);
        if (!built) {
            return std::unexpected(CreateImageViewError(built.error()));
        }
        return draws_scaled(*built, ScaledImages::Format::vulkan_format());
    }
};

// `Inner` (a colour attachment) drawn over what the frame drew into it before
// instead of cleared: for drawing at full size over a scaled-up picture.
template <class Inner>
using KeptAttachment = FlaggedAttachment<Inner, &ResolvedAttachment::kept>;

// `Inner` drawn in the top-left `area` of its images only: a framebuffer of
// that size over images that may be larger. The scaled picture's images can
// then be made once for the largest scale and drawn into at every smaller one:
// fresh memory is slow to touch on a software rasteriser, a missed frame at
// each change of scale.
template <class Inner>
struct AreaAttachment {
    Inner inner;
    artifact::ArtifactPromise<Extent> area;

    // Stops the program when the area is larger than the images: then the
    // images were made from the wrong extent.
    template <class Requester>
    std::expected<ResolvedAttachment, CreateImageViewError> resolve_attachment(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        auto resolved = inner.resolve_attachment(resolver, image_index);
        if (!resolved) {
            return resolved;
        }
        const Extent::Artifact& built = resolver.resolve_ref(area);
        if (!built) {
            return std::unexpected(CreateImageViewError(built.error()));
        }
        if (built->width > resolved->extent.width || built->height > resolved->extent.height) {
            kartovo::stop("An attachment's area of " + std::to_string(built->width) + "x" +
                          std::to_string(built->height) + " is larger than its images");
        }
        resolved->extent = VkExtent2D{built->width, built->height};
        return resolved;
    }
};

// ---------------------------------------------------------------------------
// The up-scale

struct UpscaleArtifact {
    // One per swapchain image, in image order: empty while nothing is scaled.
    PerImageCommandBuffers command_buffers;
    // Whether they scale (the frame's picture is drawn into the scaled images).
    bool scales = false;
};

// Copies the scaled picture (the top-left `extent` of its image, which may be
// larger) into the swapchain image, filtered by `upscale_filter` (a nearest
// up-scale blitted across and copied down the rows where the swapchain's images
// can be copied within: cheaper on a software rasteriser), and leaves the
// swapchain image ready to be drawn over (PRESENT_SRC_KHR, the layout a kept
// presentable attachment is loaded from). It reads the scaled image that the
// same frame drew (slot image mod n), after its colour writes. Submitted between
// the drawing into a `ScalableTarget` and the drawing over it.
struct Upscale {
    using Artifact = std::expected<std::shared_ptr<const UpscaleArtifact>, CreateDrawCommandBufferError>;
    using DynState = artifact::NoDynState;

    artifact::ArtifactPromise<Presenter> presenter;
    artifact::ArtifactPromise<Extent> extent;
    artifact::ArtifactPromise<ScaledImages> images;

    static artifact::ArtifactPromise<Upscale> create(artifact::ArtifactPromise<Presenter> presenter,
                                                     artifact::ArtifactPromise<Extent> extent,
                                                     artifact::ArtifactPromise<ScaledImages> images);

    // Records one command buffer per swapchain image from a pool of its own. While
    // nothing is scaled the scaled images are not built and the command buffers
    // are empty. On failure nothing is left.
    Artifact build(artifact::ArtifactResolver<Upscale>& resolver) const;
};

// "Upscale { presenter: 0x.., extent: 0x.., images: 0x.. }".
std::string debug_string(const Upscale& upscale);

}  // namespace hla
