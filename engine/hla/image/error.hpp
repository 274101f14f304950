#pragma once

// The errors of images, their views and the one-time commands that fill them.

#include "engine/hla/error.hpp"

namespace hla {

// Recording, submitting and waiting for a one-time command.
LLA_OPERATION_ERROR(OneTimeCommandsError, OutOfHostMemory, OutOfDeviceMemory, DeviceLost);

// The cases an image build can meet: building the GPU, the presenter (and so the
// surface), the allocator and the memory, creating the image, uploading its initial
// data (a staging buffer, its mapping, one-time commands), and data that is
// missing.
#define HLA_IMAGE_ERROR_CASES                                                         \
    NoInitialImageData, NoInitialBufferContent, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,        \
        ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,            \
        NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,                  \
        IncompatibleDriver, InvalidOpaqueCaptureAddress, InvalidExternalHandle, NoSuitableMemoryType,            \
        SurfaceLostKhr, NativeWindowInUseKhr, NoSuitableSurfaceFormatFound, NoSuitablePresentModeFound,          \
        NoSuitableQueueFamilyFound, MemoryMapFailed, DisplayCreation, SurfaceCreation, WindowCreation

// Building an image. Distinct from `lla::CreateImageError`, which converts into it.
LLA_OPERATION_ERROR(CreateImageError, HLA_IMAGE_ERROR_CASES);

// Building an image's views: the image's build, then the views' creation. Distinct
// from `lla::CreateImageViewError`, which converts into it.
LLA_OPERATION_ERROR(CreateImageViewError, HLA_IMAGE_ERROR_CASES);

#undef HLA_IMAGE_ERROR_CASES

}  // namespace hla
