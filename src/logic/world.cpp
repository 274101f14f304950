#include "src/logic/world.hpp"

#include <algorithm>
#include <cmath>
#include <iomanip>
#include <sstream>
#include <string>
#include <utility>

#include <glm/mat3x3.hpp>

#include "base/stop.hpp"

namespace kartovo {

namespace {

// Fraction of the velocity that survives one second of rolling.
constexpr float friction_base = 0.8f;
// A vehicle back on the track rises towards the resting height as 2^(-2 t).
constexpr float recovery_base = 2.0f;
constexpr float recovery_rate = -2.0f;
constexpr float resting_height = 0.2f;
// Below this height a vehicle is still climbing back; above it, it snaps to rest.
constexpr float recovery_threshold = 0.199f;
// Off the track the height is resting_height - fall_acceleration × t².
constexpr float fall_acceleration = 4.5f;
// Having fallen this deep, the vehicle is put back on the track.
constexpr float respawn_depth = -2.0f;
constexpr float thrust = 4.0f;
constexpr float brake_deceleration = 2.0f * 4.0f;
// Fraction of the distance to its target the camera still has to go after one second.
constexpr float camera_smoothing_base = 0.05f;

float length(glm::vec2 v) {
    return std::sqrt(v.x * v.x + v.y * v.y);
}

std::string seconds_with_millis(std::chrono::nanoseconds duration) {
    const auto whole = std::chrono::duration_cast<std::chrono::seconds>(duration);
    const double seconds =
        static_cast<double>(whole.count()) + static_cast<double>((duration - whole).count()) / 1e9;
    std::ostringstream text;
    text << std::fixed << std::setprecision(3) << seconds;
    return text.str();
}

}  // namespace

std::string lap_completed_text(PlayerId id, std::uint32_t lap, std::chrono::nanoseconds duration) {
    return "Player #" + std::to_string(id.idx()) + " completed lap " + std::to_string(lap) + " (" +
           seconds_with_millis(duration) + " seconds)\n";
}

std::string winner_text(PlayerId id, std::string_view restart_hint) {
    return "\nPlayer #" + std::to_string(id.idx()) + " has won the game!\n\n -   Game  Over   - \n" +
           std::string(restart_hint) + "\n\n";
}

glm::vec3 chase_camera_offset(float angle) {
    // A rotation about the vertical axis built from its sine and cosine: the
    // general axis-angle form would round the height away from exactly 2.
    const float c = std::cos(angle);
    const float s = std::sin(angle);
    const glm::mat3 rotation{c, s, 0.0f, -s, c, 0.0f, 0.0f, 0.0f, 1.0f};
    return rotation * glm::vec3(-4.0f, 0.0f, 2.0f);
}

void Player::reset_to_start(const RaceTrack& track, PlayerId id) {
    const StartPoint start = track.start_point(id.number());
    vehicle.pos = start.pos;
    vehicle.angle = start.angle;
    camera = vec2_3(vehicle.pos) + chase_camera_offset(vehicle.angle);
}

void Player::reset_to_centre(const RaceTrack& track) {
    if (track.segments.empty()) {
        stop("a race track without segments has no start point");
    }
    const TrackSegment& first = track.segments.front();
    vehicle.pos = first.centre();
    vehicle.angle = first.heading();
    camera = vec2_3(vehicle.pos) + chase_camera_offset(vehicle.angle);
}

const Player& PlayerSetView::player(std::size_t k) const {
    return world->players().at(ids.at(k));
}

const RaceTrack& PlayerSetView::track() const {
    return world->get_track();
}

World::World(RaceTrack track, std::ostream& out, Clock clock)
    : track_(std::move(track)), out_(&out), clock_(std::move(clock)) {}

World World::create(RaceTrack track, std::span<const PlayerId> players, std::ostream& out, Clock clock) {
    if (track.segments.empty()) {
        stop("a race needs a track with at least one segment");
    }
    World world(std::move(track), out, std::move(clock));
    for (const PlayerId id : players) {
        if (world.players_.contains(id)) {
            continue;
        }
        Player player(world.clock_());
        player.reset_to_start(world.track_, id);
        world.players_.emplace(id, std::move(player));
    }
    world.player_num_ = static_cast<std::uint16_t>(world.players_.size());
    return world;
}

Player& World::player(PlayerId id) {
    auto found = players_.find(id);
    if (found == players_.end()) {
        Player player(clock_());
        player.reset_to_centre(track_);
        found = players_.emplace(id, std::move(player)).first;
    }
    return found->second;
}

void World::set_input_digital(PlayerId id, std::size_t slot, bool pressed) {
    if (slot >= PlayerInput{}.size()) {
        stop("input slot " + std::to_string(slot) + " does not exist");
    }
    player(id).input[slot] = pressed ? 1.0f : 0.0f;
}

PlayerInput& World::get_inputs(PlayerId id) {
    return player(id).input;
}

PlayerSetView World::get_world_of_player_set(std::span<const PlayerId> ids) {
    PlayerSetView view;
    get_world_of_player_set(ids, view);
    return view;
}

void World::get_world_of_player_set(std::span<const PlayerId> ids, PlayerSetView& view) {
    view.ids.assign(ids.begin(), ids.end());
    std::sort(view.ids.begin(), view.ids.end());
    view.ids.erase(std::unique(view.ids.begin(), view.ids.end()), view.ids.end());
    for (const PlayerId id : view.ids) {
        player(id);
    }
    view.player_num = static_cast<std::uint16_t>(view.ids.size());
    view.game_over = game_over_;
    view.world = this;
}

WorldSteps world_steps(std::uint64_t micros) {
    if (micros == 0) {
        return {};
    }
    // Counted in whole microseconds: 50 ms as a float of seconds is not exact
    // and would split a step of exactly the longest length in two.
    const std::uint64_t count = (micros + max_world_step_micros - 1) / max_world_step_micros;
    const float seconds = static_cast<float>(micros) * 0.000001f;
    return {count, seconds / static_cast<float>(count)};
}

void World::advance(std::uint64_t micros) {
    const WorldSteps steps = world_steps(micros);
    for (std::uint64_t i = 0; i < steps.count; ++i) {
        update(steps.dt);
    }
}

void World::update(float dt) {
    const float recovery = std::pow(recovery_base, recovery_rate * dt);
    const Step step{
        .dt = dt,
        .friction = std::pow(friction_base, dt),
        .recovery = recovery,
        .recovery_rest = (1.0f - recovery) * resting_height,
        .camera_keep = std::pow(camera_smoothing_base, dt),
    };
    for (auto& [id, player] : players_) {
        update_player(id, player, step);
    }

    if (game_over_.has_ended() || remote_referee_) {
        return;
    }
    for (const auto& [id, player] : players_) {
        if (player.vehicle.laps >= laps_to_win) {
            game_over_.winner = id;
            *out_ << winner_text(id) << std::flush;
            break;
        }
    }
}

void World::finish_lap(PlayerId id, PlayerVehicle& vehicle) {
    // Here exactly `laps` entries exist and the last is the lap just completed.
    LapTime& lap = vehicle.lap_times[vehicle.laps - 1];
    const auto now = clock_();
    if (const auto* running = std::get_if<LapRunning>(&lap)) {
        lap = LapFinished{now - running->since};
    }
    const auto duration = std::get<LapFinished>(lap).duration;
    vehicle.lap_times.push_back(LapRunning{now});
    *out_ << lap_completed_text(id, vehicle.laps, duration) << std::flush;
}

void World::update_player(PlayerId id, Player& player, const Step& step) {
    PlayerVehicle& v = player.vehicle;
    const float dt = step.dt;
    const std::size_t n = track_.segments.size();

    v.pos += v.vel * dt;
    v.vel *= step.friction;

    // Grip: the part of the motion across the heading is lost over time.
    if (const float speed = length(v.vel); speed > 0.0f) {
        const float a = (std::cos(v.angle) * v.vel.x + std::sin(v.angle) * v.vel.y) / speed;
        v.vel *= 1.0f - (1.0f - a) * dt;
    }

    const auto found = std::find_if(track_.segments.begin(), track_.segments.end(),
                                    [&](const TrackSegment& segment) { return segment.contains(v.pos); });
    if (found != track_.segments.end()) {
        const auto i = static_cast<std::size_t>(found - track_.segments.begin());
        if (i != v.segment) {
            const std::size_t half = n / 2;
            if (i == 0 && v.segment > half) {
                v.laps += 1;
                // A lap taken away by a backwards crossing is regained here
                // without finishing its time a second time.
                if (v.lap_times.size() <= v.laps) {
                    finish_lap(id, v);
                }
                v.segment = 0;
            } else if (v.segment == 0 && i > half) {
                if (v.laps == 0) {
                    // Nothing to take away: send the vehicle back over the line.
                    const TrackSegment& first = track_.segments.front();
                    v.pos = first.centre();
                    v.angle = first.heading();
                    v.vel = {0.0f, 0.0f};
                    v.segment = 0;
                } else {
                    v.laps -= 1;
                    v.segment = i;
                }
            } else {
                v.segment = i;
            }
        }
        v.fall_time = 0.0f;
        v.height = v.height < recovery_threshold ? step.recovery * v.height + step.recovery_rest : resting_height;
    } else {
        v.fall_time += dt;
        v.height = resting_height - fall_acceleration * (v.fall_time * v.fall_time);
        if (v.height <= respawn_depth) {
            // Back onto the segment before the one it left. `segment` stays,
            // so the next update sees the move as driving onto that segment.
            const TrackSegment& back = track_.segments[(v.segment + n - 1) % n];
            v.pos = back.centre();
            v.angle = back.heading();
            v.vel = {0.0f, 0.0f};
            v.height = 0.0f;
        }
    }

    const PlayerInput& input = player.input;
    v.angle = v.angle - input[input_turn_left] * dt + input[input_turn_right] * dt;
    v.vel += glm::vec2(std::cos(v.angle), std::sin(v.angle)) * input[input_accelerate] * thrust * dt;
    if (const float speed = length(v.vel); input[input_brake] > 0.0f && speed > 0.0f) {
        const float braked = std::max(0.0f, speed - input[input_brake] * brake_deceleration * dt);
        v.vel *= braked / speed;
    }

    const glm::vec3 target = vec2_3(v.pos) + chase_camera_offset(v.angle);
    player.camera = target * (1.0f - step.camera_keep) + player.camera * step.camera_keep;
}

}  // namespace kartovo
