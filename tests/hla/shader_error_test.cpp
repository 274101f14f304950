/*
 * Pins down the cases of the shader, sampler and binding error types, and which lower-level errors
 * can be turned into them. The first test compares the case names in order, building the expected
 * lists from shared groups of names. The second goes through pairs of source and target error
 * types, and uses static_assert for conversions that must not compile.
 */
#include "engine/hla/buffer/error.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/hla/image/error.hpp"
#include "engine/hla/shader/error.hpp"
#include "tests/hla/error_cases.hpp"

#include <gtest/gtest.h>

#include <type_traits>

namespace hla {
namespace {

using error_cases::case_names;
using error_cases::expect_flattens;
using error_cases::joined;
using error_cases::resource_cases;

TEST(ShaderErrorTest, CasesInOrder) {
    // Both create errors carry these names as one block, between their own cases and the closing
    // Other. A new GPU case has to be added here at its place in the order.
    const std::vector<std::string> gpu = {"InitializationFailed", "ExtensionNotPresent", "FeatureNotPresent",
                                          "TooManyObjects", "DeviceLost", "NoSuitablePhysicalDevice",
                                          "NoTransferQueueFamily", "CapSupportCheck", "EntryLoading",
                                          "InstanceLoading", "LayerNotPresent", "IncompatibleDriver"};
    EXPECT_EQ(case_names<CreateShaderModuleError>(),
              joined({"InvalidShaderNv", "OutOfHostMemory", "OutOfDeviceMemory"}, gpu, {"Other"}));
    EXPECT_EQ(case_names<CreateSamplerError>(), joined({"OutOfHostMemory", "OutOfDeviceMemory"}, gpu, {"Other"}));
    EXPECT_EQ(case_names<ResolveBindingDescriptorError>(),
              joined({"NoInitialImageData", "NoInitialBufferContent"}, resource_cases, {"Other"}));
    // The error types of the two namespaces share a name but must stay distinct types; an alias
    // would fail here.
    static_assert(!std::is_same_v<CreateShaderModuleError, lla::CreateShaderModuleError>);
    static_assert(!std::is_same_v<CreateSamplerError, lla::CreateSamplerError>);
}

TEST(ShaderErrorTest, WhatTheirBuildsMeetFlattensIntoThem) {
    expect_flattens<lla::CreateShaderModuleError, CreateShaderModuleError>();
    expect_flattens<CreateGpuError, CreateShaderModuleError>();
    expect_flattens<lla::CreateSamplerError, CreateSamplerError>();
    expect_flattens<CreateGpuError, CreateSamplerError>();
    expect_flattens<CreateBufferError, ResolveBindingDescriptorError>();
    expect_flattens<CreateGpuError, ResolveBindingDescriptorError>();
    expect_flattens<CreateImageViewError, ResolveBindingDescriptorError>();
    expect_flattens<CreateSamplerError, ResolveBindingDescriptorError>();

    // The name appears twice in the text: first the case, then the value it holds.
    const ResolveBindingDescriptorError no_data = NoInitialImageData{};
    EXPECT_EQ(debug_string(no_data), "NoInitialImageData(NoInitialImageData)");
    // A shader module meets neither memory types nor windows.
    static_assert(!std::is_constructible_v<CreateShaderModuleError, CreateBufferError>);
    // A binding never creates a shader module.
    static_assert(!std::is_constructible_v<ResolveBindingDescriptorError, CreateShaderModuleError>);  // InvalidShaderNv
}

}  // namespace
}  // namespace hla
