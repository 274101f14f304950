#include "src/main/game_context.hpp"

#include "base/stop.hpp"

namespace kartovo {

GameContext GameContext::create() { return GameContext(); }

void GameContext::set_up_gpu(const windowing::WindowSystem&) {}

void GameContext::take_window(windowing::Window window) { window_.emplace(std::move(window)); }

void GameContext::build_renderer(const World&) {}

void GameContext::drop_renderer() {}

void GameContext::draw_frame(const PlayerSetView&) {}

void GameContext::change_gpu() {}

void GameContext::recreate_swapchain() {}

void GameContext::toggle_wire_frame() {}

windowing::Window& GameContext::window() {
    if (!window_) {
        stop("The game context holds no window");
    }
    return *window_;
}

const windowing::Window& GameContext::window() const {
    if (!window_) {
        stop("The game context holds no window");
    }
    return *window_;
}

}  // namespace kartovo
