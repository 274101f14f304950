#pragma once

#include "src/bots/computer_driver.hpp"
#include "src/input/control_manager.hpp"
#include "src/logic/world.hpp"
#include "src/main/frame_limiter.hpp"
#include "src/main/frame_log.hpp"
#include "src/main/game_context.hpp"
#include "src/net/race_guest.hpp"
#include "src/net/race_host.hpp"
#include "window/system.hpp"
#include "window/window.hpp"

#include <cstdint>
#include <expected>
#include <string>
#include <variant>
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
    // Host a race across machines on this UDP port.
    std::optional<std::uint16_t> host{};
    // Join the race of this host; never together with `host`.
    std::optional<net::Endpoint> join{};
    // The views' share of the window's size; absent: chosen to hold the frame limit.
    std::optional<float> render_scale{};
};

// The game's part in a race across machines: none, the host's, or a joined
// machine's.
using RaceLink = std::variant<std::monostate, net::RaceHost, net::RaceGuest>;

// Opens the race to other machines or joins one, as `settings` ask, and
// prints "Hosting a race on port ..." or "Joined the race at ..." to `out`;
// nothing when they ask for neither. Why not, in words, on failure.
std::expected<RaceLink, std::string> open_race_link(const GameSettings& settings, std::ostream& out);

// The running game: everything built at start-up and the main loop's state.
// Main thread only. A failed start-up step or frame stops the program.
class Game {
public:
    // Builds the track (the host's, for a joined machine), the window system,
    // the window (full-screen unless asked not to), the control manager (its
    // game-pads come with `run`) and the world, and prints the controls text to `out`, which receives every
    // message of the game and must outlive it. `link` is the game's part in a
    // race across machines (`open_race_link`).
    static std::unique_ptr<Game> start(const GameSettings& settings, std::ostream& out = std::cout,
                                       RaceLink link = {});

    Game(const Game&) = delete;
    Game& operator=(const Game&) = delete;
    // Drops the renderer, the world, the control manager, the game context
    // with the window and the window system, in this order.
    ~Game();

    // Runs passes until the window is asked to close; starts the game-pad
    // library after the first.
    void run();
    // One pass: events, clock and frame rate, controls, the other machines'
    // messages, computer drivers and world, the race's state to or from the
    // other machines, view, drawing, a pipeline made ahead, frame limit.
    void pass();
    bool should_close();

    windowing::Window& window() { return context_->window(); }
    ControlManager& controls() { return *controls_; }
    const ComputerDrivers& drivers() const { return drivers_; }
    const std::optional<net::RaceHost>& race_host() const { return host_; }
    const std::optional<net::RaceGuest>& race_guest() const { return guest_; }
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
    // Before the world steps: the host takes the machines' inputs and joins;
    // a joined machine takes the host's news and sends its players' inputs.
    void exchange_with_machines();
    // After the world stepped `dt` seconds: the host sends the race's state;
    // a joined machine brings its world close to the host's.
    void share_race(float dt);
    // After the drawing, in a frame that used at most half its slot: one of the
    // pipelines a coming F9 will ask for.
    void make_pipeline_ahead();
    // The joined machine lost its host: the race goes on here, on the same
    // track, with this machine's players where they are.
    void go_on_alone();
    // Everyone who races: the shown players, the computer drivers and the
    // players of the machines that joined this host.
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
    std::optional<net::RaceHost> host_;
    std::optional<net::RaceGuest> guest_;
    // Cars drawn without a view in a race across machines: the drivers and
    // the other machines' players. Reused by every pass.
    std::vector<PlayerId> others_;
    std::optional<FrameLimiter> limiter_;
    FrameRateCounter frame_rate_;
    std::uint64_t last_micros_ = 0;
    // Reused by every pass, so that a steady frame allocates nothing.
    std::vector<PlayerId> shown_;
    PlayerSetView view_;
    std::optional<FrameLog> frame_log_;
};

// Starts the game and runs it until its window closes; the exit status: 0,
// or 1 when the race could not be hosted or joined (the reason on standard error).
int run_game(const GameSettings& settings);

}  // namespace kartovo
