#pragma once

#include "src/logic/world.hpp"
#include "window/system.hpp"
#include "window/window.hpp"

#include <optional>

namespace kartovo {

// The engine side of the game: the artifact cache, the GPU, the surface that
// owns the window, the presenter, the attachments and the renderer.
//
// This is where the main loop hands over to the engine. The engine set-up and
// the frame drawing are not built yet: for now the context keeps the window it
// takes over, and the set-up steps, the frame drawing and the engine commands
// do nothing.
class GameContext {
public:
    // The first set-up step, before the window system: the artifact cache.
    static GameContext create();

    // Once the window system is up: the GPU description from its required
    // Vulkan extensions.
    void set_up_gpu(const windowing::WindowSystem& system);
    // Once the window is open: the surface takes over the window; the
    // allocator, the presenter and the attachments.
    void take_window(windowing::Window window);
    // Once the world exists, and after every restart: the renderer for `world`.
    void build_renderer(const World& world);

    // The first step of the end of the run: the renderer goes before the world
    // it was built for, the controls and the rest of the context.
    void drop_renderer();

    // Draws one frame of `view`. Must cope with a minimised (0 × 0) window.
    void draw_frame(const PlayerSetView& view);

    // The engine commands of the general keys.
    void change_gpu();
    void recreate_swapchain();
    void toggle_wire_frame();

    // The window given to `take_window`; asking before that stops the program.
    windowing::Window& window();
    const windowing::Window& window() const;

private:
    GameContext() = default;
    std::optional<windowing::Window> window_;
};

}  // namespace kartovo
