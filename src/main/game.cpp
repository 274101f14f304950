/*
 * Runs the game from its command-line settings to the closing of its window, alone, as the host of
 * a race or as a guest in one. The link to other machines is opened first, then start builds the
 * subsystems in the order they need each other, and run repeats pass. A pass handles events,
 * exchanges data with other machines, advances the world, draws it and waits for the next slot. At
 * most one of host_ and guest_ is set, and these two decide who owns the race: the host and a lone
 * machine create worlds, while a guest takes its world from the link.
 */
#include "src/main/game.hpp"

#include "base/stop.hpp"
#include "src/input/pad_library.hpp"
#include "src/logic/track.hpp"
#include "src/main/icon.hpp"
#include "window/monitor.hpp"
#include "window/vidmode.hpp"

#include <cerrno>
#include <cstring>
#include <expected>
#include <string>

namespace kartovo {

namespace {

// Standard output refused a write or a flush.
struct OutputError {
    // An errno value, or EIO when the failed stream left none.
    int code;
};

// On Linux, code 32 gives: Os { code: 32, message: "Broken pipe" }.
std::string debug_string(const OutputError& error) {
    return "Os { code: " + std::to_string(error.code) + ", message: \"" + std::strerror(error.code) + "\" }";
}

std::expected<void, OutputError> flushed(std::ostream& out) {
    // The stream reports only that it failed. Clearing errno first means that a value found
    // afterwards comes from this flush and not from some earlier call.
    errno = 0;
    out.flush();
    if (!out) {
        return std::unexpected(OutputError{errno != 0 ? errno : EIO});
    }
    return {};
}

// The host's control manager hands out the ids of joining machines' players,
// so that none is shared with its key sets, pads and drivers.
class ControlIds final : public net::PlayerIdSource {
public:
    explicit ControlIds(ControlManager& controls) : controls_(controls) {}
    std::vector<PlayerId> take(std::size_t count) override {
        return controls_.add_remote_players(count, net::max_players_per_race);
    }
    void give_back(std::span<const PlayerId> ids) override { controls_.remove_remote_players(ids); }

private:
    // Only borrowed: the control manager must outlive this object, which exchange_with_machines
    // makes afresh on the stack in each pass.
    ControlManager& controls_;
};

}  // namespace

// Hosting wins when both host and join are set. With neither, the link comes back empty and the
// game runs alone; a failure comes back as text for the user, and nothing is printed here for it.
std::expected<RaceLink, std::string> open_race_link(const GameSettings& settings, std::ostream& out) {
    if (settings.host) {
        std::expected<net::RaceHost, net::NetError> host = net::RaceHost::open(*settings.host);
        if (!host) {
            return std::unexpected("Cannot host a race on port " + std::to_string(*settings.host) + ": " +
                                   host.error().what);
        }
        out << "Hosting a race on port " << host->port() << '\n' << std::flush;
        return RaceLink(std::move(*host));
    }
    if (settings.join) {
        const std::string where = settings.join->address + ":" + std::to_string(settings.join->port);
        std::expected<net::RaceGuest, net::NetError> guest = net::RaceGuest::join(*settings.join);
        if (!guest) {
            return std::unexpected("Cannot join the race at " + where + ": " + guest.error().what);
        }
        out << "Joined the race at " << where << '\n' << std::flush;
        return RaceLink(std::move(*guest));
    }
    return RaceLink();
}

Game::Game(std::ostream& out, GameClock::time_point start_instant) : out_(out), start_instant_(start_instant) {}

// Takes over the link and fills the game's optional members one by one. Later steps read the
// earlier ones without checking them, so the order is part of the contract.
std::unique_ptr<Game> Game::start(const GameSettings& settings, std::ostream& out, RaceLink link) {
    std::unique_ptr<Game> game(new Game(out, GameClock::now()));
    if (auto* host = std::get_if<net::RaceHost>(&link)) {
        game->host_.emplace(std::move(*host));
    } else if (auto* guest = std::get_if<net::RaceGuest>(&link)) {
        game->guest_.emplace(std::move(*guest));
    }
    // A guest races on the host's track, so its own initial_map setting is not used.
    RaceTrack track = game->guest_ ? game->guest_->track() : unwrap(RaceTrack::new_example(settings.initial_map));
    if (std::optional<FrameLog> log = FrameLog::from_environment()) {
        game->frame_log_.emplace(std::move(*log));
    }
    // The window system comes next because both the GPU set-up and the window take it; the window
    // is then moved into the context, which owns it from there on.
    game->context_.emplace(GameContext::create(out, std::cerr));
    // The game reads keys, never typed text. Before the pad library's thread.
    game->system_.emplace(unwrap(windowing::WindowSystem::create(windowing::TextInput::KeysOnly)));
    game->context_->set_up_gpu(*game->system_);

    windowing::WindowConfig config = windowing::WindowConfig::builder()
                                         .title("Kartovo")
                                         .icon({window_icon()})
                                         .size(800, 600)
                                         .window_mode(windowing::WindowMode::windowed())
                                         .build();
    windowing::Window window = unwrap(windowing::Window::create(*game->system_, config));
    // Full screen is the default: the window is created windowed and switched here unless the
    // settings forbid it.
    if (!settings.no_full_screen) {
        unwrap(window.set_fullscreen(*game->system_, windowing::Monitor::of_window(window),
                                     windowing::VidMode::current()));
    }
    game->context_->take_window(std::move(window));
    if (game->frame_log_) {
        // Only a measured run reads the thread's CPU clock around each present.
        game->context_->presenter().measure_presentation_cpu(game->context_->cache(), true);
    }

    game->controls_.emplace(ControlManager::create_without_pads());
    if (game->guest_) {
        // The host runs the race's drivers; here players take the ids it gives.
        game->controls_->set_id_pool(game->guest_->granted());
        game->world_.emplace(game->guest_->make_world());
    } else {
        // The drivers get their ids from the control manager, like the players at this machine, so
        // controls_ must exist first. A guest skips this, and its bots setting has no effect.
        game->drivers_ = ComputerDrivers::create(game->controls_->add_computer_players(settings.bots));
        // racers() reads controls_ and drivers_, so both must be filled before the world is
        // created.
        game->world_.emplace(World::create(std::move(track), game->racers(), out));
    }
    game->context_->build_renderer(*game->world_, game->controls_->active_players().size(),
                                   game->drivers_.ids().size());

    print_controls_text(out, *game->system_);
    const std::optional<std::chrono::microseconds> period = frame_period(settings.frame_limit);
    // The automatic controller gets the same period as the limiter; without a limit that period is
    // absent for both.
    game->context_->set_render_scale(settings.render_scale ? ScaleController::fixed(*settings.render_scale)
                                                           : ScaleController::automatic(period));
    game->context_->warm_up_scaled_drawing();
    game->limiter_.emplace(period);
    // Taken last, so that the first pass does not count the whole set-up as time for the world to
    // advance.
    game->last_micros_ = game->clock_micros();
    return game;
}

Game::~Game() {
    // The renderer first, then the world it drew; the window (inside the
    // context) must go before GLFW.
    if (context_) {
        // The check covers a game destroyed before start had made its context. The resets below
        // need none, since resetting an empty optional does nothing.
        context_->drop_renderer();
    }
    world_.reset();
    controls_.reset();
    context_.reset();
    system_.reset();
}

// The game plays without pads during the first pass. A window already asked to close gets no pass,
// and the pad library is then not loaded either.
void Game::run() {
    if (should_close()) {
        return;
    }
    // The first picture before the game-pad library: loading the library and
    // its start (a session bus, the device manager) would contend with the
    // window's and the GPU's on the way to it; pads come in a few frames later.
    pass();
    controls_->take_pad_library(PadLibraryStart::begin());
    while (!should_close()) {
        pass();
    }
}

bool Game::should_close() { return context_->window().should_close(); }

std::uint64_t Game::clock_micros() const {
    // The clock is steady and the start instant was read earlier, so the difference is not
    // negative and the cast to unsigned keeps its value.
    return static_cast<std::uint64_t>(
        std::chrono::duration_cast<std::chrono::microseconds>(GameClock::now() - start_instant_).count());
}

// One frame. The order carries meaning: keys and network input come before the world advances, the
// result is shared and drawn after it, and the limiter comes last, so that its wait covers only
// what is left of the slot.
void Game::pass() {
    if (frame_log_) {
        // Still the wait that ended the previous pass; the limiter replaces it at the end of this
        // one.
        frame_log_->begin_frame(limiter_->wait_end());
    }
    for (auto& [time, event] : system_->poll_events().take_for(context_->window())) {
        if (const auto* key = std::get_if<windowing::event::Key>(&event)) {
            handle_key(*key);
        }
    }

    const std::uint64_t reading = clock_micros();
    // Readings of 5,000,000 and 5,016,666 give 16,666 µs, so the time spent in the limiter's wait
    // counts too. The same reading gives 5 whole seconds for the frame-rate print.
    const std::uint64_t dt_micros = reading - last_micros_;
    last_micros_ = reading;
    print_frame_rate(reading / 1'000'000);

    controls_->update(*world_);
    exchange_with_machines();
    drivers_.drive(*world_);
    // A stall (a rebuild on the GPU, a dragged window) must not become one
    // giant step of the simulation.
    world_->advance(dt_micros);
    share_race(static_cast<float>(dt_micros) * 1e-6f);
    // Filled again after the exchange, since this vector is shared between methods and tells which
    // players get a view here.
    controls_->active_players(shown_);
    world_->get_world_of_player_set(shown_, view_);
    // A view onto one of two lists, not a copy, so neither list may change before draw_frame
    // returns. A host's others_ already includes its computer drivers.
    view_.others = host_ || guest_ ? std::span<const PlayerId>(others_) : std::span<const PlayerId>(drivers_.ids());
    // The frame's own scale: drawing it may choose the next frame's.
    const float scale = context_->render_scale();
    context_->draw_frame(view_);
    if (frame_log_) {
        // Ended before the pipeline work and the limiter's wait, which would otherwise count as
        // the frame's own time.
        frame_log_->end_frame(context_->renderer()->get_player_num(), scale,
                              context_->presenter().presentation_cpu(context_->cache()));
    }
    make_pipeline_ahead();
    limiter_->end_frame(out_);
}

void Game::make_pipeline_ahead() {
    // A few milliseconds of the driver's, in a frame that has them to spare,
    // instead of in the frame of the F9 that would ask for the pipeline.
    if (limiter_->has_room(GameClock::now())) {
        context_->make_pipeline_ahead();
    }
}

void Game::exchange_with_machines() {
    if (host_) {
        ControlIds ids(*controls_);
        host_->receive(*world_, ids, out_);
        // Rebuilt each pass, since machines may have joined or left in receive. Players at the
        // host itself are not in it.
        others_ = drivers_.ids();
        others_.insert(others_.end(), host_->remote_players().begin(), host_->remote_players().end());
        return;
    }
    if (!guest_) {
        return;
    }
    const net::RaceGuest::Changes changes = guest_->receive(out_);
    // Checked first: go_on_alone destroys guest_, so nothing below may run after it.
    if (changes.lost) {
        go_on_alone();
        return;
    }
    // The host started another race. The new world replaces the old one before the renderer is
    // built from it, and the restart is noted here because a guest's own R key does not restart.
    if (changes.new_race) {
        world_.emplace(guest_->make_world());
        context_->build_renderer(*world_, controls_->active_players().size(), guest_->others().size());
        note(FrameEvent::Restart);
    }
    controls_->active_players(shown_);
    // Sent after the controls were updated and before the world advances, so the host gets this
    // pass's inputs. share_race later uses the same shown_ list.
    guest_->send_inputs(*world_, shown_);
    // Ids granted since, and those of players who left here and went back.
    if (controls_->id_pool() != guest_->granted()) {
        controls_->set_id_pool(guest_->granted());
    }
    others_ = guest_->others();
    // A player announced before its first state is drawn where late players start.
    for (const PlayerId id : others_) {
        world_->player(id);
    }
}

// Runs after the world has advanced: the host sends the state it just computed, and a guest
// corrects its own world by what the host sent. A lone game does nothing here.
void Game::share_race(float dt) {
    if (host_) {
        host_->send_state(*world_, racers());
    } else if (guest_) {
        guest_->reconcile(*world_, shown_, dt);
    }
}

// Continues the race on this machine when the link is lost. Only the players shown here are
// carried over, with their state, the track and the game-over state; those of other machines drop
// out.
void Game::go_on_alone() {
    // Built beside the old world, because the track and the players are still read from that one;
    // emplacing directly would destroy them first.
    World alone = World::create(world_->get_track(), shown_, out_);
    for (const PlayerId id : shown_) {
        alone.player(id) = world_->player(id);
    }
    alone.take_game_over(world_->is_game_over());
    // New players here take any free id from now on.
    controls_->set_id_pool(std::nullopt);
    // From here on the game takes the lone machine's paths, so R and Backspace can restart a
    // finished race again.
    guest_.reset();
    others_.clear();
    context_->drop_renderer();
    world_.emplace(std::move(alone));
    context_->build_renderer(*world_, controls_->active_players().size(), 0);
}

void Game::note(FrameEvent event) {
    if (frame_log_) {
        frame_log_->note(event);
    }
}

void Game::print_frame_rate(std::uint64_t seconds) {
    if (std::optional<std::string> line = frame_rate_.pass(seconds)) {
        out_ << *line;
        // The line begins with a carriage return and has no newline, so without a flush it could
        // stay in the buffer unseen.
        unwrap(flushed(out_));
    }
}

void Game::handle_key(const windowing::event::Key& key) {
    using windowing::Action;
    if (key.key == GLFW_KEY_ESCAPE && key.action == Action::Press) {
        context_->window().set_should_close(true);
        return;
    }
    // General keys act on release, while Escape acts on press. Their presses and repeats still go
    // on to the controls, and so does any release that is not a general key's.
    if (key.action == Action::Release && release_general_key(key.key)) {
        return;
    }
    controls_->input(key.key, key.action, *world_);
}

bool Game::release_general_key(windowing::Key key) {
    switch (key) {
    case GLFW_KEY_F12: context_->window().set_should_close(true); return true;
    case GLFW_KEY_F5:
        context_->change_gpu();
        note(FrameEvent::ChangeGpu);
        return true;
    case GLFW_KEY_F6:
        context_->recreate_swapchain();
        note(FrameEvent::RecreateSwapchain);
        return true;
    case GLFW_KEY_F9:
        context_->toggle_wire_frame();
        note(FrameEvent::ToggleWireFrame);
        return true;
    case GLFW_KEY_F10:
        print_video_modes();
        note(FrameEvent::PrintVideoModes);
        return true;
    case GLFW_KEY_F11:
        toggle_window_mode();
        note(FrameEvent::ToggleWindowMode);
        return true;
    case GLFW_KEY_R:
    case GLFW_KEY_BACKSPACE:
        // A joined machine's host restarts the race for everyone.
        if (world_->is_game_over().has_ended() && !guest_) {
            restart();
            note(FrameEvent::Restart);
        }
        // True even when nothing was restarted, so these releases do not reach the controls.
        return true;
    default: return false;
    }
}

void Game::print_video_modes() {
    const windowing::Monitor monitor = windowing::Monitor::of_window(context_->window());
    const std::string name = unwrap(monitor.name(*system_));
    const std::vector<GLFWvidmode> modes = unwrap(monitor.video_modes(*system_));
    out_ << "Video modes of " << name << '\n';
    for (const GLFWvidmode& mode : modes) {
        out_ << mode.width << 'x' << mode.height << " @ " << mode.refreshRate << "Hz\n";
    }
}

void Game::toggle_window_mode() {
    windowing::Window& window = context_->window();
    unwrap(window.toggle_fullscreen(*system_, windowing::Monitor::of_window(window), windowing::VidMode::current()));
}

// Starts a new race with the same racers on a random track, whatever the settings' initial map
// was. The world is created before start_race, which passes it on to the guests.
void Game::restart() {
    const std::vector<PlayerId> everyone = racers();
    world_.emplace(World::create(RaceTrack::random_example(), everyone, out_));
    drivers_.restart();
    if (host_) {
        host_->start_race(*world_, everyone);
    }
    context_->build_renderer(*world_, controls_->active_players().size(),
                             host_ ? others_.size() : drivers_.ids().size());
}

// Everyone who takes part in the race, from up to three sources. Nothing removes duplicates, so
// the ids must differ, which holds because the one control manager gives them all out.
std::vector<PlayerId> Game::racers() const {
    std::vector<PlayerId> players = controls_->active_players();
    const std::vector<PlayerId>& computers = drivers_.ids();
    players.insert(players.end(), computers.begin(), computers.end());
    if (host_) {
        const std::vector<PlayerId>& remote = host_->remote_players();
        players.insert(players.end(), remote.begin(), remote.end());
    }
    // Sorting makes the order independent of the source: players 1 and 4 here, driver 2 and remote
    // player 3 come out as 1, 2, 3, 4.
    std::ranges::sort(players);
    return players;
}

int run_game(const GameSettings& settings) {
    // Opened before any window exists, so a taken port or an unreachable host ends in one line on
    // standard error and exit code 1.
    std::expected<RaceLink, std::string> link = open_race_link(settings, std::cout);
    if (!link) {
        std::cerr << link.error() << '\n';
        return 1;
    }
    std::unique_ptr<Game> game = Game::start(settings, std::cout, std::move(*link));
    game->run();
    game.reset();
    return 0;
}

}  // namespace kartovo
