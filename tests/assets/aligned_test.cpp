/*
 * Checks that the wrappers and GPU structs have the exact bytes a shader expects. Each value is
 * copied byte for byte into a list of floats by floats_of, so padding is compared along with the
 * components and a position in the list is a byte offset divided by four. The static assertions
 * settle at compile time which types each wrapper accepts.
 */
#include "assets/aligned.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstring>
#include <vector>

#include <glm/ext/matrix_transform.hpp>

#include "assets/gpu_types.hpp"

namespace {

// The bytes a GPU buffer receives when `value` is copied into it.
template <class T>
std::vector<float> floats_of(const T& value) {
    // The division below would silently drop trailing bytes if the size were not a whole number of
    // floats.
    static_assert(sizeof(T) % sizeof(float) == 0);
    std::vector<float> floats(sizeof(T) / sizeof(float));
    std::memcpy(floats.data(), &value, sizeof(T));
    return floats;
}

// A vector and a plain array of three floats are both accepted, and both grow from 12 to 16 bytes
// when wrapped.
static_assert(assets::AsBaseAligned<glm::vec3> && assets::AsBaseAligned<std::array<float, 3>>);
static_assert(assets::AsBaseAligned<glm::vec4> && assets::AsBaseAligned<glm::mat4>);
static_assert(assets::AsExtAligned<float> && assets::AsExtAligned<glm::vec4> && assets::AsExtAligned<glm::mat4>);
static_assert(!assets::AsExtAligned<double> && !assets::AsExtAligned<int>);
static_assert(!assets::AsExtAligned<glm::vec3>);  // a lone vec3 has no extended form

TEST(AlignmentWrappers, CopyComponentsAndZeroThePadding) {
    EXPECT_EQ(floats_of(assets::as_base_aligned(glm::vec3(1.0f, 2.0f, 3.0f))),
              (std::vector<float>{1.0f, 2.0f, 3.0f, 0.0f}));
    EXPECT_EQ(floats_of(assets::as_base_aligned(std::array<float, 3>{4.0f, 5.0f, 6.0f})),
              (std::vector<float>{4.0f, 5.0f, 6.0f, 0.0f}));
    EXPECT_EQ(floats_of(assets::as_base_aligned(glm::vec4(1.0f, 2.0f, 3.0f, 4.0f))),
              (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(floats_of(assets::as_ext_aligned(glm::vec4(1.0f, 2.0f, 3.0f, 4.0f))),
              (std::vector<float>{1.0f, 2.0f, 3.0f, 4.0f}));
    EXPECT_EQ(floats_of(assets::as_ext_aligned(2.5f)), (std::vector<float>{2.5f}));
}

TEST(AlignmentWrappers, MatricesAreStoredColumnByColumn) {
    // A translation keeps its offset in the last column: components 12, 13, 14.
    const glm::mat4 translation = glm::translate(glm::mat4(1.0f), glm::vec3(7.0f, 8.0f, 9.0f));
    // Read in groups of four, each group is one column; the last one starts at component 12 and
    // holds 7, 8, 9, 1.
    const std::vector<float> column_major = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 7, 8, 9, 1};
    EXPECT_EQ(floats_of(assets::as_base_aligned(translation)), column_major);
    EXPECT_EQ(floats_of(assets::as_ext_aligned(translation)), column_major);

    std::array<float, 16> array{};
    std::copy(column_major.begin(), column_major.end(), array.begin());
    // An array of sixteen floats is taken as already being column by column, so it must equal the
    // wrapped matrix without any transposing.
    EXPECT_EQ(assets::as_base_aligned(array), assets::as_base_aligned(translation));
    EXPECT_EQ(assets::as_ext_aligned(array), assets::as_ext_aligned(translation));
}

TEST(GpuTypes, UniformBufferObjectPlacesItsMembersAtTheBlockOffsets) {
    // glm::mat4(x) puts x on the diagonal and zero elsewhere, so components 0 and 15 of a matrix
    // hold x and component 1 holds zero.
    const assets::UniformBufferObject ubo{
        .view = glm::mat4(2.0f), .proj = glm::mat4(3.0f), .time = 0.25f, .scale = 1.0f};
    const std::vector<float> floats = floats_of(ubo);
    // Two matrices of 64 bytes and two floats of 4 make 136 bytes, or 34 floats, with no padding
    // at the end.
    ASSERT_EQ(floats.size(), 136u / 4);
    EXPECT_EQ(floats[0], 2.0f);   // view[0][0] at byte 0
    EXPECT_EQ(floats[15], 2.0f);  // view[3][3] at byte 60
    EXPECT_EQ(floats[16], 3.0f);  // proj[0][0] at byte 64
    EXPECT_EQ(floats[17], 0.0f);
    EXPECT_EQ(floats[32], 0.25f);  // time at byte 128
    EXPECT_EQ(floats[33], 1.0f);   // scale at byte 132
}

TEST(GpuTypes, InstanceDataArrayHasStride80WithTheTintAtOffset64) {
    const std::array<assets::InstanceData, 2> instances = {{
        {.transform = glm::mat4(1.0f), .color_tint = glm::vec3(1.0f, 0.0f, 0.0f)},
        {.transform = glm::mat4(5.0f), .color_tint = glm::vec3(0.0f, 0.5f, 1.0f)},
    }};
    const std::vector<float> floats = floats_of(instances);
    // One instance is a 64-byte matrix and a tint padded to 16 bytes, so two take 160 bytes, or 40
    // floats.
    ASSERT_EQ(floats.size(), 160u / 4);
    // The first tint starts at byte 64, component 16. The second starts at byte 80 + 64 = 144,
    // component 36.
    EXPECT_EQ((std::vector<float>(floats.begin() + 16, floats.begin() + 20)),
              (std::vector<float>{1.0f, 0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(floats[20], 5.0f);  // second transform starts at byte 80
    EXPECT_EQ((std::vector<float>(floats.begin() + 36, floats.begin() + 40)),
              (std::vector<float>{0.0f, 0.5f, 1.0f, 0.0f}));
}

}  // namespace
