/*
 * Picks the view that a swapchain image draws into and checks that a set of such attachments fits
 * together. attachment_at is reached while a target's colour and depth attachments are resolved;
 * resolve_render_target then hands the results to check_render_target_attachments before returning
 * them. Misuse stops the program here, while failed view builds have already been returned as
 * errors by the callers.
 */
#include "engine/hla/shader/rt.hpp"

#include "base/stop.hpp"
#include "engine/hla/rw.hpp"
#include "engine/lla/types.hpp"

#include <variant>

namespace hla {

namespace {

bool same_extent(const VkExtent2D& a, const VkExtent2D& b) { return a.width == b.width && a.height == b.height; }

}  // namespace

std::string debug_string(const ResolvedAttachment& attachment) {
    return "ResolvedAttachment { id: " + artifact::debug_string(attachment.id) +
           ", extent: " + std::to_string(attachment.extent.width) + "x" + std::to_string(attachment.extent.height) +
           ", view: " + (attachment.view ? lla::debug_handle(attachment.view->vulkan_image_view()) : "none") +
           ", format: " + std::to_string(static_cast<int>(attachment.format)) +
           ", presentable: " + (attachment.presentable ? "true" : "false") + " }";
}

ResolvedAttachment attachment_at(std::span<const ImageViewArtifact> views, artifact::BuilderId id,
                                 std::size_t image_index, VkFormat format) {
    // With 2 views, image 3 draws into slot 3 mod 2 = 1.
    const ImageViewArtifact& chosen = views[write_slot(image_index, views.size())];
    if (!chosen.writable) {
        kartovo::stop("Image is not writable!");
    }
    // The two flags, kept and cleared_where_tested, stay false here; FlaggedAttachment sets one
    // afterwards on the resolved copy.
    return ResolvedAttachment{id, chosen.extent, chosen.view, format == VK_FORMAT_UNDEFINED ? chosen.format : format,
                              chosen.presentable};
}

void check_render_target_attachments(std::span<const ResolvedAttachment> color,
                                     const std::optional<ResolvedAttachment>& depth) {
    // This must come first, since the extent checks below read color.front().
    if (color.empty()) {
        kartovo::stop("Empty render targets are not allowed!");
    }
    for (std::size_t i = 0; i < color.size(); ++i) {
        for (std::size_t j = i + 1; j < color.size(); ++j) {
            // Equality compares builder ids alone, so two attachments over the same views clash
            // even if their formats differ. Starting j at i + 1 visits each pair once: for three
            // attachments, (0,1), (0,2) and (1,2).
            if (color[i] == color[j]) {
                kartovo::stop(
                    "All attachments of one render target must be distinct, but at least two color attachments are "
                    "equal!");
            }
        }
    }
    for (const ResolvedAttachment& attachment : color) {
        if (!same_extent(attachment.extent, color.front().extent)) {
            kartovo::stop(
                "All attachments of one render target must have the same extent, but there are color attachments "
                "with different extents!");
        }
    }
    if (!depth) {
        return;
    }
    for (const ResolvedAttachment& attachment : color) {
        if (attachment == *depth) {
            kartovo::stop(
                "All attachments of one render target must be distinct, but the depth attachment is equal to a color "
                "attachment!");
        }
    }
    // The colour extents are known to agree by now, so comparing depth with the first covers them
    // all.
    if (!same_extent(depth->extent, color.front().extent)) {
        kartovo::stop(
            "All attachments of one render target must have the same extent, but the depth attachment does not have "
            "the same extent as the color attachments!");
    }
}

}  // namespace hla
