#pragma once

// The surface of the application's window: the errors of making it. The window
// belongs to the window system above this layer; it makes the surface and maps its
// own failure into `CreateSurfaceError`.

#include "engine/hla/error.hpp"
#include "engine/hla/gpu/error.hpp"

namespace hla {

// Building the surface: building the GPU, or the window failing to make a display,
// a window or a surface.
LLA_OPERATION_ERROR(CreateSurfaceError, NoSuitablePhysicalDevice, NoTransferQueueFamily, CapSupportCheck,
                    EntryLoading, InstanceLoading, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    LayerNotPresent, ExtensionNotPresent, FeatureNotPresent, IncompatibleDriver, TooManyObjects,
                    DeviceLost, DisplayCreation, WindowCreation, SurfaceCreation);

}  // namespace hla
