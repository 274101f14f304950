#pragma once

// The vehicle as the renderer draws it: the arrow mesh every player shares, and
// the colour that tells the players apart.

#include "src/logic/vertex_attributes.hpp"
#include "src/logic/world.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <type_traits>

#include <glm/vec3.hpp>

namespace kartovo {

// A vertex of the vehicle mesh as the vehicle shaders read it: `pos` at input
// location 0, `color` at location 1.
struct VehicleVertex {
    glm::vec3 pos;
    glm::vec3 color;

    static constexpr std::array<hla::VertexAttributeAt, 2> vertex_attributes();

    friend bool operator==(const VehicleVertex&, const VehicleVertex&) = default;
};

constexpr std::array<hla::VertexAttributeAt, 2> VehicleVertex::vertex_attributes() {
    return {hla::attribute_at<decltype(VehicleVertex::pos)>(offsetof(VehicleVertex, pos)),
            hla::attribute_at<decltype(VehicleVertex::color)>(offsetof(VehicleVertex, color))};
}

static_assert(sizeof(VehicleVertex) == 24, "the vehicle shaders read 24-byte vertices");
static_assert(std::is_standard_layout_v<VehicleVertex> && std::is_trivially_copyable_v<VehicleVertex>);
static_assert(hla::VertexLayout<VehicleVertex>);

// An arrow pointing along +y, one unit to each side, with a raised ridge
// (vertex 2) so that its heading reads from behind as well as from above.
inline constexpr std::array<VehicleVertex, 5> vehicle_vertices{{
    {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
    {{-1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    {{0.0f, -0.4f, 0.333f}, {0.0f, 0.0f, 1.0f}},
    {{1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    {{0.0f, -0.6f, 0.0f}, {0.0f, 1.0f, 0.0f}},
}};

// Four triangles of `vehicle_vertices`: the two halves of the ridge and the two
// halves of the tail notch.
inline constexpr std::array<std::uint32_t, 12> vehicle_indices{0, 1, 2, 0, 2, 3, 2, 1, 4, 2, 4, 3};

// The colour of player `id`: six colours, repeating with the id.
glm::vec3 player_color(PlayerId id);

}  // namespace kartovo
