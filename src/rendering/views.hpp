#pragma once

// How the window is shared between the views, as plain data: the split-screen
// strips, the player views' aspect ratio, and what happens to the views when the
// race is won. The renderer turns these into pipeline viewports and cameras.

#include "src/logic/world.hpp"

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

namespace kartovo {

// A rectangle of the window in fractions of its width and height, measured from
// its top-left corner.
struct WindowFraction {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;

    friend bool operator==(const WindowFraction&, const WindowFraction&) = default;
};

// The strip of view `i` of `n`: vertical strips side by side, view 0 on the
// left, each the full height. `i` < `n`; anything else stops the program.
WindowFraction split_screen_strip(std::uint16_t i, std::uint16_t n);

// The aspect ratio of the player views of a split screen of `n_views` in a
// window of `width` × `height` pixels: a strip's share of the width, or the whole
// width once the race is won and the winner's view fills the window. None when
// the window has no pixels (a minimised window): such a frame draws nothing.
// `n_views` is at least 1; 0 stops the program.
std::optional<float> player_view_aspect(std::uint16_t n_views, bool race_won, std::uint32_t width,
                                        std::uint32_t height);

// Where the views stand: whether each player view (in slot order) and the
// overview already fill the window.
struct ViewLayout {
    std::vector<bool> view_is_whole;
    bool overview_is_whole = false;
};

// What one frame does with the views. The viewport changes come first, in the
// order of the fields; then the cameras are written.
struct ViewPlan {
    // Every player view gets an empty viewport.
    bool hide_views = false;
    // This player view fills the window.
    std::optional<std::size_t> whole_view;
    // The overview fills the window.
    bool whole_overview = false;
    // View k follows the k-th shown player with its chase camera, for each k listed.
    std::vector<std::size_t> chase_views;
    // The overview camera follows this shown player (by its position in the shown list).
    std::optional<std::size_t> overview_follows;

    friend bool operator==(const ViewPlan&, const ViewPlan&) = default;
};

// The race was won by a player who is not shown, and no player is shown to
// follow in the overview: the renderer stops with "No player left to render".
struct NoPlayerLeftToRender {};

// The views of one frame, for the shown players `shown` (view k paired with
// shown player k, as far as both lists go) and the race's `game_over`:
// - while the race runs, every paired view follows its player;
// - once it is won by a paired player, that player's view alone fills the window
//   and follows it;
// - once it is won by anyone else, the overview fills the window and follows the
//   first shown player; with none shown there is nothing to follow.
// A view that already fills the window is left as it is.
std::expected<ViewPlan, NoPlayerLeftToRender> plan_views(std::span<const PlayerId> shown, const GameOver& game_over,
                                                         const ViewLayout& layout);

}  // namespace kartovo
