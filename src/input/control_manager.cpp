/*
 * Ties key sets, game pads, computer drivers and remote players to player ids, and writes key and
 * pad input into the world. Two maps, one for each direction, are filled and emptied together by
 * `player_for` and `remove`. `input` takes key events as they come, while `update` reads the pads,
 * lets go of unplugged ones and adopts a pad library whose start was handed over earlier. A
 * human's controller joins on first use, without a separate step. The printed help is built from
 * the same key table that `input` searches.
 */
#include "src/input/control_manager.hpp"

#include "base/stop.hpp"
#include "src/input/pad_functions.hpp"

#include <algorithm>
#include <initializer_list>
#include <iostream>
#include <string>
#include <utility>

namespace kartovo {

namespace {

// Indexed by slot, in the same order as the `keys` of each set and the slot numbers that `input`
// passes to the world.
const std::array<std::string_view, 4> slot_labels = {"  Accelerate", "  Break", "  Turn left", "  Turn right"};

// The largest operand, ignoring NaNs; 0 is always an operand.
float max_of(std::initializer_list<float> values) {
    float best = 0.0f;
    for (float value : values) {
        if (value > best) {  // false for NaN
            best = value;
        }
    }
    return best;
}

// SDL's axes run from -32768 to 32767, so the lowest value divides to slightly less than -1; the
// clamp brings it back into range.
float stick_axis(const PadFunctions& pads, SDL_GameController* pad, SDL_GameControllerAxis axis) {
    return std::clamp(static_cast<float>(pads.game_controller_get_axis(pad, axis)) / 32767.0f, -1.0f, 1.0f);
}

PadState read_pad(const PadFunctions& pads, SDL_GameController* pad) {
    PadState state;
    state.left_x = stick_axis(pads, pad, SDL_CONTROLLER_AXIS_LEFTX);
    // The library counts stick Y downwards; forward is up here.
    state.left_y = -stick_axis(pads, pad, SDL_CONTROLLER_AXIS_LEFTY);
    state.right_x = stick_axis(pads, pad, SDL_CONTROLLER_AXIS_RIGHTX);
    state.right_y = -stick_axis(pads, pad, SDL_CONTROLLER_AXIS_RIGHTY);
    state.left_trigger_2 = std::clamp(stick_axis(pads, pad, SDL_CONTROLLER_AXIS_TRIGGERLEFT), 0.0f, 1.0f);
    state.right_trigger_2 = std::clamp(stick_axis(pads, pad, SDL_CONTROLLER_AXIS_TRIGGERRIGHT), 0.0f, 1.0f);
    // The library's controller mapping already turns triggers that a pad
    // reports as Z axes into the trigger axes above, so no Z axes are left.
    return state;
}

}  // namespace

// A set's position is the `set` number of its `KeyboardController`, so reordering the table
// changes which controller a key belongs to. Each slot may list several keys, as the numpad's
// second one does. A key must stand in one place only, because `input` stops at the first match.
const std::array<KeySet, 5>& keyboard_sets() {
    static const std::array<KeySet, 5> sets = {
        KeySet{"Player set 1:", {{{GLFW_KEY_W}, {GLFW_KEY_S}, {GLFW_KEY_A}, {GLFW_KEY_D}}}},
        KeySet{"Player set 2:", {{{GLFW_KEY_Y}, {GLFW_KEY_H}, {GLFW_KEY_G}, {GLFW_KEY_J}}}},
        KeySet{"Player set 3:", {{{GLFW_KEY_P}, {GLFW_KEY_SEMICOLON}, {GLFW_KEY_L}, {GLFW_KEY_APOSTROPHE}}}},
        KeySet{"Player set 4:", {{{GLFW_KEY_UP}, {GLFW_KEY_DOWN}, {GLFW_KEY_LEFT}, {GLFW_KEY_RIGHT}}}},
        KeySet{"Player set 5 (Numpad):",
               {{{GLFW_KEY_KP_8}, {GLFW_KEY_KP_5, GLFW_KEY_KP_2}, {GLFW_KEY_KP_4}, {GLFW_KEY_KP_6}}}},
    };
    return sets;
}

PlayerInput pad_input(const PadState& pad) {
    return PlayerInput{
        max_of({pad.left_y, pad.right_y, pad.right_trigger_2, pad.right_z}),
        max_of({-pad.left_y, -pad.right_y, pad.left_trigger_2, pad.left_z}),
        max_of({-pad.left_x, -pad.right_x}),
        max_of({pad.left_x, pad.right_x}),
    };
}

// The factor 4 leaves room for the kind in the remainder, so that equal numbers of different kinds
// hash apart: where the number hashes to itself, keyboard 1 gives 4, pad 1 gives 5, computer 1
// gives 6 and remote 1 gives 7. A new kind of controller needs its own branch: the last line takes
// whatever is left for a pad, and `std::get` would throw out of a `noexcept` function.
std::size_t ControlManager::ControllerHash::operator()(const Controller& controller) const noexcept {
    if (const auto* keyboard = std::get_if<KeyboardController>(&controller)) {
        return std::hash<std::size_t>{}(keyboard->set) * 4;
    }
    if (const auto* computer = std::get_if<ComputerController>(&controller)) {
        return std::hash<std::size_t>{}(computer->index) * 4 + 2;
    }
    if (const auto* remote = std::get_if<RemoteController>(&controller)) {
        return std::hash<std::size_t>{}(remote->serial) * 4 + 3;
    }
    return std::hash<std::size_t>{}(std::get<GamePadController>(controller).id) * 4 + 1;
}

// Takes the outcome of the library's start right here, whereas `take_pad_library` leaves that to a
// later `update`.
ControlManager ControlManager::create() {
    ControlManager manager;
    manager.adopt_pad_library(PadLibraryStart::begin().finish());
    return manager;
}

ControlManager ControlManager::create_without_pads() { return ControlManager(); }

void ControlManager::take_pad_library(PadLibraryStart start) {
    // Holding either a running library or a pending start counts as started, so a second one can't
    // displace the first.
    if (pads_ || starting_pads_) {
        stop("The control manager's game-pad library is started once");
    }
    starting_pads_.emplace(std::move(start));
}

// If the failure is one that `handle_pad_library_failure` returns from, `pads_` stays empty:
// `update` then skips the pads, and keyboard players are unaffected.
void ControlManager::adopt_pad_library(std::expected<PadFunctions, std::string> started) {
    if (!started) {
        handle_pad_library_failure(started.error());
        return;
    }
    pads_ = *started;
}

// Tells the two cases apart by the wording of the error alone. Text containing "not built with"
// means the library lacks pad support, which costs a warning; any other error ends in `stop`.
void handle_pad_library_failure(std::string_view error) {
    if (error.find("not built with") != std::string_view::npos) {
        std::cerr << "Warning: game-pads are not supported on this platform by the game-pad library (SDL)";
        std::cerr.flush();
        return;
    }
    std::cerr << "The game-pad library (SDL) failed to initialise: " << error << '\n';
    stop("Failed to initialise the game-pad library (SDL)");
}

// A moved-from optional still holds a value, so a plain move would leave `other` believing it owns
// the library, and its destructor would shut down what now belongs here. Hence the exchanges with
// `nullopt`.
ControlManager::ControlManager(ControlManager&& other) noexcept
    : pads_(std::exchange(other.pads_, std::nullopt)),
      starting_pads_(std::exchange(other.starting_pads_, std::nullopt)),
      open_pads_(std::move(other.open_pads_)),
      players_by_controller_(std::move(other.players_by_controller_)),
      controllers_by_player_(std::move(other.controllers_by_player_)) {
    // The standard leaves a moved-from map in an unspecified state; clearing it ensures no pad
    // handle remains with two owners.
    other.open_pads_.clear();
}

ControlManager& ControlManager::operator=(ControlManager&& other) noexcept {
    if (this != &other) {
        // Must come before the members are overwritten: closing this manager's own pads needs its
        // current `pads_` and `open_pads_`.
        release_pad_library();
        pads_ = std::exchange(other.pads_, std::nullopt);
        starting_pads_ = std::exchange(other.starting_pads_, std::nullopt);
        open_pads_ = std::move(other.open_pads_);
        other.open_pads_.clear();
        players_by_controller_ = std::move(other.players_by_controller_);
        controllers_by_player_ = std::move(other.controllers_by_player_);
    }
    return *this;
}

ControlManager::~ControlManager() { release_pad_library(); }

// Shared by the destructor and move assignment. It ends with `pads_` empty, so another call finds
// nothing to do.
void ControlManager::release_pad_library() {
    if (starting_pads_) {
        // Whatever the start's outcome, nobody hears of it now; a library that
        // did start is shut down below.
        if (std::expected<PadFunctions, std::string> started = starting_pads_->finish()) {
            pads_ = *started;
        }
        starting_pads_.reset();
    }
    if (!pads_) {
        return;
    }
    // The pads are closed while the subsystem is still up, because their handles belong to it.
    for (auto& [id, pad] : open_pads_) {
        pads_->game_controller_close(pad);
    }
    open_pads_.clear();
    pads_->quit_sub_system(SDL_INIT_GAMECONTROLLER);
    pads_.reset();
}

// Returns the controller's id, assigning one on first use. The result is empty only for a human
// when a pool is set and each of its ids is taken; nothing is stored then, so the controller tries
// again at its next input.
std::optional<PlayerId> ControlManager::player_for(const Controller& controller) {
    if (auto found = players_by_controller_.find(controller); found != players_by_controller_.end()) {
        return found->second;
    }
    std::optional<PlayerId> id;
    const bool human = std::holds_alternative<KeyboardController>(controller) ||
                       std::holds_alternative<GamePadController>(controller);
    // The pool binds humans only; computer and remote players take the counting branch even when
    // one is set. `set_id_pool` sorts the pool, so the first free entry is also the lowest.
    if (human && id_pool_) {
        const auto free = std::ranges::find_if(
            *id_pool_, [&](PlayerId candidate) { return !controllers_by_player_.contains(candidate); });
        if (free == id_pool_->end()) {
            return std::nullopt;
        }
        id = *free;
    } else {
        // Id 0 is the shown player while no human has joined: never a computer's.
        std::uint16_t number = human ? 0 : 1;
        // Takes the lowest free number, so an id released by `remove` is handed out again: with 0,
        // 1 and 3 in use, the next controller gets 2.
        while (controllers_by_player_.contains(PlayerId(number))) {
            ++number;
        }
        id = PlayerId(number);
    }
    // Both maps must gain the entry, or `remove` and the search for free ids would disagree about
    // who is playing.
    players_by_controller_.emplace(controller, *id);
    controllers_by_player_.emplace(*id, controller);
    return id;
}

void ControlManager::remove(const Controller& controller) {
    if (auto found = players_by_controller_.find(controller); found != players_by_controller_.end()) {
        // This erase comes first because it reads the id through `found`, which the next one
        // invalidates. An unknown controller is ignored.
        controllers_by_player_.erase(found->second);
        players_by_controller_.erase(found);
    }
}

void ControlManager::input(windowing::Key key, windowing::Action action, World& world) {
    if (key == remove_keyboard_players_key) {
        // Acts on release alone, but a press or repeat of this key ends here too and never reaches
        // the key sets.
        if (action == windowing::Action::Release) {
            for (std::uint8_t set = 0; set < keyboard_sets().size(); ++set) {
                remove(KeyboardController{set});
            }
        }
        return;
    }
    for (std::uint8_t set = 0; set < keyboard_sets().size(); ++set) {
        const KeySet& key_set = keyboard_sets()[set];
        for (std::size_t slot = 0; slot < key_set.keys.size(); ++slot) {
            if (std::ranges::find(key_set.keys[slot], key) != key_set.keys[slot].end()) {
                // A release joins too: the set's player then starts with the slot released.
                if (const std::optional<PlayerId> player = player_for(KeyboardController{set})) {
                    // Press and repeat both count as held. If no id was free, the event is
                    // dropped, and the search still ends.
                    world.set_input_digital(*player, slot, action != windowing::Action::Release);
                }
                return;
            }
        }
    }
}

void ControlManager::update(World& world) {
    // Asks whether the start is done before finishing it, so a start still under way doesn't hold
    // up this pass. Until then the pads are skipped.
    if (starting_pads_ && starting_pads_->is_done()) {
        std::expected<PadFunctions, std::string> started = starting_pads_->finish();
        starting_pads_.reset();
        adopt_pad_library(std::move(started));
    }
    if (!pads_) {
        return;
    }
    // Walks the devices by index, but remembers them by instance id: an index can pass to another
    // device when one is unplugged, while the instance id stays with its pad.
    const int count = pads_->num_joysticks();
    for (int index = 0; index < count; ++index) {
        if (pads_->is_game_controller(index) != SDL_TRUE) {
            continue;
        }
        const SDL_JoystickID instance = pads_->joystick_get_device_instance_id(index);
        // SDL answers with -1 when the index no longer names a device.
        if (instance < 0) {
            continue;
        }
        auto open = open_pads_.find(instance);
        if (open == open_pads_.end()) {
            SDL_GameController* pad = pads_->game_controller_open(index);
            if (pad == nullptr) {
                continue;  // gone again, or not openable: not a usable pad
            }
            open = open_pads_.emplace(instance, pad).first;
        }
        // Being connected is enough to join; no button press is needed. A pad that finds the pool
        // exhausted stays open and asks again on each pass.
        if (const std::optional<PlayerId> player = player_for(GamePadController{static_cast<std::size_t>(instance)})) {
            // Replaces all of the player's inputs every pass, so a stick let go falls back to 0
            // without any event.
            world.get_inputs(*player) = pad_input(read_pad(*pads_, open->second));
        }
    }

    SDL_Event event;
    // Empties the whole queue and ignores everything but removals; new pads are found by the loop
    // above instead. Polling also lets SDL refresh the axis values.
    while (pads_->poll_event(&event) == 1) {
        if (event.type == SDL_CONTROLLERDEVICEREMOVED || event.type == SDL_JOYDEVICEREMOVED) {
            // Removal events carry the pad's stable id (additions carry an index).
            const SDL_JoystickID instance = event.type == SDL_CONTROLLERDEVICEREMOVED ? event.cdevice.which
                                                                                     : event.jdevice.which;
            // One unplugged pad can raise both kinds of event. The second then finds neither a
            // player nor a handle and changes nothing.
            remove(GamePadController{static_cast<std::size_t>(instance)});
            if (auto open = open_pads_.find(instance); open != open_pads_.end()) {
                pads_->game_controller_close(open->second);
                open_pads_.erase(open);
            }
        }
    }
}

std::vector<PlayerId> ControlManager::active_players() const {
    std::vector<PlayerId> players;
    active_players(players);
    return players;
}

// Numbers new computers on from those present: with two already there, a count of 3 adds indices
// 2, 3 and 4. This expects the present ones to hold the indices from 0 without gaps. The result
// lists every computer player, not just the new ones.
std::vector<PlayerId> ControlManager::add_computer_players(std::uint8_t count) {
    const std::size_t first = computer_players().size();
    for (std::size_t k = first; k < first + count; ++k) {
        player_for(ComputerController{static_cast<std::uint8_t>(k)});
    }
    return computer_players();
}

// May return fewer ids than asked for. With ids 0 to 2 taken, `below` 4 and a count of 3, the
// first player gets 3, the second would get 4 and is withdrawn, and the result is just 3.
std::vector<PlayerId> ControlManager::add_remote_players(std::size_t count, std::size_t below) {
    std::vector<PlayerId> players;
    for (std::size_t k = 0; k < count; ++k) {
        // A fresh serial each time makes every remote player a new controller, even one that takes
        // over a freed id.
        const RemoteController remote{remote_serial_++};
        const std::optional<PlayerId> id = player_for(remote);
        if (!id) {
            break;
        }
        // Ids are given lowest first, so once one is too high the following ones would be as well.
        if (id->idx() >= below) {
            remove(remote);
            break;
        }
        players.push_back(*id);
    }
    return players;
}

// Ids that are unknown or belong to another kind of controller are passed over, so a stale list
// can't remove a local player.
void ControlManager::remove_remote_players(std::span<const PlayerId> players) {
    for (const PlayerId id : players) {
        const auto found = controllers_by_player_.find(id);
        if (found != controllers_by_player_.end() && std::holds_alternative<RemoteController>(found->second)) {
            // Hands over a copy, because `remove` erases the map entry that holds the original.
            remove(Controller(found->second));
        }
    }
}

// Affects only later joins; players already in keep their ids. The lowest id of the pool also
// becomes the idle player. An empty pool lets no human in and leaves the idle player as it was,
// while `nullopt` goes back to counting.
void ControlManager::set_id_pool(std::optional<std::vector<PlayerId>> pool) {
    if (pool) {
        std::ranges::sort(*pool);
        if (!pool->empty()) {
            idle_player_ = pool->front();
        }
    }
    id_pool_ = std::move(pool);
}

std::vector<PlayerId> ControlManager::computer_players() const {
    std::vector<PlayerId> players;
    for (const auto& [player, controller] : controllers_by_player_) {
        if (std::holds_alternative<ComputerController>(controller)) {
            players.push_back(player);
        }
    }
    return players;
}

// Lists the humans only and reuses the caller's vector. With no human present it holds the idle
// player, so the list is never empty.
void ControlManager::active_players(std::vector<PlayerId>& players) const {
    players.clear();
    for (const auto& [player, controller] : controllers_by_player_) {
        if (std::holds_alternative<KeyboardController>(controller) ||
            std::holds_alternative<GamePadController>(controller)) {
            players.push_back(player);
        }
    }
    if (players.empty()) {
        players.push_back(idle_player_);
    }
}

std::optional<PlayerId> ControlManager::player_of(const Controller& controller) const {
    if (auto found = players_by_controller_.find(controller); found != players_by_controller_.end()) {
        return found->second;
    }
    return std::nullopt;
}

std::optional<Controller> ControlManager::controller_of(PlayerId player) const {
    if (auto found = controllers_by_player_.find(player); found != controllers_by_player_.end()) {
        return found->second;
    }
    return std::nullopt;
}

namespace {

void print_line(std::ostream& out, std::string_view label, std::span<const windowing::Key> keys,
                const std::function<std::string(windowing::Key)>& key_name) {
    std::string line(label);
    line += ':';
    // Pads short labels so that the key names line up. The check matters because `resize` would
    // cut a longer label.
    if (line.size() < 25) {
        line.resize(25, ' ');
    }
    line += ' ';
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (i > 0) {
            line += " or ";
        }
        line += key_name(keys[i]);
    }
    out << line << '\n';
}

}  // namespace

void print_physical_controls(std::ostream& out, const windowing::WindowSystem& system, std::string_view label,
                             std::span<const windowing::Key> keys) {
    print_line(out, label, keys, [&system](windowing::Key key) { return system.key_name(key); });
}

// Key names come from a function, so the text can be produced without a window system; the
// overload below passes in the system's own names.
void print_controls_text(std::ostream& out, const std::function<std::string(windowing::Key)>& key_name) {
    using Keys = std::vector<windowing::Key>;
    auto line = [&](std::string_view label, const Keys& keys) { print_line(out, label, keys, key_name); };
    out << "\n== Keyboard Controls ==\n";
    out << "\nGeneral:\n";
    line("  Quit", Keys{GLFW_KEY_ESCAPE, GLFW_KEY_F12});
    line("  Change GPU", Keys{GLFW_KEY_F5});
    line("  Recreate swapchain", Keys{GLFW_KEY_F6});
    line("  Toggle wire frame", Keys{GLFW_KEY_F9});
    line("  Print display modes", Keys{GLFW_KEY_F10});
    line("  Toggle window mode", Keys{GLFW_KEY_F11});
    out << "\nGameplay:\n";
    line("  Restart", Keys{GLFW_KEY_R, GLFW_KEY_BACKSPACE});
    line("  Remove keyboard players", Keys{remove_keyboard_players_key});
    for (const KeySet& set : keyboard_sets()) {
        out << '\n' << set.title << '\n';
        for (std::size_t slot = 0; slot < set.keys.size(); ++slot) {
            line(slot_labels[slot], set.keys[slot]);
        }
    }
    out << '\n';
}

void print_controls_text(std::ostream& out, const windowing::WindowSystem& system) {
    print_controls_text(out, [&system](windowing::Key key) { return system.key_name(key); });
}

}  // namespace kartovo
