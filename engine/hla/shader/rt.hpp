#pragma once

// Render targets as the recording of a draw sees them: each attachment resolved,
// for one swapchain image, to the view it draws into. Image i draws into the view
// of slot i mod n (see rw.hpp), unlike bindings, which read the slot before.

#include "artifact/builder_id.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace hla {

struct ResolvedAttachment {
    // The image-view builder the attachment was resolved from: what makes two
    // attachments the same attachment.
    artifact::BuilderId id;
    VkExtent2D extent;
    std::shared_ptr<lla::ImageView> view;
    // Taken from the attachment's format marker, not asked of the image.
    VkFormat format;
    // A swapchain image, presented after rendering.
    bool presentable;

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

}  // namespace hla
