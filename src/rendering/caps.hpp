#pragma once

// What the game needs of a GPU: a graphics queue, presentation to the window
// system's windows, and a depth buffer of the format it draws with.

#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/vulkan.hpp"

#include <memory>
#include <string>
#include <vector>

namespace kartovo {

// The depth buffer's format. Vulkan 1.0 promises a depth attachment in
// D32_SFLOAT or in X8_D24_UNORM_PACK32, not in both; every driver this game
// meets has the first, and `TriangleCaps` passes over a device without it
// rather than let it fail at its first frame.
using ScreenDepthFormat = hla::D32Sfloat;

// Devices that can use `format` as a depth attachment of optimally tiled images.
class DepthAttachmentFormat final : public hla::Cap {
public:
    explicit DepthAttachmentFormat(VkFormat format) : format_(format) {}

    VkFormat format() const { return format_; }

    hla::SupportCheck is_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> device_ext_names() const override { return {}; }

private:
    VkFormat format_;
};

// The game's capability set: `Graphics` and `Present`, asked in that order, and
// the depth attachment format, asked last.
//
// The instance gets the extensions of `Present` (the surface extension and the
// window system's); the device gets those of `Graphics` and `Present` once each,
// in name order. No layers: validation is switched on from outside the program.
class TriangleCaps final : public hla::Caps {
public:
    static TriangleCaps create(hla::Present present);

    // The capabilities that decide support, in the order they are asked.
    const hla::CapSet& members() const { return members_; }

    hla::SupportCheck are_supported_by(const lla::PhysicalDevice& physical_device) const override;
    std::vector<std::string> all_instance_layer_names() const override { return {}; }
    std::vector<std::string> all_instance_ext_names() const override;
    std::vector<hla::MaybeOptional> all_device_ext_names() const override;

private:
    TriangleCaps(std::shared_ptr<const hla::Graphics> graphics, std::shared_ptr<const hla::Present> present);

    std::shared_ptr<const hla::Graphics> graphics_;
    std::shared_ptr<const hla::Present> present_;
    hla::CapSet members_;
};

}  // namespace kartovo
