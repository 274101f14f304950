// The per-frame matrices: each against the formula it stands for, and the
// look-at where the formula divides by zero.
#include "src/rendering/camera.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <string>
#include <vector>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>
#include <glm/vec4.hpp>

namespace kartovo {
namespace {

std::string text(const glm::mat4& m) {
    std::string out;
    for (int c = 0; c < 4; ++c) {
        out += "[";
        for (int r = 0; r < 4; ++r) {
            out += std::to_string(m[c][r]) + (r < 3 ? ", " : "]");
        }
    }
    return out;
}

bool all_finite(const glm::mat4& m) {
    for (int c = 0; c < 4; ++c) {
        for (int r = 0; r < 4; ++r) {
            if (!std::isfinite(m[c][r])) {
                return false;
            }
        }
    }
    return true;
}

glm::vec3 apply(const glm::mat4& m, glm::vec3 p) {
    const glm::vec4 q = m * glm::vec4(p, 1.0f);
    return {q.x / q.w, q.y / q.w, q.z / q.w};
}

PlayerVehicle vehicle_at(glm::vec2 pos, float height, float angle) {
    PlayerVehicle vehicle(LapClock::time_point{});
    vehicle.pos = pos;
    vehicle.height = height;
    vehicle.angle = angle;
    return vehicle;
}

Player player_with(glm::vec3 camera, glm::vec2 pos, float height) {
    Player player(LapClock::time_point{});
    player.camera = camera;
    player.vehicle = vehicle_at(pos, height, 0.0f);
    return player;
}

TEST(VehicleTransformTest, TurnsTheMeshToTheHeadingThenMovesItToTheVehicle) {
    struct Row {
        glm::vec2 pos;
        float height;
        float angle;
        glm::vec3 nose;  // where the mesh's nose (0, 1, 0) lands
    };
    const std::vector<Row> rows = {
        {{2.0f, 3.0f}, 0.2f, 0.0f, {3.0f, 3.0f, 0.2f}},              // heading +x
        {{2.0f, 3.0f}, 0.2f, vehicle_heading_offset, {2.0f, 4.0f, 0.2f}},  // heading +y: no turn
        {{-5.0f, 0.5f}, -1.0f, 3.1415927f, {-6.0f, 0.5f, -1.0f}},   // heading -x, falling
    };
    for (const Row& row : rows) {
        const glm::mat4 transform = vehicle_transform(vehicle_at(row.pos, row.height, row.angle));
        const glm::vec3 nose = apply(transform, {0.0f, 1.0f, 0.0f});
        EXPECT_NEAR(nose.x, row.nose.x, 1e-6f) << text(transform);
        EXPECT_NEAR(nose.y, row.nose.y, 1e-6f) << text(transform);
        EXPECT_EQ(nose.z, row.nose.z) << text(transform);
        // The translation and the height axis are exact, whatever the heading.
        EXPECT_EQ(transform[3], glm::vec4(row.pos.x, row.pos.y, row.height, 1.0f));
        EXPECT_EQ(transform[2], glm::vec4(0.0f, 0.0f, 1.0f, 0.0f));
        // The ridge stays 0.333 above the vehicle.
        EXPECT_EQ(apply(transform, {0.0f, -0.4f, 0.333f}).z, row.height + 0.333f);
    }
    // With no turn the rotation is exactly the identity.
    EXPECT_EQ(vehicle_transform(vehicle_at({2.0f, 3.0f}, 0.2f, vehicle_heading_offset)),
              glm::translate(glm::mat4(1.0f), glm::vec3(2.0f, 3.0f, 0.2f)));
}

TEST(PerspectiveTest, IsTheStoredFormulaBitForBit) {
    for (const float aspect : {1.0f, 800.0f / 600.0f, (1.0f / 3.0f) * 1280.0f / 720.0f, 0.25f}) {
        const glm::mat4 projection = player_view_projection(aspect);
        glm::mat4 expected(0.0f);
        expected[0][0] = 1.0f / (aspect * 0.42279324f);
        expected[1][1] = 2.3652222f;
        expected[2][2] = -(1000.0f + 0.1f) / (1000.0f - 0.1f);
        expected[2][3] = -1.0f;
        expected[3][2] = -2.0f * 1000.0f * 0.1f / (1000.0f - 0.1f);
        EXPECT_EQ(projection, expected) << aspect << ": " << text(projection);
        // The library's right-handed perspective with depth -1..1 agrees.
        EXPECT_EQ(projection, glm::perspectiveRH_NO(0.8f, aspect, 0.1f, 1000.0f)) << aspect;
    }
    // The near and far planes land on depth -1 and 1.
    const glm::mat4 projection = player_view_projection(1.0f);
    EXPECT_NEAR(apply(projection, {0.0f, 0.0f, -0.1f}).z, -1.0f, 1e-5f);
    EXPECT_NEAR(apply(projection, {0.0f, 0.0f, -1000.0f}).z, 1.0f, 1e-5f);
}

TEST(LookAtTest, IsTheRightHandedFormulaWhereItIsDefined) {
    struct Row {
        std::string label;
        glm::vec3 eye, centre, up;
    };
    const std::vector<Row> rows = {
        {"chase camera behind and above", {-4.0f, 0.0f, 2.0f}, {0.0f, 0.0f, 0.2f}, camera_up},
        {"chase camera of a turned car", {10.0f, 7.0f, 2.0f}, {12.8f, 9.8f, 0.2f}, camera_up},
        {"overview of a far car", overview_eye, {30.0f, -12.0f, 0.2f}, camera_up},
        {"overview one unit off the vertical", overview_eye, {1.0f, 0.0f, 0.2f}, camera_up},
        {"mini-map", {0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    };
    for (const Row& row : rows) {
        const glm::mat4 view = look_at(row.eye, row.centre, row.up);
        EXPECT_EQ(view, glm::lookAtRH(row.eye, row.centre, row.up)) << row.label << ": " << text(view);
    }
    // The formula's own columns, for the mini-map: x stays x, y stays y, and the
    // eye one unit above the origin looks down -z.
    glm::mat4 minimap(1.0f);
    minimap[3][2] = -1.0f;
    minimap[2][2] = 1.0f;
    EXPECT_EQ(minimap_view(), minimap) << text(minimap_view());
}

// Where the view direction is parallel to up, or has no length, the formula
// normalises a zero vector. The matrix must still be a rigid motion that puts
// the eye at the origin and the centre straight ahead.
TEST(LookAtTest, StaysARigidMotionWhereTheFormulaDividesByZero) {
    struct Row {
        std::string label;
        glm::vec3 eye, centre, up;
    };
    const std::vector<Row> rows = {
        {"overview of a car straight below", overview_eye, {0.0f, 0.0f, 0.2f}, camera_up},
        {"overview of a car 1e-20 off the vertical", overview_eye, {1e-20f, 0.0f, 0.2f}, camera_up},
        {"overview of a car 1e-3 off the vertical", overview_eye, {0.0f, 1e-3f, 0.2f}, camera_up},
        {"overview of a falling car below", overview_eye, {0.0f, 0.0f, -1.7f}, camera_up},
        {"chase camera straight above its car", {5.0f, 5.0f, 2.0f}, {5.0f, 5.0f, 0.2f}, camera_up},
        {"chase camera straight below its falling car", {5.0f, 5.0f, -1.0f}, {5.0f, 5.0f, 0.2f}, camera_up},
        {"chase camera inside its car", {5.0f, 5.0f, 0.2f}, {5.0f, 5.0f, 0.2f}, camera_up},
        {"eye on the centre up +y", {1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}, {0.0f, 1.0f, 0.0f}},
        {"looking along up +y", {0.0f, -3.0f, 0.0f}, {0.0f, 3.0f, 0.0f}, {0.0f, 1.0f, 0.0f}},
    };
    for (const Row& row : rows) {
        const glm::mat4 view = look_at(row.eye, row.centre, row.up);
        ASSERT_TRUE(all_finite(view)) << row.label << ": " << text(view);
        const glm::vec3 s{view[0][0], view[1][0], view[2][0]};
        const glm::vec3 u{view[0][1], view[1][1], view[2][1]};
        const glm::vec3 f{-view[0][2], -view[1][2], -view[2][2]};
        for (const glm::vec3 axis : {s, u, f}) {
            EXPECT_NEAR(glm::length(axis), 1.0f, 1e-6f) << row.label;
        }
        EXPECT_NEAR(glm::dot(s, u), 0.0f, 1e-6f) << row.label;
        EXPECT_NEAR(glm::dot(s, f), 0.0f, 1e-6f) << row.label;
        EXPECT_NEAR(glm::dot(u, f), 0.0f, 1e-6f) << row.label;
        EXPECT_NEAR(glm::dot(glm::cross(s, u), -f), 1.0f, 1e-6f) << row.label << ": right-handed";
        const glm::vec3 eye = apply(view, row.eye);
        EXPECT_NEAR(glm::length(eye), 0.0f, 1e-4f) << row.label;
        if (row.eye != row.centre) {
            const glm::vec3 centre = apply(view, row.centre);
            EXPECT_NEAR(centre.x, 0.0f, 1e-4f) << row.label;
            EXPECT_NEAR(centre.y, 0.0f, 1e-4f) << row.label;
            EXPECT_LT(centre.z, 0.0f) << row.label << ": the centre is in front";
        }
    }
    // Straight down, the overview is turned like the mini-map: world x to the
    // right, world y up the view.
    const glm::mat4 below = look_at(overview_eye, {0.0f, 0.0f, 0.2f}, camera_up);
    EXPECT_LT(glm::distance(glm::vec3(below[0][0], below[1][0], below[2][0]), glm::vec3(1.0f, 0.0f, 0.0f)), 1e-6f);
    EXPECT_LT(glm::distance(glm::vec3(below[0][1], below[1][1], below[2][1]), glm::vec3(0.0f, 1.0f, 0.0f)), 1e-6f);
}

TEST(CameraTest, ChaseAndOverviewLookAtTheVehicle) {
    const Player player = player_with({-4.0f, 1.0f, 2.0f}, {0.0f, 1.0f}, 0.2f);
    EXPECT_EQ(chase_view(player), glm::lookAtRH(player.camera, glm::vec3(0.0f, 1.0f, 0.2f), camera_up));
    EXPECT_EQ(overview_view(player),
              glm::lookAtRH(glm::vec3(0.0f, 0.0f, 40.0f), glm::vec3(0.0f, 1.0f, 0.2f), camera_up));
    // A vehicle that fell far below the track is still followed.
    const Player fallen = player_with({-4.0f, 1.0f, 2.0f}, {7.0f, -3.0f}, -1.9f);
    EXPECT_EQ(overview_view(fallen),
              glm::lookAtRH(glm::vec3(0.0f, 0.0f, 40.0f), glm::vec3(7.0f, -3.0f, -1.9f), camera_up));
}

TEST(MinimapTest, ShowsTwoHundredUnitsAroundTheOriginWiderByTheWindowShape) {
    struct Row {
        std::uint32_t width, height;
    };
    for (const Row row : {Row{800, 600}, Row{1280, 720}, Row{600, 800}, Row{1, 1}}) {
        const std::optional<glm::mat4> projection = minimap_projection(row.width, row.height);
        ASSERT_TRUE(projection.has_value()) << row.width << "x" << row.height;
        const float w = static_cast<float>(row.width), h = static_cast<float>(row.height);
        EXPECT_EQ(*projection, glm::orthoRH_NO(-100.0f * w / h, 100.0f * w / h, -100.0f, 100.0f, 0.0f, 1.1f));
        // From the mini-map camera, the square's corners on the ground land on the
        // corners of clip space, at the far end of the depth range's inside.
        const glm::mat4 both = *projection * minimap_view();
        const glm::vec3 top_right = apply(both, {100.0f * w / h, 100.0f, 0.0f});
        const glm::vec3 bottom_left = apply(both, {-100.0f * w / h, -100.0f, 0.0f});
        EXPECT_NEAR(top_right.x, 1.0f, 1e-6f);
        EXPECT_NEAR(top_right.y, 1.0f, 1e-6f);
        EXPECT_NEAR(bottom_left.x, -1.0f, 1e-6f);
        EXPECT_NEAR(bottom_left.y, -1.0f, 1e-6f);
        EXPECT_GT(top_right.z, -1.0f);
        EXPECT_LT(top_right.z, 1.0f);
    }
    // A window without pixels has no shape to follow.
    EXPECT_EQ(minimap_projection(0, 600), std::nullopt);
    EXPECT_EQ(minimap_projection(800, 0), std::nullopt);
    EXPECT_EQ(minimap_projection(0, 0), std::nullopt);
}

}  // namespace
}  // namespace kartovo
