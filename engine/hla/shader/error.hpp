#pragma once

// The errors of shaders and their bindings.

#include "engine/hla/error.hpp"

namespace hla {

// Building a shader module: building its GPU, then creating the module. Distinct
// from `lla::CreateShaderModuleError`, which converts into it.
LLA_OPERATION_ERROR(CreateShaderModuleError, InvalidShaderNv, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver);

// Building a sampler: building its GPU, then creating the sampler. Distinct from
// `lla::CreateSamplerError`, which converts into it.
LLA_OPERATION_ERROR(CreateSamplerError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed, ExtensionNotPresent,
                    FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice, NoTransferQueueFamily,
                    CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent, IncompatibleDriver);

// Resolving one binding of a shader set for one swapchain image: building the
// buffer, or the image and view (and sampler), behind it.
LLA_OPERATION_ERROR(ResolveBindingDescriptorError, NoInitialImageData, NoInitialBufferContent, OutOfHostMemory,
                    OutOfDeviceMemory, InitializationFailed, ExtensionNotPresent, FeatureNotPresent, TooManyObjects,
                    DeviceLost, NoSuitablePhysicalDevice, NoTransferQueueFamily, CapSupportCheck, EntryLoading,
                    InstanceLoading, LayerNotPresent, IncompatibleDriver, InvalidOpaqueCaptureAddress,
                    InvalidExternalHandle, NoSuitableMemoryType, SurfaceLostKhr, NativeWindowInUseKhr,
                    NoSuitableSurfaceFormatFound, NoSuitablePresentModeFound, NoSuitableQueueFamilyFound,
                    MemoryMapFailed, DisplayCreation, SurfaceCreation, WindowCreation);

}  // namespace hla
