/*
 * Turns the engine's render pass and framebuffer descriptions into Vulkan create infos, calls the
 * driver through the device's command table, and wraps a handle only when the call succeeded. The
 * Vulkan structs merely borrow pointers into the caller's description and into local arrays, so
 * both have to stay in place until the driver call returns. A framebuffer stores no device of its
 * own: it reaches one through its render pass, both when it is made and when it is destroyed.
 */
#include "engine/lla/graphics.hpp"

#include "base/stop.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/image.hpp"

namespace lla {

std::expected<std::shared_ptr<RenderPass>, CreateRenderPassError> RenderPass::create(std::shared_ptr<Device> device,
                                                                                     const RenderPassCreateInfo& info) {
    // Each Vulkan subpass points into its description's own lists, which live
    // until the call returns.
    std::vector<VkSubpassDescription> subpasses;
    // The reserve only saves reallocations. The pointers stored in each entry lead into `info`,
    // not into this vector, so growth would not break them.
    subpasses.reserve(info.subpasses.size());
    // Iterating by reference matters: a copied subpass would die at the end of its iteration and
    // leave the stored pointers dangling.
    for (const SubpassDescription& subpass : info.subpasses) {
        VkSubpassDescription vulkan{};
        vulkan.flags = subpass.flags;
        vulkan.pipelineBindPoint = subpass.pipeline_bind_point;
        vulkan.inputAttachmentCount = static_cast<std::uint32_t>(subpass.input_attachments.size());
        vulkan.pInputAttachments = subpass.input_attachments.data();
        vulkan.colorAttachmentCount = static_cast<std::uint32_t>(subpass.color_attachments.size());
        vulkan.pColorAttachments = subpass.color_attachments.data();
        // Vulkan reads one resolve attachment per colour attachment, or none.
        if (!subpass.resolve_attachments.empty() &&
            subpass.resolve_attachments.size() != subpass.color_attachments.size()) {
            // Vulkan has no separate resolve count and reads as many entries as there are colour
            // attachments, so a shorter list would be read past its end. With 2 colour
            // attachments, 2 or 0 resolve entries pass, while 1 stops here.
            kartovo::stop("A subpass needs one resolve attachment per colour attachment, or none: " +
                          std::to_string(subpass.color_attachments.size()) + " colour, " +
                          std::to_string(subpass.resolve_attachments.size()) + " resolve");
        }
        // An empty vector may still return a non-null `data()`, which Vulkan would take as a real
        // list, so no resolve attachments has to become an explicit null.
        vulkan.pResolveAttachments = subpass.resolve_attachments.empty() ? nullptr : subpass.resolve_attachments.data();
        // Points at the reference held inside the optional in `info`; null tells Vulkan that the
        // subpass has no depth or stencil attachment.
        vulkan.pDepthStencilAttachment =
            subpass.depth_stencil_attachment ? &*subpass.depth_stencil_attachment : nullptr;
        vulkan.preserveAttachmentCount = static_cast<std::uint32_t>(subpass.preserve_attachments.size());
        vulkan.pPreserveAttachments = subpass.preserve_attachments.data();
        subpasses.push_back(vulkan);
    }
    VkRenderPassCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_RENDER_PASS_CREATE_INFO;
    create_info.attachmentCount = static_cast<std::uint32_t>(info.attachments.size());
    create_info.pAttachments = info.attachments.data();
    create_info.subpassCount = static_cast<std::uint32_t>(subpasses.size());
    // Taken after the loop, once the vector has stopped growing and its storage can no longer
    // move.
    create_info.pSubpasses = subpasses.data();
    create_info.dependencyCount = static_cast<std::uint32_t>(info.dependencies.size());
    create_info.pDependencies = info.dependencies.data();
    auto handle = create_handle<CreateRenderPassError, VkRenderPass>([&](VkRenderPass* out) {
        return device->commands().vkCreateRenderPass(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // `device` is moved only here because the lambda above still uses it by reference.
    return std::shared_ptr<RenderPass>(new RenderPass(*handle, std::move(device)));
}

std::expected<std::shared_ptr<Framebuffer>, CreateFramebufferError> Framebuffer::create(
    const FramebufferCreateInfo& info) {
    // The render pass must not be null, as it is dereferenced before anything else; each
    // attachment view is dereferenced below in the same way.
    const Device& device = *info.render_pass->device();
    // Vulkan wants a contiguous array of raw handles, while `info` holds shared pointers. The
    // order is kept, since the view at position i serves attachment i of the render pass.
    std::vector<VkImageView> views;
    views.reserve(info.attachments.size());
    for (const auto& view : info.attachments) {
        views.push_back(view->vulkan_image_view());
    }
    VkFramebufferCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_FRAMEBUFFER_CREATE_INFO;
    create_info.flags = info.flags;
    create_info.renderPass = info.render_pass->vulkan_render_pass();
    create_info.attachmentCount = static_cast<std::uint32_t>(views.size());
    create_info.pAttachments = views.data();
    create_info.width = info.width;
    create_info.height = info.height;
    create_info.layers = info.layers;
    auto handle = create_handle<CreateFramebufferError, VkFramebuffer>([&](VkFramebuffer* out) {
        return device.commands().vkCreateFramebuffer(device.vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // Copies the shared pointers out of `info`, so the caller may drop its own references
    // afterwards.
    return std::shared_ptr<Framebuffer>(
        new Framebuffer(*handle, info.render_pass, info.attachments, {info.width, info.height}, info.layers));
}

std::shared_ptr<Framebuffer> Framebuffer::from_raw_parts(VkFramebuffer raw, std::shared_ptr<RenderPass> render_pass,
                                                         std::vector<std::shared_ptr<ImageView>> attachments,
                                                         VkExtent2D extent, std::uint32_t layers) {
    // Makes no Vulkan call: extent and layers are stored as given, so they must be the values
    // `raw` was created with.
    return std::shared_ptr<Framebuffer>(
        new Framebuffer(raw, std::move(render_pass), std::move(attachments), extent, layers));
}

Framebuffer::~Framebuffer() {
    // The members are still alive while this body runs, so the render pass keeps the device
    // reachable here, and the views are released only after the framebuffer is gone. Vulkan
    // requires submitted work that uses the framebuffer to have finished by now.
    const Device& device = *render_pass_->device();
    device.commands().vkDestroyFramebuffer(device.vulkan_device(), handle_, nullptr);
}

std::string debug_string(const Framebuffer& framebuffer) {
    std::string attachments = "[";
    for (std::size_t i = 0; i < framebuffer.attachments().size(); ++i) {
        // The separator goes before every entry but the first, and the closing bracket is added
        // below, so no attachments print as "[]".
        attachments += (i == 0 ? "" : ", ") + debug_handle(framebuffer.attachments()[i]->vulkan_image_view());
    }
    return "Framebuffer { vulkan_framebuffer: " + debug_handle(framebuffer.vulkan_framebuffer()) +
           ", render_pass: " + debug_handle(framebuffer.render_pass()->vulkan_render_pass()) +
           ", attachments: " + attachments + "], extent: (" + std::to_string(framebuffer.extent().width) + ", " +
           std::to_string(framebuffer.extent().height) + "), layers: " + std::to_string(framebuffer.layers()) + " }";
}

}  // namespace lla
