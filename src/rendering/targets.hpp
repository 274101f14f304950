#pragma once

// Where the game draws: the window's swapchain images with a depth buffer, and
// the engine objects every renderer of a run draws through.

#include "artifact/cache.hpp"
#include "engine/hla/graphics/library.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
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
};

}  // namespace kartovo
