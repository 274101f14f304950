/*
 * Creates, owns and destroys a Vulkan instance together with its command tables and optional debug
 * callback. Creation works out the extensions, calls vkCreateInstance, loads the instance
 * commands, then adds surface commands and a debug callback where they apply; a step that fails
 * destroys the instance before returning its error. Having any layer enabled is what turns on
 * debug reporting, both in the extension list and in the callback setup. The finished object holds
 * the loader entry and the raw handle until its destructor runs.
 */
#include "engine/lla/instance.hpp"

#include "base/stop.hpp"
#include "engine/lla/detail.hpp"
#include "engine/lla/types.hpp"

#include <algorithm>
#include <iostream>

namespace lla {

namespace {

constexpr const char* debug_report_extension = "VK_EXT_debug_report";

}  // namespace

// With no layers the caller's list comes back unchanged. With a layer and {"VK_KHR_surface"}, the
// result is that name followed by "VK_EXT_debug_report".
std::vector<std::string> instance_extension_names(const InstanceCreateInfo& info) {
    std::vector<std::string> names = info.enabled_extension_names;
    // Asking for it twice would enable it twice; once is what the callback needs.
    if (!info.enabled_layer_names.empty() &&
        std::find(names.begin(), names.end(), debug_report_extension) == names.end()) {
        names.emplace_back(debug_report_extension);
    }
    return names;
}

VKAPI_ATTR VkBool32 VKAPI_CALL vulkan_debug_callback(VkDebugReportFlagsEXT, VkDebugReportObjectTypeEXT, std::uint64_t,
                                                     std::size_t, std::int32_t, const char*, const char* message,
                                                     void*) {
    // Flushing each line keeps the last message visible if the process crashes right after it. A
    // null message prints as an empty one.
    std::cout << debug_quoted(message != nullptr ? message : "") << '\n' << std::flush;
    // VK_FALSE lets the Vulkan call that caused the report carry on; VK_TRUE would ask for it to
    // be aborted.
    return VK_FALSE;
}

// Takes over the raw handle, which the destructor later destroys.
Instance::Instance(Entry entry, VkInstance raw, InstanceCommands commands, std::optional<DebugReport> debug_report,
                   std::optional<SurfaceCommands> surface_commands, std::vector<std::string> enabled_extension_names)
    : entry_(std::move(entry)),
      raw_(raw),
      commands_(commands),
      debug_report_(debug_report),
      surface_commands_(surface_commands),
      enabled_extension_names_(std::move(enabled_extension_names)) {}

// The callback belongs to the instance and so must go first. The body runs before the members are
// released, so entry_ is still held during both calls.
Instance::~Instance() {
    if (debug_report_) {
        debug_report_->commands.vkDestroyDebugReportCallbackEXT(raw_, debug_report_->callback, nullptr);
    }
    commands_.vkDestroyInstance(raw_, nullptr);
}

std::expected<std::shared_ptr<Instance>, CreateInstanceError> Instance::create(const InstanceCreateInfo& info) {
    auto entry = Entry::load();
    if (!entry) {
        return std::unexpected(entry.error());
    }
    return create(std::move(*entry), info);
}

std::expected<std::shared_ptr<Instance>, CreateInstanceError> Instance::create(Entry entry,
                                                                               const InstanceCreateInfo& info) {
    // Must outlive extension_pointers, which is built from its strings; it is also stored in the
    // finished object.
    const std::vector<std::string> extensions = instance_extension_names(info);
    const std::vector<const char*> extension_pointers = c_strings(extensions);
    const std::vector<const char*> layer_pointers = c_strings(info.enabled_layer_names);

    VkApplicationInfo application{};
    if (info.application_info) {
        const ApplicationInfo& app = *info.application_info;
        application.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
        application.pApplicationName = checked_c_string(app.application_name);
        application.applicationVersion = app.application_version;
        application.pEngineName = checked_c_string(app.engine_name);
        application.engineVersion = app.engine_version;
        application.apiVersion = app.api_version.vulkan_version();
    }

    VkInstanceCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    // Null is valid here and makes Vulkan assume API version 1.0.
    create_info.pApplicationInfo = info.application_info ? &application : nullptr;
    create_info.enabledLayerCount = static_cast<std::uint32_t>(layer_pointers.size());
    create_info.ppEnabledLayerNames = layer_pointers.data();
    create_info.enabledExtensionCount = static_cast<std::uint32_t>(extension_pointers.size());
    create_info.ppEnabledExtensionNames = extension_pointers.data();

    VkInstance raw = VK_NULL_HANDLE;
    const VkResult result = entry.commands().vkCreateInstance(&create_info, nullptr, &raw);
    // A failed call has created no instance, so there is nothing to destroy yet.
    if (result != VK_SUCCESS) {
        return std::unexpected(CreateInstanceError::from_result(result));
    }

    const PFN_vkGetInstanceProcAddr get_proc_addr = entry.commands().vkGetInstanceProcAddr;
    auto commands = InstanceCommands::load(get_proc_addr, raw);
    if (!commands) {
        // Without its own table the instance can still be destroyed through the loader.
        if (auto destroy = reinterpret_cast<PFN_vkDestroyInstance>(get_proc_addr(raw, "vkDestroyInstance"))) {
            destroy(raw, nullptr);
        }
        return std::unexpected(commands.error());
    }

    std::optional<SurfaceCommands> surface_commands;
    // Compares text, not pointers. The loader gives no addresses for commands of an extension that
    // was not enabled, so loading them unconditionally would fail.
    if (std::find(extensions.begin(), extensions.end(), "VK_KHR_surface") != extensions.end()) {
        auto loaded = SurfaceCommands::load(get_proc_addr, raw);
        if (!loaded) {
            commands->vkDestroyInstance(raw, nullptr);
            return std::unexpected(loaded.error());
        }
        surface_commands = *loaded;
    }

    std::optional<DebugReport> debug_report;
    // The same test as in instance_extension_names, which guarantees that the debug extension is
    // enabled here. Change both together.
    if (!info.enabled_layer_names.empty()) {
        auto report_commands = DebugReportCommands::load(get_proc_addr, raw);
        if (!report_commands) {
            commands->vkDestroyInstance(raw, nullptr);
            return std::unexpected(report_commands.error());
        }
        VkDebugReportCallbackCreateInfoEXT callback_info{};
        callback_info.sType = VK_STRUCTURE_TYPE_DEBUG_REPORT_CALLBACK_CREATE_INFO_EXT;
        callback_info.flags = debug_report_flags;
        callback_info.pfnCallback = vulkan_debug_callback;
        VkDebugReportCallbackEXT callback = VK_NULL_HANDLE;
        const VkResult callback_result =
            report_commands->vkCreateDebugReportCallbackEXT(raw, &callback_info, nullptr, &callback);
        if (callback_result != VK_SUCCESS) {
            commands->vkDestroyInstance(raw, nullptr);
            if (callback_result == VK_ERROR_OUT_OF_HOST_MEMORY) {
                return std::unexpected(OutOfHostMemory{});
            }
            return std::unexpected(Other::from_result(callback_result));
        }
        // No later step returns an error, so the early returns above never have a callback to
        // destroy.
        debug_report = DebugReport{*report_commands, callback};
    }

    return std::shared_ptr<Instance>(
        new Instance(std::move(entry), raw, *commands, debug_report, surface_commands, extensions));
}

// On success the object owns raw and will destroy it; on error raw is left untouched and stays
// with the caller. Surface commands, debug report and extension names stay empty, whatever raw was
// created with.
std::expected<std::shared_ptr<Instance>, InstanceLoading> Instance::from_raw_parts(Entry entry, VkInstance raw) {
    auto commands = InstanceCommands::load(entry.commands().vkGetInstanceProcAddr, raw);
    if (!commands) {
        return std::unexpected(commands.error());
    }
    return std::shared_ptr<Instance>(new Instance(std::move(entry), raw, *commands, std::nullopt, std::nullopt, {}));
}

std::expected<std::vector<VkExtensionProperties>, Instance::EnumerateExtensionPropertiesError>
Instance::enumerate_extension_properties(const Entry& entry) {
    // The null layer name asks for extensions of the implementation and of implicitly enabled
    // layers, not those of a named layer.
    auto listed = enumerate_list<VkExtensionProperties>([&](std::uint32_t* count, VkExtensionProperties* items) {
        return entry.commands().vkEnumerateInstanceExtensionProperties(nullptr, count, items);
    });
    if (!listed) {
        return std::unexpected(EnumerateExtensionPropertiesError::from_result(listed.error()));
    }
    return std::move(*listed);
}

// Without a callback the text ends in "debug_report: None }"; with one, the handle appears inside
// Some(...).
std::string debug_string(const Instance& instance) {
    std::string text = "Instance { entry: " + debug_string(instance.entry()) +
                       ", raw: " + debug_handle(instance.vulkan_instance()) + ", debug_report: ";
    if (const auto& report = instance.debug_report()) {
        text += "Some(" + debug_handle(report->callback) + ")";
    } else {
        text += "None";
    }
    return text + " }";
}

}  // namespace lla
