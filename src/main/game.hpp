#pragma once

#include "src/bots/computer_driver.hpp"
#include "src/input/control_manager.hpp"
#include "src/logic/world.hpp"
#include "src/main/frame_limiter.hpp"
#include "src/main/frame_log.hpp"
#include "src/main/game_context.hpp"
#include "window/system.hpp"
#include "window/window.hpp"

#include <cstdint>
#include <iostream>
#include <memory>
#include <optional>
#include <vector>

namespace kartovo {

// What the command line decides for a game.
struct GameSettings {
    std::uint64_t initial_map = 3;
    // Frames per second; absent means 60, 0 means no limit.
    std::optional<std::uint32_t> frame_limit;
    bool no_full_screen = false;
    // Computer drivers in every race of the run.
    std::uint8_t bots = 0;
    // The views' share of the window's size; absent: chosen to hold the frame limit.
    std::optional<float> render_scale{};
};

// The running game: everything built at start-up and the main loop's state.
// Main thread only. A failed start-up step or frame stops the program.
class Game {
public:
    // Builds the track, the window system, the window (full-screen unless
    // asked not to), the control manager and the world, and prints the controls
    // text to `out`, which receives every message of the game and must outlive it.
    static std::unique_ptr<Game> start(const GameSettings& settings, std::ostream& out = std::cout);

    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    // Drops the renderer, the world, the control manager, the game context
    // with the window and the window system, in this order.
    ~Game();

    // Runs passes until the window is asked to close.
    void run();
    // One pass: events, clock and frame rate, controls, computer drivers and
    // world, view, drawing, frame limit.
    void pass();
    bool should_close();

    windowing::Window& window() { return context_->window(); }
    ControlManager& controls() { return *controls_; }
    const ComputerDrivers& drivers() const { return drivers_; }
    World& world() { return *world_; }

private:
    Game(std::ostream& out, GameClock::time_point start_instant);
    // Escape quits on press; the other general keys act on release. Every
    // other key event goes to the controls.
    void handle_key(const windowing::event::Key& key);
    // Carries out the released general key `key`; false when it is not one.
    bool release_general_key(windowing::Key key);
    void print_video_modes();
    void toggle_window_mode();
    void restart();
    // Everyone who races: the shown players and the computer drivers.
    std::vector<PlayerId> racers() const;
    std::uint64_t clock_micros() const;
    // Counts the pass, at `seconds` whole seconds of the game clock.
    void print_frame_rate(std::uint64_t seconds);
    // For the frame log, when there is one.
    void note(FrameEvent event);

    std::ostream& out_;
    GameClock::time_point start_instant_;
    std::optional<GameContext> context_;
    std::optional<windowing::WindowSystem> system_;
    std::optional<ControlManager> controls_;
    std::optional<World> world_;
    ComputerDrivers drivers_;
    std::optional<FrameLimiter> limiter_;
    FrameRateCounter frame_rate_;
    std::uint64_t last_micros_ = 0;
    // Reused by every pass, so that a steady frame allocates nothing.
    std::vector<PlayerId> shown_;
    PlayerSetView view_;
    std::optional<FrameLog> frame_log_;
};

// Starts the game and runs it until its window closes; the exit status (0).
int run_game(const GameSettings& settings);

}  // namespace kartovo
