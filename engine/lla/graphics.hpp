/*
 * Declares the descriptions from which render passes and framebuffers are made, and the classes
 * that own the resulting handles. Subpass descriptions go into a render pass description, and the
 * finished render pass goes with image views into a framebuffer description. Lifetime runs the
 * other way: a framebuffer holds its render pass and its views, so neither can go before it. Each
 * description has a builder whose field list marks what is required and what is optional.
 */
#pragma once

// Render passes and framebuffers.

#include "engine/lla/builder.hpp"
#include "engine/lla/device_child.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lla {

// Comes before the struct because `builder()` names this template in its return type; the field
// list follows once the struct is complete.
LLA_BUILDER_DECLARE(SubpassDescriptionBuilder);
// Owns the lists that `RenderPass::create` hands to Vulkan by pointer, so it must stay unchanged
// during that call. The attachment references hold positions in
// `RenderPassCreateInfo::attachments`.
struct SubpassDescription {
    VkSubpassDescriptionFlags flags = 0;  // Defaults to no flags.
    // The builder marks this as required, so the default serves structs that are filled in
    // directly.
    VkPipelineBindPoint pipeline_bind_point = VK_PIPELINE_BIND_POINT_GRAPHICS;
    std::vector<VkAttachmentReference> input_attachments;    // Defaults to none.
    std::vector<VkAttachmentReference> color_attachments;    // Defaults to none.
    // Must be empty or as long as `color_attachments`, or `RenderPass::create` stops. To resolve
    // only the first of three colour attachments, give three entries and set the last two to
    // `VK_ATTACHMENT_UNUSED`.
    std::vector<VkAttachmentReference> resolve_attachments;  // Defaults to none.
    std::optional<VkAttachmentReference> depth_stencil_attachment;  // Defaults to none.
    // Positions of attachments that this subpass does not use but whose contents must survive it.
    std::vector<std::uint32_t> preserve_attachments;          // Defaults to none.
    static SubpassDescriptionBuilder<0> builder();
};
LLA_BUILDER_BEGIN(SubpassDescriptionBuilder, SubpassDescription)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(pipeline_bind_point, 1, required)
LLA_BUILDER_FIELD(input_attachments, 2, optional)
LLA_BUILDER_FIELD(color_attachments, 3, optional)
LLA_BUILDER_FIELD(resolve_attachments, 4, optional)
LLA_BUILDER_FIELD(depth_stencil_attachment, 5, optional)
LLA_BUILDER_FIELD(preserve_attachments, 6, optional)
LLA_BUILDER_END(SubpassDescriptionBuilder, SubpassDescription)

LLA_BUILDER_DECLARE(RenderPassCreateInfoBuilder);
// List positions carry meaning: subpasses refer to attachments by index, and dependencies refer to
// subpasses by index. Inserting or reordering an entry means updating those indices too.
struct RenderPassCreateInfo {
    std::vector<VkAttachmentDescription> attachments;
    std::vector<SubpassDescription> subpasses;
    // Required by the builder, though the list itself may be empty.
    std::vector<VkSubpassDependency> dependencies;
    static RenderPassCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(RenderPassCreateInfoBuilder, RenderPassCreateInfo)
LLA_BUILDER_FIELD(attachments, 0, required)
LLA_BUILDER_FIELD(subpasses, 1, required)
LLA_BUILDER_FIELD(dependencies, 2, required)
LLA_BUILDER_END(RenderPassCreateInfoBuilder, RenderPassCreateInfo)

LLA_BUILDER_DECLARE(FramebufferCreateInfoBuilder);
// `render_pass` and every entry of `attachments` must be non-null, as `Framebuffer::create`
// dereferences them unchecked.
struct FramebufferCreateInfo {
    VkFramebufferCreateFlags flags = 0;  // Defaults to no flags.
    // Vulkan demands a width and height above zero, so the zero defaults only stand for "not set
    // yet"; the builder marks both as required.
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint32_t layers = 1;  // Defaults to 1.
    std::shared_ptr<RenderPass> render_pass;
    // One view per attachment of the render pass, in the same order.
    std::vector<std::shared_ptr<ImageView>> attachments;
    static FramebufferCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(FramebufferCreateInfoBuilder, FramebufferCreateInfo)
LLA_BUILDER_FIELD(flags, 0, optional)
LLA_BUILDER_FIELD(width, 1, required)
LLA_BUILDER_FIELD(height, 2, required)
LLA_BUILDER_FIELD(layers, 3, optional)
LLA_BUILDER_FIELD(render_pass, 4, required)
LLA_BUILDER_FIELD(attachments, 5, required)
LLA_BUILDER_END(FramebufferCreateInfoBuilder, FramebufferCreateInfo)

class RenderPass : public DeviceChild<RenderPass, VkRenderPass, &DeviceCommands::vkDestroyRenderPass> {
public:
    static constexpr const char* type_name = "RenderPass";
    static constexpr const char* handle_name = "vulkan_render_pass";

    // Attachments, subpasses and dependencies are passed in list order. On failure
    // nothing is created.
    static std::expected<std::shared_ptr<RenderPass>, CreateRenderPassError> create(std::shared_ptr<Device> device,
                                                                                   const RenderPassCreateInfo& info);

    VkRenderPass vulkan_render_pass() const { return handle(); }

private:
    // Lets the base class reach the private part of this one. The base receives
    // `vkDestroyRenderPass` as a template argument, which is why no destructor is declared here.
    friend DeviceChild;
    using DeviceChild::DeviceChild;
};

// A framebuffer of a render pass. Keeps the render pass and the attachment views.
class Framebuffer {
public:
    // Made on the render pass's device. On failure nothing is created.
    static std::expected<std::shared_ptr<Framebuffer>, CreateFramebufferError> create(
        const FramebufferCreateInfo& info);
    // Adopts `raw`, made for `render_pass` over `attachments`; it is destroyed with
    // the wrapper.
    static std::shared_ptr<Framebuffer> from_raw_parts(VkFramebuffer raw, std::shared_ptr<RenderPass> render_pass,
                                                       std::vector<std::shared_ptr<ImageView>> attachments,
                                                       VkExtent2D extent, std::uint32_t layers);

    // Copying is ruled out because two wrappers around one handle would destroy it twice.
    Framebuffer(const Framebuffer&) = delete;
    Framebuffer& operator=(const Framebuffer&) = delete;
    ~Framebuffer();

    // The handle is only lent: it is valid as long as this object lives.
    VkFramebuffer vulkan_framebuffer() const { return handle_; }
    const std::shared_ptr<RenderPass>& render_pass() const { return render_pass_; }
    const std::vector<std::shared_ptr<ImageView>>& attachments() const { return attachments_; }
    // Width and height: the render area of a render pass begun without one.
    VkExtent2D extent() const { return extent_; }
    std::uint32_t layers() const { return layers_; }

private:
    // Takes over ownership of `handle`. Being private, it leaves `create` and `from_raw_parts` as
    // the ways to make a framebuffer.
    Framebuffer(VkFramebuffer handle, std::shared_ptr<RenderPass> render_pass,
                std::vector<std::shared_ptr<ImageView>> attachments, VkExtent2D extent, std::uint32_t layers)
        : handle_(handle), render_pass_(std::move(render_pass)), attachments_(std::move(attachments)),
          extent_(extent), layers_(layers) {}

    VkFramebuffer handle_;
    // Must not be null: the destructor gets the device from it.
    std::shared_ptr<RenderPass> render_pass_;
    // Held so that no view is destroyed while the framebuffer still refers to it.
    std::vector<std::shared_ptr<ImageView>> attachments_;
    VkExtent2D extent_;
    std::uint32_t layers_;
};

std::string debug_string(const Framebuffer& framebuffer);

}  // namespace lla
