#include "src/logic/track.hpp"

#include <array>
#include <cmath>
#include <utility>

#include "base/stop.hpp"

namespace kartovo {

namespace {

// Every product and sum is spelled out in float so that the results round
// exactly as the track data was designed with (no contraction, no promotion).
float dot(glm::vec2 a, glm::vec2 b) {
    return a.x * b.x + a.y * b.y;
}

float length(glm::vec2 v) {
    return std::sqrt(dot(v, v));
}

// The joint tolerance: corners this close count as meeting.
constexpr float joint_tolerance = 1.1f;

}  // namespace

glm::vec2 TrackSegment::offset() const {
    const float q = length(dir) / width;
    return {-dir.y / q, dir.x / q};
}

glm::vec2 TrackSegment::corner(bool at_end, bool offset_side) const {
    glm::vec2 point = start;
    if (offset_side) {
        point = point + offset();
    }
    if (at_end) {
        point = point + dir;
    }
    return point;
}

glm::vec2 TrackSegment::centre() const {
    return start + dir / 2.0f + offset() / 2.0f;
}

float TrackSegment::heading() const {
    return std::atan2(dir.y, dir.x);
}

bool TrackSegment::contains(glm::vec2 point) const {
    const glm::vec2 r = point - start;
    const float along = dot(r, dir);
    if (!(0.0f <= along && along <= dot(dir, dir))) {
        return false;
    }
    const glm::vec2 o = offset();
    const float across = dot(r, o);
    return 0.0f <= across && across <= dot(o, o);
}

std::string debug_string(const NoSuchMap& error) {
    return "NoSuchMap { id: " + std::to_string(error.id) + " }";
}

TrackMesh RaceTrack::triangulate() const {
    TrackMesh mesh;
    const std::size_t n = segments.size();
    mesh.vertices.reserve(2 * n);
    mesh.indices.reserve(6 * n);
    auto& vertices = mesh.vertices;
    auto& indices = mesh.indices;

    // Index of the vertex pair at the start of the current segment. For the
    // first segment that pair is only made by the last joint, so it starts out
    // as where it would be if every joint were closed and is moved along as
    // open joints add vertices.
    auto base = static_cast<std::uint32_t>(2 * n);
    for (std::size_t i = 0; i < n; ++i) {
        const TrackSegment& s = segments[i];
        const TrackSegment& t = segments[(i + 1) % n];

        constexpr std::array<std::pair<bool, bool>, 4> side_pairs{{
            {false, false},
            {false, true},
            {true, false},
            {true, true},
        }};
        bool a = false;
        bool b = false;
        float closest = 0.0f;
        for (std::size_t k = 0; k < side_pairs.size(); ++k) {
            const auto [sa, sb] = side_pairs[k];
            const glm::vec2 d = s.corner(true, sa) - t.corner(false, sb);
            const float distance2 = dot(d, d);
            if (std::isnan(distance2)) {
                stop("found unexpected NAN");
            }
            // Ties keep the earlier pair: it decides the colours of the joint.
            if (k == 0 || distance2 < closest) {
                closest = distance2;
                a = sa;
                b = sb;
            }
        }
        const glm::vec2 corner_a = s.corner(true, a);
        const glm::vec2 corner_b = t.corner(false, b);
        const glm::vec2 outer_s = s.corner(true, !a);
        const glm::vec2 outer_t = t.corner(false, !b);

        const bool inner_meet = length(corner_a - corner_b) <= joint_tolerance;
        const bool outer_meet = length(outer_s - outer_t) <= joint_tolerance;
        const bool closed = inner_meet && (outer_meet || (s.contains(outer_t) && t.contains(outer_s)));

        if (closed) {
            const glm::vec2 middle = (corner_a + corner_b) / 2.0f;
            glm::vec2 outer;
            if (outer_meet) {
                outer = (outer_s + outer_t) / 2.0f;
            } else {
                // The overlapping strips are mitred: the outer edges meet where
                // the two offset lines cross.
                const float k1 = outer_s.y * s.dir.x - outer_s.x * s.dir.y;
                const float k2 = outer_t.y * t.dir.x - outer_t.x * t.dir.y;
                const float den = s.dir.x * t.dir.y - t.dir.x * s.dir.y;
                outer = {(k1 * t.dir.x - k2 * s.dir.x) / den, (k1 * t.dir.y - k2 * s.dir.y) / den};
            }
            const auto m = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back({middle, track_reference_color});
            vertices.push_back({outer, track_offset_color});
            indices.insert(indices.end(), {base - 2, base - 1, a == b ? m : m + 1, base - 1, m, m + 1});
            // The pair must start on the next segment's reference side.
            if (b) {
                std::swap(vertices[m], vertices[m + 1]);
            }
        } else {
            const auto e = static_cast<std::uint32_t>(vertices.size());
            vertices.push_back({s.corner(true, false), track_reference_color});
            vertices.push_back({s.corner(true, true), track_offset_color});
            indices.insert(indices.end(), {base - 2, base - 1, e, base - 1, e, e + 1});
            // Two more vertices than a closed joint: the first segment's
            // references to the last pair move along with them.
            indices[0] += 2;
            indices[1] += 2;
            indices[3] += 2;
            vertices.push_back({t.corner(false, false), track_reference_color});
            vertices.push_back({t.corner(false, true), track_offset_color});
        }
        base = static_cast<std::uint32_t>(vertices.size());
    }
    return mesh;
}

float start_spread(std::uint16_t n) {
    const auto bits = static_cast<std::uint16_t>(n + 1);
    std::uint16_t reversed = 0;
    for (int bit = 0; bit < 16; ++bit) {
        reversed = static_cast<std::uint16_t>((reversed << 1) | ((bits >> bit) & 1u));
    }
    return static_cast<float>(reversed) / 65536.0f;
}

StartPoint RaceTrack::start_point(std::uint16_t n) const {
    if (segments.empty()) {
        stop("a race track without segments has no start point");
    }
    const TrackSegment& first = segments.front();
    const float g = start_spread(n);
    return {first.start + 0.5f * first.dir + g * first.offset(), first.heading()};
}

}  // namespace kartovo
