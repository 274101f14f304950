#pragma once

#include <array>
#include <concepts>
#include <cstddef>

#include <glm/mat4x4.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

// Host-side values with the memory layout the shader programs read. The
// conversions copy components unchanged; only placement and alignment differ.
// Padding is stored as zeros so that equal values have equal bytes (buffer
// updates compare bytes).
namespace assets {

// Base alignment: a vec3 or vec4 starts on a 16-byte boundary and a vec3 takes
// 16 bytes with its padding, as in a std430 array element.
namespace base_aligned {

struct alignas(16) Vec3 {
    std::array<float, 3> components{};
    float padding = 0.0f;

    constexpr Vec3() = default;
    constexpr Vec3(const std::array<float, 3>& values) : components(values) {}
    Vec3(const glm::vec3& v) : components{v.x, v.y, v.z} {}

    friend constexpr bool operator==(const Vec3&, const Vec3&) = default;
};

struct alignas(16) Vec4 {
    std::array<float, 4> components{};

    constexpr Vec4() = default;
    constexpr Vec4(const std::array<float, 4>& values) : components(values) {}
    Vec4(const glm::vec4& v) : components{v.x, v.y, v.z, v.w} {}

    friend constexpr bool operator==(const Vec4&, const Vec4&) = default;
};

// Sixteen components, column by column.
struct alignas(16) Mat4 {
    std::array<float, 16> components{};

    constexpr Mat4() = default;
    constexpr Mat4(const std::array<float, 16>& column_major) : components(column_major) {}
    Mat4(const glm::mat4& m) {
        for (int column = 0; column < 4; ++column) {
            for (int row = 0; row < 4; ++row) {
                components[static_cast<std::size_t>(column * 4 + row)] = m[column][row];
            }
        }
    }

    friend constexpr bool operator==(const Mat4&, const Mat4&) = default;
};

static_assert(sizeof(Vec3) == 16 && alignof(Vec3) == 16);
static_assert(sizeof(Vec4) == 16 && alignof(Vec4) == 16);
static_assert(sizeof(Mat4) == 64 && alignof(Mat4) == 16);

}  // namespace base_aligned

// Extended alignment, for the members of a std140 uniform block: a scalar
// takes 4 bytes, a vec4 16 and a mat4 64. These types carry no alignment beyond
// their components' own, so a record made of them is exactly as long as the
// block (UniformBufferObject: 136 bytes, not rounded up to 144); the record
// places its members at the block's offsets, which its static_asserts check.
namespace ext_aligned {

struct Scalar {
    float value = 0.0f;

    constexpr Scalar() = default;
    constexpr Scalar(float v) : value(v) {}

    friend constexpr bool operator==(const Scalar&, const Scalar&) = default;
};

struct Vec4 {
    std::array<float, 4> components{};

    constexpr Vec4() = default;
    constexpr Vec4(const std::array<float, 4>& values) : components(values) {}
    Vec4(const glm::vec4& v) : components{v.x, v.y, v.z, v.w} {}

    friend constexpr bool operator==(const Vec4&, const Vec4&) = default;
};

// Sixteen components, column by column.
struct Mat4 {
    std::array<float, 16> components{};

    constexpr Mat4() = default;
    constexpr Mat4(const std::array<float, 16>& column_major) : components(column_major) {}
    Mat4(const glm::mat4& m) : components(base_aligned::Mat4(m).components) {}

    friend constexpr bool operator==(const Mat4&, const Mat4&) = default;
};

static_assert(sizeof(Scalar) == 4);
static_assert(sizeof(Vec4) == 16);
static_assert(sizeof(Mat4) == 64);

}  // namespace ext_aligned

// The base-aligned form of a value.
inline base_aligned::Vec3 as_base_aligned(const glm::vec3& v) { return v; }
constexpr base_aligned::Vec3 as_base_aligned(const std::array<float, 3>& v) { return v; }
inline base_aligned::Vec4 as_base_aligned(const glm::vec4& v) { return v; }
constexpr base_aligned::Vec4 as_base_aligned(const std::array<float, 4>& v) { return v; }
inline base_aligned::Mat4 as_base_aligned(const glm::mat4& m) { return m; }
constexpr base_aligned::Mat4 as_base_aligned(const std::array<float, 16>& column_major) { return column_major; }

// The extended-aligned form of a value.
// Only a float: a double or an integer would be narrowed without notice.
template <std::same_as<float> F>
constexpr ext_aligned::Scalar as_ext_aligned(F v) { return v; }
inline ext_aligned::Vec4 as_ext_aligned(const glm::vec4& v) { return v; }
constexpr ext_aligned::Vec4 as_ext_aligned(const std::array<float, 4>& v) { return v; }
inline ext_aligned::Mat4 as_ext_aligned(const glm::mat4& m) { return m; }
constexpr ext_aligned::Mat4 as_ext_aligned(const std::array<float, 16>& column_major) { return column_major; }

// Values that have a base-aligned form.
template <class T>
concept AsBaseAligned = requires(const T& value) { as_base_aligned(value); };

// Values that have an extended-aligned form.
template <class T>
concept AsExtAligned = requires(const T& value) { as_ext_aligned(value); };

}  // namespace assets
