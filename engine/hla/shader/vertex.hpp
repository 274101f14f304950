#pragma once

// Vertex attributes: the element types a vertex may be made of, the Vulkan format
// each is read with, and the vertex input a vertex layout gives a pipeline.
//
// A vertex type describes itself as its attributes in location order, each at its
// byte offset, for instance
//
//     struct TrackVertex {
//         std::array<float, 2> pos;
//         std::array<float, 3> color;
//         static constexpr std::array<hla::VertexAttributeAt, 2> vertex_attributes() {
//             return {hla::attribute_at<decltype(pos)>(offsetof(TrackVertex, pos)),
//                     hla::attribute_at<decltype(color)>(offsetof(TrackVertex, color))};
//         }
//     };

#include "engine/lla/vulkan.hpp"

#include <array>
#include <concepts>
#include <cstdint>
#include <ranges>
#include <span>
#include <string>
#include <vector>

namespace hla {

// The element types of vertex attributes; the codes are fixed.
enum class VertexAttributeType : std::uint8_t {
    Float = 0,
    Double = 1,
    Int = 2,
    UInt = 3,
    Vec2 = 4,
    Vec3 = 5,
    Vec4 = 6,
    DVec2 = 7,
    DVec3 = 8,
    DVec4 = 9,
    IVec2 = 10,
    IVec3 = 11,
    IVec4 = 12,
    UVec2 = 13,
    UVec3 = 14,
    UVec4 = 15,
};

// The format a vertex shader reads the type with: 32- or 64-bit components, as
// many as the type has, as float, signed or unsigned.
VkFormat vulkan_format(VertexAttributeType type);

// "Vec3", "DVec2", ...
std::string debug_string(VertexAttributeType type);

// Which attribute type an element type is: `VertexAttribute<E>::ty()`. Defined
// here for the scalars and for arrays of two to four of them; an application
// specialises it for its own vector types.
template <class E>
struct VertexAttribute;

template <class E>
concept VertexAttributeElement = requires {
    { VertexAttribute<E>::ty() } -> std::same_as<VertexAttributeType>;
};

#define HLA_VERTEX_ATTRIBUTE(Type, ...)                                               \
    template <>                                                                       \
    struct VertexAttribute<__VA_ARGS__> {                                                 \
        static constexpr VertexAttributeType ty() { return VertexAttributeType::Type; } \
    };
HLA_VERTEX_ATTRIBUTE(Float, float)
HLA_VERTEX_ATTRIBUTE(Double, double)
HLA_VERTEX_ATTRIBUTE(Int, std::int32_t)
HLA_VERTEX_ATTRIBUTE(UInt, std::uint32_t)
HLA_VERTEX_ATTRIBUTE(Vec2, std::array<float, 2>)
HLA_VERTEX_ATTRIBUTE(Vec3, std::array<float, 3>)
HLA_VERTEX_ATTRIBUTE(Vec4, std::array<float, 4>)
HLA_VERTEX_ATTRIBUTE(DVec2, std::array<double, 2>)
HLA_VERTEX_ATTRIBUTE(DVec3, std::array<double, 3>)
HLA_VERTEX_ATTRIBUTE(DVec4, std::array<double, 4>)
HLA_VERTEX_ATTRIBUTE(IVec2, std::array<std::int32_t, 2>)
HLA_VERTEX_ATTRIBUTE(IVec3, std::array<std::int32_t, 3>)
HLA_VERTEX_ATTRIBUTE(IVec4, std::array<std::int32_t, 4>)
HLA_VERTEX_ATTRIBUTE(UVec2, std::array<std::uint32_t, 2>)
HLA_VERTEX_ATTRIBUTE(UVec3, std::array<std::uint32_t, 3>)
HLA_VERTEX_ATTRIBUTE(UVec4, std::array<std::uint32_t, 4>)
#undef HLA_VERTEX_ATTRIBUTE

// One attribute of a vertex layout.
struct VertexAttributeAt {
    std::uint32_t offset;
    VertexAttributeType ty;
    friend bool operator==(const VertexAttributeAt&, const VertexAttributeAt&) = default;
};

template <VertexAttributeElement E>
constexpr VertexAttributeAt attribute_at(std::uint32_t offset) {
    return {offset, VertexAttribute<E>::ty()};
}

// A vertex type that lists its attributes, in location order.
template <class V>
concept VertexLayout = requires {
    { V::vertex_attributes() } -> std::ranges::contiguous_range;
    requires std::same_as<std::ranges::range_value_t<decltype(V::vertex_attributes())>, VertexAttributeAt>;
};

// What a pipeline's vertex input state points at.
struct VertexInputDescription {
    std::vector<VkVertexInputBindingDescription> bindings;
    std::vector<VkVertexInputAttributeDescription> attributes;
};

// One per-vertex binding 0 with `stride`, and attribute i at location i of it.
VertexInputDescription vulkan_vertex_input(std::span<const VertexAttributeAt> attributes, std::uint32_t stride);

template <VertexLayout V>
VertexInputDescription vertex_input_of() {
    const auto attributes = V::vertex_attributes();
    return vulkan_vertex_input(std::span<const VertexAttributeAt>(attributes), static_cast<std::uint32_t>(sizeof(V)));
}

}  // namespace hla
