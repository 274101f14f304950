/*
 * Turns raw Vulkan result codes into typed causes and back, and renders those causes and the
 * loader errors as debug text; the table of single causes drives the lookup, so a new entry there
 * needs no change here.
 */
#include "engine/lla/error.hpp"

#include "engine/lla/types.hpp"

namespace lla {

// Compares `result` with each table entry in turn and returns on the first match. For example, -4
// becomes `DeviceLost`, while 0 matches no entry and is kept as `UnnamedResult{0}`.
Other Other::from_result(VkResult result) {
#define LLA_NAMED_CASE(Name, code)                                                   \
    if (result == Name::result) {                                                    \
        return Name{};                                                               \
    }
    LLA_SINGLE_CAUSES(LLA_NAMED_CASE)
#undef LLA_NAMED_CASE
    return UnnamedResult{result};
}

VkResult Other::result() const {
    return std::visit(
        [](const auto& cause) -> VkResult {
            // Only `UnnamedResult` stores its code per object; a named cause is empty and its code
            // belongs to the type.
            if constexpr (std::is_same_v<std::decay_t<decltype(cause)>, UnnamedResult>) {
                return cause.result;
            } else {
                return std::decay_t<decltype(cause)>::result;
            }
        },
        value_);
}

std::string debug_string(const Other& other) {
    return std::visit(
        [](const auto& cause) -> std::string {
            using Cause = std::decay_t<decltype(cause)>;
            // Must be resolved at compile time, since `UnnamedResult` has no `name` and the other
            // branch would not compile for it.
            if constexpr (std::is_same_v<Cause, UnnamedResult>) {
                return "Other(" + std::to_string(static_cast<std::int32_t>(cause.result)) + ")";
            } else {
                return Cause::name;
            }
        },
        other.value());
}

std::string debug_string(const EntryLoading& error) {
    return "EntryLoading(" + debug_quoted(error.message) + ")";
}

namespace {

// "Name(["a", "b"])".
std::string debug_missing_commands(const char* name, const std::vector<std::string>& missing) {
    // An empty list gives "Name([])".
    std::string text = std::string(name) + "([";
    for (std::size_t i = 0; i < missing.size(); ++i) {
        if (i != 0) {
            text += ", ";
        }
        text += debug_quoted(missing[i]);
    }
    return text + "])";
}

}  // namespace

std::string debug_string(const InstanceLoading& error) {
    return debug_missing_commands(InstanceLoading::name, error.missing_commands);
}

std::string debug_string(const DeviceLoading& error) {
    return debug_missing_commands(DeviceLoading::name, error.missing_commands);
}

}  // namespace lla
