#pragma once

// The per-frame matrices of the race's pictures, as plain functions of the
// world's data: where each vehicle is drawn and how each view looks at it.
// Matrices are column-major, element [column][row]; clip-space depth runs from
// -1 to 1.

#include "src/logic/world.hpp"

#include <cstdint>
#include <optional>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>

namespace kartovo {

// π/2 as the 32-bit float the vehicle transform subtracts: the mesh points along
// +y, a heading of 0 along +x.
inline constexpr float vehicle_heading_offset = 1.5707964f;

// The up vector of every perspective camera. The world's height axis is +z; the
// minus turns the picture right side up for Vulkan's downward clip-space y.
inline constexpr glm::vec3 camera_up{-0.0f, -0.0f, -1.0f};

// The player views' perspective: vertical field of view 0.8 rad, with tan 0.4
// rounded to a float as the projection's own constant.
inline constexpr float tan_half_field_of_view = 0.42279324f;
inline constexpr float view_near = 0.1f;
inline constexpr float view_far = 1000.0f;

// Where the overview camera hangs: 40 units above the origin.
inline constexpr glm::vec3 overview_eye{0.0f, 0.0f, 40.0f};

// The mini-map shows 100 units to each side of the origin vertically, and
// W / H times that horizontally.
inline constexpr float minimap_half_height = 100.0f;

// The vehicle's model transform: the translation to (pos, height) times the
// rotation about +z by angle - π/2.
glm::mat4 vehicle_transform(const PlayerVehicle& vehicle);

// The right-handed look-at matrix (eye, centre, up).
//
// Where that is undefined it does not divide by zero: an eye on the centre looks
// straight down, and a view direction (nearly) parallel to `up` takes world +y as
// its up instead, so the picture is oriented like the mini-map. The result has no
// NaN or infinity for finite arguments and a non-zero `up`.
glm::mat4 look_at(glm::vec3 eye, glm::vec3 centre, glm::vec3 up);

// The perspective projection of the player views for aspect ratio `aspect`
// (width over height), which must be positive and finite.
glm::mat4 player_view_projection(float aspect);

// A player's chase camera: from its `camera` towards its vehicle.
glm::mat4 chase_view(const Player& player);

// The overview camera: from high above the origin towards `followed`'s vehicle.
glm::mat4 overview_view(const Player& followed);

// The mini-map's orthographic projection for a window of `width` × `height`
// pixels; none for a window without pixels, whose aspect ratio is undefined.
std::optional<glm::mat4> minimap_projection(std::uint32_t width, std::uint32_t height);

// The mini-map looks straight down at the origin, world +y up.
glm::mat4 minimap_view();

}  // namespace kartovo
