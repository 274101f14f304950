#include "engine/lla/loader.hpp"

#include "engine/lla/types.hpp"

#include <dlfcn.h>

namespace lla {

namespace {

template <class Resolve>
void resolve_into(Resolve resolve, const char* name, auto& slot, std::vector<std::string>& missing) {
    using Pfn = std::remove_reference_t<decltype(slot)>;
    slot = reinterpret_cast<Pfn>(resolve(name));
    if (slot == nullptr) {
        missing.emplace_back(name);
    }
}

}  // namespace

std::expected<InstanceCommands, InstanceLoading> InstanceCommands::load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                         VkInstance instance) {
    InstanceCommands commands;
    std::vector<std::string> missing;
    const auto resolve = [&](const char* name) { return get_proc_addr(instance, name); };
#define LLA_RESOLVE(name) resolve_into(resolve, #name, commands.name, missing);
    LLA_INSTANCE_COMMANDS(LLA_RESOLVE)
#undef LLA_RESOLVE
    if (!missing.empty()) {
        return std::unexpected(InstanceLoading{std::move(missing)});
    }
    return commands;
}

std::expected<DebugReportCommands, InstanceLoading> DebugReportCommands::load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                               VkInstance instance) {
    DebugReportCommands commands;
    std::vector<std::string> missing;
    const auto resolve = [&](const char* name) { return get_proc_addr(instance, name); };
#define LLA_RESOLVE(name) resolve_into(resolve, #name, commands.name, missing);
    LLA_DEBUG_REPORT_COMMANDS(LLA_RESOLVE)
#undef LLA_RESOLVE
    if (!missing.empty()) {
        return std::unexpected(InstanceLoading{std::move(missing)});
    }
    return commands;
}

std::expected<SurfaceCommands, InstanceLoading> SurfaceCommands::load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                       VkInstance instance) {
    SurfaceCommands commands;
    std::vector<std::string> missing;
    const auto resolve = [&](const char* name) { return get_proc_addr(instance, name); };
#define LLA_RESOLVE(name) resolve_into(resolve, #name, commands.name, missing);
    LLA_SURFACE_COMMANDS(LLA_RESOLVE)
#undef LLA_RESOLVE
    if (!missing.empty()) {
        return std::unexpected(InstanceLoading{std::move(missing)});
    }
    return commands;
}

std::expected<DeviceCommands, std::vector<std::string>> DeviceCommands::load(PFN_vkGetDeviceProcAddr get_proc_addr,
                                                                              VkDevice device) {
    DeviceCommands commands;
    std::vector<std::string> missing;
    const auto resolve = [&](const char* name) { return get_proc_addr(device, name); };
#define LLA_RESOLVE(name) resolve_into(resolve, #name, commands.name, missing);
    LLA_DEVICE_COMMANDS(LLA_RESOLVE)
#undef LLA_RESOLVE
    if (!missing.empty()) {
        return std::unexpected(std::move(missing));
    }
    return commands;
}

std::expected<Entry, EntryLoading> Entry::load() {
    return load_from("libvulkan.so.1");
}

std::expected<Entry, EntryLoading> Entry::load_from(const std::string& library_name) {
    dlerror();
    void* handle = dlopen(library_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        return std::unexpected(EntryLoading{message != nullptr ? message : "cannot open " + library_name});
    }
    std::shared_ptr<void> library(handle, [](void* h) { dlclose(h); });

    GlobalCommands commands;
    dlerror();
    commands.vkGetInstanceProcAddr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle, "vkGetInstanceProcAddr"));
    if (commands.vkGetInstanceProcAddr == nullptr) {
        const char* message = dlerror();
        return std::unexpected(
            EntryLoading{message != nullptr ? message : library_name + ": vkGetInstanceProcAddr is null"});
    }
    std::vector<std::string> missing;
    const auto resolve = [&](const char* name) { return commands.vkGetInstanceProcAddr(VK_NULL_HANDLE, name); };
#define LLA_RESOLVE(name) resolve_into(resolve, #name, commands.name, missing);
    LLA_GLOBAL_COMMANDS(LLA_RESOLVE)
#undef LLA_RESOLVE
    if (!missing.empty()) {
        std::string message = library_name + ": unresolved global commands:";
        for (const auto& name : missing) {
            message += " " + name;
        }
        return std::unexpected(EntryLoading{std::move(message)});
    }
    return Entry(std::move(library), commands);
}

std::string debug_string(const Entry& entry) {
    return "Entry { vkGetInstanceProcAddr: " + debug_handle(reinterpret_cast<void*>(entry.commands().vkGetInstanceProcAddr)) +
           " }";
}

}  // namespace lla
