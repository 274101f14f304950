/*
 * Turns a resolved render target into the description of its render pass, and a list of draw
 * commands into the size of a descriptor pool. Data flows one way through free functions that keep
 * no state. A layout is built first, and its clear values and its comparison with an earlier
 * layout are derived from it. Clear rectangles come from the pipeline configurations instead, for
 * depth attachments that the render pass does not clear on load. Descriptor counts are added up
 * command by command, then either compared with those of an existing pool or multiplied by the
 * image count for a new one.
 */
#include "engine/hla/draw/util.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <tuple>

namespace hla {

namespace {

// `kept` wins over `cleared_where_tested`: loaded contents must survive, so the second flag
// matters only for an attachment whose old contents are dropped.
VkAttachmentLoadOp load_op(const ResolvedAttachment& attachment) {
    if (attachment.kept) {
        return VK_ATTACHMENT_LOAD_OP_LOAD;
    }
    return attachment.cleared_where_tested ? VK_ATTACHMENT_LOAD_OP_DONT_CARE : VK_ATTACHMENT_LOAD_OP_CLEAR;
}

VkAttachmentDescription attachment_description(const ResolvedAttachment& attachment, Samples samples,
                                               VkImageLayout drawn_layout) {
    // A kept attachment starts in the same layout it ends in, so one pass can follow another on
    // the same image. Starting it from UNDEFINED would let the driver discard the contents that
    // the load operation is meant to read.
    const VkImageLayout left_in = attachment.presentable ? VK_IMAGE_LAYOUT_PRESENT_SRC_KHR : drawn_layout;
    return VkAttachmentDescription{0,
                                   attachment.format,
                                   samples.vulkan_sample_count_flags(),
                                   load_op(attachment),
                                   VK_ATTACHMENT_STORE_OP_STORE,
                                   VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                   VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                   attachment.kept ? left_in : VK_IMAGE_LAYOUT_UNDEFINED,
                                   left_in};
}

}  // namespace

lla::SubpassDescription RenderPassLayout::subpass() const {
    return structure().subpass();
}

// Views and extent are left out of the comparison, so a target that only changed its size or its
// images still matches.
bool RenderPassLayout::same_render_pass(const RenderPassLayout& other) const {
    return structure() == other.structure();
}

RenderPassStructure RenderPassLayout::structure() const {
    return RenderPassStructure{descriptions, color_references, depth_reference};
}

RenderPassLayout render_pass_layout(const ResolvedRenderTarget& target, Samples samples) {
    RenderPassLayout layout;
    std::vector<artifact::BuilderId> ids;
    // `ids`, `descriptions` and `views` grow together, so a position in one is the attachment
    // index in all three. Colour attachments A, A and depth D give the descriptions A, D, the
    // colour references 0, 0 and the depth reference 1.
    const auto add = [&](const ResolvedAttachment& attachment, VkImageLayout drawn_layout) {
        const auto found = std::ranges::find(ids, attachment.id);
        if (found != ids.end()) {
            return static_cast<std::uint32_t>(found - ids.begin());
        }
        ids.push_back(attachment.id);
        layout.descriptions.push_back(attachment_description(attachment, samples, drawn_layout));
        layout.views.push_back(attachment.view);
        return static_cast<std::uint32_t>(ids.size() - 1);
    };
    for (const ResolvedAttachment& color : target.color) {
        const std::uint32_t index = add(color, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
        layout.color_references.push_back({index, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL});
    }
    if (target.depth) {
        const std::uint32_t index = add(*target.depth, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL);
        layout.depth_reference = VkAttachmentReference{index, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL};
    }
    if (!target.color.empty()) {
        layout.extent = target.color.front().extent;
    }
    return layout;
}

VkClearValue depth_clear_value() {
    VkClearValue depth{};
    depth.depthStencil = VkClearDepthStencilValue{1.0f, 0};
    return depth;
}

// Two colour attachments and a depth attachment at index 2 give colour, colour, depth. A lone
// colour attachment gives colour and then an appended depth value that no attachment reads.
std::vector<VkClearValue> clear_values(const RenderPassLayout& layout) {
    // Values a render pass would ignore are a mistake the validation layer's
    // best-practice checks point out.
    const auto cleared = [](const VkAttachmentDescription& d) { return d.loadOp == VK_ATTACHMENT_LOAD_OP_CLEAR; };
    if (std::ranges::none_of(layout.descriptions, cleared)) {
        return {};
    }
    VkClearValue color{};
    color.color = VkClearColorValue{{0.0f, 0.0f, 0.0f, 0.0f}};
    const VkClearValue depth = depth_clear_value();
    // Clear values are read by attachment index. A target of one colour
    // attachment gets the pair (colour, depth) whether it has a depth attachment
    // or not; a target with more attachments needs one value for each, which a
    // fixed pair would leave without (an invalid render pass begin).
    std::vector<VkClearValue> values(std::max<std::size_t>(layout.descriptions.size(), 1), color);
    if (layout.depth_reference) {
        values[layout.depth_reference->attachment] = depth;
    }
    if (values.size() < 2) {
        values.push_back(depth);
    }
    return values;
}

std::vector<VkClearRect> depth_clear_rects(std::span<const Configuration> configs, VkExtent2D extent) {
    // Clamping happens before the conversion, so a negative edge becomes 0 and the result fits the
    // extent. With x = 10.5 and width = 20 in an extent 100 wide, left is 10 - 1 = 9 and right is
    // 31 + 1 = 32, a rectangle 23 wide.
    const auto within = [](float at, std::uint32_t size) {
        return static_cast<std::int64_t>(std::clamp(at, 0.0f, static_cast<float>(size)));
    };
    std::vector<VkClearRect> rects;
    for (const Configuration& config : configs) {
        if (!config.depth_test || draws_nothing(config, extent)) {
            continue;
        }
        const VkViewport viewport = vulkan_viewport(config.viewport, extent);
        const std::int64_t left = within(std::floor(viewport.x) - 1.0f, extent.width);
        const std::int64_t top = within(std::floor(viewport.y) - 1.0f, extent.height);
        const std::int64_t right = within(std::ceil(viewport.x + viewport.width) + 1.0f, extent.width);
        const std::int64_t bottom = within(std::ceil(viewport.y + viewport.height) + 1.0f, extent.height);
        // A viewport wholly outside the extent collapses here: at x = 200 in an extent 100 wide,
        // both edges clamp to 100. Vulkan does not accept a clear rectangle without area.
        if (right <= left || bottom <= top) {
            continue;
        }
        const VkClearRect rect{VkRect2D{VkOffset2D{static_cast<std::int32_t>(left), static_cast<std::int32_t>(top)},
                                        VkExtent2D{static_cast<std::uint32_t>(right - left),
                                                   static_cast<std::uint32_t>(bottom - top)}},
                               0, 1};
        // Only identical rectangles are dropped. Overlapping ones all stay, which costs a repeated
        // clear to the same value but changes no result.
        const bool known = std::ranges::any_of(rects, [&](const VkClearRect& r) {
            return r.rect.offset.x == rect.rect.offset.x && r.rect.offset.y == rect.rect.offset.y &&
                   r.rect.extent.width == rect.rect.extent.width && r.rect.extent.height == rect.rect.extent.height;
        });
        if (!known) {
            rects.push_back(rect);
        }
    }
    return rects;
}

void DescriptorCounts::add_command(std::span<const BindingType> types) {
    if (types.empty()) {
        return;
    }
    // Two bindings of one type add one set and two descriptors. Binding types that map to the same
    // Vulkan type share a count.
    ++n_sets;
    for (const BindingType type : types) {
        ++n_descriptors[vulkan_descriptor_type(type)];
    }
}

// With 3 descriptors of a type per image and 2 images, the pool gets 6. Vulkan requires a set
// count above zero here, so call it only with at least one set and one image.
lla::DescriptorPoolCreateInfo descriptor_pool_create_info(const DescriptorCounts& counts, std::uint32_t n_images) {
    std::vector<VkDescriptorPoolSize> sizes;
    sizes.reserve(counts.n_descriptors.size());
    for (const auto& [type, n] : counts.n_descriptors) {
        sizes.push_back(VkDescriptorPoolSize{type, n * n_images});
    }
    return lla::DescriptorPoolCreateInfo::builder().max_sets(counts.n_sets * n_images).pool_sizes(std::move(sizes)).build();
}

// The check is one-sided: types that only `last` has are ignored, and a type missing from `last`
// fails. The image count is not compared, so the answer holds only for a pool made for the same
// number of images.
bool descriptor_pool_holds(const DescriptorCounts& last, const DescriptorCounts& needed) {
    if (last.n_sets < needed.n_sets) {
        return false;
    }
    return std::ranges::all_of(needed.n_descriptors, [&](const auto& entry) {
        const auto found = last.n_descriptors.find(entry.first);
        return found != last.n_descriptors.end() && found->second >= entry.second;
    });
}

}  // namespace hla
