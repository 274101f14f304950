/*
 * Computes the window's split and each frame's view changes as plain values, holding no state
 * between calls. What already fills the window comes in through the layout, so a plan asks for a
 * viewport change only while the layout does not show it.
 */
#include "src/rendering/views.hpp"

#include "base/stop.hpp"

#include <algorithm>
#include <string>

namespace kartovo {

WindowFraction split_screen_strip(std::uint16_t i, std::uint16_t n) {
    if (i >= n) {
        stop("split-screen view " + std::to_string(i) + " of " + std::to_string(n) + " does not exist");
    }
    const auto views = static_cast<float>(n);
    // View 1 of 4 starts at 0.25 and is 0.25 wide.
    return {static_cast<float>(i) / views, 0.0f, 1.0f / views, 1.0f};
}

std::optional<float> player_view_aspect(std::uint16_t n_views, bool race_won, std::uint32_t width,
                                        std::uint32_t height) {
    if (n_views == 0) {
        stop("a split screen needs at least one view");
    }
    if (width == 0 || height == 0) {
        return std::nullopt;
    }
    const float share = race_won ? 1.0f : 1.0f / static_cast<float>(n_views);
    // Two views in 1920 × 1080 give 0.5 * 1920 / 1080, about 0.89, and about 1.78 once won.
    return share * static_cast<float>(width) / static_cast<float>(height);
}

std::expected<ViewPlan, NoPlayerLeftToRender> plan_views(std::span<const PlayerId> shown, const GameOver& game_over,
                                                         const ViewLayout& layout) {
    // The shorter list bounds k, so it indexes both lists safely.
    const std::size_t n_pairs = std::min(shown.size(), layout.view_is_whole.size());
    ViewPlan plan;
    if (!game_over.has_ended()) {
        for (std::size_t k = 0; k < n_pairs; ++k) {
            plan.chase_views.push_back(k);
        }
        return plan;
    }

    const auto paired = shown.first(n_pairs);
    const auto winner = std::ranges::find(paired, *game_over.winner);
    if (winner != paired.end()) {
        const auto k = static_cast<std::size_t>(winner - paired.begin());
        if (!layout.view_is_whole[k]) {
            // Hiding empties this view too, so it relies on whole_view being applied afterwards.
            plan.hide_views = true;
            plan.whole_view = k;
        }
        plan.chase_views.push_back(k);
        return plan;
    }

    if (!layout.overview_is_whole) {
        plan.hide_views = true;
        plan.whole_overview = true;
    }
    // The plan filled so far is dropped here.
    if (n_pairs == 0) {
        return std::unexpected(NoPlayerLeftToRender{});
    }
    plan.overview_follows = 0;
    return plan;
}

}  // namespace kartovo
