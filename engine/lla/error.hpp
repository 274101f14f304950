#pragma once

// The error taxonomy of the Vulkan object layer: one empty type per Vulkan error
// code, `Other` for everything else, and one error type per Vulkan command made of
// exactly the codes that command can return. Errors are values; nothing here throws
// or stops.

#include "engine/lla/vulkan.hpp"

#include <concepts>
#include <cstdint>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace lla {

// ---------------------------------------------------------------------------
// Single-cause error types, in their fixed order. Each names one VkResult.

#define LLA_SINGLE_CAUSES(X)                                                         \
    X(OutOfHostMemory, -1)                                                           \
    X(OutOfDeviceMemory, -2)                                                         \
    X(InitializationFailed, -3)                                                      \
    X(DeviceLost, -4)                                                                \
    X(MemoryMapFailed, -5)                                                           \
    X(LayerNotPresent, -6)                                                           \
    X(ExtensionNotPresent, -7)                                                       \
    X(FeatureNotPresent, -8)                                                         \
    X(IncompatibleDriver, -9)                                                        \
    X(TooManyObjects, -10)                                                           \
    X(FormatNotSupported, -11)                                                       \
    X(FragmentedPool, -12)                                                           \
    X(Unknown, -13)                                                                  \
    X(OutOfPoolMemory, -1000069000)                                                  \
    X(InvalidExternalHandle, -1000072003)                                            \
    X(Fragmentation, -1000161000)                                                    \
    X(InvalidOpaqueCaptureAddress, -1000257000)                                      \
    X(SurfaceLostKhr, -1000000000)                                                   \
    X(NativeWindowInUseKhr, -1000000001)                                             \
    X(OutOfDateKhr, -1000001004)                                                     \
    X(IncompatibleDisplayKhr, -1000003001)                                           \
    X(ValidationFailedExt, -1000011001)                                              \
    X(InvalidShaderNv, -1000012000)                                                  \
    X(IncompatibleVersionKhr, -1000150000)                                           \
    X(InvalidDrmFormatModifierPlaneLayoutExt, -1000158000)                           \
    X(NotPermittedExt, -1000174001)                                                  \
    X(FullScreenExclusiveModeLostExt, -1000255000)                                   \
    X(PipelineCompileRequiredExt, 1000297000)

// Some of these codes left the Vulkan headers again, so the values are spelled out.
#define LLA_DECLARE_SINGLE_CAUSE(Name, code)                                         \
    struct Name {                                                                    \
        static constexpr VkResult result = static_cast<VkResult>(code);              \
        static constexpr const char* name = #Name;                                   \
        friend bool operator==(const Name&, const Name&) = default;                  \
    };                                                                               \
    inline std::string debug_string(const Name&) { return #Name; }
LLA_SINGLE_CAUSES(LLA_DECLARE_SINGLE_CAUSE)
#undef LLA_DECLARE_SINGLE_CAUSE

// A code outside the table of single causes, kept as Vulkan gave it.
struct UnnamedResult {
    VkResult result;
    friend bool operator==(const UnnamedResult&, const UnnamedResult&) = default;
};

// A single cause (has a VkResult of its own).
template <class T>
concept SingleCause = requires {
    { T::result } -> std::convertible_to<VkResult>;
};

// ---------------------------------------------------------------------------
// `Other`: any code, under its own name when it is one of the 28, else raw.

class Other {
public:
#define LLA_CAUSE_TYPE(Name, code) Name,
    using Variant = std::variant<LLA_SINGLE_CAUSES(LLA_CAUSE_TYPE) UnnamedResult>;
#undef LLA_CAUSE_TYPE
    static constexpr const char* name = "Other";

    template <class C>
        requires std::constructible_from<Variant, C>
    Other(C cause) : value_(std::move(cause)) {}

    static Other from_result(VkResult result);

    const Variant& value() const { return value_; }
    // The Vulkan code this stands for.
    VkResult result() const;

    template <class C>
    bool holds() const { return std::holds_alternative<C>(value_); }

    friend bool operator==(const Other&, const Other&) = default;

private:
    Variant value_;
};

// "DeviceLost" for a named code, "Other(-1000999000)" for any other.
std::string debug_string(const Other& other);

// ---------------------------------------------------------------------------
// Loader errors, only met by instance creation.

// The Vulkan loader library could not be opened; carries the system's message.
struct EntryLoading {
    static constexpr const char* name = "EntryLoading";
    std::string message;
    friend bool operator==(const EntryLoading&, const EntryLoading&) = default;
};
std::string debug_string(const EntryLoading& error);

// Instance-level commands that did not resolve, by name.
struct InstanceLoading {
    static constexpr const char* name = "InstanceLoading";
    std::vector<std::string> missing_commands;
    friend bool operator==(const InstanceLoading&, const InstanceLoading&) = default;
};
std::string debug_string(const InstanceLoading& error);

// Device-level commands that did not resolve, by name: met when a device handle is
// adopted.
struct DeviceLoading {
    static constexpr const char* name = "DeviceLoading";
    std::vector<std::string> missing_commands;
    friend bool operator==(const DeviceLoading&, const DeviceLoading&) = default;
};
std::string debug_string(const DeviceLoading& error);

// ---------------------------------------------------------------------------
// Per-operation error types.

namespace error_detail {
template <class T, class... Ts>
inline constexpr bool one_of = (std::is_same_v<T, Ts> || ...);

template <class Sub, class Super>
struct variant_subset;
template <class... Sub, class... Super>
struct variant_subset<std::variant<Sub...>, std::variant<Super...>>
    : std::bool_constant<(one_of<Sub, Super...> && ...)> {};
}  // namespace error_detail

// An error type with named cases and a `Variant` of them: an operation error of this
// layer, or a composite of a higher layer built the same way.
template <class E>
concept ErrorSum = requires(const E& error) {
    typename E::Variant;
    { error.value() } -> std::convertible_to<const typename E::Variant&>;
    requires E::is_error_sum;
};

// True when every case of `Source` is also a case of `Target`, which is what a
// flattening conversion needs.
template <class Source, class Target>
concept FlattensInto = ErrorSum<Source> && ErrorSum<Target> &&
    error_detail::variant_subset<typename Source::Variant, typename Target::Variant>::value;

// The cases `Cases...` followed by `Other`. `Self` is the derived error type, so
// that two operations with the same cases still have distinct types.
template <class Self, class... Cases>
class ErrorOf {
public:
    using Variant = std::variant<Cases..., Other>;
    static constexpr bool is_error_sum = true;

    // From one of the own cases (a single cause, a loader error, or `Other`).
    template <class C>
        requires error_detail::one_of<C, Cases..., Other>
    ErrorOf(C cause) : value_(std::move(cause)) {}

    // Flattening: every case of `source` maps to the case of the same type here.
    // Does not compile when a case of the source is missing here.
    template <class Source>
        requires(!std::is_base_of_v<ErrorOf, Source> && FlattensInto<Source, Self>)
    ErrorOf(const Source& source)
        : value_(std::visit([](const auto& cause) -> Variant { return cause; }, source.value())) {}

    // The own case of `result` when it is one, else `Other` holding it.
    static Self from_result(VkResult result) { return Self(case_of<Cases...>(result)); }

    const Variant& value() const { return value_; }

    template <class C>
    bool holds() const { return std::holds_alternative<C>(value_); }
    template <class C>
    const C* get_if() const { return std::get_if<C>(&value_); }

    friend bool operator==(const ErrorOf&, const ErrorOf&) = default;

protected:
    explicit ErrorOf(Variant value) : value_(std::move(value)) {}

private:
    // Builds the variant once, in its final case: assigning over another case
    // would make GCC's sanitizer builds warn about destroying a case it cannot
    // prove was built.
    template <class... Candidates>
    static Variant case_of(VkResult result) {
        if constexpr (sizeof...(Candidates) == 0) {
            return Other::from_result(result);
        } else {
            return first_case_of<Candidates...>(result);
        }
    }
    template <class C, class... Rest>
    static Variant first_case_of(VkResult result) {
        if constexpr (SingleCause<C>) {
            if (result == C::result) {
                return Variant(std::in_place_type<C>);
            }
        }
        return case_of<Rest...>(result);
    }

    Variant value_;
};

// Tuple form: the case name, then the case's own debug form in parentheses, as in
// "OutOfHostMemory(OutOfHostMemory)" or "Other(DeviceLost)".
template <ErrorSum E>
std::string debug_string(const E& error) {
    return std::visit(
        [](const auto& cause) {
            using lla::debug_string;
            return std::string(std::decay_t<decltype(cause)>::name) + "(" + debug_string(cause) + ")";
        },
        error.value());
}

// Explicit flattening, for call sites where the target type is not already known.
template <class Target, class Source>
    requires FlattensInto<Source, Target>
Target flatten(const Source& source) {
    return Target(source);
}

#define LLA_OPERATION_ERROR(Name, ...)                                               \
    struct Name : ErrorOf<Name, __VA_ARGS__> {                                       \
        using Base = ErrorOf<Name, __VA_ARGS__>;                                     \
        using Base::Base;                                                            \
        friend Base;                                                                 \
        static constexpr const char* type_name = #Name;                              \
    }

LLA_OPERATION_ERROR(CreateInstanceError, EntryLoading, InstanceLoading, OutOfHostMemory, OutOfDeviceMemory,
                    InitializationFailed, LayerNotPresent, ExtensionNotPresent, IncompatibleDriver);

// The extension list can be asked of the loader (instance scope) or of a physical
// device (device scope); the two errors have the same cases but are distinct types.
namespace instance_scope {
LLA_OPERATION_ERROR(EnumerateExtensionPropertiesError, OutOfHostMemory, OutOfDeviceMemory, LayerNotPresent);
}
namespace device_scope {
LLA_OPERATION_ERROR(EnumerateExtensionPropertiesError, OutOfHostMemory, OutOfDeviceMemory, LayerNotPresent);
}

LLA_OPERATION_ERROR(EnumeratePhysicalDevicesError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed);
LLA_OPERATION_ERROR(GetImageFormatPropertiesError, OutOfHostMemory, OutOfDeviceMemory, FormatNotSupported);

#define LLA_SURFACE_QUERY_CASES OutOfHostMemory, OutOfDeviceMemory, SurfaceLostKhr
LLA_OPERATION_ERROR(GetSurfaceSupportError, LLA_SURFACE_QUERY_CASES);
LLA_OPERATION_ERROR(GetSurfaceCapabilitiesError, LLA_SURFACE_QUERY_CASES);
LLA_OPERATION_ERROR(GetSurfaceFormatsError, LLA_SURFACE_QUERY_CASES);
LLA_OPERATION_ERROR(GetSurfacePresentModesError, LLA_SURFACE_QUERY_CASES);
#undef LLA_SURFACE_QUERY_CASES

LLA_OPERATION_ERROR(CreateDeviceError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed, ExtensionNotPresent,
                    FeatureNotPresent, TooManyObjects, DeviceLost);

#define LLA_DEVICE_LOSS_CASES OutOfHostMemory, OutOfDeviceMemory, DeviceLost
LLA_OPERATION_ERROR(QueueSubmitError, LLA_DEVICE_LOSS_CASES);
LLA_OPERATION_ERROR(QueueWaitIdleError, LLA_DEVICE_LOSS_CASES);
LLA_OPERATION_ERROR(DeviceWaitIdleError, LLA_DEVICE_LOSS_CASES);
LLA_OPERATION_ERROR(WaitForFenceError, LLA_DEVICE_LOSS_CASES);
#undef LLA_DEVICE_LOSS_CASES

#define LLA_PRESENTATION_CASES                                                       \
    OutOfHostMemory, OutOfDeviceMemory, DeviceLost, OutOfDateKhr, SurfaceLostKhr, FullScreenExclusiveModeLostExt
LLA_OPERATION_ERROR(QueuePresentError, LLA_PRESENTATION_CASES);
LLA_OPERATION_ERROR(AcquireNextImageError, LLA_PRESENTATION_CASES);
#undef LLA_PRESENTATION_CASES

LLA_OPERATION_ERROR(CreateSwapchainError, OutOfHostMemory, OutOfDeviceMemory, DeviceLost, SurfaceLostKhr,
                    NativeWindowInUseKhr, InitializationFailed);

LLA_OPERATION_ERROR(CreateBufferError, OutOfHostMemory, OutOfDeviceMemory, InvalidOpaqueCaptureAddress);
LLA_OPERATION_ERROR(BindBufferMemoryError, OutOfHostMemory, OutOfDeviceMemory, InvalidOpaqueCaptureAddress);
LLA_OPERATION_ERROR(AllocateMemoryError, OutOfHostMemory, OutOfDeviceMemory, TooManyObjects, InvalidExternalHandle,
                    InvalidOpaqueCaptureAddress);
LLA_OPERATION_ERROR(MapMemoryError, OutOfHostMemory, OutOfDeviceMemory, MemoryMapFailed);
LLA_OPERATION_ERROR(FlushMappedMemoryRangesError, OutOfHostMemory, OutOfDeviceMemory);
LLA_OPERATION_ERROR(CreateSamplerError, OutOfHostMemory, OutOfDeviceMemory, TooManyObjects);
LLA_OPERATION_ERROR(CreateShaderModuleError, OutOfHostMemory, OutOfDeviceMemory, InvalidShaderNv);
LLA_OPERATION_ERROR(CreateGraphicsPipelineError, OutOfHostMemory, OutOfDeviceMemory, InvalidShaderNv);
LLA_OPERATION_ERROR(CreateDescriptorPoolError, OutOfHostMemory, OutOfDeviceMemory, Fragmentation);
LLA_OPERATION_ERROR(AllocateDescriptorSetError, OutOfHostMemory, OutOfDeviceMemory, FragmentedPool, OutOfPoolMemory);

#define LLA_MEMORY_CASES OutOfHostMemory, OutOfDeviceMemory
LLA_OPERATION_ERROR(CreateBufferViewError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateImageError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(BindImageMemoryError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateImageViewError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(GetSwapchainImagesError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateFenceError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(ResetFenceError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateSemaphoreError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateCommandPoolError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(ResetCommandPoolError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(AllocateCommandBufferError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(BeginCommandBufferError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(EndCommandBufferError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateRenderPassError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateFramebufferError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreatePipelineLayoutError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(CreateDescriptorSetLayoutError, LLA_MEMORY_CASES);
LLA_OPERATION_ERROR(ResetDescriptorPoolError, LLA_MEMORY_CASES);
#undef LLA_MEMORY_CASES

}  // namespace lla
