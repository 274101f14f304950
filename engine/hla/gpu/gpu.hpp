#pragma once

// The GPU: the root artifact of the rendering engine. Building it creates the
// instance a capability set asks for, picks a physical device that supports the
// set, creates the device with every queue of every family, and finds the
// transfer queue. Everything that touches Vulkan is built from it.
//
//     auto gpu = hla::Gpu::create(std::make_shared<const hla::CapSet>(caps), hla::default_device_selector);
//     const hla::Gpu::Artifact& built = cache.get_ref(gpu);   // GpuArtifact or CreateGpuError

#include "artifact/cache.hpp"
#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/device.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/hla/gpu/select.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace hla {

// A built GPU, shared by everything built from it.
struct GpuArtifact {
    std::shared_ptr<const Caps> caps;
    std::shared_ptr<lla::Instance> instance;
    std::shared_ptr<lla::Device> device;
    // One per family of the device, in family index order.
    std::vector<QueueFamily> queue_families;
    // Queue 0 of the family for transfers (`find_transfer_family`): one that sets
    // the transfer bit, else one whose graphics or compute queues imply it.
    lla::Queue transfer_queue;
    // The position of that family in `queue_families`.
    std::size_t transfer_queue_family = 0;
    // The device's depth format (`depth_format_of`), which images of the
    // `DeviceDepth` format have; none on a device without one.
    std::optional<VkFormat> depth_format;
};

std::string debug_string(const GpuArtifact& gpu);

struct Gpu {
    using Artifact = std::expected<std::shared_ptr<const GpuArtifact>, CreateGpuError>;
    using DynState = artifact::NoDynState;

    std::shared_ptr<const Caps> caps;
    // Asked at every build, so a rebuilt GPU may be another device.
    PhysicalDeviceSelector pd_selector;

    static artifact::ArtifactPromise<Gpu> create(std::shared_ptr<const Caps> caps, PhysicalDeviceSelector pd_selector);

    // Nothing of a failed build survives: the instance and device made so far go
    // with the error.
    Artifact build(artifact::ArtifactResolver<Gpu>& resolver) const;
};

// "Gpu { pd_selector: .. }": the capability set has no text of its own.
std::string debug_string(const Gpu& gpu);

}  // namespace hla
