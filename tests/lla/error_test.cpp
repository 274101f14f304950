/*
 * Checks how Vulkan result codes become typed error values and how those values print. A table of
 * codes and names drives much of it: its rows go through `from_result`, first of `Other` and then
 * of the error types of single operations, and the resulting case and debug string are compared.
 * Conversions between error types are checked largely by `static_assert`, so a break there stops
 * the build instead of failing a run. The last part spells out the expected case list of each
 * operation type and reuses the table to map codes through a few of them.
 */
#include "engine/lla/error.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <variant>
#include <vector>

namespace lla {
namespace {

// Pairs a code with the exact text `debug_string` must give for it. The position of a row counts
// too, because it is compared with a variant index: a new case needs its row at the matching
// place, not just at the end.
struct CauseRow {
    VkResult code;
    std::string name;
};

// Every named code, in the fixed order of `Other`'s cases.
const std::vector<CauseRow> named_codes = {
    {VK_ERROR_OUT_OF_HOST_MEMORY, "OutOfHostMemory"},
    {VK_ERROR_OUT_OF_DEVICE_MEMORY, "OutOfDeviceMemory"},
    {VK_ERROR_INITIALIZATION_FAILED, "InitializationFailed"},
    {VK_ERROR_DEVICE_LOST, "DeviceLost"},
    {VK_ERROR_MEMORY_MAP_FAILED, "MemoryMapFailed"},
    {VK_ERROR_LAYER_NOT_PRESENT, "LayerNotPresent"},
    {VK_ERROR_EXTENSION_NOT_PRESENT, "ExtensionNotPresent"},
    {VK_ERROR_FEATURE_NOT_PRESENT, "FeatureNotPresent"},
    {VK_ERROR_INCOMPATIBLE_DRIVER, "IncompatibleDriver"},
    {VK_ERROR_TOO_MANY_OBJECTS, "TooManyObjects"},
    {VK_ERROR_FORMAT_NOT_SUPPORTED, "FormatNotSupported"},
    {VK_ERROR_FRAGMENTED_POOL, "FragmentedPool"},
    {VK_ERROR_UNKNOWN, "Unknown"},
    {VK_ERROR_OUT_OF_POOL_MEMORY, "OutOfPoolMemory"},
    {VK_ERROR_INVALID_EXTERNAL_HANDLE, "InvalidExternalHandle"},
    {VK_ERROR_FRAGMENTATION, "Fragmentation"},
    {VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS, "InvalidOpaqueCaptureAddress"},
    {VK_ERROR_SURFACE_LOST_KHR, "SurfaceLostKhr"},
    {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "NativeWindowInUseKhr"},
    {VK_ERROR_OUT_OF_DATE_KHR, "OutOfDateKhr"},
    {VK_ERROR_INCOMPATIBLE_DISPLAY_KHR, "IncompatibleDisplayKhr"},
    {VK_ERROR_VALIDATION_FAILED_EXT, "ValidationFailedExt"},
    {VK_ERROR_INVALID_SHADER_NV, "InvalidShaderNv"},
    {static_cast<VkResult>(-1000150000), "IncompatibleVersionKhr"},
    {VK_ERROR_INVALID_DRM_FORMAT_MODIFIER_PLANE_LAYOUT_EXT, "InvalidDrmFormatModifierPlaneLayoutExt"},
    {VK_ERROR_NOT_PERMITTED_EXT, "NotPermittedExt"},
    {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, "FullScreenExclusiveModeLostExt"},
    {VK_PIPELINE_COMPILE_REQUIRED_EXT, "PipelineCompileRequiredExt"},
};

TEST(OtherTest, NamesEveryCodeOfTheTableInOrder) {
    // The table has 28 rows, so the variant must have 29 alternatives, the extra one being
    // `UnnamedResult`. Without this check, a case added to the variant but not to the table would
    // go unnoticed by the loop.
    ASSERT_EQ(named_codes.size(), std::variant_size_v<Other::Variant> - 1);
    for (std::size_t i = 0; i < named_codes.size(); ++i) {
        const auto& [code, name] = named_codes[i];
        const Other other = Other::from_result(code);
        // VK_ERROR_DEVICE_LOST, the fourth row, must give index 3. With the rows taking 0 to 27,
        // index 28 is left for `UnnamedResult`.
        EXPECT_EQ(other.value().index(), i) << name;
        EXPECT_EQ(debug_string(other), name);
        // The way back has to be lossless, so that a caller can still get the plain Vulkan code
        // after the conversion.
        EXPECT_EQ(other.result(), code) << name;
    }
}

TEST(OtherTest, KeepsAnUnnamedCodeRaw) {
    // Different ways to miss the table: bare numbers, a status code that is not an error
    // (VK_NOT_READY), and an error that Vulkan defines but no row lists. None of them may be
    // folded into `Unknown`, which belongs to VK_ERROR_UNKNOWN alone.
    for (const VkResult code : {static_cast<VkResult>(-1000999000), static_cast<VkResult>(-14), VK_NOT_READY,
                                VK_ERROR_COMPRESSION_EXHAUSTED_EXT}) {
        const Other other = Other::from_result(code);
        ASSERT_TRUE(other.holds<UnnamedResult>()) << code;
        EXPECT_EQ(other.result(), code);
        // For -14 this expects "Other(-14)". A named code prints as its bare name instead, without
        // the "Other" around it.
        EXPECT_EQ(debug_string(other), "Other(" + std::to_string(code) + ")");
    }
}

TEST(OperationErrorTest, EveryCodeBecomesItsOwnCaseOrOther) {
    // CreateDeviceError lists seven codes; every other code lands in `Other`, named.
    const std::vector<std::string> own = {"OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed",
                                          "ExtensionNotPresent", "FeatureNotPresent", "TooManyObjects",
                                          "DeviceLost"};
    for (const auto& [code, name] : named_codes) {
        const CreateDeviceError error = CreateDeviceError::from_result(code);
        // Own cases are matched by name, so `own` must use the spelling of the table. A misspelt
        // entry would send its code to the else branch, where the check for `Other` fails.
        const bool is_own = std::find(own.begin(), own.end(), name) != own.end();
        if (is_own) {
            EXPECT_FALSE(error.holds<Other>()) << name;
            // The outer word is the case of the operation error, the inner one the debug form of
            // the value it holds, which gives "DeviceLost(DeviceLost)".
            EXPECT_EQ(debug_string(error), name + "(" + name + ")");
        } else {
            // Has to stop the test on failure, because the next line dereferences what `get_if`
            // returns.
            ASSERT_TRUE(error.holds<Other>()) << name;
            EXPECT_EQ(*error.get_if<Other>(), Other::from_result(code));
            EXPECT_EQ(debug_string(error), "Other(" + name + ")");
        }
    }
}

TEST(OperationErrorTest, CasesFollowTheDeclaredOrder) {
    // The index of a case is its place in the error type's list.
    EXPECT_EQ(AllocateDescriptorSetError::from_result(VK_ERROR_FRAGMENTED_POOL).value().index(), 2u);
    EXPECT_EQ(AllocateDescriptorSetError::from_result(VK_ERROR_OUT_OF_POOL_MEMORY).value().index(), 3u);
    // The listed cases count from zero: `OutOfHostMemory` is 0 and this one, the sixth and last,
    // is 5.
    EXPECT_EQ(QueuePresentError::from_result(VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT).value().index(), 5u);
    // The two loading errors lead this list and have no result code, so the codes start at index 2
    // and the incompatible driver comes out at 7.
    EXPECT_EQ(CreateInstanceError::from_result(VK_ERROR_INCOMPATIBLE_DRIVER).value().index(), 7u);
    // Instance creation does not list a lost device. Index 8, right behind the eight listed cases,
    // is `Other`.
    EXPECT_EQ(CreateInstanceError::from_result(VK_ERROR_DEVICE_LOST).value().index(), 8u);
}

TEST(OperationErrorTest, DeviceLostAtInstanceCreationIsOtherHoldingDeviceLost) {
    const CreateInstanceError error = CreateInstanceError::from_result(VK_ERROR_DEVICE_LOST);
    ASSERT_TRUE(error.holds<Other>());
    // Two questions on two levels: `get_if` reaches the `Other` inside the operation error, and
    // `holds` then asks that `Other` for its cause.
    EXPECT_TRUE(error.get_if<Other>()->holds<DeviceLost>());
    EXPECT_EQ(debug_string(error), "Other(DeviceLost)");
}

TEST(OperationErrorTest, UnnamedCodePrintsWithItsNumber) {
    const MapMemoryError error = MapMemoryError::from_result(static_cast<VkResult>(-1000999000));
    // The outer "Other" is the case of the operation error, the inner one is the value printing
    // itself with the raw number, as no name exists for it.
    EXPECT_EQ(debug_string(error), "Other(Other(-1000999000))");
}

TEST(OperationErrorTest, ConvertsFromSingleCausesAndOther) {
    // Copy-initialisation compiles only with a non-explicit conversion. Code that returns a bare
    // cause where an operation error is expected depends on the same conversion.
    const CreateBufferError from_cause = OutOfDeviceMemory{};
    EXPECT_TRUE(from_cause.holds<OutOfDeviceMemory>());
    const CreateBufferError from_other = Other::from_result(VK_ERROR_DEVICE_LOST);
    EXPECT_EQ(from_other, CreateBufferError::from_result(VK_ERROR_DEVICE_LOST));
    // A cause the operation does not list only enters through `Other`.
    static_assert(!std::is_constructible_v<CreateBufferError, DeviceLost>);
    // The counterpart of the assertion above: a listed cause is accepted directly, which shows
    // that the rejection is about the list and not about causes in general.
    static_assert(std::is_constructible_v<CreateBufferError, InvalidOpaqueCaptureAddress>);
}

TEST(OperationErrorTest, LoaderErrorsPrintTheirPayload) {
    const CreateInstanceError entry = EntryLoading{"libvulkan.so.1: cannot open \"it\""};
    // The message is printed in quotes with its inner quotes escaped by a backslash. The raw
    // string literal holds those backslashes literally.
    EXPECT_EQ(debug_string(entry), R"(EntryLoading(EntryLoading("libvulkan.so.1: cannot open \"it\"")))");
    const CreateInstanceError loading = InstanceLoading{{"vkCreateDevice", "vkDestroyInstance"}};
    EXPECT_EQ(debug_string(loading), R"(InstanceLoading(InstanceLoading(["vkCreateDevice", "vkDestroyInstance"])))");
    // Printed alone, without an operation error around it, the value shows its name once instead
    // of twice.
    EXPECT_EQ(debug_string(DeviceLoading{{"vkCreateFence"}}), R"(DeviceLoading(["vkCreateFence"]))");
}

// A composite of a higher layer: the single causes plus an error of its own.
struct OwnFailure {
    // A case type carries its name as a static member; `names_of` further down reads the same
    // member from the cases it is given.
    static constexpr const char* name = "OwnFailure";
    friend bool operator==(const OwnFailure&, const OwnFailure&) = default;
};
// Kept in the namespace of `OwnFailure`, so argument-dependent lookup can find it from a template
// that was defined before this type existed.
inline std::string debug_string(const OwnFailure&) { return "OwnFailure"; }
// `Other` is not written in the list, yet the tests below find it in a `CompositeError`: the macro
// supplies it. `TooManyObjects` and `MemoryMapFailed` are left out, and the tests rely on their
// absence.
LLA_OPERATION_ERROR(CompositeError, OutOfHostMemory, OutOfDeviceMemory, InvalidOpaqueCaptureAddress, DeviceLost,
                    OwnFailure);

// Turns "does this compile" into a true or false value, so a forbidden conversion can be asserted
// with `!`. The functional cast also accepts explicit constructors; where an implicit conversion
// matters, the tests use `std::is_convertible_v` instead.
template <class Source, class Target>
concept Flattens = requires(const Source& source) { Target(source); };
// The same question for the named function `flatten`, which has to reject a bad target in its
// signature. An error inside its body would break the build instead of making this false.
template <class Source, class Target>
concept ExplicitlyFlattens = requires(const Source& source) { flatten<Target>(source); };

TEST(FlatteningTest, MapsEachCaseToTheSameCase) {
    static_assert(Flattens<CreateBufferError, CompositeError>);
    static_assert(Flattens<QueueWaitIdleError, CompositeError>);
    // The target may have more cases than the source: the three cases of `CreateBufferError` are
    // all among the five of `AllocateMemoryError`.
    static_assert(Flattens<CreateBufferError, AllocateMemoryError>);
    static_assert(std::is_convertible_v<BindBufferMemoryError, CompositeError>);

    const CompositeError flat = CreateBufferError::from_result(VK_ERROR_INVALID_OPAQUE_CAPTURE_ADDRESS);
    EXPECT_TRUE(flat.holds<InvalidOpaqueCaptureAddress>());
    // The named form of the conversion, used where the target type should be visible in the
    // expression.
    const CompositeError lost = flatten<CompositeError>(QueueWaitIdleError::from_result(VK_ERROR_DEVICE_LOST));
    EXPECT_TRUE(lost.holds<DeviceLost>());
    // `CreateBufferError` does not list this code, so it already holds `Other` before the
    // conversion. That `Other` is carried over as it is and not wrapped again, hence
    // "Other(TooManyObjects)" below.
    const CompositeError other = CreateBufferError::from_result(VK_ERROR_TOO_MANY_OBJECTS);
    ASSERT_TRUE(other.holds<Other>());
    EXPECT_TRUE(other.get_if<Other>()->holds<TooManyObjects>());
    EXPECT_EQ(debug_string(other), "Other(TooManyObjects)");
}

TEST(FlatteningTest, DoesNotCompileWhenTheTargetLacksACase) {
    // MapMemoryError has MemoryMapFailed, CompositeError has not.
    static_assert(!Flattens<MapMemoryError, CompositeError>);
    static_assert(!std::is_convertible_v<CreateInstanceError, CreateBufferError>);
    // The reverse of a pair that is accepted above. `TooManyObjects` and `InvalidExternalHandle`
    // have no case in the target, and they are not quietly moved into its `Other`.
    static_assert(!std::is_convertible_v<AllocateMemoryError, CreateBufferError>);
    static_assert(!ExplicitlyFlattens<MapMemoryError, CompositeError>);
    static_assert(ExplicitlyFlattens<CreateBufferError, CompositeError>);
    // Same cases, different operations: still distinct types, converting both ways.
    static_assert(!std::is_same_v<CreateBufferError, BindBufferMemoryError>);
    // The two types share a name and a case list, and only the namespace tells them apart.
    static_assert(!std::is_same_v<instance_scope::EnumerateExtensionPropertiesError,
                                  device_scope::EnumerateExtensionPropertiesError>);
    static_assert(std::is_convertible_v<CreateBufferError, BindBufferMemoryError>);
}

}  // namespace
}  // namespace lla

namespace lla {
namespace {

// The pointer exists only so that the compiler can deduce `Cases` from its type. It is not
// dereferenced, so callers can pass null and no variant has to be built.
template <class... Cases>
std::vector<std::string> names_of(const std::variant<Cases...>*) {
    // Expands to one name per alternative in declaration order. Each alternative, `Other`
    // included, must therefore have a static `name`.
    return {Cases::name...};
}

// The case names of an error type, in the order of its variant.
template <class E>
std::vector<std::string> case_names() {
    // The cast gives the null pointer the type from which `names_of` deduces the alternatives.
    return names_of(static_cast<const typename E::Variant*>(nullptr));
}

// Holds the actual and the expected list side by side as plain strings, so that rows made from
// unrelated error types fit in one vector.
struct OperationRow {
    std::string type;
    std::vector<std::string> cases;
    std::vector<std::string> expected;  // without the final "Other"
};

// Only the expected names come from the caller. The type name and the actual cases are read from
// `E`, so a row cannot pair the cases of one type with the name of another.
template <class E>
OperationRow row(std::vector<std::string> expected) {
    return {E::type_name, case_names<E>(), std::move(expected)};
}

// Operations with equal lists share one vector here, but each still has its own row, so changing
// one type alone makes its row fail.
TEST(OperationErrorTest, EveryOperationHasExactlyItsCasesInOrderThenOther) {
    const std::vector<std::string> memory = {"OutOfHostMemory", "OutOfDeviceMemory"};
    const std::vector<std::string> device_loss = {"OutOfHostMemory", "OutOfDeviceMemory", "DeviceLost"};
    const std::vector<std::string> surface = {"OutOfHostMemory", "OutOfDeviceMemory", "SurfaceLostKhr"};
    const std::vector<std::string> presentation = {"OutOfHostMemory", "OutOfDeviceMemory", "DeviceLost",
                                                   "OutOfDateKhr",    "SurfaceLostKhr",    "FullScreenExclusiveModeLostExt"};
    const std::vector<std::string> buffer = {"OutOfHostMemory", "OutOfDeviceMemory", "InvalidOpaqueCaptureAddress"};
    const std::vector<std::string> shader = {"OutOfHostMemory", "OutOfDeviceMemory", "InvalidShaderNv"};
    const std::vector<std::string> extensions = {"OutOfHostMemory", "OutOfDeviceMemory", "LayerNotPresent"};
    const std::vector<OperationRow> rows = {
        row<CreateInstanceError>({"EntryLoading", "InstanceLoading", "OutOfHostMemory", "OutOfDeviceMemory",
                                  "InitializationFailed", "LayerNotPresent", "ExtensionNotPresent",
                                  "IncompatibleDriver"}),
        row<instance_scope::EnumerateExtensionPropertiesError>(extensions),
        row<device_scope::EnumerateExtensionPropertiesError>(extensions),
        row<EnumeratePhysicalDevicesError>({"OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed"}),
        row<GetImageFormatPropertiesError>({"OutOfHostMemory", "OutOfDeviceMemory", "FormatNotSupported"}),
        row<GetSurfaceSupportError>(surface),
        row<GetSurfaceCapabilitiesError>(surface),
        row<GetSurfaceFormatsError>(surface),
        row<GetSurfacePresentModesError>(surface),
        row<CreateDeviceError>({"OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "ExtensionNotPresent",
                                "FeatureNotPresent", "TooManyObjects", "DeviceLost"}),
        row<QueueSubmitError>(device_loss),
        row<QueueWaitIdleError>(device_loss),
        row<DeviceWaitIdleError>(device_loss),
        row<WaitForFenceError>(device_loss),
        row<QueuePresentError>(presentation),
        row<AcquireNextImageError>(presentation),
        row<CreateSwapchainError>({"OutOfHostMemory", "OutOfDeviceMemory", "DeviceLost", "SurfaceLostKhr",
                                   "NativeWindowInUseKhr", "InitializationFailed"}),
        row<CreateBufferError>(buffer),
        row<BindBufferMemoryError>(buffer),
        row<AllocateMemoryError>({"OutOfHostMemory", "OutOfDeviceMemory", "TooManyObjects", "InvalidExternalHandle",
                                  "InvalidOpaqueCaptureAddress"}),
        row<MapMemoryError>({"OutOfHostMemory", "OutOfDeviceMemory", "MemoryMapFailed"}),
        row<FlushMappedMemoryRangesError>(memory),
        row<CreateSamplerError>({"OutOfHostMemory", "OutOfDeviceMemory", "TooManyObjects"}),
        row<CreateShaderModuleError>(shader),
        row<CreateGraphicsPipelineError>(shader),
        row<CreateDescriptorPoolError>({"OutOfHostMemory", "OutOfDeviceMemory", "Fragmentation"}),
        row<AllocateDescriptorSetError>({"OutOfHostMemory", "OutOfDeviceMemory", "FragmentedPool", "OutOfPoolMemory"}),
        row<CreateBufferViewError>(memory),
        row<CreateImageError>(memory),
        row<BindImageMemoryError>(memory),
        row<CreateImageViewError>(memory),
        row<GetSwapchainImagesError>(memory),
        row<CreateFenceError>(memory),
        row<ResetFenceError>(memory),
        row<CreateSemaphoreError>(memory),
        row<CreateCommandPoolError>(memory),
        row<ResetCommandPoolError>(memory),
        row<AllocateCommandBufferError>(memory),
        row<BeginCommandBufferError>(memory),
        row<EndCommandBufferError>(memory),
        row<CreateRenderPassError>(memory),
        row<CreateFramebufferError>(memory),
        row<CreatePipelineLayoutError>(memory),
        row<CreateDescriptorSetLayoutError>(memory),
        row<ResetDescriptorPoolError>(memory),
    };
    for (const OperationRow& r : rows) {
        std::vector<std::string> expected = r.expected;
        // Whole vectors are compared, so a missing, extra or swapped case fails. For `memory` the
        // full list is "OutOfHostMemory", "OutOfDeviceMemory", "Other".
        expected.push_back("Other");
        EXPECT_EQ(r.cases, expected) << r.type;
    }
}

// Every code of the table, through an operation that lists only some of them: its
// own codes become its cases, the others `Other` under their names.
template <class E>
void expect_every_code_maps(const std::vector<std::string>& own) {
    // Runs over the table and not over `own`, so a name in `own` without a row is not checked
    // here.
    for (const auto& [code, name] : named_codes) {
        const E error = E::from_result(code);
        const std::string shown = debug_string(error);
        if (std::find(own.begin(), own.end(), name) != own.end()) {
            EXPECT_EQ(shown, name + "(" + name + ")") << E::type_name;
            // `error` has a dependent type, so `template` is needed for the compiler to read `<`
            // as the start of an argument list.
            EXPECT_FALSE(error.template holds<Other>()) << E::type_name << " " << name;
        } else {
            EXPECT_EQ(shown, "Other(" + name + ")") << E::type_name;
        }
    }
    // A number outside the table must still get through each of these types with its value
    // readable.
    EXPECT_EQ(debug_string(E::from_result(static_cast<VkResult>(-1000999001))), "Other(Other(-1000999001))")
        << E::type_name;
}

TEST(OperationErrorTest, EveryCodeMapsThroughEachKindOfOperation) {
    // `EntryLoading` and `InstanceLoading` are left out because no result code leads to them; the
    // list test above covers them.
    expect_every_code_maps<CreateInstanceError>({"OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed",
                                                 "LayerNotPresent", "ExtensionNotPresent", "IncompatibleDriver"});
    expect_every_code_maps<QueuePresentError>({"OutOfHostMemory", "OutOfDeviceMemory", "DeviceLost", "OutOfDateKhr",
                                               "SurfaceLostKhr", "FullScreenExclusiveModeLostExt"});
    expect_every_code_maps<AllocateMemoryError>({"OutOfHostMemory", "OutOfDeviceMemory", "TooManyObjects",
                                                 "InvalidExternalHandle", "InvalidOpaqueCaptureAddress"});
    expect_every_code_maps<MapMemoryError>({"OutOfHostMemory", "OutOfDeviceMemory", "MemoryMapFailed"});
    expect_every_code_maps<AllocateDescriptorSetError>(
        {"OutOfHostMemory", "OutOfDeviceMemory", "FragmentedPool", "OutOfPoolMemory"});
    expect_every_code_maps<CreateImageError>({"OutOfHostMemory", "OutOfDeviceMemory"});
}

}  // namespace
}  // namespace lla
