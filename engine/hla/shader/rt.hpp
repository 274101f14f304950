#pragma once

// Render targets as the recording of a draw sees them: each attachment resolved,
// for one swapchain image, to the view it draws into. Image i draws into the view
// of slot i mod n (see rw.hpp), unlike bindings, which read the slot before.

#include "artifact/builder_id.hpp"
#include "artifact/cache.hpp"
#include "engine/hla/image/error.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hla {

struct ResolvedAttachment {
    // The image-view builder the attachment was resolved from: what makes two
    // attachments the same attachment.
    artifact::BuilderId id;
    VkExtent2D extent;
    std::shared_ptr<lla::ImageView> view;
    // Taken from the attachment's format marker, not asked of the image; the
    // image's own for a marker whose format the GPU chooses (`DeviceDepth`).
    VkFormat format;
    // A swapchain image, presented after rendering.
    bool presentable;
    // Drawn over what earlier work of the frame left in it (loaded, not cleared),
    // and so expected in the layout that work leaves: PRESENT_SRC_KHR for a
    // presentable image, else its attachment layout.
    bool kept = false;
    // A depth attachment cleared only where depth-tested draws go (see
    // `ClearedWhereTested`): not cleared on load, its old contents dropped.
    bool cleared_where_tested = false;

    friend bool operator==(const ResolvedAttachment& a, const ResolvedAttachment& b) { return a.id == b.id; }
};

// "ResolvedAttachment { id: BuilderId(0x..), extent: 800x600, view: 0x.., format: 50, presentable: true }".
std::string debug_string(const ResolvedAttachment& attachment);

// Stops the program unless the attachments can make one framebuffer: at least one
// colour attachment, no attachment twice, and one extent for all. A render target
// is made by the application once, so a wrong one is a programming error, not a
// failure to report.
void check_render_target_attachments(std::span<const ResolvedAttachment> color,
                                     const std::optional<ResolvedAttachment>& depth);

// ---------------------------------------------------------------------------
// Attachments

// Formats an attachment can be typed by: a colour attachment's shows colour only,
// a depth attachment's has depth (and perhaps stencil).
template <class F>
concept ColorFormat = ImageFormat<F> && F::vulkan_aspect_flags() == VK_IMAGE_ASPECT_COLOR_BIT;
template <class F>
concept DepthFormat = ImageFormat<F> && (F::vulkan_aspect_flags() & VK_IMAGE_ASPECT_DEPTH_BIT) != 0;

// The attachment of image `image_index` among `views` (one per swapchain image):
// the view of slot image_index mod n. A view whose image cannot be drawn into
// stops the program with "Image is not writable!": an attachment over a sampled
// or transfer-only image is a programming error. No views at all stop it too.
// `format` UNDEFINED stands for the format the view's image was made with.
ResolvedAttachment attachment_at(std::span<const ImageViewArtifact> views, artifact::BuilderId id,
                                 std::size_t image_index, VkFormat format);

namespace rt_detail {

template <class Views, class Requester>
std::expected<ResolvedAttachment, CreateImageViewError> resolve_attachment(
    artifact::ArtifactResolver<Requester>& resolver, const artifact::ArtifactPromise<Views>& views,
    std::size_t image_index, VkFormat format) {
    const auto& built = resolver.resolve_ref(views);
    if (!built) {
        return std::unexpected(built.error());
    }
    return attachment_at(*built, views.id(), image_index, format);
}

}  // namespace rt_detail

// Something drawn into: resolved, for one swapchain image, to the view it is.
// Resolving happens inside the build that records the draw, so that the views
// (and through them the images) become dependencies of that build.
template <class A, class Requester>
concept Attachment = requires(const A& attachment, artifact::ArtifactResolver<Requester>& resolver,
                              std::size_t image_index) {
    {
        attachment.resolve_attachment(resolver, image_index)
    } -> std::same_as<std::expected<ResolvedAttachment, CreateImageViewError>>;
};

// A colour attachment of format `F` over the views of a per-image image, of kind
// `K` and view type `V`. Copies share the views' builder, and so are the same
// attachment. The format is the marker's: that the image has it is the caller's
// to keep, as the view's type does not carry it.
//
//     auto color = hla::ColorAttachment<hla::BGRA8Srgb>::create(swapchain_views);
template <ColorFormat F, ImageNLayers K = NLayers1, ImageViewType V = Type2D>
struct ColorAttachment {
    artifact::ArtifactPromise<ImageView<K, V>> views;

    static ColorAttachment create(artifact::ArtifactPromise<ImageView<K, V>> views) {
        return ColorAttachment{std::move(views)};
    }
    static constexpr VkFormat format() { return F::vulkan_format(); }

    template <class Requester>
    std::expected<ResolvedAttachment, CreateImageViewError> resolve_attachment(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        return rt_detail::resolve_attachment(resolver, views, image_index, format());
    }
};

// A depth attachment of format `F`; otherwise as `ColorAttachment`.
//
//     auto depth = hla::DepthAttachment<hla::D32Sfloat>::create(depth_views);
template <DepthFormat F, ImageNLayers K = NLayers1, ImageViewType V = Type2D>
struct DepthAttachment {
    artifact::ArtifactPromise<ImageView<K, V>> views;

    static DepthAttachment create(artifact::ArtifactPromise<ImageView<K, V>> views) {
        return DepthAttachment{std::move(views)};
    }
    static constexpr VkFormat format() { return F::vulkan_format(); }

    template <class Requester>
    std::expected<ResolvedAttachment, CreateImageViewError> resolve_attachment(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        return rt_detail::resolve_attachment(resolver, views, image_index, format());
    }
};

// `Inner` resolved with one of its flags set (`kept`, `cleared_where_tested`),
// named by the aliases that set them.
template <class Inner, bool ResolvedAttachment::*Flag>
struct FlaggedAttachment {
    Inner inner;

    template <class Requester>
    std::expected<ResolvedAttachment, CreateImageViewError> resolve_attachment(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        auto resolved = inner.resolve_attachment(resolver, image_index);
        if (resolved) {
            (*resolved).*Flag = true;
        }
        return resolved;
    }
};

// `Inner` (a depth attachment) cleared, at the start of each pass that draws
// into it, only within the viewports of the pipeline configurations that test
// depth, and undefined elsewhere: for small depth-tested pictures (a mini-map)
// drawn over a large target whose other draws ignore depth. A software
// rasteriser takes about a millisecond a frame to clear a full-HD depth buffer.
template <class Inner>
using ClearedWhereTested = FlaggedAttachment<Inner, &ResolvedAttachment::cleared_where_tested>;

struct ImageAttachment {
    // `views` as a colour attachment of format `F`.
    template <ColorFormat F, ImageNLayers K, ImageViewType V>
    static ColorAttachment<F, K, V> new_color(artifact::ArtifactPromise<ImageView<K, V>> views) {
        return ColorAttachment<F, K, V>::create(std::move(views));
    }
};

// ---------------------------------------------------------------------------
// Render targets

// What one render target draws into on one swapchain image.
template <class R, class Requester>
concept RenderTarget = requires(const R& target, artifact::ArtifactResolver<Requester>& resolver,
                                std::size_t image_index) {
    {
        target.resolve_color_attachments(resolver, image_index)
    } -> std::same_as<std::expected<std::vector<ResolvedAttachment>, CreateImageViewError>>;
    {
        target.resolve_depth_attachment(resolver, image_index)
    } -> std::same_as<std::expected<std::optional<ResolvedAttachment>, CreateImageViewError>>;
};

// One colour attachment and, if given, one depth attachment: the render target a
// view of the game draws into.
template <class Color, class Depth>
struct ColorDepthTarget {
    Color color;
    std::optional<Depth> depth;

    static ColorDepthTarget create(Color color, std::optional<Depth> depth) {
        return ColorDepthTarget{std::move(color), std::move(depth)};
    }

    template <class Requester>
    std::expected<std::vector<ResolvedAttachment>, CreateImageViewError> resolve_color_attachments(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        static_assert(Attachment<Color, Requester>);
        auto resolved = color.resolve_attachment(resolver, image_index);
        if (!resolved) {
            return std::unexpected(resolved.error());
        }
        return std::vector<ResolvedAttachment>{std::move(*resolved)};
    }

    template <class Requester>
    std::expected<std::optional<ResolvedAttachment>, CreateImageViewError> resolve_depth_attachment(
        artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) const {
        static_assert(Attachment<Depth, Requester>);
        if (!depth) {
            return std::optional<ResolvedAttachment>();
        }
        auto resolved = depth->resolve_attachment(resolver, image_index);
        if (!resolved) {
            return std::unexpected(resolved.error());
        }
        return std::optional<ResolvedAttachment>(std::move(*resolved));
    }
};

// A render target's attachments for one image, checked to make one framebuffer.
struct ResolvedRenderTarget {
    std::vector<ResolvedAttachment> color;
    std::optional<ResolvedAttachment> depth;
};

// Resolves `target` for image `image_index`: a failing view build is returned; a
// set of attachments that makes no framebuffer stops the program (see
// check_render_target_attachments).
template <class R, class Requester>
    requires RenderTarget<R, Requester>
std::expected<ResolvedRenderTarget, CreateImageViewError> resolve_render_target(
    const R& target, artifact::ArtifactResolver<Requester>& resolver, std::size_t image_index) {
    auto color = target.resolve_color_attachments(resolver, image_index);
    if (!color) {
        return std::unexpected(color.error());
    }
    auto depth = target.resolve_depth_attachment(resolver, image_index);
    if (!depth) {
        return std::unexpected(depth.error());
    }
    check_render_target_attachments(*color, *depth);
    return ResolvedRenderTarget{std::move(*color), std::move(*depth)};
}

}  // namespace hla
