/*
 * Picks a player's colour from a fixed table by the player's index.
 */
#include "src/rendering/vehicle.hpp"

namespace kartovo {

glm::vec3 player_color(PlayerId id) {
    static constexpr std::array<glm::vec3, 6> colors{{
        {1.0f, 0.0f, 0.0f},
        {0.0f, 1.0f, 0.0f},
        {0.0f, 0.0f, 1.0f},
        {1.0f, 1.0f, 0.0f},
        {0.0f, 1.0f, 1.0f},
        {1.0f, 0.0f, 1.0f},
    }};
    // Index 7 gives 7 % 6 = 1, green.
    return colors[id.idx() % colors.size()];
}

}  // namespace kartovo
