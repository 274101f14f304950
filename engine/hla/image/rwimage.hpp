#pragma once

// Images that exist once per swapchain image, at an extent that follows the
// presenter: the presenter's own swapchain images, and (with an allocator) images
// the engine allocates, such as depth attachments. An image's format, usage and
// kind (its layer count) are fixed by its type.
//
//     auto [presenter, swapchain_images, extent] = hla::Presenter::create(cache, surface);
//     const hla::SwapchainImages::Artifact& images = cache.get_ref(swapchain_images);
//
// Everything here is built from the presenter and is rebuilt with every new
// swapchain (a resize, a new GPU), at the new extent and image count.

#include "artifact/cache.hpp"
#include "engine/hla/image/error.hpp"
#include "engine/hla/image/image.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/samples.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/lla/image.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {

// ---------------------------------------------------------------------------
// Extents

// Maps the swapchain's extent to the extent an image builder wants.
using ExtentMapping = std::function<PixelSize(PixelSize swapchain_extent)>;

// The swapchain's own extent.
PixelSize identity_extent(PixelSize swapchain_extent);

struct ExtentArtifact {
    // The presenter it was mapped from: image builders take the image count from it.
    std::shared_ptr<const PresenterArtifact> presenter;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// An extent that follows the presenter's swapchain. Its dynamic state is the
// mapping; a change of the mapping is followed by invalidating the extent.
struct Extent {
    using Artifact = std::expected<ExtentArtifact, CreatePresenterError>;
    using DynState = ExtentMapping;

    artifact::ArtifactPromise<Presenter> presenter;

    // `mapping` is not empty.
    static artifact::ArtifactPromise<Extent> create(artifact::ArtifactCache& cache,
                                                    artifact::ArtifactPromise<Presenter> presenter,
                                                    ExtentMapping mapping);

    Artifact build(artifact::ArtifactResolver<Extent>& resolver) const;
};

// "Extent { presenter: 0x... }".
std::string debug_string(const Extent& extent);

// ---------------------------------------------------------------------------
// Images

// What an image builder's type and fields fix, as values.
struct ImageSpec {
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImageUsageFlags usage = 0;
    std::uint32_t n_layers = 1;
    std::uint32_t n_mip_levels = 1;
    Samples samples = Samples1;
};

// The artifact of every image builder, whatever its markers: one image per
// swapchain image, in swapchain order.
using ImagesArtifact = std::expected<std::vector<ImageArtifact>, CreateImageError>;

namespace detail {
[[noreturn]] void stop_no_depth_format();
// The swapchain's images as `spec`'s images; a spec the swapchain's images do not
// meet (another format, a usage beyond colour attachment, several layers or mip
// levels, several samples) stops the program.
ImagesArtifact swapchain_images(const Extent::Artifact& extent, const ImageSpec& spec, artifact::BuilderId builder);
}  // namespace detail

// The format images of `F` have on `gpu`: the marker's, or the GPU's depth format
// for `DeviceDepth`. A GPU without a depth format stops the program there: its
// capabilities did not ask for `DepthBuffer`.
template <ImageFormat F>
VkFormat format_on(const GpuArtifact& gpu) {
    if constexpr (ChosenByGpu<F>) {
        if (!gpu.depth_format) {
            detail::stop_no_depth_format();
        }
        return *gpu.depth_format;
    } else {
        return F::vulkan_format();
    }
}

// The images of format `F`, usage `U` and kind `K` (layer count), one per swapchain
// image, at the extent of `extent`: with an allocator, images of their own with
// device-local memory; without, the swapchain's own images.
template <ImageFormat F, ImageUsage U, ImageNLayers K>
struct ReadWriteImage {
    using Artifact = ImagesArtifact;
    using DynState = artifact::NoDynState;
    using Format = F;
    using Usage = U;
    using Kind = K;

    Samples samples = Samples1;
    std::uint32_t n_mip_levels = 1;
    // The allocator of the images' memory; none for the swapchain's own images.
    std::optional<artifact::ArtifactPromise<Allocator>> sc_dep;
    artifact::ArtifactPromise<Extent> extent;

    // The swapchain's own images (the presenter makes this one), presentable.
    static artifact::ArtifactPromise<ReadWriteImage> create(artifact::ArtifactPromise<Extent> extent) {
        return artifact::ArtifactPromise<ReadWriteImage>::create(
            ReadWriteImage{Samples1, 1, std::nullopt, std::move(extent)});
    }
    // One image of its own per swapchain image, one sample and one mip level.
    static artifact::ArtifactPromise<ReadWriteImage> create(artifact::ArtifactPromise<Allocator> allocator,
                                                            artifact::ArtifactPromise<Extent> extent) {
        return artifact::ArtifactPromise<ReadWriteImage>::create(
            ReadWriteImage{Samples1, 1, std::move(allocator), std::move(extent)});
    }

    static ImageSpec spec(Samples samples, std::uint32_t n_mip_levels) {
        return ImageSpec{F::vulkan_format(), U::usage_flags(), K::n_layers(), n_mip_levels, samples};
    }

    // Nothing of a failed build survives.
    Artifact build(artifact::ArtifactResolver<ReadWriteImage>& resolver) const {
        const Extent::Artifact& built_extent = resolver.resolve_ref(extent);
        if (!sc_dep) {
            return detail::swapchain_images(built_extent, spec(samples, n_mip_levels), resolver.id());
        }
        if (!built_extent) {
            return std::unexpected(CreateImageError(built_extent.error()));
        }
        auto allocator = resolve_allocator(resolver, *sc_dep);
        if (!allocator) {
            return std::unexpected(CreateImageError(allocator.error()));
        }
        const VkFormat format = format_on<F>(*allocator->artifact->gpu);
        std::vector<ImageArtifact> images;
        images.reserve(built_extent->presenter->n_images());
        for (std::size_t i = 0; i < built_extent->presenter->n_images(); ++i) {
            auto image = ImageArtifact::new_plain_of_format<U, K>(
                allocator->artifact->gpu->device, resolver.id(), format, built_extent->width, built_extent->height,
                n_mip_levels, samples, *allocator->state);
            if (!image) {
                return std::unexpected(image.error());
            }
            images.push_back(std::move(*image));
        }
        return images;
    }
};

// The images of a swapchain, as the presenter makes them.
using SwapchainImages = ReadWriteImage<BGRA8Srgb, Ca, NLayers1>;

// What `Presenter::create` returns.
struct PresenterBuilders {
    artifact::ArtifactPromise<Presenter> presenter;
    // The swapchain's images at the swapchain's extent.
    artifact::ArtifactPromise<SwapchainImages> images;
    // The swapchain's extent.
    artifact::ArtifactPromise<Extent> extent;
};

}  // namespace hla
