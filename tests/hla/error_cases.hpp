#pragma once

// Checks of composite errors shared by the error tests of several engine parts:
// the case list of an error type, and a flattening that keeps every case of its
// source with its payload.

#include "engine/hla/error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

namespace hla::error_cases {

template <class... Cases>
std::vector<std::string> names_of(const std::variant<Cases...>*) {
    return {Cases::name...};
}

// The case names of an error type, in the order of its variant.
template <class E>
std::vector<std::string> case_names() {
    return names_of(static_cast<const typename E::Variant*>(nullptr));
}

// A value of case `C` with a payload where the case has one, so that a conversion
// that lost or replaced it shows.
template <class C>
C sample_case() {
    if constexpr (std::is_same_v<C, Other>) {
        return Other::from_result(static_cast<VkResult>(-1000999000));
    } else if constexpr (std::is_same_v<C, EntryLoading>) {
        return EntryLoading{"libvulkan.so.1: cannot open shared object file"};
    } else if constexpr (std::is_same_v<C, InstanceLoading>) {
        return InstanceLoading{{"vkCreateDevice"}};
    } else if constexpr (std::is_same_v<C, CapSupportCheck>) {
        return CapSupportCheck::create("Present");
    } else {
        return C{};
    }
}

// Out of line, so that the compiler does not know which case the error holds: when
// it does, sanitizer builds warn that visiting it may read the other cases' storage
// uninitialised.
template <class Source, class C>
[[gnu::noinline]] Source error_holding(const C& cause) {
    return Source(cause);
}

template <class Source, class Target, class... Cases>
void check_each_case_flattens(const std::variant<Cases...>*) {
    const auto check = [&]<class C>(const C& cause) {
        const Source source = error_holding<Source>(cause);
        const Target target = flatten<Target>(source);
        const C* kept = target.template get_if<C>();
        ASSERT_NE(kept, nullptr) << C::name;
        EXPECT_EQ(*kept, cause) << C::name;
        EXPECT_EQ(debug_string(target), debug_string(source));
    };
    (check(sample_case<Cases>()), ...);
}

// Converts a `Source` holding each of its cases in turn into `Target`, and checks
// that the result holds the same case with the same payload.
template <class Source, class Target>
void expect_flattens() {
    SCOPED_TRACE(std::string(Source::type_name) + " -> " + Target::type_name);
    check_each_case_flattens<Source, Target>(static_cast<const typename Source::Variant*>(nullptr));
}

// The cases shared by the errors of everything built from the presenter and the
// allocator: the GPU, the window and its surface, memory and mapping.
inline const std::vector<std::string> resource_cases = {
    "OutOfHostMemory", "OutOfDeviceMemory", "InitializationFailed", "ExtensionNotPresent", "FeatureNotPresent",
    "TooManyObjects", "DeviceLost", "NoSuitablePhysicalDevice", "NoTransferQueueFamily", "CapSupportCheck",
    "EntryLoading", "InstanceLoading", "LayerNotPresent", "IncompatibleDriver", "InvalidOpaqueCaptureAddress",
    "InvalidExternalHandle", "NoSuitableMemoryType", "SurfaceLostKhr", "NativeWindowInUseKhr",
    "NoSuitableSurfaceFormatFound", "NoSuitablePresentModeFound", "NoSuitableQueueFamilyFound", "MemoryMapFailed",
    "DisplayCreation", "SurfaceCreation", "WindowCreation"};

// `head`, then `middle`, then `tail`.
inline std::vector<std::string> joined(std::vector<std::string> head, const std::vector<std::string>& middle,
                                       const std::vector<std::string>& tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

}  // namespace hla::error_cases
