/*
 * Decides whether a physical device can serve a set of capabilities, and collects the layer and
 * extension names those capabilities ask for. `CapSet` passes each question to its members in
 * order: support checks end at the first refusal or error, while name lists are joined end to end.
 * The concrete capabilities answer from queue families, device features, format properties or the
 * window system's callback, and leave the actual tests to free functions where these can be
 * shared. Members are only read here, so the order of calls does not matter.
 */
#include "engine/hla/gpu/caps.hpp"

#include "base/debug.hpp"
#include "base/stop.hpp"
#include "engine/lla/instance.hpp"

#include <algorithm>

namespace hla {

std::string debug_string(const MaybeOptional& extension) {
    return std::string(extension.is_optional() ? "Optional(" : "Required(") + kartovo::debug_quoted(extension.get()) +
           ")";
}

// ---------------------------------------------------------------------------
// CapSet

SupportCheck CapSet::are_supported_by(const lla::PhysicalDevice& physical_device) const {
    for (const auto& member : members_) {
        const SupportCheck supported = member->is_supported_by(physical_device);
        // The error test comes first because `*supported` may only be read when a value is
        // present. Returning the same object passes on either the false or the member's own error
        // unchanged.
        if (!supported || !*supported) {
            return supported;
        }
    }
    // A set without members gets here directly and so supports every device.
    return true;
}

namespace {

// `lists_of` picks which of a member's lists to join. It returns a fresh vector, so moving the
// strings out of `own` leaves the member untouched.
template <class Lists>
std::vector<std::string> concatenated(const std::vector<std::shared_ptr<const Cap>>& members, Lists lists_of) {
    std::vector<std::string> all;
    for (const auto& member : members) {
        std::vector<std::string> own = lists_of(*member);
        all.insert(all.end(), std::make_move_iterator(own.begin()), std::make_move_iterator(own.end()));
    }
    return all;
}

}  // namespace

std::vector<std::string> CapSet::all_instance_layer_names() const {
    return concatenated(members_, [](const Cap& cap) { return cap.instance_layer_names(); });
}

std::vector<std::string> CapSet::all_instance_ext_names() const {
    return concatenated(members_, [](const Cap& cap) { return cap.instance_ext_names(); });
}

std::vector<MaybeOptional> CapSet::all_device_ext_names() const {
    std::vector<MaybeOptional> all;
    // The loop keeps the joined vector alive until it ends, and the non-const reference lets each
    // name be moved out of it.
    for (std::string& name : concatenated(members_, [](const Cap& cap) { return cap.device_ext_names(); })) {
        all.push_back(MaybeOptional::required(std::move(name)));
    }
    return all;
}

// ---------------------------------------------------------------------------
// The engine's capabilities

bool any_family_has(std::span<const VkQueueFamilyProperties> families, VkQueueFlags flags) {
    // One family must have all the bits itself. For graphics and compute (1 | 2 = 3), a family
    // with flags 1 beside another with flags 2 gives false, because 1 & 3 is 1 and 2 & 3 is 2.
    // Flags of 0 match any family, but an empty list still gives false.
    return std::ranges::any_of(families,
                               [flags](const VkQueueFamilyProperties& family) { return (family.queueFlags & flags) == flags; });
}

bool any_family_presents(VkInstance instance, VkPhysicalDevice physical_device, std::uint32_t n_families,
                         const PresentationSupport& presentation_support) {
    for (std::uint32_t family = 0; family < n_families; ++family) {
        if (presentation_support(instance, physical_device, family)) {
            return true;
        }
    }
    return false;
}

SupportCheck StandardValidation::is_supported_by(const lla::PhysicalDevice&) const {
    return true;
}

std::vector<std::string> StandardValidation::instance_layer_names() const {
    return {"VK_LAYER_KHRONOS_validation"};
}

bool draws_raster_pipelines(const VkPhysicalDeviceFeatures& features) {
    return features.depthClamp == VK_TRUE && features.fillModeNonSolid == VK_TRUE;
}

SupportCheck Graphics::is_supported_by(const lla::PhysicalDevice& physical_device) const {
    return any_family_has(physical_device.get_queue_family_properties(), VK_QUEUE_GRAPHICS_BIT) &&
           draws_raster_pipelines(physical_device.get_features());
}

std::vector<std::string> Graphics::instance_ext_names() const {
    return {VK_KHR_SURFACE_EXTENSION_NAME};
}

std::vector<std::string> Graphics::device_ext_names() const {
    return {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
}

Present Present::create(std::vector<std::string> required_exts, PresentationSupport presentation_support) {
    // An empty `std::function` tests as false here; called later, it would throw in the middle of
    // a support check.
    if (!presentation_support) {
        kartovo::stop("Present needs the window system's presentation support query");
    }
    return Present(std::move(required_exts), std::move(presentation_support));
}

SupportCheck Present::is_supported_by(const lla::PhysicalDevice& physical_device) const {
    // Vulkan numbers families by their position in this list, so the count is all that is needed:
    // with three families the callback is asked about 0, 1 and 2.
    const auto n_families = static_cast<std::uint32_t>(physical_device.get_queue_family_properties().size());
    return any_family_presents(physical_device.instance()->vulkan_instance(), physical_device.vulkan_physical_device(),
                               n_families, presentation_support_);
}

std::vector<std::string> Present::instance_ext_names() const {
    std::vector<std::string> names = {VK_KHR_SURFACE_EXTENSION_NAME};
    // If the window system's list names VK_KHR_surface itself, the name appears twice; nothing
    // here removes duplicates.
    names.insert(names.end(), required_exts_.begin(), required_exts_.end());
    return names;
}

std::vector<std::string> Present::device_ext_names() const {
    return {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
}

SupportCheck GeometryShader::is_supported_by(const lla::PhysicalDevice& physical_device) const {
    return physical_device.get_features().geometryShader == VK_TRUE;
}

std::optional<VkFormat> choose_depth_format(const std::function<bool(VkFormat)>& usable) {
    // The array's order is the preference. If `usable` accepts only the two formats with stencil,
    // D32_SFLOAT_S8_UINT is returned and D24_UNORM_S8_UINT is not asked about.
    for (const VkFormat format : depth_format_candidates) {
        if (usable(format)) {
            return format;
        }
    }
    return std::nullopt;
}

bool makes_depth_attachments(const lla::PhysicalDevice& physical_device, VkFormat format) {
    const VkFormatProperties properties = physical_device.get_format_properties(format);
    // Only optimal tiling counts: a format that has this bit just in `linearTilingFeatures` is
    // turned down.
    return (properties.optimalTilingFeatures & VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT) != 0;
}

std::optional<VkFormat> depth_format_of(const lla::PhysicalDevice& physical_device) {
    return choose_depth_format([&](VkFormat format) { return makes_depth_attachments(physical_device, format); });
}

SupportCheck DepthBuffer::is_supported_by(const lla::PhysicalDevice& physical_device) const {
    // `Gpu::build` records its format through the same function, so this check and the recorded
    // value follow one rule.
    return depth_format_of(physical_device).has_value();
}

SupportCheck TessShader::is_supported_by(const lla::PhysicalDevice& physical_device) const {
    return physical_device.get_features().tessellationShader == VK_TRUE;
}

}  // namespace hla
