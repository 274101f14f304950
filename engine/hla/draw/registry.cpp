/*
 * Finds registry entries by number, moves the registry's four tables out and back as one value,
 * and formats a resolved draw as text. The parent lookups share one helper that stops the program
 * on an unknown number, so their callers get a plain reference and have no error to handle.
 */
#include "engine/hla/draw/registry.hpp"

#include "base/stop.hpp"
#include "engine/lla/types.hpp"

#include <string>

namespace hla {

// The vertex buffer must be set, while a null index buffer prints as None.
std::string debug_string(const ResolvedDrawCommand& command) {
    std::string text = "ResolvedDrawCommand { vertex_buffer: " +
                       lla::debug_handle(command.vertex_buffer->vulkan_buffer()) + ", index_buffer: ";
    text += command.index_buffer ? "Some(" + lla::debug_handle(command.index_buffer->vulkan_buffer()) + ")" : "None";
    // The index type prints as its Vulkan enum number, so 16-bit indices give 0 and 32-bit indices
    // give 1.
    text += ", index_type: " + std::to_string(command.index_type) +
            ", index_count: " + std::to_string(command.index_count) + ", bindings: [";
    for (std::size_t i = 0; i < command.bindings.size(); ++i) {
        text += (i == 0 ? "" : ", ") + debug_string(command.bindings[i]);
    }
    return text + "], vertex_count: " + std::to_string(command.vertex_count) +
           ", instance_count: " + std::to_string(command.instance_count) + " }";
}

namespace {

// The reference is to the entry the unique_ptr owns, not to the map's slot, so it lasts only as
// long as that entry does.
template <class Entry>
Entry& parent_in(NrMap<std::unique_ptr<Entry>>& table, std::uint64_t nr, const char* missing) {
    auto found = table.map().find(nr);
    if (found == table.map().end()) {
        kartovo::stop(missing);
    }
    return *found->second;
}

}  // namespace

StoredRenderTargetInterface& DrawCommandRegistry::parent_render_target(std::uint64_t nr) {
    return parent_in(render_targets, nr, "Render target does not exist!");
}

StoredShaderSetInterface& DrawCommandRegistry::parent_shader_set(std::uint64_t nr) {
    return parent_in(shader_sets, nr, "Shader set does not exist!");
}

StoredPipelineConfigInterface& DrawCommandRegistry::parent_pipeline_config(std::uint64_t nr) {
    return parent_in(pipeline_configs, nr, "Pipeline config does not exist!");
}

RegistryTables RegistryTables::take_from(DrawCommandRegistry& registry) {
    return RegistryTables{registry.render_targets.take(), registry.shader_sets.take(),
                          registry.pipeline_configs.take(), registry.draw_commands.take()};
}

// Callable only on an rvalue, because it empties this value: each table is moved back to the
// member it was taken from.
void RegistryTables::put_back_into(DrawCommandRegistry& registry) && {
    registry.render_targets.put_back(std::move(render_targets));
    registry.shader_sets.put_back(std::move(shader_sets));
    registry.pipeline_configs.put_back(std::move(pipeline_configs));
    registry.draw_commands.put_back(std::move(draw_commands));
}

}  // namespace hla
