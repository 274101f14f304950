/*
 * Converts a running world into a state that can be sent, and folds received states back into a
 * local world without visible jumps. `receive` keeps the newest state and raises `fresh_`; the
 * next `reconcile` measures errors and restarts glides from it, then lowers the flag, so one
 * arrival is used once. `record` supplies the guesses that `correct_own` looks up by input
 * sequence, so it has to run for a sequence before a state naming that sequence can be compared.
 * Between arrivals, `reconcile` keeps spreading the measured error and moving the glides.
 * `RaceAnnouncer` reads the same states but keeps its own record of what was told.
 */
#include "src/net/replica.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <variant>

#include <glm/geometric.hpp>

namespace kartovo::net {

namespace {

// The result points into `state.players`, so it holds while that state is neither changed nor
// replaced. Null means the state does not carry this player.
const PlayerState* find_state(const RaceState& state, PlayerId id) {
    const auto found = std::ranges::find(state.players, id, &PlayerState::player);
    return found == state.players.end() ? nullptr : &*found;
}

}  // namespace

RaceState race_state_of(const World& world, std::span<const PlayerId> players, std::uint32_t race,
                        std::uint32_t sequence, std::uint32_t input_sequence, std::uint64_t race_micros) {
    RaceState state{
        .race = race,
        .sequence = sequence,
        .input_sequence = input_sequence,
        .race_micros = race_micros,
        .players = {},
        .game_over = world.is_game_over(),
    };
    if (state.game_over.winner && state.game_over.winner->idx() >= max_players_per_race) {
        // A winner the protocol cannot name; the machines learn of the end
        // from the host's next race.
        state.game_over.winner.reset();
    }
    // Read once, so that the running laps of all players are measured against the same moment.
    const LapClock::time_point now = world.now();
    for (const PlayerId id : players) {
        const auto found = world.players().find(id);
        // Players that the message has no room for, or that are not in the world, are left out and
        // the rest still go. A receiver then finds no state for them and leaves their cars as they
        // are.
        if (id.idx() >= max_players_per_race || found == world.players().end() ||
            state.players.size() == max_players_per_race ||
            found->second.vehicle.lap_times.size() > max_lap_entries) {
            continue;
        }
        const PlayerVehicle& vehicle = found->second.vehicle;
        PlayerState player{
            .player = id,
            .pos = vehicle.pos,
            .vel = vehicle.vel,
            .angle = vehicle.angle,
            .height = vehicle.height,
            .fall_time = vehicle.fall_time,
            .segment = static_cast<std::uint32_t>(vehicle.segment),
            .laps = vehicle.laps,
            .lap_times = {},
        };
        // Every entry but the last is a finished lap; the last is running.
        const std::size_t finished = vehicle.lap_times.size() - 1;
        // Keeps the newest finished laps and drops the oldest. If the limit were 3, seven finished
        // laps would give `first` = 4, and entries 4, 5 and 6 would be sent.
        const std::size_t first = finished > max_lap_times_in_state ? finished - max_lap_times_in_state : 0;
        player.lap_times.first_finished = static_cast<std::uint32_t>(first);
        for (std::size_t k = first; k < finished; ++k) {
            // An entry of another kind still takes a place, with zero duration: the receiver
            // derives lap numbers from positions, so a gap would shift every later lap.
            const auto* lap = std::get_if<LapFinished>(&vehicle.lap_times[k]);
            player.lap_times.finished.push_back(lap != nullptr ? lap->duration : std::chrono::nanoseconds(0));
        }
        if (const auto* running = std::get_if<LapRunning>(&vehicle.lap_times.back())) {
            // Sent as elapsed time, not as a time point, because the receiver measures it back
            // from its own clock. The clamp keeps it from going below zero or above
            // `max_lap_duration`.
            player.lap_times.running =
                std::clamp<std::chrono::nanoseconds>(now - running->since, std::chrono::nanoseconds(0),
                                                     max_lap_duration);
        }
        state.players.push_back(std::move(player));
    }
    return state;
}

void apply_state(PlayerVehicle& vehicle, const PlayerState& state, LapClock::time_point now) {
    vehicle.pos = state.pos;
    vehicle.vel = state.vel;
    vehicle.angle = state.angle;
    vehicle.height = state.height;
    vehicle.fall_time = state.fall_time;
    vehicle.segment = state.segment;
    vehicle.laps = state.laps;

    const LapTimesState& times = state.lap_times;
    const std::size_t finished = times.first_finished + times.finished.size();
    std::vector<LapTime>& laps = vehicle.lap_times;
    // The last entry is the running lap, so it does not count as a known finished one.
    const std::size_t known = laps.empty() ? 0 : laps.size() - 1;
    laps.resize(finished + 1, LapFinished{times.finished.empty() ? std::chrono::nanoseconds(0)
                                                                 : times.finished.front()});
    // `resize` fills only new entries, so the old running lap at index `known` must be overwritten
    // here. With 2 finished laps known and a state carrying laps from index 4, entries 2 and 3 get
    // the oldest carried time, and entries 0 and 1 stay.
    for (std::size_t k = known; k < times.first_finished; ++k) {
        laps[k] = LapFinished{times.finished.empty() ? std::chrono::nanoseconds(0) : times.finished.front()};
    }
    for (std::size_t k = 0; k < times.finished.size(); ++k) {
        laps[times.first_finished + k] = LapFinished{times.finished[k]};
    }
    laps.back() = LapRunning{now - times.running};
}

float angle_difference(float from, float to) {
    constexpr float two_pi = 2.0f * std::numbers::pi_v<float>;
    // `remainder` rounds to the nearest whole turn and gives a result from -pi to pi. From 3.0 to
    // -3.0 the raw -6.0 becomes about 0.28. The lower end is then moved to pi, so that a half turn
    // has one answer.
    float d = std::remainder(to - from, two_pi);
    if (d <= -std::numbers::pi_v<float>) {
        d += two_pi;
    }
    return d;
}

std::string RaceAnnouncer::announce(const RaceState& state) {
    // A state may bring several players' laps at once (states between were
    // lost): told in the order they were finished, as the host told them, by
    // how long ago each was finished. Laps of one step keep the players' order.
    struct NewLap {
        std::chrono::nanoseconds ago;
        std::string line;
    };
    std::vector<NewLap> laps;
    for (const PlayerState& player : state.players) {
        const LapTimesState& times = player.lap_times;
        const std::uint32_t total = times.first_finished + static_cast<std::uint32_t>(times.finished.size());
        // `try_emplace` leaves an existing count untouched and stores `total` for a new player,
        // whose laps so far then count as told.
        const auto [known, first_sight] = finished_.try_emplace(player.player, total);
        if (first_sight) {
            continue;
        }
        std::chrono::nanoseconds ago = times.running;
        // Walks from the newest lap back, adding durations to learn how long ago each ended. With
        // the running lap at 5 s and the last one lasting 31 s, that one ended 5 s ago and the one
        // before it 36 s ago. Laps older than `first_finished` have no duration in the state and
        // get no line.
        for (std::uint32_t lap = total; lap > std::max(known->second, times.first_finished); --lap) {
            const std::chrono::nanoseconds duration = times.finished[lap - 1 - times.first_finished];
            laps.push_back({ago, lap_completed_text(player.player, lap, duration)});
            ago += duration;
        }
        // The count does not go down, so a state showing fewer laps cannot cause a lap to be told
        // twice.
        known->second = std::max(known->second, total);
    }
    std::ranges::stable_sort(laps, std::ranges::greater{}, &NewLap::ago);
    std::string lines;
    for (const NewLap& lap : laps) {
        lines += lap.line;
    }
    if (state.game_over.winner && !winner_told_) {
        winner_told_ = true;
        lines += winner_text(*state.game_over.winner, "[the host restarts the race]");
    }
    return lines;
}

void RaceAnnouncer::restart() {
    finished_.clear();
    winner_told_ = false;
}

bool RaceReplica::receive(const RaceState& state, std::chrono::steady_clock::time_point arrival) {
    // Equal sequences are refused too, so a duplicate does not restart a glide.
    if (state.race != race_ || (newest_ && state.sequence <= newest_->sequence)) {
        return false;
    }
    // Must be read before `newest_` is replaced. For the first state of a race both times are
    // equal, which gives a glide of zero length.
    previous_micros_ = newest_ ? newest_->race_micros : state.race_micros;
    newest_ = state;
    newest_arrival_ = arrival;
    fresh_ = true;
    return true;
}

void RaceReplica::record(const World& world, std::span<const PlayerId> own, std::uint32_t input_sequence) {
    for (const PlayerId id : own) {
        const auto found = world.players().find(id);
        if (found == world.players().end()) {
            continue;
        }
        const PlayerVehicle& vehicle = found->second.vehicle;
        std::deque<Guess>& guesses = own_[id].guesses;
        guesses.push_back({input_sequence, vehicle.pos, vehicle.vel, vehicle.angle});
        if (guesses.size() > prediction_history) {
            guesses.pop_front();
        }
    }
}

void RaceReplica::reconcile(World& world, std::span<const PlayerId> own, std::span<const PlayerId> others, float dt,
                            std::chrono::steady_clock::time_point now) {
    const LapClock::time_point lap_now = world.now();
    for (const PlayerId id : own) {
        // Errors are measured once per received state; in other frames null is passed and
        // `correct_own` goes on with the error that is left.
        const PlayerState* state = fresh_ ? find_state(*newest_, id) : nullptr;
        correct_own(world, id, own_[id], state, dt, lap_now);
    }
    if (newest_) {
        for (const PlayerId id : others) {
            if (const PlayerState* state = find_state(*newest_, id)) {
                place_other(world, id, *state, now);
            }
        }
        world.take_game_over(newest_->game_over);
    }
    // Lowered last, because both the own cars and the others read it above.
    fresh_ = false;
}

void RaceReplica::correct_own(World& world, PlayerId id, OwnCar& car, const PlayerState* state, float dt,
                              LapClock::time_point now) {
    PlayerVehicle& vehicle = world.player(id).vehicle;
    // This machine counts a lap first when its car crosses the line before the
    // host's state shows it; a difference that lasts is a wrong guess.
    const PlayerState* known = newest_ ? find_state(*newest_, id) : nullptr;
    // Grows while the two lap counts differ, using the newest state even when it is not fresh, and
    // drops to zero once they agree.
    car.lap_lead = known != nullptr && known->laps != vehicle.laps ? car.lap_lead + dt : 0.0f;
    if (state != nullptr) {
        // The host's car reflects inputs already some frames old, so it is compared with the guess
        // for those same inputs, not with where the car is now. New errors replace the old ones,
        // since the guesses already include the corrections made so far.
        const auto guess = std::ranges::find(car.guesses, newest_->input_sequence, &Guess::input_sequence);
        if (guess != car.guesses.end()) {
            car.pos_error = state->pos - guess->pos;
            car.vel_error = state->vel - guess->vel;
            car.angle_error = angle_difference(guess->angle, state->angle);
            // A fall or a respawn is no drift to glide over.
            if (glm::length(car.pos_error) > snap_distance || std::abs(state->height - vehicle.height) > 0.5f) {
                car.snap = *state;
            }
        } else if (glm::length(state->pos - vehicle.pos) > snap_distance) {
            // No guess for those inputs (none applied yet, or too old): only
            // a car far off is put in place.
            car.snap = *state;
        }
        if (car.lap_lead >= lap_lead_allowance) {
            car.snap = *state;
        }
    }

    if (car.snap) {
        // The snap is the one path here that takes height, segment and laps from the host; the
        // glide below touches position, velocity and angle. The old guesses belong to the path
        // just left, so they and the errors are cleared with it.
        apply_state(vehicle, *car.snap, now);
        car.snap.reset();
        car.guesses.clear();
        car.pos_error = {0.0f, 0.0f};
        car.vel_error = {0.0f, 0.0f};
        car.angle_error = 0.0f;
        car.lap_lead = 0.0f;
        return;
    }
    // An exponential share makes the result independent of the frame rate: one step of 0.1 s
    // applies 63 %, and two of 0.05 s apply 39 % each of what is left, again 63 % in total.
    const float part = 1.0f - std::exp(-dt / correction_time);
    const glm::vec2 pos_step = car.pos_error * part;
    const glm::vec2 vel_step = car.vel_error * part;
    const float angle_step = car.angle_error * part;
    vehicle.pos += pos_step;
    vehicle.vel += vel_step;
    vehicle.angle += angle_step;
    car.pos_error -= pos_step;
    car.vel_error -= vel_step;
    car.angle_error -= angle_step;
    // The guesses follow the corrected path, so that the next state measures
    // only what is still wrong.
    for (Guess& guess : car.guesses) {
        // With an error of 1.0 and a step of 0.15, the guesses move by 0.15 as well, so a next
        // state with the same drift measures 0.85 and the applied part is not corrected twice.
        guess.pos += pos_step;
        guess.vel += vel_step;
        guess.angle += angle_step;
    }
}

void RaceReplica::place_other(World& world, PlayerId id, const PlayerState& state,
                              std::chrono::steady_clock::time_point now) {
    const Shown target{state.pos, state.angle, state.height};
    // On first sight the glide starts and ends at the target with no span, so the car appears in
    // place at once.
    auto [glide, first_sight] = glides_.try_emplace(id, Glide{target, target, now, std::chrono::microseconds(0)});
    if (fresh_ && !first_sight) {
        // From the previous state, not from where the car is drawn: a glide
        // restarted from the drawn place at every arrival would barely move
        // when a state comes every frame, fall behind, and then jump.
        Shown from = glide->second.to;
        if (glm::length(target.pos - from.pos) > snap_distance) {
            from = target;
        }
        // The glide lasts as long as the race time between the two newest states, one second at
        // most, and starts at the arrival, not at this frame. For states 15 ms apart, a frame 5 ms
        // after the arrival shows the car a third of the way.
        glide->second = Glide{from, target, newest_arrival_,
                              std::chrono::microseconds(static_cast<std::int64_t>(
                                  std::min<std::uint64_t>(newest_->race_micros - previous_micros_, 1'000'000)))};
    }
    const Glide& g = glide->second;
    // Stays 1 for a zero span, which also avoids dividing by zero. Past the span the clamp holds
    // the car at the target until another state comes.
    float t = 1.0f;
    if (g.span.count() > 0) {
        const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(now - g.start);
        t = std::clamp(static_cast<float>(elapsed.count()) / static_cast<float>(g.span.count()), 0.0f, 1.0f);
    }
    Shown at{
        g.from.pos + (target.pos - g.from.pos) * t,
        g.from.angle + angle_difference(g.from.angle, target.angle) * t,
        g.from.height + (target.height - g.from.height) * t,
    };
    PlayerVehicle& vehicle = world.player(id).vehicle;
    // Has to come before the three lines below, which replace the host's place with the glided
    // one. Velocity, segment and laps remain those of the newest state.
    apply_state(vehicle, state, world.now());
    vehicle.pos = at.pos;
    vehicle.angle = at.angle;
    vehicle.height = at.height;
}

void RaceReplica::restart(std::uint32_t race) {
    // From here on `receive` refuses late states of the previous race. With `newest_` empty, the
    // first state of the new race is accepted whatever its sequence.
    race_ = race;
    newest_.reset();
    previous_micros_ = 0;
    fresh_ = false;
    own_.clear();
    glides_.clear();
}

}  // namespace kartovo::net
