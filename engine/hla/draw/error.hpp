#pragma once

// The errors of the draw registry and the draw command buffer.

#include "engine/hla/error.hpp"

namespace hla {

// Resolving one registry entry for one swapchain image: building the attachments'
// images and views, the shader modules, and the buffers behind vertices, indices
// and bindings.
LLA_OPERATION_ERROR(ResolveDrawCommandError, NoInitialImageData, OutOfHostMemory, OutOfDeviceMemory,
                    InitializationFailed, ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost,
                    NoSuitablePhysicalDevice, NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading,
                    LayerNotPresent, IncompatibleDriver, InvalidOpaqueCaptureAddress, InvalidExternalHandle,
                    NoSuitableMemoryType, SurfaceLostKhr, NativeWindowInUseKhr, NoSuitableSurfaceFormatFound,
                    NoSuitablePresentModeFound, NoSuitableQueueFamilyFound, InvalidShaderNv, MemoryMapFailed,
                    DisplayCreation, SurfaceCreation, WindowCreation, NoInitialBufferContent);

// Building a draw command buffer: the presenter, everything the registry's entries
// resolve, and the pools, passes, pipelines, sets and command buffers of the
// recording. Every case is one of the presenter's, so a draw command buffer is a
// source `present` can draw from.
LLA_OPERATION_ERROR(CreateDrawCommandBufferError, NoInitialImageData, OutOfHostMemory, OutOfDeviceMemory,
                    InitializationFailed, ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost,
                    NoSuitablePhysicalDevice, NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading,
                    LayerNotPresent, IncompatibleDriver, SurfaceLostKhr, NativeWindowInUseKhr,
                    NoSuitableSurfaceFormatFound, NoSuitablePresentModeFound, NoSuitableQueueFamilyFound,
                    InvalidExternalHandle, NoSuitableMemoryType, InvalidOpaqueCaptureAddress, InvalidShaderNv,
                    Fragmentation, FragmentedPool, OutOfPoolMemory, MemoryMapFailed, DisplayCreation, SurfaceCreation,
                    WindowCreation, NoInitialBufferContent);

}  // namespace hla
