/*
 * Declares a shader module tied to its device and the create info it is built from, whose builder
 * marks the SPIR-V code as required. The class has no destructor of its own and names the Vulkan
 * destroy command as a template argument of its base.
 */
#pragma once

// Shader modules.

#include "engine/lla/builder.hpp"
#include "engine/lla/device_child.hpp"
#include "engine/lla/error.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <vector>

namespace lla {

LLA_BUILDER_DECLARE(ShaderModuleCreateInfoBuilder);
struct ShaderModuleCreateInfo {
    // Counted in 32-bit words, not bytes: 5 elements reach Vulkan as a codeSize of 20.
    std::vector<std::uint32_t> code;  // SPIR-V words
    static ShaderModuleCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ShaderModuleCreateInfoBuilder, ShaderModuleCreateInfo)
LLA_BUILDER_FIELD(code, 0, required)
LLA_BUILDER_END(ShaderModuleCreateInfoBuilder, ShaderModuleCreateInfo)

class ShaderModule : public DeviceChild<ShaderModule, VkShaderModule, &DeviceCommands::vkDestroyShaderModule> {
public:
    static constexpr const char* type_name = "ShaderModule";
    static constexpr const char* handle_name = "vulkan_shader_module";

    // On failure nothing is created.
    static std::expected<std::shared_ptr<ShaderModule>, CreateShaderModuleError> create(
        std::shared_ptr<Device> device, const ShaderModuleCreateInfo& info);

    VkShaderModule vulkan_shader_module() const { return handle(); }

private:
    friend DeviceChild;
    using DeviceChild::DeviceChild;
};

}  // namespace lla
