#pragma once

// The single causes of the rendering engine's own failures, and the vocabulary its
// composite errors are made of. A composite of this layer is declared like an
// operation error of the object layer,
//
//     LLA_OPERATION_ERROR(CreateAllocatorError, OutOfHostMemory, ..., CapSupportCheck, ...);  // + Other
//
// so it converts from every lower error whose cases it all has (each case to the
// case of the same type) and fails to compile for one that has a case it lacks.
// The object layer's causes are named here too, so `hla::DeviceLost` and
// `lla::DeviceLost` are one type.

#include "engine/lla/error.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace hla {

using lla::ErrorOf;
using lla::FlattensInto;
using lla::flatten;

#define HLA_USE_LLA_CAUSE(Name, code) using lla::Name;
LLA_SINGLE_CAUSES(HLA_USE_LLA_CAUSE)
#undef HLA_USE_LLA_CAUSE
using lla::EntryLoading;
using lla::InstanceLoading;
using lla::Other;

// A cause without data: its debug text is its name.
#define HLA_EMPTY_CAUSE(Name)                                                        \
    struct Name {                                                                    \
        static constexpr const char* name = #Name;                                   \
        friend bool operator==(const Name&, const Name&) = default;                  \
    };                                                                               \
    inline std::string debug_string(const Name&) { return #Name; }

// GPU selection: no enumerated device supports every capability, or the selector
// chose none.
HLA_EMPTY_CAUSE(NoSuitablePhysicalDevice)
// The chosen device has no queue family with the transfer bit.
HLA_EMPTY_CAUSE(NoTransferQueueFamily)
// Memory: no memory type allowed for the resource has all requested properties.
HLA_EMPTY_CAUSE(NoSuitableMemoryType)
// An image or a read-only buffer was built without the data it starts with.
HLA_EMPTY_CAUSE(NoInitialImageData)
HLA_EMPTY_CAUSE(NoInitialBufferContent)
// The application's window could not make a display, a window or a surface.
HLA_EMPTY_CAUSE(DisplayCreation)
HLA_EMPTY_CAUSE(WindowCreation)
HLA_EMPTY_CAUSE(SurfaceCreation)
// Swapchain creation: the surface offers nothing the engine can use.
HLA_EMPTY_CAUSE(NoSuitableSurfaceFormatFound)
HLA_EMPTY_CAUSE(NoSuitablePresentModeFound)
HLA_EMPTY_CAUSE(NoSuitableQueueFamilyFound)
// Acquiring an image answered VK_NOT_READY or VK_TIMEOUT.
HLA_EMPTY_CAUSE(SwapchainNotReady)
HLA_EMPTY_CAUSE(SwapchainTimeout)

#undef HLA_EMPTY_CAUSE

// A capability could not decide whether a device supports it.
//
// The field is `cap_name`, not `name`: every case of an error carries its case name
// as the static `name`, which a data member of that name would hide.
struct CapSupportCheck {
    static constexpr const char* name = "CapSupportCheck";
    // Which capability, or which question, could not be answered.
    std::string cap_name;

    static CapSupportCheck create(std::string_view text) { return CapSupportCheck{std::string(text)}; }
    friend bool operator==(const CapSupportCheck&, const CapSupportCheck&) = default;
};
// "CapSupportCheck { cap_name: "Present" }".
std::string debug_string(const CapSupportCheck& error);

// A sample count that is not a power of two from 1 to 64.
struct InvalidSampleCount {
    static constexpr const char* name = "InvalidSampleCount";
    std::uint32_t n_samples = 0;
    friend bool operator==(const InvalidSampleCount&, const InvalidSampleCount&) = default;
};
// "InvalidSampleCount { n_samples: 3 }".
std::string debug_string(const InvalidSampleCount& error);

}  // namespace hla
