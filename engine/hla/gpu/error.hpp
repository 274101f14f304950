#pragma once

// The errors of building the GPU: the device creation of this layer, and the GPU
// build as a whole. Every higher error that building the GPU can cause converts
// from `CreateGpuError` case by case.

#include "engine/hla/error.hpp"

namespace hla {

// Creating the device, including the query of the device's extensions (which adds
// LayerNotPresent to the causes of the object layer's device creation). Distinct
// from `lla::CreateDeviceError`, which converts into it.
LLA_OPERATION_ERROR(CreateDeviceError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed, ExtensionNotPresent,
                    FeatureNotPresent, TooManyObjects, DeviceLost, LayerNotPresent);

// Building the GPU: the instance, the choice of a physical device, the device and
// its transfer queue.
LLA_OPERATION_ERROR(CreateGpuError, NoSuitablePhysicalDevice, NoTransferQueueFamily, CapSupportCheck, EntryLoading,
                    InstanceLoading, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed, LayerNotPresent,
                    ExtensionNotPresent, FeatureNotPresent, IncompatibleDriver, TooManyObjects, DeviceLost);

}  // namespace hla
