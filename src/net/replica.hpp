#pragma once

// A race seen from a machine that joined it: the host's states turned into the
// local world. Plain data and arithmetic, no network: the sessions feed it.
//
// Own cars are predicted: the local world moves them from this machine's own
// inputs, so steering answers in the frame it is pressed, and every state from
// the host corrects them smoothly by the difference between the host's car and
// this machine's guess for the same inputs. Other cars are shown between the
// last two states: from the previous state to the newest over the time between
// them, from the newest one's arrival on. They are drawn a state behind the
// host and glide even when states arrive unevenly, one every frame included.

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include <glm/vec2.hpp>

#include "src/logic/world.hpp"
#include "src/net/messages.hpp"

namespace kartovo::net {

// The state of the `players` of `world` (those with an id below
// `max_players_per_race`), stamped with the race, the state's sequence, the
// receiving machine's newest applied inputs and the time the race has run.
RaceState race_state_of(const World& world, std::span<const PlayerId> players, std::uint32_t race,
                        std::uint32_t sequence, std::uint32_t input_sequence, std::uint64_t race_micros);

// Sets `vehicle` to `state`: position, motion, fall, segment, laps, and lap
// times with the running lap measured back from `now`. Finished laps older than
// the state carries keep what the vehicle had, or the oldest carried time.
void apply_state(PlayerVehicle& vehicle, const PlayerState& state, LapClock::time_point now);

// The shortest turn from angle `from` to angle `to`, in (-pi, pi].
float angle_difference(float from, float to);

// How far a car may be off before it is put in place at once instead of
// glided: a respawn or a fall, not a prediction that drifted.
inline constexpr float snap_distance = 6.0f;
// Seconds in which a correction of an own car is mostly (63 %) applied.
inline constexpr float correction_time = 0.1f;
// Seconds an own car may keep more laps than the host's state shows (it
// crossed the line here first) before the host's count is taken.
inline constexpr float lap_lead_allowance = 1.0f;
// Own cars' guesses kept for comparison with the host's states: a second
// of frames at 240 per second.
inline constexpr std::size_t prediction_history = 240;

// Lines for the console, as the host prints them, from the states that reach
// this machine: a finished lap the first time a state shows it, the winner once.
class RaceAnnouncer {
public:
    // The lines that `state` adds to what earlier states of its race showed.
    // Players first seen are taken as they are, without their past laps.
    std::string announce(const RaceState& state);
    // A new race: nothing of the last one is known any more.
    void restart();

private:
    std::map<PlayerId, std::uint32_t> finished_;
    bool winner_told_ = false;
};

// The local world of a joined machine, kept close to the host's race.
class RaceReplica {
public:
    // A state arrived at `arrival` (steady clock). States of another race, or
    // older than the newest one, are ignored (false).
    bool receive(const RaceState& state, std::chrono::steady_clock::time_point arrival);
    // The local world stepped with the inputs of sequence `input_sequence`:
    // remembers the own cars' guesses for that sequence.
    void record(const World& world, std::span<const PlayerId> own, std::uint32_t input_sequence);
    // After the local step of `dt` seconds at `now`: applies the due part of
    // each own car's correction, places the other cars, and takes laps and the
    // game over from the host.
    void reconcile(World& world, std::span<const PlayerId> own, std::span<const PlayerId> others, float dt,
                   std::chrono::steady_clock::time_point now);
    // The next race, number `race`: everything of the last one is forgotten.
    void restart(std::uint32_t race);

    std::uint32_t race() const { return race_; }
    // The newest state received of the current race, if any.
    const std::optional<RaceState>& newest() const { return newest_; }

private:
    struct Guess {
        std::uint32_t input_sequence = 0;
        glm::vec2 pos{0.0f};
        glm::vec2 vel{0.0f};
        float angle = 0.0f;
    };
    struct OwnCar {
        std::deque<Guess> guesses;
        glm::vec2 pos_error{0.0f};
        glm::vec2 vel_error{0.0f};
        float angle_error = 0.0f;
        // The host's state to put the car on at once, when the guess is too far off.
        std::optional<PlayerState> snap;
        // Seconds this machine's lap count has been ahead of the host's.
        float lap_lead = 0.0f;
    };
    struct Shown {
        glm::vec2 pos{0.0f};
        float angle = 0.0f;
        float height = 0.2f;
    };
    struct Glide {
        Shown from;
        // The newest state's car.
        Shown to;
        std::chrono::steady_clock::time_point start;
        std::chrono::microseconds span{0};
    };

    void correct_own(World& world, PlayerId id, OwnCar& car, const PlayerState* state, float dt,
                     LapClock::time_point now);
    void place_other(World& world, PlayerId id, const PlayerState& state, std::chrono::steady_clock::time_point now);

    std::uint32_t race_ = 0;
    std::optional<RaceState> newest_;
    std::uint64_t previous_micros_ = 0;
    std::chrono::steady_clock::time_point newest_arrival_{};
    bool fresh_ = false;
    std::map<PlayerId, OwnCar> own_;
    std::map<PlayerId, Glide> glides_;
};

}  // namespace kartovo::net
