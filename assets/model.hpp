#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

// Records describing a collection of textured meshes, read with the cereal
// binary archive (host byte order, 64-bit length before every list and text).
// The game itself neither reads nor ships such data.
namespace assets {

struct Color {
    float r = 0.0f;
    float g = 0.0f;
    float b = 0.0f;

    friend bool operator==(const Color&, const Color&) = default;
};

struct Vertex {
    std::array<float, 3> position{};
    std::array<float, 3> normal{};
    std::array<float, 3> texture{};

    friend bool operator==(const Vertex&, const Vertex&) = default;
};

// A part of an object drawn with one material: triangles as indices into the
// object's vertex_data.
struct Geometry {
    // Index into ObjSet::mats.
    std::uint32_t material_idx = 0;
    std::vector<std::uint32_t> index_data;

    friend bool operator==(const Geometry&, const Geometry&) = default;
};

struct Material {
    std::string name;
    float specular_coefficient = 0.0f;
    Color color_ambient;
    Color color_diffuse;
    Color color_specular;
    Color color_emissive;
    float optical_density = 0.0f;
    float alpha = 0.0f;

    friend bool operator==(const Material&, const Material&) = default;
};

struct Object {
    std::string name;
    std::vector<Vertex> vertex_data;
    std::vector<Geometry> geometries;

    friend bool operator==(const Object&, const Object&) = default;
};

struct ObjSet {
    std::vector<Object> objs;
    std::vector<Material> mats;

    friend bool operator==(const ObjSet&, const ObjSet&) = default;
};

// Decodes an ObjSet. Bytes after the record are ignored. On failure writes
// "Failed to decode ObjSet: " and the decoder's error to standard error and
// returns nothing; a length field larger than the input allocates nothing
// beyond what the input holds.
std::optional<ObjSet> from_bytes(std::span<const std::byte> bytes);

// Encodes `set` in the form from_bytes reads.
std::vector<std::byte> to_bytes(const ObjSet& set);

}  // namespace assets
