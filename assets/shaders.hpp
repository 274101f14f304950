#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "assets/shader_loader.hpp"

// The game's built-in SPIR-V programs (SPIR-V 1.0, entry point "main"),
// compiled from assets/shaders/*.glsl at build time and linked into the program.
//
// Shared interface of the programs:
// - set 0, binding 0: uniform block `UniformBufferObject` (see gpu_types.hpp),
//   read by every vertex program;
// - set 0, binding 1: storage block `InstanceDataBuffer`, an array of
//   `InstanceData` with stride 80, read by the two vehicle vertex programs and
//   indexed by the instance index;
// - vertex inputs: location 0 `pos`, location 1 `color` (vec3 + vec3 for the
//   vehicle programs, vec2 + vec3 for the track programs);
// - fragment output: location 0 `out_color`.
namespace assets::shaders {

enum class Stage { Vertex, Fragment };

// Stateless loaders, one per program the renderer builds a shader module from.
// Each returns a new array with the program's words.
std::vector<std::uint32_t> minimap_vehicle_vert();
std::vector<std::uint32_t> minimap_vehicle_frag();  // the same words as vehicle_frag()
std::vector<std::uint32_t> minimap_track_vert();
std::vector<std::uint32_t> minimap_track_frag();
std::vector<std::uint32_t> vehicle_vert();
std::vector<std::uint32_t> vehicle_frag();
std::vector<std::uint32_t> track_vert();
std::vector<std::uint32_t> track_frag();
std::vector<std::uint32_t> overlay_vert();
std::vector<std::uint32_t> overlay_frag();

// The static loader behind each function above, named by the program's source
// path ("assets/shaders/<file name>.glsl").
AssetShaderLoader minimap_vehicle_vert_loader();
AssetShaderLoader minimap_vehicle_frag_loader();  // loads vehicle-frag.glsl
AssetShaderLoader minimap_track_vert_loader();
AssetShaderLoader minimap_track_frag_loader();
AssetShaderLoader vehicle_vert_loader();
AssetShaderLoader vehicle_frag_loader();
AssetShaderLoader track_vert_loader();
AssetShaderLoader track_frag_loader();
AssetShaderLoader overlay_vert_loader();
AssetShaderLoader overlay_frag_loader();

// One built-in program as the renderer sees it.
struct Program {
    // What the program is used for, e.g. "mini-map vehicle vertex".
    std::string_view description;
    Stage stage;
    AssetShaderLoader (*loader)();
    // The stateless loader above.
    std::vector<std::uint32_t> (*load)();
};

// The ten programs, in the order mini-map vehicle, mini-map track, vehicle,
// track, overlay; vertex before fragment in each pair.
std::span<const Program> programs();

}  // namespace assets::shaders
