#pragma once

// The game's vectors as vertex attributes: the meshes are made of GLM vectors,
// which the engine reads as the float vectors of the same length.

#include "engine/hla/shader/vertex.hpp"

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace hla {

template <>
struct VertexAttribute<glm::vec2> {
    static constexpr VertexAttributeType ty() { return VertexAttributeType::Vec2; }
};
template <>
struct VertexAttribute<glm::vec3> {
    static constexpr VertexAttributeType ty() { return VertexAttributeType::Vec3; }
};
template <>
struct VertexAttribute<glm::vec4> {
    static constexpr VertexAttributeType ty() { return VertexAttributeType::Vec4; }
};

static_assert(sizeof(glm::vec2) == 2 * sizeof(float) && sizeof(glm::vec3) == 3 * sizeof(float) &&
                  sizeof(glm::vec4) == 4 * sizeof(float),
              "GLM vectors are read as tightly packed floats");

}  // namespace hla
