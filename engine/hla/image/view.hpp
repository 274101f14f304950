#pragma once

// Views of per-swapchain-image images: one view per image, of view type `V`, over
// every mip level and every layer of the image's kind `K`. The view's aspects are
// those of the image's format, so a depth image is viewed as depth (and stencil).
//
//     auto views = hla::ImageView<hla::NLayers1, hla::Type2D>::create(swapchain_images);

#include "artifact/cache.hpp"
#include "engine/hla/image/error.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/samples.hpp"
#include "engine/lla/image.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace hla {

// One built view.
struct ImageViewArtifact {
    std::shared_ptr<lla::ImageView> view;
    // The image builder whose image it shows.
    artifact::BuilderId image_builder;
    // The image's width and height (a 1D image is one row high).
    VkExtent2D extent{0, 0};
    Samples samples = Samples1;
    bool presentable = false;
    // The image's usage has a colour or depth-stencil attachment bit: it can be
    // rendered into.
    bool writable = false;
    // The image's format, as it was made.
    VkFormat format = VK_FORMAT_UNDEFINED;
};

// What a view builder's type fixes, as values. The aspect is the image's format's
// (`aspect_flags_of`): the format may be one the GPU chose.
struct ViewSpec {
    VkImageViewType view_type = VK_IMAGE_VIEW_TYPE_2D;
    std::uint32_t n_layers = 1;
    // From the image's usage marker, which the view's type no longer carries.
    bool writable = false;
};

// Whether an image of `usage` can be drawn into: it has a colour or a
// depth-stencil attachment bit.
constexpr bool usage_is_writable(VkImageUsageFlags usage) {
    return (usage & (VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT | VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT)) != 0;
}

namespace detail {
// One view per image of `images`; the images' build error converted.
std::expected<std::vector<ImageViewArtifact>, CreateImageViewError> create_views(const ImagesArtifact& images,
                                                                                const ViewSpec& spec);
}  // namespace detail

template <ImageNLayers K, ImageViewType V>
struct ImageView {
    using Artifact = std::expected<std::vector<ImageViewArtifact>, CreateImageViewError>;
    using DynState = artifact::NoDynState;
    using Resolver = artifact::ArtifactResolver<ImageView>;

    // Resolves the image builder, whose format and usage the view's type leaves
    // open.
    std::function<const ImagesArtifact&(Resolver&)> resolve_image;
    artifact::BuilderId image_builder;
    bool writable = false;

    // Views of `image`, whose kind must be this view's kind.
    template <ImageFormat F, ImageUsage U>
    static artifact::ArtifactPromise<ImageView> create(artifact::ArtifactPromise<ReadWriteImage<F, U, K>> image) {
        const artifact::BuilderId id = image.id();
        return artifact::ArtifactPromise<ImageView>::create(ImageView{
            [image = std::move(image)](Resolver& resolver) -> const ImagesArtifact& {
                return resolver.resolve_ref(image);
            },
            id, usage_is_writable(U::usage_flags())});
    }

    Artifact build(Resolver& resolver) const {
        return detail::create_views(resolve_image(resolver),
                                    ViewSpec{V::vulkan_image_view_type(), K::n_layers(), writable});
    }
};

}  // namespace hla
