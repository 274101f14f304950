#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "src/logic/track.hpp"

namespace kartovo {

// A player's number. The control manager hands out the lowest free one.
class PlayerId {
public:
    constexpr PlayerId() = default;
    constexpr explicit PlayerId(std::uint16_t number) : number_(number) {}
    static constexpr PlayerId create(std::uint16_t number) { return PlayerId(number); }

    constexpr std::size_t idx() const { return number_; }
    constexpr std::uint16_t number() const { return number_; }

    friend constexpr auto operator<=>(PlayerId, PlayerId) = default;

private:
    std::uint16_t number_ = 0;
};

// Lap times are measured on the monotonic clock.
using LapClock = std::chrono::steady_clock;

// The lap being driven, since the instant it started.
struct LapRunning {
    LapClock::time_point since;
};
// A completed lap and how long it took.
struct LapFinished {
    std::chrono::nanoseconds duration;
};
using LapTime = std::variant<LapRunning, LapFinished>;

// The moving part of a player.
struct PlayerVehicle {
    // A vehicle at the origin, at rest, with its first lap running since `created`.
    explicit PlayerVehicle(LapClock::time_point created) : lap_times{LapRunning{created}} {}

    // Index of the segment the vehicle was last found on.
    std::size_t segment = 0;
    // One entry per lap started; the last one is the lap being driven. There
    // are always more entries than completed laps (`laps`).
    std::vector<LapTime> lap_times;
    glm::vec2 pos{0.0f, 0.0f};
    // Units per second.
    glm::vec2 vel{0.0f, 0.0f};
    // Heading: the vehicle points along (cos angle, sin angle).
    float angle = 0.0f;
    // 0.2 on the track; falls once the vehicle has left it.
    float height = 0.2f;
    // Seconds since the vehicle left the track.
    float fall_time = 0.0f;
    // Completed laps. A backwards crossing of the start line takes one away.
    std::uint32_t laps = 0;

    // (pos.x, pos.y, height).
    glm::vec3 pos_as_vec3() const { return {pos.x, pos.y, height}; }
};

// What a player's controls ask for, each from 0 to 1: digital controls write
// 0 or 1, analog ones anything between. Indexed by the `input_*` slots.
using PlayerInput = std::array<float, 4>;
inline constexpr std::size_t input_accelerate = 0;
inline constexpr std::size_t input_brake = 1;
inline constexpr std::size_t input_turn_left = 2;
inline constexpr std::size_t input_turn_right = 3;

// Where the chase camera sits relative to its vehicle, in the vehicle's frame:
// 4 units behind and 2 up.
glm::vec3 chase_camera_offset(float angle);

struct Player {
    // A player as created, before it is placed on the track: at the origin,
    // camera at the origin, no input, first lap running since `created`.
    explicit Player(LapClock::time_point created) : vehicle(created) {}

    PlayerVehicle vehicle;
    // Eye of this player's view.
    glm::vec3 camera{0.0f, 0.0f, 0.0f};
    // Written by the control manager, read by `World::update`.
    PlayerInput input{0.0f, 0.0f, 0.0f, 0.0f};

    // Puts the vehicle on the start line at the place of player `id` (the
    // start spread), facing along the first segment, and the camera behind it.
    void reset_to_start(const RaceTrack& track, PlayerId id);
    // Puts the vehicle at the centre of the first segment facing along it, and
    // the camera behind it: where players who join a running race start.
    void reset_to_centre(const RaceTrack& track);
};

// Whether the race is over, and who won it.
struct GameOver {
    std::optional<PlayerId> winner;

    bool has_ended() const { return winner.has_value(); }
    friend bool operator==(const GameOver&, const GameOver&) = default;
};

class World;

// What the renderer needs of one frame: the shown players in ascending id
// order, their number and whether the race is over. It refers into the world,
// so it is valid only until the world is changed, moved or dropped.
struct PlayerSetView {
    std::vector<PlayerId> ids;
    std::uint16_t player_num = 0;
    GameOver game_over;
    const World* world = nullptr;
    // Players of the race drawn without a view of their own (computer
    // drivers), each in the world; set by whoever owns them, empty otherwise.
    std::span<const PlayerId> others;

    // The shown player at position `k` of `ids`.
    const Player& player(std::size_t k) const;
    const RaceTrack& track() const;
};

// The longest step the world is advanced by at once, in microseconds. Longer
// steps break the integration: a car crosses a whole narrow strip in one move,
// and the grip factor 1 - (1 - a) × dt turns negative (reversing the car) once dt
// exceeds 1 / (1 - a), which is 0.5 s for a car sliding sideways.
inline constexpr std::uint64_t max_world_step_micros = 50'000;

// How a stretch of time is simulated: `count` steps of `dt` seconds each.
struct WorldSteps {
    std::uint64_t count = 0;
    float dt = 0.0f;

    friend bool operator==(const WorldSteps&, const WorldSteps&) = default;
};

// `micros` microseconds as the fewest equal steps of at most
// `max_world_step_micros` each, so the race still keeps pace with the clock
// after a stall. No time passed means no step. A single step is exactly
// `micros` × 0.000001 seconds.
WorldSteps world_steps(std::uint64_t micros);

// Laps a player must complete to win.
inline constexpr std::uint32_t laps_to_win = 3;

// The console's line for player `id` completing lap `lap` in `duration`.
std::string lap_completed_text(PlayerId id, std::uint32_t lap, std::chrono::nanoseconds duration);
// The console's block for player `id` winning, ending with `restart_hint`.
std::string winner_text(PlayerId id, std::string_view restart_hint = "[press R to restart]");

// One race: the track, every player, and whether the race is over.
// Single-threaded. Players are never removed; players iterate (and so are
// simulated, and win ties) in ascending id order.
class World {
public:
    // The clock lap times are taken from; tests substitute their own.
    using Clock = std::function<LapClock::time_point()>;

    // A race on `track` (which must have segments; a track without any stops
    // the program) with `players` placed on the start line, each at its own
    // place. Lap and winner messages are written to `out`, which must outlive
    // the world.
    static World create(RaceTrack track, std::span<const PlayerId> players, std::ostream& out = std::cout,
                        Clock clock = LapClock::now);

    // Advances the race by `dt` seconds: moves and steers every vehicle, lets
    // vehicles off the track fall and respawn, counts laps and decides the
    // winner once.
    void update(float dt);
    // Advances the race by `micros` microseconds of the clock, in the steps of
    // `world_steps`.
    void advance(std::uint64_t micros);

    // Sets input `slot` (one of the `input_*` slots) of player `id` to 1 when
    // pressed, else 0. Creates a missing player (placed as a late joiner).
    // Any other slot is a broken contract and stops the program.
    void set_input_digital(PlayerId id, std::size_t slot, bool pressed);
    // Write access to the inputs of player `id`, creating it as a late joiner if needed.
    PlayerInput& get_inputs(PlayerId id);
    // The view of the players `ids` (each once; duplicates are ignored),
    // creating any missing one as a late joiner.
    PlayerSetView get_world_of_player_set(std::span<const PlayerId> ids);
    // The same into `view`, whose room is reused: the main loop asks every pass.
    void get_world_of_player_set(std::span<const PlayerId> ids, PlayerSetView& view);

    // The number of players the world was created with; late joiners do not count.
    std::uint16_t player_num() const { return player_num_; }
    const RaceTrack& get_track() const { return track_; }
    GameOver is_game_over() const { return game_over_; }
    // The lap clock's instant now: what the running laps are measured against.
    LapClock::time_point now() const { return clock_(); }

    // Makes this world a copy of a race that another machine referees: it
    // still moves every vehicle and counts laps (its guesses until the
    // referee's state arrives), but never declares a winner itself.
    void follow_remote_referee() { remote_referee_ = true; }
    // The referee's verdict, for a world that follows a remote referee.
    void take_game_over(GameOver game_over) { game_over_ = game_over; }

    const std::map<PlayerId, Player>& players() const { return players_; }
    // The player `id`, created as a late joiner if missing.
    Player& player(PlayerId id);

private:
    World(RaceTrack track, std::ostream& out, Clock clock);

    // Factors of one update, the same for every player.
    struct Step {
        float dt;
        float friction;
        float recovery;
        float recovery_rest;
        float camera_keep;
    };
    void update_player(PlayerId id, Player& player, const Step& step);
    void finish_lap(PlayerId id, PlayerVehicle& vehicle);

    RaceTrack track_;
    std::map<PlayerId, Player> players_;
    std::uint16_t player_num_ = 0;
    GameOver game_over_;
    bool remote_referee_ = false;
    std::ostream* out_;
    Clock clock_;
};

}  // namespace kartovo

template <>
struct std::hash<kartovo::PlayerId> {
    std::size_t operator()(kartovo::PlayerId id) const noexcept { return std::hash<std::uint16_t>{}(id.number()); }
};
