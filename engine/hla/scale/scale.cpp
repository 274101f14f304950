#include "engine/hla/scale/scale.hpp"

#include "engine/hla/image/helper.hpp"
#include "engine/hla/rw.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/sync.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>

namespace hla {

PixelSize scaled_size(PixelSize full, float scale) {
    if (full.is_empty()) {
        return full;
    }
    const auto side = [scale](std::uint32_t length) {
        const double scaled = std::round(static_cast<double>(length) * static_cast<double>(scale));
        return static_cast<std::uint32_t>(std::clamp(scaled, 1.0, static_cast<double>(length)));
    };
    return PixelSize{side(full.width), side(full.height)};
}

VkFilter upscale_filter(VkExtent2D picture, VkExtent2D target) {
    const bool whole = picture.width != 0 && picture.height != 0 && target.width % picture.width == 0 &&
                       target.height % picture.height == 0 &&
                       target.width / picture.width == target.height / picture.height;
    return whole ? VK_FILTER_NEAREST : VK_FILTER_LINEAR;
}

namespace {

ExtentMapping scale_mapping(float scale) {
    return [scale](PixelSize swapchain) { return scaled_size(swapchain, scale); };
}

}  // namespace

artifact::ArtifactPromise<Extent> create_scaled_extent(artifact::ArtifactCache& cache,
                                                       artifact::ArtifactPromise<Presenter> presenter, float scale) {
    return Extent::create(cache, std::move(presenter), scale_mapping(scale));
}

void set_extent_scale(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<Extent>& extent, float scale) {
    cache.set_dyn_state(extent, scale_mapping(scale));
    cache.invalidate(extent);
}

bool draws_scaled(const ExtentArtifact& scaled, VkFormat format) {
    const PresenterArtifact& presenter = *scaled.presenter;
    if (scaled.width == presenter.extent.width && scaled.height == presenter.extent.height) {
        return false;
    }
    if ((presenter.image_usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT) == 0 || presenter.images.empty()) {
        return false;
    }
    const lla::PhysicalDevice& gpu = presenter.gpu->device->physical_device();
    const VkFormatFeatureFlags source = gpu.get_format_properties(format).optimalTilingFeatures;
    const VkFormatFeatureFlags target =
        gpu.get_format_properties(presenter.swapchain->image_format()).optimalTilingFeatures;
    const VkFormatFeatureFlags source_needs =
        VK_FORMAT_FEATURE_BLIT_SRC_BIT | VK_FORMAT_FEATURE_SAMPLED_IMAGE_FILTER_LINEAR_BIT;
    return (source & source_needs) == source_needs && (target & VK_FORMAT_FEATURE_BLIT_DST_BIT) != 0;
}

artifact::ArtifactPromise<Upscale> Upscale::create(artifact::ArtifactPromise<Presenter> presenter,
                                                   artifact::ArtifactPromise<Extent> extent,
                                                   artifact::ArtifactPromise<ScaledImages> images) {
    return artifact::ArtifactPromise<Upscale>::create(Upscale{std::move(presenter), std::move(extent), std::move(images)});
}

std::string debug_string(const Upscale& upscale) {
    return "Upscale { presenter: " + artifact::pointer_string(upscale.presenter.id()) +
           ", extent: " + artifact::pointer_string(upscale.extent.id()) +
           ", images: " + artifact::pointer_string(upscale.images.id()) + " }";
}

namespace {

using Error = CreateDrawCommandBufferError;

constexpr VkImageSubresourceRange whole_color{VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};

lla::ImageMemoryBarrier transition(std::shared_ptr<lla::Image> image, VkAccessFlags src_access,
                                   VkAccessFlags dst_access, VkImageLayout old_layout, VkImageLayout new_layout) {
    return lla::ImageMemoryBarrier::builder()
        .src_access_mask(src_access)
        .dst_access_mask(dst_access)
        .old_layout(old_layout)
        .new_layout(new_layout)
        .src_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
        .dst_queue_family_index(VK_QUEUE_FAMILY_IGNORED)
        .image(std::move(image))
        .subresource_range(whole_color)
        .build();
}

VkOffset3D corner(std::uint32_t width, std::uint32_t height) {
    return VkOffset3D{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 1};
}

// The top-left `from` of one image scaled to the top-left `to` of another.
VkImageBlit blit_region(VkExtent2D from, VkExtent2D to) {
    VkImageBlit region{};
    region.srcSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffsets[1] = corner(from.width, from.height);
    region.dstSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstOffsets[1] = corner(to.width, to.height);
    return region;
}

// A copy of `width` × `height` texels of one image within it.
VkImageCopy column_or_row(std::int32_t src_x, std::int32_t src_y, std::int32_t dst_x, std::int32_t dst_y,
                          std::uint32_t width, std::uint32_t height) {
    VkImageCopy region{};
    region.srcSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.srcOffset = VkOffset3D{src_x, src_y, 0};
    region.dstSubresource = VkImageSubresourceLayers{VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.dstOffset = VkOffset3D{dst_x, dst_y, 0};
    region.extent = VkExtent3D{width, height, 1};
    return region;
}

// A linear filter reads, at the picture's right and bottom edges, the texels
// just outside it. In an image of the picture's size those are the edge's own
// (the blit clamps to the image's edge); in a larger image they are what an
// earlier, larger picture left there. So the edge column and row are copied
// outward by one texel first, and the up-scale shows the same picture in an
// image of any size. Leaves `source` (of size `image`) ready to be blitted
// from, the copies visible.
lla::BaseRecorder extend_edges(lla::BaseRecorder recorder, const std::shared_ptr<lla::Image>& source,
                               VkExtent2D picture, VkExtent3D image) {
    const bool column = picture.width < image.width;
    const bool row = picture.height < image.height;
    const auto width = static_cast<std::int32_t>(picture.width);
    const auto height = static_cast<std::int32_t>(picture.height);
    recorder = std::move(recorder).pipeline_barrier(
        VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {},
        {transition(source, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                    VK_ACCESS_TRANSFER_READ_BIT | VK_ACCESS_TRANSFER_WRITE_BIT,
                    VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL)});
    if (column) {
        recorder = std::move(recorder).copy_image(source, VK_IMAGE_LAYOUT_GENERAL, source, VK_IMAGE_LAYOUT_GENERAL,
                                                  {column_or_row(width - 1, 0, width, 0, 1, picture.height)});
    }
    if (row) {
        // With the column's copy at its end, so that the corner gets the corner's.
        const std::uint32_t row_width = picture.width + (column ? 1u : 0u);
        recorder = std::move(recorder)
                       .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {},
                                         {transition(source, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                                     VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_GENERAL)})
                       .copy_image(source, VK_IMAGE_LAYOUT_GENERAL, source, VK_IMAGE_LAYOUT_GENERAL,
                                   {column_or_row(0, height - 1, 0, height, row_width, 1)});
    }
    return std::move(recorder).pipeline_barrier(
        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {},
        {transition(source, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_GENERAL,
                    VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)});
}

// What draws over the picture next loads it from PRESENT_SRC_KHR, as it does
// the picture of a frame drawn at full size. That pass's dependency from
// outside it makes the up-scale's writes visible to its load; this barrier only
// orders the layout change after them (an image in PRESENT_SRC_KHR is accessed
// by no stage).
lla::BaseRecorder leave_for_drawing_over(lla::BaseRecorder recorder, const std::shared_ptr<lla::Image>& target,
                                         VkImageLayout layout) {
    return std::move(recorder).pipeline_barrier(
        VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0, {}, {},
        {transition(target, VK_ACCESS_TRANSFER_WRITE_BIT, 0, layout, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR)});
}

// A nearest up-scale by the whole factor `factor` in two steps: `picture` blitted
// across the target's width into its top rows, then each of those rows copied
// down into the rows it covers. A software rasteriser's blit costs per pixel
// written, a copy is a plain memory copy: this takes about two thirds of the
// time of one blit over the whole target. The rows are copied bottom up, in
// batches whose sources lie above their destinations, so that no row is
// overwritten before it is copied.
lla::BaseRecorder record_upscale_by_rows(lla::BaseRecorder recorder, const std::shared_ptr<lla::Image>& source,
                                         VkExtent2D picture, const std::shared_ptr<lla::Image>& target,
                                         VkExtent2D target_extent, std::uint32_t factor) {
    const VkImageBlit region = blit_region(picture, VkExtent2D{target_extent.width, picture.height});
    recorder = std::move(recorder)
                   .pipeline_barrier(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0,
                                     {}, {},
                                     {transition(target, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                                                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL),
                                      transition(source, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                                 VK_ACCESS_TRANSFER_READ_BIT, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL)})
                   .blit_image(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, {region}, VK_FILTER_NEAREST);
    // Copies within one image need it in the general layout.
    VkImageLayout layout = VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    std::vector<VkImageCopy> rows;
    // Rows [first, end) of the blitted picture go to rows [factor × first, factor × end).
    for (std::uint32_t end = picture.height; end > 0;) {
        const std::uint32_t first = end == 1 ? 0 : (end + factor - 1) / factor;
        rows.clear();
        for (std::uint32_t y = first; y < end; ++y) {
            for (std::uint32_t k = 0; k < factor; ++k) {
                const std::uint32_t to = factor * y + k;
                // Row 0 is already in place.
                if (to != y) {
                    rows.push_back(column_or_row(0, static_cast<std::int32_t>(y), 0, static_cast<std::int32_t>(to),
                                                 target_extent.width, 1));
                }
            }
        }
        // The first batch follows the blit, which only wrote (and a destination
        // layout admits no read); later ones follow copies that read and wrote.
        const VkAccessFlags before = layout == VK_IMAGE_LAYOUT_GENERAL
                                         ? VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT
                                         : VK_ACCESS_TRANSFER_WRITE_BIT;
        recorder = std::move(recorder)
                       .pipeline_barrier(VK_PIPELINE_STAGE_TRANSFER_BIT, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {},
                                         {transition(target, before,
                                                     VK_ACCESS_TRANSFER_WRITE_BIT | VK_ACCESS_TRANSFER_READ_BIT,
                                                     layout, VK_IMAGE_LAYOUT_GENERAL)})
                       .copy_image(target, VK_IMAGE_LAYOUT_GENERAL, target, VK_IMAGE_LAYOUT_GENERAL, rows);
        layout = VK_IMAGE_LAYOUT_GENERAL;
        end = first;
    }
    return leave_for_drawing_over(std::move(recorder), target, layout);
}

// `source` (drawn by this frame in its top-left `picture`, left in its
// attachment layout) scaled into `target` (just acquired: its old contents are
// dropped). Where `target` can be copied within, a nearest up-scale goes by rows.
lla::BaseRecorder record_upscale(lla::BaseRecorder recorder, const std::shared_ptr<lla::Image>& source,
                                 VkExtent2D picture, const std::shared_ptr<lla::Image>& target,
                                 VkExtent2D target_extent, bool copies_within_target) {
    const VkExtent3D image = source->extent().vulkan_extent_3d();
    const VkFilter filter = upscale_filter(picture, target_extent);
    if (filter == VK_FILTER_NEAREST && copies_within_target) {
        return record_upscale_by_rows(std::move(recorder), source, picture, target, target_extent,
                                      target_extent.height / picture.height);
    }
    // A nearest filter reads only texels inside the picture.
    const bool extends_edges =
        filter == VK_FILTER_LINEAR && (picture.width < image.width || picture.height < image.height);
    std::vector<lla::ImageMemoryBarrier> before_blit{transition(target, 0, VK_ACCESS_TRANSFER_WRITE_BIT,
                                                                VK_IMAGE_LAYOUT_UNDEFINED,
                                                                VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL)};
    VkPipelineStageFlags before_blit_stages = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
    if (extends_edges) {
        recorder = extend_edges(std::move(recorder), source, picture, image);
        before_blit_stages = VK_PIPELINE_STAGE_TRANSFER_BIT;
    } else {
        before_blit.push_back(transition(source, VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT,
                                         VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                                         VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL));
    }
    const VkImageBlit region = blit_region(picture, target_extent);
    recorder = std::move(recorder)
                   .pipeline_barrier(before_blit_stages, VK_PIPELINE_STAGE_TRANSFER_BIT, 0, {}, {}, before_blit)
                   .blit_image(source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                               VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, {region}, filter);
    return leave_for_drawing_over(std::move(recorder), target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
}

}  // namespace

Upscale::Artifact Upscale::build(artifact::ArtifactResolver<Upscale>& resolver) const {
    const Presenter::Artifact& built_presenter = resolver.resolve_ref(presenter);
    if (!built_presenter) {
        return std::unexpected(Error(built_presenter.error()));
    }
    // A copy: the presenter's artifact must outlive this build's use of it.
    const std::shared_ptr<const PresenterArtifact> target = *built_presenter;
    const Extent::Artifact& built_extent = resolver.resolve_ref(extent);
    if (!built_extent) {
        return std::unexpected(Error(built_extent.error()));
    }
    const bool scales = draws_scaled(*built_extent, ScaledImages::Format::vulkan_format());
    const ImagesArtifact* sources = nullptr;
    if (scales) {
        sources = &resolver.resolve_ref(images);
        if (!*sources) {
            return std::unexpected(Error((*sources).error()));
        }
    }

    auto pool = create_command_pool(target->gpu->device, target->graphics_queue.family_index());
    if (!pool) {
        return std::unexpected(Error(pool.error()));
    }
    UpscaleArtifact artifact;
    artifact.scales = scales;
    artifact.command_buffers.reserve(target->n_images());
    for (std::size_t i = 0; i < target->n_images(); ++i) {
        auto command_buffer =
            lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder().command_pool(*pool).build());
        if (!command_buffer) {
            return std::unexpected(Error(command_buffer.error()));
        }
        auto begun = lla::begin(std::move(*command_buffer), lla::CommandBufferBeginInfo::builder().build());
        if (!begun) {
            return std::unexpected(Error(begun.error()));
        }
        lla::BaseRecorder recorder = std::move(*begun);
        if (scales) {
            const ImageArtifact& source = (**sources)[write_slot(i, (*sources)->size())];
            const VkImageUsageFlags within = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT;
            recorder = record_upscale(std::move(recorder), source.image,
                                      VkExtent2D{built_extent->width, built_extent->height}, target->images[i],
                                      target->extent, (target->image_usage & within) == within);
        }
        auto ended = lla::end(std::move(recorder));
        if (!ended) {
            return std::unexpected(Error(ended.error()));
        }
        artifact.command_buffers.push_back(std::move(*ended));
    }
    return std::make_shared<const UpscaleArtifact>(std::move(artifact));
}

}  // namespace hla
