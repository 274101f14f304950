#pragma once

// The errors of typed buffers. A buffer build meets the GPU's build, the
// presenter's (a read-write buffer has one buffer per swapchain image), the
// allocator's, the buffer's creation, and for an upload a staging buffer, its
// mapping and one-time commands; each of those errors converts into these case
// by case.

#include "engine/hla/error.hpp"

namespace hla {

#define HLA_BUFFER_ERROR_CASES                                                        \
    OutOfHostMemory, OutOfDeviceMemory, InitializationFailed, ExtensionNotPresent, FeatureNotPresent,          \
        TooManyObjects, DeviceLost, NoSuitablePhysicalDevice, NoTransferQueueFamily, CapSupportCheck,          \
        EntryLoading, InstanceLoading, LayerNotPresent, IncompatibleDriver, InvalidOpaqueCaptureAddress,       \
        InvalidExternalHandle, NoSuitableMemoryType, SurfaceLostKhr, NativeWindowInUseKhr,                     \
        NoSuitableSurfaceFormatFound, NoSuitablePresentModeFound, NoSuitableQueueFamilyFound, MemoryMapFailed, \
        DisplayCreation, SurfaceCreation, WindowCreation

// Building a buffer, read-only or read-write. Distinct from
// `lla::CreateBufferError`, which converts into it.
LLA_OPERATION_ERROR(CreateBufferError, NoInitialBufferContent, HLA_BUFFER_ERROR_CASES);

// Mapping the buffers of a read-write buffer, after building them. Has the cases
// of `CreateBufferError`, with the missing content last.
LLA_OPERATION_ERROR(CreateMappedBufferError, HLA_BUFFER_ERROR_CASES, NoInitialBufferContent);

#undef HLA_BUFFER_ERROR_CASES

}  // namespace hla
