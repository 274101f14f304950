#pragma once

// The plain decisions behind the recording of a draw command buffer, kept apart
// from the recording so that they can be checked without a device: the
// attachments and subpass of a render target's render pass, its clear values,
// and the sizing and reuse of the descriptor pool.

#include "engine/hla/graphics/library.hpp"
#include "engine/hla/image/samples.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/hla/shader/rt.hpp"
#include "engine/lla/descriptor.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace hla {

// ---------------------------------------------------------------------------
// Render passes

// The attachments of a render target's render pass and framebuffer, each
// attachment once: one that appears twice (by id) is referred to at its first
// index.
struct RenderPassLayout {
    std::vector<VkAttachmentDescription> descriptions;
    // In the order of `descriptions`: the framebuffer's attachments.
    std::vector<std::shared_ptr<lla::ImageView>> views;
    std::vector<VkAttachmentReference> color_references;
    std::optional<VkAttachmentReference> depth_reference;
    // Of the colour attachments, which all have it.
    VkExtent2D extent{0, 0};

    // The one graphics subpass drawing into the colour attachments and the depth
    // attachment.
    lla::SubpassDescription subpass() const;
    // Whether a render pass made for `other` is the one this layout needs: the
    // same attachments (formats, samples, operations, layouts) and references.
    bool same_render_pass(const RenderPassLayout& other) const;
    // What names the render pass of this layout in a pipeline library.
    RenderPassStructure structure() const;
};

// Each attachment cleared on load and stored, its old contents dropped (initial
// layout UNDEFINED, stencil not kept), with `samples`; left in PRESENT_SRC_KHR when
// it is presentable, else in the layout it was drawn in (colour or depth-stencil
// attachment). A `kept` attachment is loaded instead, from the layout it is left
// in; one `cleared_where_tested` is not cleared on load (the recording clears
// its `depth_clear_rects`).
RenderPassLayout render_pass_layout(const ResolvedRenderTarget& target, Samples samples);

// The clear values of a render pass over `layout`: colour (0, 0, 0, 0) for a
// colour attachment and depth 1.0, stencil 0 for the depth attachment, one per
// attachment in attachment order, and at least the two values colour and depth;
// none when no attachment is cleared on load.
std::vector<VkClearValue> clear_values(const RenderPassLayout& layout);

// What a depth attachment is cleared to: depth 1.0, stencil 0.
VkClearValue depth_clear_value();

// Where a depth attachment that is cleared where tested is cleared, in a render
// pass of `extent` drawing with `configs`: the viewport of each configuration
// that tests depth and draws something, widened to whole pixels and one more on
// every side (a line along a viewport's edge may touch the pixel beyond it),
// within the extent; each rectangle once.
std::vector<VkClearRect> depth_clear_rects(std::span<const Configuration> configs, VkExtent2D extent);

// ---------------------------------------------------------------------------
// Descriptor pools

// What the draw commands of one image need from the descriptor pool.
struct DescriptorCounts {
    // One set per draw command with bindings.
    std::uint32_t n_sets = 0;
    // For every binding of those commands, one descriptor of its type.
    std::map<VkDescriptorType, std::uint32_t> n_descriptors;

    // Adds the set of a draw command with bindings of `types`; a command without
    // bindings needs none.
    void add_command(std::span<const BindingType> types);

    friend bool operator==(const DescriptorCounts&, const DescriptorCounts&) = default;
};

// A pool holding `counts` for each of `n_images` images, with no flags.
lla::DescriptorPoolCreateInfo descriptor_pool_create_info(const DescriptorCounts& counts, std::uint32_t n_images);

// Whether a pool made for `last` per image also holds `needed`: at least as many
// sets, and at least as many descriptors of every type `needed` counts.
bool descriptor_pool_holds(const DescriptorCounts& last, const DescriptorCounts& needed);

}  // namespace hla
