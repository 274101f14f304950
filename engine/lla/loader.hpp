/*
 * Declares the tables of Vulkan function pointers, split by level and extension, and the handle
 * that keeps the loader library open behind them. The command lists are the single source:
 * expanded here they become table members, and expanded in loader.cpp they become lookups by the
 * same names. An Entry is obtained first, its vkGetInstanceProcAddr resolves the instance tables,
 * and the vkGetDeviceProcAddr found there resolves the device tables. The pointers are plain
 * values that own nothing, so the library must stay open for as long as a table resolved through
 * it is in use.
 */
#pragma once

// The Vulkan loader, opened at run time, and the command tables resolved from it.
// Each table holds exactly the commands this layer calls; a command is added to
// the list of its level when a wrapper starts to use it.

#include "engine/lla/error.hpp"
#include "engine/lla/vulkan.hpp"

#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace lla {

// The commands that vkGetInstanceProcAddr resolves with a null instance, which is how
// Entry::load_from looks them up. A command that needs an instance would come back null there and
// make opening the loader fail. X receives the bare command name, so one list can yield both a
// member and a string.
#define LLA_GLOBAL_COMMANDS(X)                                                       \
    X(vkCreateInstance)                                                              \
    X(vkEnumerateInstanceExtensionProperties)

// The physical-device queries belong here because a VkPhysicalDevice is a child of the instance
// and is used before a device exists. vkGetDeviceProcAddr leads to the next level: its pointer is
// the first argument of DeviceCommands::load and SwapchainCommands::load. One unresolved name
// fails the whole table, so a command that depends on an extension needs a list of its own.
#define LLA_INSTANCE_COMMANDS(X)                                                     \
    X(vkDestroyInstance)                                                             \
    X(vkEnumeratePhysicalDevices)                                                    \
    X(vkGetPhysicalDeviceQueueFamilyProperties)                                      \
    X(vkGetPhysicalDeviceFeatures)                                                   \
    X(vkGetPhysicalDeviceProperties)                                                 \
    X(vkGetPhysicalDeviceMemoryProperties)                                           \
    X(vkGetPhysicalDeviceFormatProperties)                                           \
    X(vkGetPhysicalDeviceImageFormatProperties)                                      \
    X(vkEnumerateDeviceExtensionProperties)                                          \
    X(vkCreateDevice)                                                                \
    X(vkGetDeviceProcAddr)

// Kept apart from the core list, as these depend on an extension that an instance may lack. Both
// are resolved together, so whoever can install a callback can also remove it.
#define LLA_DEBUG_REPORT_COMMANDS(X)                                                 \
    X(vkCreateDebugReportCallbackEXT)                                                \
    X(vkDestroyDebugReportCallbackEXT)

// Covers destroying and querying surfaces but not creating them: creation is specific to a window
// system and belongs to other extensions. The queries take a physical device, so they can be made
// before a device is created.
#define LLA_SURFACE_COMMANDS(X)                                                      \
    X(vkDestroySurfaceKHR)                                                           \
    X(vkGetPhysicalDeviceSurfaceSupportKHR)                                          \
    X(vkGetPhysicalDeviceSurfaceCapabilitiesKHR)                                     \
    X(vkGetPhysicalDeviceSurfaceFormatsKHR)                                          \
    X(vkGetPhysicalDeviceSurfacePresentModesKHR)

// Each name must resolve on a device with no extension enabled, since a single miss makes
// DeviceCommands::load fail. The order matters only for the member layout and for the order in
// which missing names are reported. A misspelt name is caught when compiling, because no PFN_ type
// of that name exists.
#define LLA_DEVICE_COMMANDS(X)                                                       \
    X(vkDestroyDevice)                                                               \
    X(vkGetDeviceQueue)                                                              \
    X(vkDeviceWaitIdle)                                                              \
    X(vkQueueSubmit)                                                                 \
    X(vkQueueWaitIdle)                                                               \
    X(vkCreateBuffer)                                                                \
    X(vkDestroyBuffer)                                                               \
    X(vkGetBufferMemoryRequirements)                                                 \
    X(vkBindBufferMemory)                                                            \
    X(vkCreateBufferView)                                                            \
    X(vkDestroyBufferView)                                                           \
    X(vkCreateImage)                                                                 \
    X(vkDestroyImage)                                                                \
    X(vkGetImageMemoryRequirements)                                                  \
    X(vkBindImageMemory)                                                             \
    X(vkCreateImageView)                                                             \
    X(vkDestroyImageView)                                                            \
    X(vkCreateSampler)                                                               \
    X(vkDestroySampler)                                                              \
    X(vkAllocateMemory)                                                              \
    X(vkFreeMemory)                                                                  \
    X(vkMapMemory)                                                                   \
    X(vkUnmapMemory)                                                                 \
    X(vkFlushMappedMemoryRanges)                                                     \
    X(vkInvalidateMappedMemoryRanges)                                                \
    X(vkCreateSemaphore)                                                             \
    X(vkDestroySemaphore)                                                            \
    X(vkCreateFence)                                                                 \
    X(vkDestroyFence)                                                                \
    X(vkResetFences)                                                                 \
    X(vkWaitForFences)                                                               \
    X(vkCreateCommandPool)                                                           \
    X(vkDestroyCommandPool)                                                          \
    X(vkResetCommandPool)                                                            \
    X(vkAllocateCommandBuffers)                                                      \
    X(vkFreeCommandBuffers)                                                          \
    X(vkBeginCommandBuffer)                                                          \
    X(vkEndCommandBuffer)                                                            \
    X(vkCmdBindPipeline)                                                             \
    X(vkCmdBindDescriptorSets)                                                       \
    X(vkCmdSetViewport)                                                              \
    X(vkCmdSetScissor)                                                               \
    X(vkCmdCopyBuffer)                                                               \
    X(vkCmdPipelineBarrier)                                                          \
    X(vkCmdCopyBufferToImage)                                                        \
    X(vkCmdCopyImageToBuffer)                                                        \
    X(vkCmdBlitImage)                                                                \
    X(vkCmdCopyImage)                                                                \
    X(vkCmdBeginRenderPass)                                                          \
    X(vkCmdEndRenderPass)                                                            \
    X(vkCmdBindIndexBuffer)                                                          \
    X(vkCmdBindVertexBuffers)                                                        \
    X(vkCmdDraw)                                                                     \
    X(vkCmdDrawIndexed)                                                              \
    X(vkCmdDrawIndirect)                                                             \
    X(vkCmdDrawIndexedIndirect)                                                      \
    X(vkCmdClearAttachments)                                                         \
    X(vkCreateRenderPass)                                                            \
    X(vkDestroyRenderPass)                                                           \
    X(vkCreateFramebuffer)                                                           \
    X(vkDestroyFramebuffer)                                                          \
    X(vkCreateShaderModule)                                                          \
    X(vkDestroyShaderModule)                                                         \
    X(vkCreatePipelineLayout)                                                        \
    X(vkDestroyPipelineLayout)                                                       \
    X(vkCreateGraphicsPipelines)                                                     \
    X(vkDestroyPipeline)                                                             \
    X(vkCreateDescriptorSetLayout)                                                   \
    X(vkDestroyDescriptorSetLayout)                                                  \
    X(vkCreateDescriptorPool)                                                        \
    X(vkDestroyDescriptorPool)                                                       \
    X(vkResetDescriptorPool)                                                         \
    X(vkAllocateDescriptorSets)                                                      \
    X(vkUpdateDescriptorSets)

// VK_KHR_swapchain; resolved only on a device that enabled it (drivers hand out
// null for these otherwise).
#define LLA_SWAPCHAIN_COMMANDS(X)                                                    \
    X(vkCreateSwapchainKHR)                                                          \
    X(vkDestroySwapchainKHR)                                                         \
    X(vkGetSwapchainImagesKHR)                                                       \
    X(vkAcquireNextImageKHR)                                                         \
    X(vkQueuePresentKHR)

// Turns a list entry into a member: X(vkQueueSubmit) becomes `PFN_vkQueueSubmit vkQueueSubmit =
// nullptr;`. The semicolon is part of the macro because the lists have no separators. A table that
// was default-constructed instead of loaded holds only nulls, and calling through it is undefined
// behaviour.
#define LLA_COMMAND_MEMBER(name) PFN_##name name = nullptr;

// Loader-level commands, reached without an instance.
struct GlobalCommands {
    // Stands outside the list because it is found with dlsym rather than through itself;
    // Entry::load_from fills it in after the listed commands have resolved.
    PFN_vkGetInstanceProcAddr vkGetInstanceProcAddr = nullptr;
    LLA_GLOBAL_COMMANDS(LLA_COMMAND_MEMBER)
};

// Instance-level commands of one VkInstance.
struct InstanceCommands {
    // These pointers belong to the instance they were loaded with; another VkInstance needs its
    // own load, even from the same Entry.
    LLA_INSTANCE_COMMANDS(LLA_COMMAND_MEMBER)

    // Resolves every command, or names all that did not resolve.
    static std::expected<InstanceCommands, InstanceLoading> load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                  VkInstance instance);
};

// The commands of VK_EXT_debug_report for one VkInstance.
struct DebugReportCommands {
    // Instance::DebugReport keeps this table beside the callback, since destroying the callback
    // takes the vkDestroyDebugReportCallbackEXT resolved here.
    LLA_DEBUG_REPORT_COMMANDS(LLA_COMMAND_MEMBER)

    static std::expected<DebugReportCommands, InstanceLoading> load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                     VkInstance instance);
};

// The commands of VK_KHR_surface for one VkInstance.
struct SurfaceCommands {
    // Instance holds this table as an optional, so code that works with surfaces has to check that
    // it is present first.
    LLA_SURFACE_COMMANDS(LLA_COMMAND_MEMBER)

    static std::expected<SurfaceCommands, InstanceLoading> load(PFN_vkGetInstanceProcAddr get_proc_addr,
                                                                 VkInstance instance);
};

// Device-level commands of one VkDevice, resolved through the device so that calls
// skip the loader's dispatch.
struct DeviceCommands {
    // Valid for this device and its children, such as its queues and command buffers, but not for
    // those of a second device.
    LLA_DEVICE_COMMANDS(LLA_COMMAND_MEMBER)

    // Resolves every command, or returns the names of those that did not resolve.
    static std::expected<DeviceCommands, std::vector<std::string>> load(PFN_vkGetDeviceProcAddr get_proc_addr,
                                                                         VkDevice device);
};

// The commands of VK_KHR_swapchain for one VkDevice.
struct SwapchainCommands {
    // A separate table lets a device without the extension still load DeviceCommands in full.
    LLA_SWAPCHAIN_COMMANDS(LLA_COMMAND_MEMBER)

    static std::expected<SwapchainCommands, std::vector<std::string>> load(PFN_vkGetDeviceProcAddr get_proc_addr,
                                                                            VkDevice device);
};

#undef LLA_COMMAND_MEMBER

// The opened loader library with its global commands. Copies share the library,
// which stays loaded while any copy lives.
class Entry {
public:
    // The system's loader, "libvulkan.so.1".
    static std::expected<Entry, EntryLoading> load();
    // A loader library by file name or path; the error carries the system's message.
    static std::expected<Entry, EntryLoading> load_from(const std::string& library);

    // A table copied out of this reference does not keep the library open; hold a copy of the
    // Entry for that.
    const GlobalCommands& commands() const { return commands_; }

private:
    // Private, so that an Entry is first made by load_from, after vkGetInstanceProcAddr and the
    // listed commands were all found non-null. Users of commands() can therefore call them without
    // checking.
    Entry(std::shared_ptr<void> library, GlobalCommands commands)
        : library_(std::move(library)), commands_(commands) {}

    // The pointer's type says nothing of how to close the library; the deleter attached in
    // Entry::load_from does that when the last copy goes.
    std::shared_ptr<void> library_;
    // Points into the library held above. Moving an Entry hands over the library but only copies
    // these pointers, so a moved-from Entry must not be used for calls.
    GlobalCommands commands_;
};

// Shows the address of vkGetInstanceProcAddr, so copies of one Entry give the same text.
std::string debug_string(const Entry& entry);

}  // namespace lla
