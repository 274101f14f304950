#pragma once

// Capabilities: what an application needs of a GPU, as values. A capability (`Cap`)
// says which devices support it and which instance layers, instance extensions and
// device extensions it needs; a capability set (`Caps`) answers the same for all
// its members together. Building the GPU creates the instance with the set's layers
// and extensions, keeps the devices the set supports, and creates the device with
// the set's device extensions.
//
//     const auto caps = hla::CapSet::of(hla::StandardValidation{}, hla::Graphics{},
//                                       hla::Present::create(surface_exts, presentation_support));
//
// Capabilities are immutable; copies of a `CapSet` share their members.

#include "engine/hla/error.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/vulkan.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace hla {

// A device extension that device creation either requires (creation fails when the
// device lacks it) or asks for only when the device lists it.
class MaybeOptional {
public:
    static MaybeOptional required(std::string name) { return MaybeOptional(std::move(name), false); }
    static MaybeOptional optional(std::string name) { return MaybeOptional(std::move(name), true); }

    // The extension's name.
    const std::string& get() const { return name_; }
    bool is_optional() const { return optional_; }

    friend bool operator==(const MaybeOptional&, const MaybeOptional&) = default;

private:
    MaybeOptional(std::string name, bool optional) : name_(std::move(name)), optional_(optional) {}

    std::string name_;
    bool optional_;
};

// "Required("VK_KHR_swapchain")" or "Optional("VK_KHR_swapchain")".
std::string debug_string(const MaybeOptional& extension);

// Whether a device supports a capability, or why that could not be told.
using SupportCheck = std::expected<bool, CapSupportCheck>;

// One capability.
class Cap {
public:
    virtual ~Cap() = default;

    virtual SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const = 0;
    virtual std::vector<std::string> instance_layer_names() const { return {}; }
    virtual std::vector<std::string> instance_ext_names() const { return {}; }
    // All of them required.
    virtual std::vector<std::string> device_ext_names() const = 0;
};

// A capability set.
class Caps {
public:
    virtual ~Caps() = default;

    // True when every member supports the device, false when one does not, or the
    // first member's `CapSupportCheck`.
    virtual SupportCheck are_supported_by(const lla::PhysicalDevice& physical_device) const = 0;
    virtual std::vector<std::string> all_instance_layer_names() const = 0;
    virtual std::vector<std::string> all_instance_ext_names() const = 0;
    virtual std::vector<MaybeOptional> all_device_ext_names() const = 0;
};

// A capability set of members in order. Members are asked in order, and the first
// that does not support a device, or cannot tell, decides without asking the rest.
// Each list is the members' lists one after the other, duplicates included; every
// device extension is required.
class CapSet final : public Caps {
public:
    static CapSet create(std::vector<std::shared_ptr<const Cap>> members) { return CapSet(std::move(members)); }
    template <std::derived_from<Cap>... C>
    static CapSet of(C... caps) {
        return create({std::make_shared<const C>(std::move(caps))...});
    }

    const std::vector<std::shared_ptr<const Cap>>& members() const { return members_; }

    SupportCheck are_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> all_instance_layer_names() const override;
    std::vector<std::string> all_instance_ext_names() const override;
    std::vector<MaybeOptional> all_device_ext_names() const override;

private:
    explicit CapSet(std::vector<std::shared_ptr<const Cap>> members) : members_(std::move(members)) {}

    std::vector<std::shared_ptr<const Cap>> members_;
};

// The validation layer "VK_LAYER_KHRONOS_validation"; any device.
class StandardValidation final : public Cap {
public:
    SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> instance_layer_names() const override;
    std::vector<std::string> device_ext_names() const override { return {}; }
};

// Drawing into swapchain images: a device with a graphics queue family, the
// features every raster pipeline of the engine uses (`draws_raster_pipelines`),
// and "VK_KHR_swapchain".
//
// Also asks for the instance extension "VK_KHR_surface": a device may enable
// VK_KHR_swapchain only on an instance with VK_KHR_surface, so `Graphics` without
// `Present` would otherwise make an invalid device. With `Present` the name is
// asked for twice, which instance creation accepts.
class Graphics final : public Cap {
public:
    SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> instance_ext_names() const override;
    std::vector<std::string> device_ext_names() const override;
};

// Whether queue family `family` of a device can present to the windows of the
// window system; `glfwGetPhysicalDevicePresentationSupport` is one. The instance
// has the window system's surface extensions enabled.
using PresentationSupport = std::function<bool(VkInstance instance, VkPhysicalDevice physical_device,
                                               std::uint32_t family)>;

// Presenting to windows: "VK_KHR_surface" and the window system's surface
// extensions on the instance, "VK_KHR_swapchain" on the device, and a device with a
// queue family that can present to the window system's windows. The window system
// sits above this layer, so it hands in both the extensions and the question.
class Present final : public Cap {
public:
    // Without a `presentation_support` the program stops: a device that cannot
    // present would be chosen and fail only at its first frame.
    static Present create(std::vector<std::string> required_exts, PresentationSupport presentation_support);

    // The window system's surface extensions.
    const std::vector<std::string>& required_exts() const { return required_exts_; }

    SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const override;
    // "VK_KHR_surface", then `required_exts` in order.
    std::vector<std::string> instance_ext_names() const override;
    std::vector<std::string> device_ext_names() const override;

private:
    Present(std::vector<std::string> required_exts, PresentationSupport presentation_support)
        : required_exts_(std::move(required_exts)), presentation_support_(std::move(presentation_support)) {}

    std::vector<std::string> required_exts_;
    PresentationSupport presentation_support_;
};

// Devices whose feature geometryShader is on.
class GeometryShader final : public Cap {
public:
    SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> device_ext_names() const override { return {}; }
};

// Devices whose feature tessellationShader is on.
class TessShader final : public Cap {
public:
    SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> device_ext_names() const override { return {}; }
};

// The formats a depth buffer may have, most preferred first. Vulkan promises a
// depth attachment in D32_SFLOAT or in X8_D24_UNORM_PACK32, not in both, and a
// depth-stencil one in D24_UNORM_S8_UINT or in D32_SFLOAT_S8_UINT: a device
// without the first has one of the others.
inline constexpr std::array<VkFormat, 3> depth_format_candidates = {
    VK_FORMAT_D32_SFLOAT, VK_FORMAT_D32_SFLOAT_S8_UINT, VK_FORMAT_D24_UNORM_S8_UINT};

// The first of `depth_format_candidates` that `usable` accepts, or none.
std::optional<VkFormat> choose_depth_format(const std::function<bool(VkFormat)>& usable);

// Whether `physical_device` makes depth attachments of optimally tiled images of
// `format`.
bool makes_depth_attachments(const lla::PhysicalDevice& physical_device, VkFormat format);

// The depth format of `physical_device`: `choose_depth_format` of the formats it
// makes depth attachments of.
std::optional<VkFormat> depth_format_of(const lla::PhysicalDevice& physical_device);

// Devices that have a depth format (`depth_format_of`); the GPU built on one
// records it, and images of the `DeviceDepth` format take it.
class DepthBuffer final : public Cap {
public:
    SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> device_ext_names() const override { return {}; }
};

// Whether some family's flags contain all of `flags`.
bool any_family_has(std::span<const VkQueueFamilyProperties> families, VkQueueFlags flags);

// Whether a device with `features` can make the engine's raster pipelines: they
// all clamp depth (depthClamp), and the application may switch any of them to
// wire frame at any time (fillModeNonSolid). Devices are created with every
// feature they support, which is what makes those pipelines valid; a device
// lacking either would only find out at a frame, so it is not a candidate at
// all. Shading every sample (sampleRateShading) is optional: pipelines leave it
// off on a device without it.
bool draws_raster_pipelines(const VkPhysicalDeviceFeatures& features);

// Whether `presentation_support` answers yes for one of families 0 to
// `n_families` - 1, asked in order up to the first yes.
bool any_family_presents(VkInstance instance, VkPhysicalDevice physical_device, std::uint32_t n_families,
                         const PresentationSupport& presentation_support);

}  // namespace hla
