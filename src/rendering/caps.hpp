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

// The depth buffer's format: the GPU's own (the first of D32_SFLOAT,
// D32_SFLOAT_S8_UINT and D24_UNORM_S8_UINT it makes depth attachments of), since
// Vulkan promises none of them alone. `TriangleCaps` passes over a device with
// none of them rather than let it fail at its first frame.
using ScreenDepthFormat = hla::DeviceDepth;

// The game's capability set: `Graphics` and `Present`, asked in that order, and
// a depth format (`hla::DepthBuffer`), asked last.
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
