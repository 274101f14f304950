/*
 * Opens the Vulkan loader library and fills the command tables by looking up each command by name.
 * All tables go through resolve_table; the levels differ only in the lookup function and the list
 * walked. Entry::load_from has to come first, since its vkGetInstanceProcAddr is the lookup for
 * the instance tables, whose vkGetDeviceProcAddr is in turn the lookup for the device tables. A
 * failed lookup comes back as an error with the names concerned, not as a partly filled table.
 */
#include "engine/lla/loader.hpp"

#include "engine/lla/types.hpp"

#include <dlfcn.h>

#include <type_traits>

namespace lla {

namespace {

// A command table with every command of its list resolved through `resolve`,
// or the names of all that did not resolve. `for_each_command(table, visit)`
// calls `visit(name, member)` for each command of the table.
template <class Table, class Resolve, class ForEachCommand>
std::expected<Table, std::vector<std::string>> resolve_table(Resolve resolve, ForEachCommand for_each_command) {
    Table table;
    std::vector<std::string> missing;
    for_each_command(table, [&](const char* name, auto& slot) {
        // The lookup returns one generic function pointer type, so the result is cast to the
        // slot's own. `slot` is a reference, hence remove_reference: decltype(slot) alone would
        // name a reference type.
        slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(resolve(name));
        if (slot == nullptr) {
            // Goes on after a miss, so that a single run names all the missing commands: with two
            // of eleven unresolved, the error holds two names, in list order.
            missing.emplace_back(name);
        }
    });
    if (!missing.empty()) {
        return std::unexpected(std::move(missing));
    }
    return table;
}

// Shared by the three instance-level tables. It wraps the bare list of names in InstanceLoading,
// while the device-level loads return the list as it is.
template <class Table, class ForEachCommand>
std::expected<Table, InstanceLoading> load_instance_table(PFN_vkGetInstanceProcAddr get_proc_addr, VkInstance instance,
                                                          ForEachCommand for_each_command) {
    auto table = resolve_table<Table>([&](const char* name) { return get_proc_addr(instance, name); },
                                      for_each_command);
    if (!table) {
        return std::unexpected(InstanceLoading{std::move(table.error())});
    }
    return *table;
}

}  // namespace

// Inside a `for_each_command` of `resolve_table`.
#define LLA_VISIT_COMMAND(name) visit(#name, table.name);

std::expected<InstanceCommands, InstanceLoading> InstanceCommands::load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                         VkInstance instance) {
    // The macro expands against the lambda's parameters, so they must be called `table` and
    // `visit`: the first entry becomes visit("vkDestroyInstance", table.vkDestroyInstance).
    return load_instance_table<InstanceCommands>(get_proc_addr, instance, [](InstanceCommands& table, auto visit) {
        LLA_INSTANCE_COMMANDS(LLA_VISIT_COMMAND)
    });
}

std::expected<DebugReportCommands, InstanceLoading> DebugReportCommands::load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                               VkInstance instance) {
    return load_instance_table<DebugReportCommands>(get_proc_addr, instance,
                                                    [](DebugReportCommands& table, auto visit) {
                                                        LLA_DEBUG_REPORT_COMMANDS(LLA_VISIT_COMMAND)
                                                    });
}

std::expected<SurfaceCommands, InstanceLoading> SurfaceCommands::load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                       VkInstance instance) {
    return load_instance_table<SurfaceCommands>(get_proc_addr, instance, [](SurfaceCommands& table, auto visit) {
        LLA_SURFACE_COMMANDS(LLA_VISIT_COMMAND)
    });
}

std::expected<DeviceCommands, std::vector<std::string>> DeviceCommands::load(PFN_vkGetDeviceProcAddr get_proc_addr,
                                                                              VkDevice device) {
    return resolve_table<DeviceCommands>([&](const char* name) { return get_proc_addr(device, name); },
                                         [](DeviceCommands& table, auto visit) {
                                             LLA_DEVICE_COMMANDS(LLA_VISIT_COMMAND)
                                         });
}

std::expected<SwapchainCommands, std::vector<std::string>> SwapchainCommands::load(
    PFN_vkGetDeviceProcAddr get_proc_addr, VkDevice device) {
    return resolve_table<SwapchainCommands>([&](const char* name) { return get_proc_addr(device, name); },
                                            [](SwapchainCommands& table, auto visit) {
                                                LLA_SWAPCHAIN_COMMANDS(LLA_VISIT_COMMAND)
                                            });
}

std::expected<Entry, EntryLoading> Entry::load() {
    return load_from("libvulkan.so.1");
}

std::expected<Entry, EntryLoading> Entry::load_from(const std::string& library_name) {
    // Clears any older error, so that a message read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW binds all symbols here, so a library with unresolved ones fails at this point
    // instead of at a later call.
    void* handle = dlopen(library_name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* message = dlerror();
        return std::unexpected(EntryLoading{message != nullptr ? message : "cannot open " + library_name});
    }
    // From here on the shared pointer owns the handle: the error returns below close the library
    // by dropping it, and on success the Entry takes it over.
    std::shared_ptr<void> library(handle, [](void* h) { dlclose(h); });

    dlerror();
    const auto get_proc_addr = reinterpret_cast<PFN_vkGetInstanceProcAddr>(dlsym(handle, "vkGetInstanceProcAddr"));
    // dlsym can return null without setting an error, hence the second message.
    if (get_proc_addr == nullptr) {
        const char* message = dlerror();
        return std::unexpected(
            EntryLoading{message != nullptr ? message : library_name + ": vkGetInstanceProcAddr is null"});
    }
    auto commands = resolve_table<GlobalCommands>(
        [&](const char* name) { return get_proc_addr(VK_NULL_HANDLE, name); },
        [](GlobalCommands& table, auto visit) { LLA_GLOBAL_COMMANDS(LLA_VISIT_COMMAND) });
    if (!commands) {
        std::string message = library_name + ": unresolved global commands:";
        for (const auto& name : commands.error()) {
            message += " " + name;
        }
        return std::unexpected(EntryLoading{std::move(message)});
    }
    // Not in the command list, so resolve_table left it null; the instance tables cannot be loaded
    // without it.
    commands->vkGetInstanceProcAddr = get_proc_addr;
    return Entry(std::move(library), *commands);
}

#undef LLA_VISIT_COMMAND

std::string debug_string(const Entry& entry) {
    return "Entry { vkGetInstanceProcAddr: " + debug_handle(reinterpret_cast<void*>(entry.commands().vkGetInstanceProcAddr)) +
           " }";
}

}  // namespace lla
