#pragma once

// Shader modules.

#include "engine/lla/builder.hpp"
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include <cstdint>
#include <vector>

namespace lla {

LLA_BUILDER_DECLARE(ShaderModuleCreateInfoBuilder);
struct ShaderModuleCreateInfo {
    std::vector<std::uint32_t> code;  // SPIR-V words
    static ShaderModuleCreateInfoBuilder<0> builder();
};
LLA_BUILDER_BEGIN(ShaderModuleCreateInfoBuilder, ShaderModuleCreateInfo)
LLA_BUILDER_FIELD(code, 0, required)
LLA_BUILDER_END(ShaderModuleCreateInfoBuilder, ShaderModuleCreateInfo)

}  // namespace lla
