/*
 * Turns a loader's words into a shared module artifact on the GPU's device, with either failure
 * wrapped as a CreateShaderModuleError.
 */
#include "engine/hla/shader/module.hpp"

namespace hla {

ShaderModuleBuild build_shader_module(const Gpu::Artifact& gpu, const ShaderSourceLoader& source_loader) {
    if (!gpu) {
        return std::unexpected(CreateShaderModuleError(gpu.error()));
    }
    // The loader is called only past the GPU check, so a failed GPU costs no load.
    auto created = lla::ShaderModule::create((*gpu)->device,
                                             lla::ShaderModuleCreateInfo::builder().code(source_loader()).build());
    if (!created) {
        return std::unexpected(CreateShaderModuleError(created.error()));
    }
    return std::make_shared<const ShaderModuleArtifact>(ShaderModuleArtifact{std::move(*created)});
}

}  // namespace hla
