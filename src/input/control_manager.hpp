#pragma once

#include "src/input/pad_library.hpp"
#include "src/logic/world.hpp"
#include "window/system.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kartovo {

// One of the five keyboard sets, 0 to 4 for player sets 1 to 5.
struct KeyboardController {
    std::uint8_t set = 0;
    friend bool operator==(const KeyboardController&, const KeyboardController&) = default;
};
// A game-pad by the game-pad library's stable id of the pad.
struct GamePadController {
    std::size_t id = 0;
    friend bool operator==(const GamePadController&, const GamePadController&) = default;
};
// A computer driver of the run, by its index among them (0 for the first).
// It drives through the same input slots, but is never a shown player.
struct ComputerController {
    std::uint8_t index = 0;
    friend bool operator==(const ComputerController&, const ComputerController&) = default;
};
// A player of another machine in a race this machine hosts, by the order in
// which the machines' players were taken. Never a shown player here.
struct RemoteController {
    std::uint32_t serial = 0;
    friend bool operator==(const RemoteController&, const RemoteController&) = default;
};
using Controller = std::variant<KeyboardController, GamePadController, ComputerController, RemoteController>;

// The keys of one keyboard set, by input slot; a slot may have several keys.
struct KeySet {
    std::string_view title;
    std::array<std::vector<windowing::Key>, 4> keys;  // accelerate, brake, turn left, turn right
};
// The five keyboard sets, set 1 first.
const std::array<KeySet, 5>& keyboard_sets();
inline constexpr windowing::Key remove_keyboard_players_key = GLFW_KEY_DELETE;

// What a game-pad reports, each axis in [-1, 1] with up and right positive,
// each trigger in [0, 1]; 0 for whatever the pad lacks.
struct PadState {
    float left_x = 0.0f;
    float left_y = 0.0f;
    float right_x = 0.0f;
    float right_y = 0.0f;
    float left_trigger_2 = 0.0f;
    float right_trigger_2 = 0.0f;
    float left_z = 0.0f;
    float right_z = 0.0f;
};
// The player inputs a pad state asks for. A NaN never wins a maximum.
PlayerInput pad_input(const PadState& pad);

// The game-pad library did not start, for the reason `error`. Where the library
// lacks support for the platform, warns on standard error (without a line end)
// and returns: the game runs without pads. Any other failure is written to
// standard error and stops the program.
void handle_pad_library_failure(std::string_view error);

// Decides which controller drives which player and writes the controllers'
// states into the players' inputs. Owns the game-pad library while it lives;
// keep one at a time, on the main thread.
class ControlManager {
public:
    // Starts the game-pad library without video. Where the library does not
    // support the platform, warns on standard error and runs without pads; any
    // other failure of the library stops the program.
    static ControlManager create();
    // Without pads until a start handed to `take_pad_library` is done.
    static ControlManager create_without_pads();

    ControlManager(ControlManager&& other) noexcept;
    ControlManager& operator=(ControlManager&& other) noexcept;
    ControlManager(const ControlManager&) = delete;
    ControlManager& operator=(const ControlManager&) = delete;
    ~ControlManager();

    // One keyboard event the main loop did not consume.
    void input(windowing::Key key, windowing::Action action, World& world);
    // Once per frame before the world update: takes over a game-pad library
    // whose start is done (as `create` does: a failure warns or stops), writes
    // every connected pad's state into its player's inputs, then drains the
    // library's events, freeing the players of disconnected pads.
    void update(World& world);
    // A start of the game-pad library for a manager without one; the pads
    // come in with the first update after it is done.
    void take_pad_library(PadLibraryStart start);
    // Whether the game-pad library has started for this manager.
    bool has_pads() const { return pads_.has_value(); }
    // Gives `count` computer drivers players of their own: the lowest free ids
    // from 1 up (id 0 is the shown player while no human has joined), so a
    // human who joins later still gets the lowest free id and no id is ever
    // shared. Their ids, in ascending order.
    std::vector<PlayerId> add_computer_players(std::uint8_t count);
    // The ids of the computer drivers' players, in ascending order.
    std::vector<PlayerId> computer_players() const;
    // Gives up to `count` players of other machines ids of their own, the
    // lowest free from 1 up (as drivers'), each below `below`; their ids.
    std::vector<PlayerId> add_remote_players(std::size_t count, std::size_t below);
    // Frees the ids of players of other machines (other ids are left alone).
    void remove_remote_players(std::span<const PlayerId> players);
    // Humans here may take only these ids (a host of a race across machines
    // granted them): the lowest free one of them, and nobody joins while none
    // is free; the shown player while no human has joined becomes the lowest
    // of them. Without a pool (`std::nullopt`, the start), any id; dropping
    // the pool keeps the shown player of an empty manager as it was.
    void set_id_pool(std::optional<std::vector<PlayerId>> pool);
    const std::optional<std::vector<PlayerId>>& id_pool() const { return id_pool_; }
    // The ids of the active human players in ascending order (the shown
    // players); only id 0 while there are none. Computer drivers are not among them.
    std::vector<PlayerId> active_players() const;
    // The same into `players`, whose room is reused: the main loop asks every pass.
    void active_players(std::vector<PlayerId>& players) const;

    std::optional<PlayerId> player_of(const Controller& controller) const;
    std::optional<Controller> controller_of(PlayerId player) const;

private:
    ControlManager() = default;
    // The player of `controller`, joining it with a free id if needed; none
    // when no id is free for it.
    std::optional<PlayerId> player_for(const Controller& controller);
    void remove(const Controller& controller);
    // Keeps the started library, or handles why it did not start.
    void adopt_pad_library(std::expected<PadFunctions, std::string> started);
    // Closes the open pads and shuts down the library, started or starting.
    void release_pad_library();

    struct ControllerHash {
        std::size_t operator()(const Controller& controller) const noexcept;
    };

    // The started game-pad library; none where it did not start (yet).
    std::optional<PadFunctions> pads_;
    std::optional<PadLibraryStart> starting_pads_;
    // Pads opened through the library, by their stable id.
    std::unordered_map<SDL_JoystickID, SDL_GameController*> open_pads_;
    std::unordered_map<Controller, PlayerId, ControllerHash> players_by_controller_;
    // Ordered by id, so the active players come out sorted.
    std::map<PlayerId, Controller> controllers_by_player_;
    std::optional<std::vector<PlayerId>> id_pool_;
    // The shown player while no human has joined.
    PlayerId idle_player_{0};
    std::uint32_t remote_serial_ = 0;
};

// One line of the controls text: the label and ":" padded to 25 columns, a
// space, and the key names joined by " or ".
void print_physical_controls(std::ostream& out, const windowing::WindowSystem& system, std::string_view label,
                             std::span<const windowing::Key> keys);
// The whole keyboard controls text, with key names from `key_name`.
void print_controls_text(std::ostream& out, const std::function<std::string(windowing::Key)>& key_name);
// The whole keyboard controls text, with the window system's key names.
void print_controls_text(std::ostream& out, const windowing::WindowSystem& system);

}  // namespace kartovo
