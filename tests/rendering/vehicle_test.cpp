// The vehicle mesh, the vertex formats the shaders read and the player colours.
#include "src/rendering/vehicle.hpp"

#include "src/logic/track.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <set>
#include <tuple>
#include <utility>
#include <vector>

namespace kartovo {
namespace {

using hla::VertexAttributeAt;
using hla::VertexAttributeType;

// A Vec3 takes 12 bytes and a Vec2 takes 8, so the vehicle's colour starts at 12 and the track's
// at 8. The attribute offsets are checked against plain numbers, as are sizeof and offsetof, so a
// vehicle field moved without its attribute fails here.
TEST(VertexFormatTest, VehicleAndTrackVerticesDescribeTheLayoutTheShadersRead) {
    EXPECT_EQ(sizeof(VehicleVertex), 24u);
    EXPECT_EQ(offsetof(VehicleVertex, pos), 0u);
    EXPECT_EQ(offsetof(VehicleVertex, color), 12u);
    EXPECT_EQ(VehicleVertex::vertex_attributes(),
              (std::array{VertexAttributeAt{0, VertexAttributeType::Vec3}, VertexAttributeAt{12, VertexAttributeType::Vec3}}));
    EXPECT_EQ(TrackVertex::vertex_attributes(),
              (std::array{VertexAttributeAt{0, VertexAttributeType::Vec2}, VertexAttributeAt{8, VertexAttributeType::Vec3}}));

    // As a pipeline's vertex input: one binding of the vertex's size, location i at attribute i.
    const std::vector<std::tuple<hla::VertexInputDescription, std::uint32_t, std::vector<std::pair<VkFormat, std::uint32_t>>>>
        rows = {
            {hla::vertex_input_of<VehicleVertex>(), 24u,
             {{VK_FORMAT_R32G32B32_SFLOAT, 0u}, {VK_FORMAT_R32G32B32_SFLOAT, 12u}}},
            {hla::vertex_input_of<TrackVertex>(), 20u, {{VK_FORMAT_R32G32_SFLOAT, 0u}, {VK_FORMAT_R32G32B32_SFLOAT, 8u}}},
        };
    // Each stride is the sum of its attributes' sizes: 12 + 12 = 24 for the vehicle, 8 + 12 = 20
    // for the track.
    for (const auto& [input, stride, attributes] : rows) {
        ASSERT_EQ(input.bindings.size(), 1u);
        EXPECT_EQ(input.bindings[0].stride, stride);
        EXPECT_EQ(input.bindings[0].inputRate, VK_VERTEX_INPUT_RATE_VERTEX);
        // Stops the test on a mismatch, because the loop below would read past the end of a
        // shorter attribute list.
        ASSERT_EQ(input.attributes.size(), attributes.size());
        for (std::size_t i = 0; i < attributes.size(); ++i) {
            EXPECT_EQ(input.attributes[i].location, i) << stride;
            EXPECT_EQ(input.attributes[i].format, attributes[i].first) << stride;
            EXPECT_EQ(input.attributes[i].offset, attributes[i].second) << stride;
        }
    }
}

TEST(VehicleMeshTest, IsTheArrowWithItsRidge) {
    const std::array<VehicleVertex, 5> expected{{
        {{0.0f, 1.0f, 0.0f}, {1.0f, 0.0f, 0.0f}},
        {{-1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
        {{0.0f, -0.4f, 0.333f}, {0.0f, 0.0f, 1.0f}},
        {{1.0f, -1.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
        {{0.0f, -0.6f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    }};
    EXPECT_EQ(vehicle_vertices, expected);
    // The order within a triple matters: each runs counter-clockwise seen from +z, as 0, 1, 2 does
    // from the tip to the left rear corner to the ridge. Swapping two corners would flip that
    // face's winding, which the sets below cannot notice.
    EXPECT_EQ(vehicle_indices, (std::array<std::uint32_t, 12>{0, 1, 2, 0, 2, 3, 2, 1, 4, 2, 4, 3}));

    // Four distinct triangles that all touch the ridge and use every vertex.
    std::set<std::uint32_t> used;
    // Sets drop the corner order, so the same three corners listed again in another rotation count
    // once and the total falls below four.
    std::set<std::set<std::uint32_t>> triangles;
    for (std::size_t t = 0; t < vehicle_indices.size(); t += 3) {
        const std::set<std::uint32_t> triangle(vehicle_indices.begin() + t, vehicle_indices.begin() + t + 3);
        EXPECT_EQ(triangle.size(), 3u) << "triangle " << t / 3 << " is degenerate";
        EXPECT_TRUE(triangle.contains(2)) << "triangle " << t / 3;
        triangles.insert(triangle);
        used.insert(triangle.begin(), triangle.end());
    }
    EXPECT_EQ(triangles.size(), 4u);
    // Equality also rules out an index of 5 or more, which would point past the five vertices.
    EXPECT_EQ(used, (std::set<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(PlayerColorTest, SixColoursRepeatWithTheId) {
    const glm::vec3 red{1, 0, 0}, green{0, 1, 0}, blue{0, 0, 1}, yellow{1, 1, 0}, cyan{0, 1, 1}, magenta{1, 0, 1};
    const std::vector<std::pair<std::uint16_t, glm::vec3>> rows = {
        {0, red}, {1, green}, {2, blue}, {3, yellow}, {4, cyan}, {5, magenta},
        {6, red}, {7, green}, {11, magenta}, {65535, yellow},
    };
    // The colour goes by the id's remainder by six: 11 leaves 5, magenta, and 65535, the largest
    // 16-bit id, leaves 3 (65532 is 6 * 10922), yellow.
    for (const auto& [id, color] : rows) {
        EXPECT_EQ(player_color(PlayerId(id)), color) << "player " << id;
    }
}

}  // namespace
}  // namespace kartovo
