/*
 * Turns SPIR-V words into a Vulkan shader module and wraps the handle in a shared object that
 * takes over the given share of the device.
 */
#include "engine/lla/shader.hpp"

#include "engine/lla/detail.hpp"
#include "engine/lla/device.hpp"

namespace lla {

std::expected<std::shared_ptr<ShaderModule>, CreateShaderModuleError> ShaderModule::create(
    std::shared_ptr<Device> device, const ShaderModuleCreateInfo& info) {
    VkShaderModuleCreateInfo create_info{};
    create_info.sType = VK_STRUCTURE_TYPE_SHADER_MODULE_CREATE_INFO;
    // Vulkan takes the size in bytes.
    create_info.codeSize = info.code.size() * sizeof(std::uint32_t);
    create_info.pCode = info.code.data();
    auto handle = create_handle<CreateShaderModuleError, VkShaderModule>([&](VkShaderModule* out) {
        return device->commands().vkCreateShaderModule(device->vulkan_device(), &create_info, nullptr, out);
    });
    if (!handle) {
        return std::unexpected(handle.error());
    }
    // The device is moved only here, since the lambda above still uses it by reference.
    return std::shared_ptr<ShaderModule>(new ShaderModule(*handle, std::move(device)));
}

}  // namespace lla
