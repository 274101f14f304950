/*
 * Ties each built-in program's name, stage and words together. A *_loader function wraps an
 * embedded span in a static AssetShaderLoader, and the function of the same name without the
 * suffix loads through it, returning a fresh copy. programs() lists both functions of each pair in
 * one constant table, so a caller can walk the programs without naming them. Nothing here changes
 * after start-up, and no call depends on an earlier one.
 */
#include "assets/shaders.hpp"

#include <array>

namespace assets::shaders {

// Defined by the sources generated from the .spv files (embed_spirv.cmake).
namespace embedded {
// These share their names with the public functions that return vectors, so the loaders must keep
// the embedded:: qualifier. Without it the call would still compile, since a vector converts to a
// span of const words, but the loader and its load function would call each other without end.
std::span<const std::uint32_t> minimap_vehicle_vert();
std::span<const std::uint32_t> minimap_track_vert();
std::span<const std::uint32_t> minimap_track_frag();
std::span<const std::uint32_t> vehicle_vert();
std::span<const std::uint32_t> vehicle_frag();
std::span<const std::uint32_t> track_vert();
std::span<const std::uint32_t> track_frag();
std::span<const std::uint32_t> overlay_vert();
std::span<const std::uint32_t> overlay_frag();
}  // namespace embedded

namespace {

constexpr std::string_view source_dir = "assets/shaders/";

// Joins the directory and the file name, so "track-vert.glsl" becomes
// "assets/shaders/track-vert.glsl". The name is only a label: the words come from the span, and no
// file is opened.
AssetShaderLoader builtin(std::string_view file_name, std::span<const std::uint32_t> words) {
    std::string name(source_dir);
    name += file_name;
    return AssetShaderLoader::new_static(std::move(name), words);
}

}  // namespace

// The mini-map colours its vehicles exactly as the views do, so both use one
// fragment program.
AssetShaderLoader minimap_vehicle_vert_loader() {
    return builtin("minimap-vehicle-vert.glsl", embedded::minimap_vehicle_vert());
}
AssetShaderLoader minimap_vehicle_frag_loader() { return builtin("vehicle-frag.glsl", embedded::vehicle_frag()); }
AssetShaderLoader minimap_track_vert_loader() {
    return builtin("minimap-track-vert.glsl", embedded::minimap_track_vert());
}
AssetShaderLoader minimap_track_frag_loader() {
    return builtin("minimap-track-frag.glsl", embedded::minimap_track_frag());
}
AssetShaderLoader vehicle_vert_loader() { return builtin("vehicle-vert.glsl", embedded::vehicle_vert()); }
AssetShaderLoader vehicle_frag_loader() { return builtin("vehicle-frag.glsl", embedded::vehicle_frag()); }
AssetShaderLoader track_vert_loader() { return builtin("track-vert.glsl", embedded::track_vert()); }
AssetShaderLoader track_frag_loader() { return builtin("track-frag.glsl", embedded::track_frag()); }
AssetShaderLoader overlay_vert_loader() { return builtin("overlay-vert.glsl", embedded::overlay_vert()); }
AssetShaderLoader overlay_frag_loader() { return builtin("overlay-frag.glsl", embedded::overlay_frag()); }

// The loader is a temporary, but the result owns its words, so it stays valid and may be changed
// without affecting later calls.
std::vector<std::uint32_t> minimap_vehicle_vert() { return minimap_vehicle_vert_loader().try_load(); }
std::vector<std::uint32_t> minimap_vehicle_frag() { return minimap_vehicle_frag_loader().try_load(); }
std::vector<std::uint32_t> minimap_track_vert() { return minimap_track_vert_loader().try_load(); }
std::vector<std::uint32_t> minimap_track_frag() { return minimap_track_frag_loader().try_load(); }
std::vector<std::uint32_t> vehicle_vert() { return vehicle_vert_loader().try_load(); }
std::vector<std::uint32_t> vehicle_frag() { return vehicle_frag_loader().try_load(); }
std::vector<std::uint32_t> track_vert() { return track_vert_loader().try_load(); }
std::vector<std::uint32_t> track_frag() { return track_frag_loader().try_load(); }
std::vector<std::uint32_t> overlay_vert() { return overlay_vert_loader().try_load(); }
std::vector<std::uint32_t> overlay_frag() { return overlay_frag_loader().try_load(); }

std::span<const Program> programs() {
    // Static storage keeps the returned span valid after the call. The size is written out: an
    // eleventh row would not compile, while a missing row would leave a last entry with null
    // function pointers.
    static constexpr std::array<Program, 10> all = {{
        {"mini-map vehicle vertex", Stage::Vertex, minimap_vehicle_vert_loader, minimap_vehicle_vert},
        {"mini-map vehicle fragment", Stage::Fragment, minimap_vehicle_frag_loader, minimap_vehicle_frag},
        {"mini-map track vertex", Stage::Vertex, minimap_track_vert_loader, minimap_track_vert},
        {"mini-map track fragment", Stage::Fragment, minimap_track_frag_loader, minimap_track_frag},
        {"vehicle vertex", Stage::Vertex, vehicle_vert_loader, vehicle_vert},
        {"vehicle fragment", Stage::Fragment, vehicle_frag_loader, vehicle_frag},
        {"track vertex", Stage::Vertex, track_vert_loader, track_vert},
        {"track fragment", Stage::Fragment, track_frag_loader, track_frag},
        {"overlay vertex", Stage::Vertex, overlay_vert_loader, overlay_vert},
        {"overlay fragment", Stage::Fragment, overlay_frag_loader, overlay_frag},
    }};
    return all;
}

}  // namespace assets::shaders
