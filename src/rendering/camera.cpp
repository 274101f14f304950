#include "src/rendering/camera.hpp"

#include <cmath>
#include <limits>

#include <glm/ext/matrix_clip_space.hpp>
#include <glm/ext/matrix_transform.hpp>
#include <glm/geometric.hpp>

namespace kartovo {

namespace {

// Below this squared sine of the angle between the view direction and `up`,
// their cross product is too short to give a trustworthy side axis (and may
// underflow to zero).
constexpr float min_side_length_squared = 1e-6f;

}  // namespace

glm::mat4 vehicle_transform(const PlayerVehicle& vehicle) {
    // Built from the sine and cosine: the general axis-angle form would round
    // the height axis away from exactly 1.
    const float angle = vehicle.angle - vehicle_heading_offset;
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const glm::mat4 rotation{c, s, 0.0f, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f};
    return glm::translate(glm::mat4(1.0f), vehicle.pos_as_vec3()) * rotation;
}

glm::mat4 look_at(glm::vec3 eye, glm::vec3 centre, glm::vec3 up) {
    const glm::vec3 direction = centre - eye;
    // Also catches a direction so short that its squared length underflows.
    const glm::vec3 f = glm::dot(direction, direction) >= std::numeric_limits<float>::min()
                            ? glm::normalize(direction)
                            : glm::vec3{0.0f, 0.0f, -1.0f};
    glm::vec3 s = glm::cross(f, up);
    if (!(glm::dot(s, s) >= min_side_length_squared * glm::dot(up, up))) {
        // Any axis across the view direction will do: world +y, unless the
        // direction is within 60 degrees of it.
        s = glm::cross(f, std::abs(f.y) < 0.5f ? glm::vec3{0.0f, 1.0f, 0.0f} : glm::vec3{1.0f, 0.0f, 0.0f});
    }
    s = glm::normalize(s);
    const glm::vec3 u = glm::cross(s, f);

    glm::mat4 view(1.0f);
    view[0][0] = s.x;
    view[1][0] = s.y;
    view[2][0] = s.z;
    view[0][1] = u.x;
    view[1][1] = u.y;
    view[2][1] = u.z;
    view[0][2] = -f.x;
    view[1][2] = -f.y;
    view[2][2] = -f.z;
    view[3][0] = -glm::dot(s, eye);
    view[3][1] = -glm::dot(u, eye);
    view[3][2] = glm::dot(f, eye);
    return view;
}

glm::mat4 player_view_projection(float aspect) {
    glm::mat4 projection(0.0f);
    projection[0][0] = 1.0f / (aspect * tan_half_field_of_view);
    projection[1][1] = 1.0f / tan_half_field_of_view;
    projection[2][2] = -(view_far + view_near) / (view_far - view_near);
    projection[2][3] = -1.0f;
    projection[3][2] = -2.0f * view_far * view_near / (view_far - view_near);
    return projection;
}

glm::mat4 chase_view(const Player& player) {
    return look_at(player.camera, player.vehicle.pos_as_vec3(), camera_up);
}

glm::mat4 overview_view(const Player& followed) {
    return look_at(overview_eye, followed.vehicle.pos_as_vec3(), camera_up);
}

std::optional<glm::mat4> minimap_projection(std::uint32_t width, std::uint32_t height) {
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    const auto w = static_cast<float>(width);
    const auto h = static_cast<float>(height);
    return glm::orthoRH_NO(-minimap_half_height * w / h, minimap_half_height * w / h, -minimap_half_height,
                           minimap_half_height, 0.0f, 1.1f);
}

glm::mat4 minimap_view() {
    return look_at({0.0f, 0.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f});
}

}  // namespace kartovo
