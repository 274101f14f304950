#pragma once

// The errors of typed buffers and of the updates that keep them current. A buffer build meets the GPU's build, the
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

// Building a buffer updater (its mapped buffer, and so its buffers) and writing
// its mirror into the buffers; the cases of `CreateMappedBufferError`.
LLA_OPERATION_ERROR(CreateUpdaterError, HLA_BUFFER_ERROR_CASES, NoInitialBufferContent);

// Applying every updater of a frame: the first updater's error, case by case.
LLA_OPERATION_ERROR(ApplyBufferUpdatesError, HLA_BUFFER_ERROR_CASES, NoInitialBufferContent);

#undef HLA_BUFFER_ERROR_CASES

}  // namespace hla
