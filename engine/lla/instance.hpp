#pragma once

// The Vulkan instance and its optional debug-report callback.

#include "engine/lla/error.hpp"
#include "engine/lla/loader.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lla {

// The Vulkan version the application asks for; converts to 1.1.0.
struct ApiVersion {
    std::uint32_t vulkan_version() const { return VK_MAKE_API_VERSION(0, 1, 1, 0); }
    friend bool operator==(const ApiVersion&, const ApiVersion&) = default;
};

struct ApplicationInfo {
    std::string application_name;
    std::uint32_t application_version = 0;
    std::string engine_name;
    std::uint32_t engine_version = 0;
    ApiVersion api_version;
};

struct InstanceCreateInfo {
    std::vector<std::string> enabled_extension_names;
    // A non-empty list also enables "VK_EXT_debug_report" and installs
    // `vulkan_debug_callback`.
    std::vector<std::string> enabled_layer_names;
    // None passes no application info, so Vulkan's default API version applies.
    std::optional<ApplicationInfo> application_info;
};

// The extension names `Instance::create` enables for `info`: the requested ones,
// followed by "VK_EXT_debug_report" once when layers are requested.
std::vector<std::string> instance_extension_names(const InstanceCreateInfo& info);

// The debug-report callback of instances created with layers: writes the message,
// quoted, as one line on standard output and never aborts the triggering command.
VKAPI_ATTR VkBool32 VKAPI_CALL vulkan_debug_callback(VkDebugReportFlagsEXT flags,
                                                     VkDebugReportObjectTypeEXT object_type, std::uint64_t object,
                                                     std::size_t location, std::int32_t message_code,
                                                     const char* layer_prefix, const char* message, void* user_data);

// The report types `vulkan_debug_callback` is installed for: warnings, performance
// warnings and errors.
inline constexpr VkDebugReportFlagsEXT debug_report_flags =
    VK_DEBUG_REPORT_WARNING_BIT_EXT | VK_DEBUG_REPORT_PERFORMANCE_WARNING_BIT_EXT | VK_DEBUG_REPORT_ERROR_BIT_EXT;

class Instance {
public:
    using EnumerateExtensionPropertiesError = instance_scope::EnumerateExtensionPropertiesError;

    // The debug-report commands and the callback installed with them.
    struct DebugReport {
        DebugReportCommands commands;
        VkDebugReportCallbackEXT callback = VK_NULL_HANDLE;
    };

    // Opens the system's Vulkan loader and creates an instance with the given layers
    // and extensions. On failure nothing is left behind. A name with a NUL byte
    // inside stops the program.
    static std::expected<std::shared_ptr<Instance>, CreateInstanceError> create(const InstanceCreateInfo& info);
    // The same with a loader that is already open.
    static std::expected<std::shared_ptr<Instance>, CreateInstanceError> create(Entry entry,
                                                                               const InstanceCreateInfo& info);

    // Adopts `raw`, created from `entry`, without a debug-report callback; the
    // instance is destroyed with the wrapper.
    static std::expected<std::shared_ptr<Instance>, InstanceLoading> from_raw_parts(Entry entry, VkInstance raw);

    // The instance extensions the loader offers.
    static std::expected<std::vector<VkExtensionProperties>, EnumerateExtensionPropertiesError>
    enumerate_extension_properties(const Entry& entry);

    Instance(const Instance&) = delete;
    Instance& operator=(const Instance&) = delete;
    // Destroys the debug-report callback, then the instance.
    ~Instance();

    const Entry& entry() const { return entry_; }
    VkInstance vulkan_instance() const { return raw_; }
    const InstanceCommands& commands() const { return commands_; }
    // None for an instance made without layers.
    const std::optional<DebugReport>& debug_report() const { return debug_report_; }
    // The commands of VK_KHR_surface, present when the instance was created with that
    // extension.
    const std::optional<SurfaceCommands>& surface_commands() const { return surface_commands_; }
    // What the instance was created with (empty for an adopted one).
    const std::vector<std::string>& enabled_extension_names() const { return enabled_extension_names_; }

private:
    Instance(Entry entry, VkInstance raw, InstanceCommands commands, std::optional<DebugReport> debug_report,
             std::optional<SurfaceCommands> surface_commands, std::vector<std::string> enabled_extension_names);

    Entry entry_;
    VkInstance raw_;
    InstanceCommands commands_;
    std::optional<DebugReport> debug_report_;
    std::optional<SurfaceCommands> surface_commands_;
    std::vector<std::string> enabled_extension_names_;
};

std::string debug_string(const Instance& instance);

}  // namespace lla
