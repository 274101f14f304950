/*
 * Pins down how the engine's composite errors are made up and how lower errors turn into higher
 * ones. One table compares the case names of each error type with a written list, and a second
 * sends each case of a source error through its conversion and compares case, payload and text.
 * The remaining tests cover errors made from a single cause, codes that travel inside `Other`, and
 * conversions that must not compile. Adding, removing or moving a case therefore means changing
 * the lists here along with the type.
 */
#include "engine/hla/error.hpp"
#include "engine/hla/gpu/error.hpp"
#include "engine/hla/image/error.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/surface.hpp"
#include "tests/hla/error_cases.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace hla {
namespace {

using error_cases::case_names;

// Holds names only, so that error types with different variants fit into one table.
struct CaseListRow {
    std::string type;
    std::vector<std::string> cases;
    std::vector<std::string> expected;
};

// Reads the names from the variant's type alone, so no error value is made and a case without a
// sample value can still be listed.
template <class E>
CaseListRow row(std::vector<std::string> expected) {
    return {E::type_name, case_names<E>(), std::move(expected)};
}

// Order counts as well as membership, since the vectors are compared element by element.
TEST(CompositeErrorTest, EachHasItsCasesInOrder) {
    // The 14 named cases of CreateGpuError in their order, then the three window causes.
    // WindowCreation comes before SurfaceCreation here, while the presenter and image lists have
    // them the other way round.
    const std::vector<std::string> gpu_and_window = {
        "NoSuitablePhysicalDevice", "NoTransferQueueFamily", "CapSupportCheck", "EntryLoading", "InstanceLoading",
        "OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "LayerNotPresent", "ExtensionNotPresent",
        "FeatureNotPresent", "IncompatibleDriver", "TooManyObjects", "DeviceLost", "DisplayCreation",
        "WindowCreation", "SurfaceCreation", "Other"};
    // The same 15 names as CreateGpuError in another order: the general Vulkan causes come first
    // here, the device selection and loading causes first there. Copying one list for the other
    // would fail.
    const std::vector<std::string> allocator = {
        "OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "ExtensionNotPresent", "FeatureNotPresent",
        "TooManyObjects", "DeviceLost", "NoSuitablePhysicalDevice", "NoTransferQueueFamily", "CapSupportCheck",
        "EntryLoading", "InstanceLoading", "LayerNotPresent", "IncompatibleDriver", "Other"};
    // `Other` is always the last case of an error of this code base, so
    // NoSuitableMemoryType comes before it.
    const std::vector<std::string> allocate_memory = {
        "OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "ExtensionNotPresent", "FeatureNotPresent",
        "TooManyObjects", "DeviceLost", "NoSuitablePhysicalDevice", "NoTransferQueueFamily", "CapSupportCheck",
        "EntryLoading", "InstanceLoading", "LayerNotPresent", "IncompatibleDriver", "InvalidExternalHandle",
        "InvalidOpaqueCaptureAddress", "NoSuitableMemoryType", "Other"};
    // Serves both CreateImageError and CreateImageViewError, so the two must keep the same cases
    // in the same order. InvalidOpaqueCaptureAddress precedes InvalidExternalHandle here, the
    // reverse of the memory list above.
    const std::vector<std::string> image = {
        "NoInitialImageData", "NoInitialBufferContent", "OutOfHostMemory", "OutOfDeviceMemory",
        "InitializationFailed", "ExtensionNotPresent", "FeatureNotPresent", "TooManyObjects", "DeviceLost",
        "NoSuitablePhysicalDevice", "NoTransferQueueFamily", "CapSupportCheck", "EntryLoading", "InstanceLoading",
        "LayerNotPresent", "IncompatibleDriver", "InvalidOpaqueCaptureAddress", "InvalidExternalHandle",
        "NoSuitableMemoryType", "SurfaceLostKhr", "NativeWindowInUseKhr", "NoSuitableSurfaceFormatFound",
        "NoSuitablePresentModeFound", "NoSuitableQueueFamilyFound", "MemoryMapFailed", "DisplayCreation",
        "SurfaceCreation", "WindowCreation", "Other"};
    const std::vector<CaseListRow> rows = {
        row<CreateDeviceError>({"OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "ExtensionNotPresent",
                                "FeatureNotPresent", "TooManyObjects", "DeviceLost", "LayerNotPresent", "Other"}),
        row<CreateGpuError>({"NoSuitablePhysicalDevice", "NoTransferQueueFamily", "CapSupportCheck", "EntryLoading",
                             "InstanceLoading", "OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed",
                             "LayerNotPresent", "ExtensionNotPresent", "FeatureNotPresent", "IncompatibleDriver",
                             "TooManyObjects", "DeviceLost", "Other"}),
        row<CreateAllocatorError>(allocator),
        row<AllocateMemoryError>(allocate_memory),
        row<OneTimeCommandsError>({"OutOfHostMemory", "OutOfDeviceMemory", "DeviceLost", "Other"}),
        row<CreateImageError>(image),
        row<CreateImageViewError>(image),
        row<CreateSurfaceError>(gpu_and_window),
        row<QuerySwapchainSupportError>({"OutOfHostMemory", "OutOfDeviceMemory", "SurfaceLostKhr", "Other"}),
        row<ResetPresentStateError>({"OutOfHostMemory", "OutOfDeviceMemory", "Other"}),
        row<CreatePresenterError>(
            {"OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "ExtensionNotPresent",
             "FeatureNotPresent", "TooManyObjects", "DeviceLost", "NoSuitablePhysicalDevice", "NoTransferQueueFamily",
             "CapSupportCheck", "EntryLoading", "InstanceLoading", "LayerNotPresent", "IncompatibleDriver",
             "SurfaceLostKhr", "NativeWindowInUseKhr", "NoSuitableSurfaceFormatFound", "NoSuitablePresentModeFound",
             "NoSuitableQueueFamilyFound", "DisplayCreation", "SurfaceCreation", "WindowCreation", "Other"}),
        row<PresentError>(
            {"NoInitialImageData", "OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed",
             "ExtensionNotPresent", "FeatureNotPresent", "TooManyObjects", "DeviceLost", "NoSuitablePhysicalDevice",
             "NoTransferQueueFamily", "CapSupportCheck", "EntryLoading", "InstanceLoading", "LayerNotPresent",
             "IncompatibleDriver", "SurfaceLostKhr", "NativeWindowInUseKhr", "NoSuitableSurfaceFormatFound",
             "NoSuitablePresentModeFound", "NoSuitableQueueFamilyFound", "OutOfDateKhr",
             "FullScreenExclusiveModeLostExt", "SwapchainNotReady", "SwapchainTimeout", "InvalidExternalHandle",
             "NoSuitableMemoryType", "InvalidOpaqueCaptureAddress", "InvalidShaderNv", "Fragmentation",
             "FragmentedPool", "OutOfPoolMemory", "MemoryMapFailed", "DisplayCreation", "SurfaceCreation",
             "WindowCreation", "NoInitialBufferContent", "Other"}),
    };
    // EXPECT lets the remaining rows run after a mismatch, and the type name tells which row
    // failed.
    for (const CaseListRow& r : rows) {
        EXPECT_EQ(r.cases, r.expected) << r.type;
    }
    // Same names, but distinct from the object layer's errors, which convert into them.
    static_assert(!std::is_same_v<CreateDeviceError, lla::CreateDeviceError>);
    // The unqualified names are those of this namespace. The next test has a row from each of
    // these lower errors to its namesake, which would only convert a type to itself if the two
    // were one type.
    static_assert(!std::is_same_v<CreateImageError, lla::CreateImageError>);
    static_assert(!std::is_same_v<CreateImageViewError, lla::CreateImageViewError>);
    static_assert(!std::is_same_v<AllocateMemoryError, lla::AllocateMemoryError>);
}

// Hides the two template arguments behind a plain function, so that every source and target pair
// fits into one table.
struct FlatteningRow {
    std::string label;
    std::function<void()> check;
};

template <class Source, class Target>
FlatteningRow flattening() {
    const std::string label = std::string(Source::type_name) + " -> " + Target::type_name;
    // The lambda captures nothing, as the pair is fixed by the template arguments. The conversion
    // is compiled when the row is written but runs only when the loop calls it.
    return {label, [] { error_cases::expect_flattens<Source, Target>(); }};
}

// For each case of the source a sample value is wrapped, flattened and looked up by its type in
// the target. CapSupportCheck with "Present", for example, goes from CreateGpuError into
// CreateAllocatorError and must come out as CapSupportCheck with "Present", although its position
// in the variant is the same in neither list. The sample for `Other` carries a result code, so
// losing the code shows too. A new conversion between errors needs a row here.
TEST(CompositeErrorTest, FlatteningKeepsEveryCaseOfEveryLowerError) {
    const std::vector<FlatteningRow> rows = {
        flattening<lla::device_scope::EnumerateExtensionPropertiesError, CreateDeviceError>(),
        flattening<lla::CreateDeviceError, CreateDeviceError>(),
        flattening<lla::CreateInstanceError, CreateGpuError>(),
        flattening<lla::EnumeratePhysicalDevicesError, CreateGpuError>(),
        flattening<CreateDeviceError, CreateGpuError>(),
        flattening<CreateGpuError, CreateAllocatorError>(),
        flattening<CreateAllocatorError, AllocateMemoryError>(),
        flattening<lla::AllocateMemoryError, AllocateMemoryError>(),
        flattening<lla::BindBufferMemoryError, AllocateMemoryError>(),
        flattening<lla::BindImageMemoryError, AllocateMemoryError>(),
        flattening<CreateGpuError, CreateSurfaceError>(),
        flattening<lla::GetSurfaceCapabilitiesError, QuerySwapchainSupportError>(),
        flattening<lla::GetSurfaceFormatsError, QuerySwapchainSupportError>(),
        flattening<lla::GetSurfacePresentModesError, QuerySwapchainSupportError>(),
        flattening<lla::CreateFenceError, ResetPresentStateError>(),
        flattening<lla::CreateSemaphoreError, ResetPresentStateError>(),
        flattening<CreateSurfaceError, CreatePresenterError>(),
        flattening<QuerySwapchainSupportError, CreatePresenterError>(),
        flattening<lla::CreateSwapchainError, CreatePresenterError>(),
        flattening<lla::GetSwapchainImagesError, CreatePresenterError>(),
        flattening<ResetPresentStateError, CreatePresenterError>(),
        flattening<lla::AllocateCommandBufferError, OneTimeCommandsError>(),
        flattening<lla::BeginCommandBufferError, OneTimeCommandsError>(),
        flattening<lla::EndCommandBufferError, OneTimeCommandsError>(),
        flattening<lla::QueueSubmitError, OneTimeCommandsError>(),
        flattening<lla::QueueWaitIdleError, OneTimeCommandsError>(),
        flattening<CreateGpuError, CreateImageError>(),
        flattening<CreateAllocatorError, CreateImageError>(),
        flattening<AllocateMemoryError, CreateImageError>(),
        flattening<CreatePresenterError, CreateImageError>(),
        flattening<lla::CreateImageError, CreateImageError>(),
        flattening<lla::MapMemoryError, CreateImageError>(),
        flattening<lla::CreateCommandPoolError, CreateImageError>(),
        flattening<OneTimeCommandsError, CreateImageError>(),
        flattening<CreateImageError, CreateImageViewError>(),
        flattening<lla::CreateImageViewError, CreateImageViewError>(),
        flattening<CreatePresenterError, PresentError>(),
        flattening<CreateImageViewError, PresentError>(),
        flattening<lla::WaitForFenceError, PresentError>(),
        flattening<lla::ResetFenceError, PresentError>(),
        flattening<lla::AcquireNextImageError, PresentError>(),
        flattening<lla::QueueSubmitError, PresentError>(),
        flattening<lla::QueuePresentError, PresentError>(),
    };
    for (const FlatteningRow& r : rows) {
        // Names the pair in every failure below, since the checks themselves report only the case.
        SCOPED_TRACE(r.label);
        r.check();
    }
}

// The copy initialisations compile only while the conversion from a cause is implicit, which lets
// a function return the bare cause as its error.
TEST(CompositeErrorTest, ConvertsFromItsOwnSingleCauses) {
    const CreateGpuError no_device = NoSuitablePhysicalDevice{};
    // The text is the case name with the payload's own text in brackets, so a cause without fields
    // shows its name twice.
    EXPECT_EQ(debug_string(no_device), "NoSuitablePhysicalDevice(NoSuitablePhysicalDevice)");
    const CreateGpuError check = CapSupportCheck::create("Present \"xcb\"");
    // Text fields are printed in quotes with inner quotes escaped: the name Present "xcb" shows a
    // backslash before each of its two quotes.
    EXPECT_EQ(debug_string(check), R"(CapSupportCheck(CapSupportCheck { cap_name: "Present \"xcb\"" }))");
    const AllocateMemoryError memory = NoSuitableMemoryType{};
    EXPECT_EQ(debug_string(memory), "NoSuitableMemoryType(NoSuitableMemoryType)");
    const PresentError not_ready = SwapchainNotReady{};
    EXPECT_EQ(debug_string(not_ready), "SwapchainNotReady(SwapchainNotReady)");
    const PresentError timeout = SwapchainTimeout{};
    EXPECT_TRUE(timeout.holds<SwapchainTimeout>());
    const CreatePresenterError format = NoSuitableSurfaceFormatFound{};
    EXPECT_TRUE(format.holds<NoSuitableSurfaceFormatFound>());
    // Not wrapped in a composite error, so only the payload's own text appears, without a case
    // name and brackets around it.
    EXPECT_EQ(debug_string(InvalidSampleCount{3}), "InvalidSampleCount { n_samples: 3 }");
}

// Follows one result code through three levels of conversion. The case is chosen where the code
// first becomes an error and is not chosen again on the way up.
TEST(CompositeErrorTest, ACodeNobodyNamedStaysInOther) {
    // DeviceLost is not a case of QuerySwapchainSupportError; it travels up inside `Other`.
    const QuerySwapchainSupportError query = lla::GetSurfaceFormatsError::from_result(VK_ERROR_DEVICE_LOST);
    // CreatePresenterError has a DeviceLost case of its own, yet the value stays in `Other`,
    // because flattening keeps the source's case instead of looking at the code again.
    const CreatePresenterError presenter = query;
    // Stops the test here on failure, since the next line dereferences the pointer to the `Other`
    // case.
    ASSERT_TRUE(presenter.holds<Other>());
    EXPECT_TRUE(presenter.get_if<Other>()->holds<DeviceLost>());
    // PresentError names DeviceLost too, but the text is not DeviceLost(DeviceLost). A check for
    // DeviceLost on the outer error alone misses a loss that came up this way; the one inside
    // `Other` has to be asked as well.
    EXPECT_EQ(debug_string(PresentError(presenter)), "Other(DeviceLost)");
}

// These are checked by the compiler, so a conversion that becomes possible breaks the build
// instead of failing a run.
TEST(CompositeErrorTest, ALowerErrorWithACaseTheTargetLacksDoesNotConvert) {
    // Each target misses one case of its source (named after the arrow).
    static_assert(!std::is_constructible_v<CreateGpuError, CreateSurfaceError>);                // DisplayCreation
    static_assert(!std::is_constructible_v<CreateAllocatorError, AllocateMemoryError>);         // NoSuitableMemoryType
    static_assert(!std::is_constructible_v<CreateDeviceError, lla::CreateInstanceError>);       // EntryLoading
    static_assert(!std::is_constructible_v<CreatePresenterError, lla::AcquireNextImageError>);  // OutOfDateKhr
    // Of the four source cases, both memory causes and `Other` have a place in CreateSurfaceError;
    // SurfaceLostKhr alone is enough to refuse the whole conversion.
    static_assert(!std::is_constructible_v<CreateSurfaceError, QuerySwapchainSupportError>);    // SurfaceLostKhr
    static_assert(!std::is_constructible_v<OneTimeCommandsError, lla::AllocateMemoryError>);    // TooManyObjects
    static_assert(!std::is_constructible_v<CreateImageError, PresentError>);                    // OutOfDateKhr
    // `Other` is no fallback for a named case: the target has an `Other`, but DeviceLost as a case
    // of the source is still refused. Only a code the source itself did not name travels there.
    static_assert(!std::is_constructible_v<ResetPresentStateError, lla::QueueSubmitError>);     // DeviceLost
    // A single cause follows the same rule as a whole error: SwapchainTimeout is not among the
    // cases of CreateGpuError.
    static_assert(!std::is_constructible_v<CreateGpuError, SwapchainTimeout>);
    // Nor through the explicit form.
    static_assert(!FlattensInto<CreatePresenterError, CreateGpuError>);
    // The source comes first here, while is_constructible takes the target first. The pair works
    // upwards only, since the presenter's error has all the GPU's cases and adds others such as
    // SurfaceLostKhr.
    static_assert(FlattensInto<CreateGpuError, CreatePresenterError>);
}

}  // namespace
}  // namespace hla
