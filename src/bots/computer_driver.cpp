#include "src/bots/computer_driver.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

#include <glm/geometric.hpp>

namespace kartovo {

namespace {

using glm::dot;
using glm::length;

// `angle` brought into (-pi, pi].
float wrapped(float angle) {
    constexpr float pi = std::numbers::pi_v<float>;
    angle = std::fmod(angle, 2.0f * pi);
    if (angle > pi) {
        angle -= 2.0f * pi;
    } else if (angle <= -pi) {
        angle += 2.0f * pi;
    }
    return angle;
}

// The point of the driver's line on `segment`, the fraction `along` of its length.
glm::vec2 line_point(const TrackSegment& segment, float along, float line) {
    return segment.start + segment.dir * along + segment.offset() * line;
}

// Where the driver's line crosses from the segment before `segment` into it.
// Neighbouring strips overlap at a turn, so that an end of either strip's line
// alone may lie outside the other: the crossing is taken between the middle of
// the nearest corners and the middle of the far ones, at the driver's line.
// Where none meet, the car has to jump the gap, on its line.
glm::vec2 joint_point(const RaceTrack& track, std::size_t segment, float line) {
    const std::size_t n = track.segments.size();
    const TrackSegment& before = track.segments[(segment + n - 1) % n];
    const TrackSegment& after = track.segments[segment];
    bool near_side_before = false;
    bool near_side_after = false;
    float nearest = INFINITY;
    for (const bool side_before : {false, true}) {
        for (const bool side_after : {false, true}) {
            const glm::vec2 gap = before.corner(true, side_before) - after.corner(false, side_after);
            if (dot(gap, gap) < nearest) {
                nearest = dot(gap, gap);
                near_side_before = side_before;
                near_side_after = side_after;
            }
        }
    }
    const glm::vec2 far_before = before.corner(true, !near_side_before);
    const glm::vec2 far_after = after.corner(false, !near_side_after);
    const glm::vec2 near_middle = (before.corner(true, near_side_before) + after.corner(false, near_side_after)) * 0.5f;
    const glm::vec2 far_middle = (far_before + far_after) * 0.5f;
    const bool far_corners_meet = length(far_before - far_after) <= 1.1f ||
                                  (before.contains(far_after) && after.contains(far_before));
    // The line is measured from the reference side; the near corners may be on either.
    if (nearest <= 1.1f * 1.1f && !far_corners_meet) {
        // Only the nearest corners meet: the strips touch at a point. The
        // crossing is on the end edge of the segment before, next to that
        // point, where the gap to the next strip is a sliver.
        const glm::vec2 near_before = before.corner(true, near_side_before);
        return near_before + (far_before - near_before) * 0.1f;
    }
    const float from_near = near_side_before ? 1.0f - line : line;
    return near_middle + (far_middle - near_middle) * from_near;
}

// The driver's line runs in two stretches per segment: from the joint into it
// to the segment's middle at the driver's line, and on to the joint out of it.
// Stretch k belongs to segment k / 2.
struct Stretch {
    glm::vec2 from;
    glm::vec2 to;
};
Stretch stretch_of(const RaceTrack& track, std::size_t stretch, float line) {
    const std::size_t segment = stretch / 2;
    const glm::vec2 middle = line_point(track.segments[segment], 0.5f, line);
    if (stretch % 2 == 0) {
        return {joint_point(track, segment, line), middle};
    }
    return {middle, joint_point(track, (segment + 1) % track.segments.size(), line)};
}

glm::vec2 point_of(const Stretch& stretch, float along) {
    return stretch.from + (stretch.to - stretch.from) * along;
}

// How far `pos` is from `stretch`, and where along it the nearest point is.
struct Nearest {
    float distance;
    float along;
};
Nearest nearest_on(const Stretch& stretch, glm::vec2 pos) {
    const glm::vec2 dir = stretch.to - stretch.from;
    const float squared = dot(dir, dir);
    const float along = squared > 0.0f ? std::clamp(dot(pos - stretch.from, dir) / squared, 0.0f, 1.0f) : 0.0f;
    return {length(pos - point_of(stretch, along)), along};
}

// Where the driver aims: the place `distance` further along its line than
// `place`, or, sooner, a sharp turn of the line (unless the turn is right at
// `place`): aiming past such a turn would cut its inside, which may be no
// track at all.
TrackPlace aim_ahead_of(const RaceTrack& track, TrackPlace place, float distance, float line) {
    const std::size_t stretches = 2 * track.segments.size();
    float walked = 0.0f;
    // Bounded: a lap's worth of stretches at most, whatever the distance.
    for (std::size_t steps = 0; steps < stretches; ++steps) {
        const Stretch stretch = stretch_of(track, place.stretch, line);
        const glm::vec2 dir = stretch.to - stretch.from;
        const float stretch_length = length(dir);
        const float left = (1.0f - place.along) * stretch_length;
        if (distance <= left && stretch_length > 0.0f) {
            place.along += distance / stretch_length;
            return place;
        }
        distance -= left;
        walked += left;
        const TrackPlace next{(place.stretch + 1) % stretches, 0.0f};
        if (walked > 1.0f && stretch_length > 0.0f) {
            const Stretch turned = stretch_of(track, next.stretch, line);
            const glm::vec2 next_dir = turned.to - turned.from;
            if (std::abs(wrapped(std::atan2(next_dir.y, next_dir.x) - std::atan2(dir.y, dir.x))) > 0.5f) {
                return next;
            }
        }
        place = next;
    }
    return place;
}

// Speeds in units per second. Flat out a car reaches about 18 (thrust against
// rolling friction); the crawl keeps a driver moving whatever the track ahead.
constexpr float top_speed = 18.0f;
constexpr float crawl_speed = 0.8f;
// The speed a turn of one radian can be taken at; sharper turns slower. A car
// turns at most one radian a second, and its motion follows its heading only
// as fast as thrust and grip allow.
constexpr float turn_speed = 2.0f;
// The deceleration the driver plans with: below the brakes' 8, to have room.
constexpr float planned_braking = 3.0f;
// How far ahead the driver looks for turns, in units.
constexpr std::array<float, 8> turn_look_distances{2.0f, 5.0f, 9.0f, 14.0f, 20.0f, 28.0f, 38.0f, 50.0f};
// The least fraction of its speeds a driver keeps after falls.
constexpr float min_caution = 0.5f;
// Steering: the input per radian of heading error.
constexpr float steering_gain = 2.5f;

}  // namespace

DriverStyle driver_style(std::uint32_t index) {
    // Spread by the golden ratio: every new driver lands between the earlier
    // ones, so any number of them covers the range evenly.
    const float u = std::fmod(0.5f + 0.618034f * static_cast<float>(index), 1.0f);
    const float v = std::fmod(0.25f + 0.381966f * static_cast<float>(index) * 1.7f, 1.0f);
    return DriverStyle{
        .line = 0.4f + 0.2f * u,
        .pace = 0.9f + 0.1f * v,
        .look_ahead = 0.85f + 0.3f * (1.0f - u),
    };
}

TrackPlace ComputerDriver::locate(const RaceTrack& track, glm::vec2 pos) {
    const std::size_t stretches = 2 * track.segments.size();
    TrackPlace best = place_;
    float best_distance = INFINITY;
    // Near the last place: one segment back (a respawn lands there) to a few
    // ahead. A wider search could pick a later part of the track that passes
    // close by.
    for (std::size_t k = 0; k < 9; ++k) {
        const std::size_t stretch = (place_.stretch + stretches - 3 + k) % stretches;
        const Nearest nearest = nearest_on(stretch_of(track, stretch, style_.line), pos);
        if (nearest.distance < best_distance) {
            best_distance = nearest.distance;
            best = {stretch, nearest.along};
        }
    }
    const float reach = 2.0f * std::abs(track.segments[best.stretch / 2].width) + 4.0f;
    if (best_distance <= reach) {
        return best;
    }
    for (std::size_t stretch = 0; stretch < stretches; ++stretch) {
        const Nearest nearest = nearest_on(stretch_of(track, stretch, style_.line), pos);
        if (nearest.distance < best_distance) {
            best_distance = nearest.distance;
            best = {stretch, nearest.along};
        }
    }
    return best;
}

PlayerInput ComputerDriver::drive(const RaceTrack& track, const PlayerVehicle& vehicle) {
    if (!placed_) {
        place_ = {2 * (vehicle.segment % track.segments.size()), 0.0f};
        placed_ = true;
    }
    const TrackPlace was = place_;
    place_ = locate(track, vehicle.pos);
    // A fall teaches care: the speeds this driver aims for drop, and come
    // back stretch by stretch as it drives on. A driver that fell at the same
    // turn again and again would never finish.
    const bool falling = vehicle.fall_time > 0.0f;
    if (falling && !was_falling_) {
        caution_ = std::max(min_caution, caution_ * 0.75f);
    }
    was_falling_ = falling;
    if (place_.stretch != was.stretch) {
        caution_ = std::min(1.0f, caution_ + 0.02f);
    }

    const float speed = length(vehicle.vel);
    const float aim_distance = (3.0f + 0.35f * speed) * style_.look_ahead;
    const TrackPlace aim = aim_ahead_of(track, place_, aim_distance, style_.line);
    const glm::vec2 to_target = point_of(stretch_of(track, aim.stretch, style_.line), aim.along) - vehicle.pos;
    const float towards = std::atan2(to_target.y, to_target.x);
    // Where the car is going: its motion, or its heading while it barely moves.
    const float motion = speed > 1.0f ? std::atan2(vehicle.vel.y, vehicle.vel.x) : vehicle.angle;
    // The car slides: its motion follows its heading only as thrust and grip
    // allow. Heading past the target by the slide pushes the motion back
    // towards it; braking takes the slide away.
    const float slide = wrapped(towards - motion);
    const float error = wrapped(towards + std::clamp(slide * 0.7f, -0.7f, 0.7f) - vehicle.angle);

    // The slowest speed any turn ahead allows, with room to brake down to it:
    // one walk along the line, sampled at each look distance.
    float wanted = top_speed;
    TrackPlace at = place_;
    float walked = 0.0f;
    std::size_t sample = 0;
    for (std::size_t steps = 0; steps < 2 * track.segments.size() && sample < turn_look_distances.size(); ++steps) {
        const Stretch stretch = stretch_of(track, at.stretch, style_.line);
        const glm::vec2 dir = stretch.to - stretch.from;
        const float left = (1.0f - at.along) * length(dir);
        const float turn = std::abs(wrapped(std::atan2(dir.y, dir.x) - motion));
        const float corner = std::clamp(turn_speed / std::max(turn, 0.01f), crawl_speed, top_speed);
        for (; sample < turn_look_distances.size() && turn_look_distances[sample] <= walked + left; ++sample) {
            // The turn must be made before the car runs out of the strip's room.
            const float room = std::max(0.0f, turn_look_distances[sample] - 1.5f);
            wanted = std::min(wanted, std::sqrt(corner * corner + 2.0f * planned_braking * room));
        }
        walked += left;
        at = {(at.stretch + 1) % (2 * track.segments.size()), 0.0f};
    }
    // Facing well away from where it must go: turn first, then go.
    wanted = std::min(wanted, crawl_speed + top_speed * std::max(0.0f, 1.0f - std::abs(error)));
    wanted = std::max(crawl_speed, wanted * style_.pace * caution_);

    PlayerInput input{0.0f, 0.0f, 0.0f, 0.0f};
    const float steer = std::clamp(error * steering_gain, -1.0f, 1.0f);
    // A turn to the left lowers the heading angle, one to the right raises it.
    input[input_turn_left] = std::max(0.0f, -steer);
    input[input_turn_right] = std::max(0.0f, steer);
    if (std::abs(slide) > 0.4f && speed > crawl_speed) {
        input[input_brake] = std::clamp((std::abs(slide) - 0.4f) * 2.0f, 0.0f, 1.0f);
    } else if (speed < wanted) {
        // Some throttle always, unless the car must turn round first: it
        // turns as fast standing still as driving.
        const float least = std::abs(error) < 0.3f ? 0.3f : 0.0f;
        input[input_accelerate] = std::clamp((wanted - speed) / 2.0f, least, 1.0f);
    } else if (speed > wanted + 0.3f) {
        input[input_brake] = std::clamp((speed - wanted) / 1.5f, 0.0f, 1.0f);
    }
    return input;
}

ComputerDrivers ComputerDrivers::create(std::span<const PlayerId> ids) {
    ComputerDrivers field;
    field.ids_.assign(ids.begin(), ids.end());
    field.drivers_.reserve(ids.size());
    for (std::size_t k = 0; k < ids.size(); ++k) {
        field.drivers_.emplace_back(ids[k], driver_style(static_cast<std::uint32_t>(k)));
    }
    return field;
}

void ComputerDrivers::drive(World& world) {
    for (ComputerDriver& driver : drivers_) {
        const PlayerVehicle& vehicle = world.player(driver.id()).vehicle;
        world.get_inputs(driver.id()) = driver.drive(world.get_track(), vehicle);
    }
}

void ComputerDrivers::restart() {
    for (ComputerDriver& driver : drivers_) {
        driver = ComputerDriver(driver.id(), driver.style());
    }
}

}  // namespace kartovo
