/*
 * Maps vertex attribute types to Vulkan formats and turns a list of attributes into the vertex
 * input description of a pipeline. The format and name lookups both go through one table and one
 * range check, and the description builder takes each attribute's format from the same lookup.
 */
#include "engine/hla/shader/vertex.hpp"

#include "base/stop.hpp"

namespace hla {

namespace {

struct TypeEntry {
    const char* name;
    VkFormat format;
};

// Indexed by the type's code.
constexpr TypeEntry type_table[] = {
    {"Float", VK_FORMAT_R32_SFLOAT},
    {"Double", VK_FORMAT_R64_SFLOAT},
    {"Int", VK_FORMAT_R32_SINT},
    {"UInt", VK_FORMAT_R32_UINT},
    {"Vec2", VK_FORMAT_R32G32_SFLOAT},
    {"Vec3", VK_FORMAT_R32G32B32_SFLOAT},
    {"Vec4", VK_FORMAT_R32G32B32A32_SFLOAT},
    {"DVec2", VK_FORMAT_R64G64_SFLOAT},
    {"DVec3", VK_FORMAT_R64G64B64_SFLOAT},
    {"DVec4", VK_FORMAT_R64G64B64A64_SFLOAT},
    {"IVec2", VK_FORMAT_R32G32_SINT},
    {"IVec3", VK_FORMAT_R32G32B32_SINT},
    {"IVec4", VK_FORMAT_R32G32B32A32_SINT},
    {"UVec2", VK_FORMAT_R32G32_UINT},
    {"UVec3", VK_FORMAT_R32G32B32_UINT},
    {"UVec4", VK_FORMAT_R32G32B32A32_UINT},
};

const TypeEntry& entry_of(VertexAttributeType type) {
    const auto code = static_cast<std::size_t>(type);
    // An enum can hold a value without an enumerator, through a cast for instance. The table has
    // 16 rows, so code 15 still reads the last one and code 16 stops here instead of indexing past
    // the end.
    if (code >= std::size(type_table)) {
        kartovo::stop("Unknown vertex attribute type " + std::to_string(code));
    }
    return type_table[code];
}

}  // namespace

VkFormat vulkan_format(VertexAttributeType type) { return entry_of(type).format; }

std::string debug_string(VertexAttributeType type) { return entry_of(type).name; }

VertexInputDescription vulkan_vertex_input(std::span<const VertexAttributeAt> attributes, std::uint32_t stride) {
    VertexInputDescription description;
    description.bindings.push_back(VkVertexInputBindingDescription{0, stride, VK_VERTEX_INPUT_RATE_VERTEX});
    description.attributes.reserve(attributes.size());
    // The position in the span becomes the shader location. Attributes of two floats at offset 0
    // and three floats at offset 8, with stride 20, give location 0 as R32G32 and location 1 as
    // R32G32B32, both from binding 0.
    for (std::uint32_t location = 0; location < attributes.size(); ++location) {
        const VertexAttributeAt& attribute = attributes[location];
        description.attributes.push_back(
            VkVertexInputAttributeDescription{location, 0, vulkan_format(attribute.ty), attribute.offset});
    }
    return description;
}

}  // namespace hla
