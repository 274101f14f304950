#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <type_traits>
#include <vector>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>

#include "src/logic/vertex_attributes.hpp"

namespace kartovo {

// One straight strip of a race track. The strip lies between the reference
// edge (from `start` to `start + dir`) and the offset edge, which is the
// reference edge moved by `offset()`: `width` units along `dir` turned a quarter
// turn counter-clockwise. A negative width puts the strip on the other side;
// -0 and +0 count as different sides where the sign matters (the generators).
struct TrackSegment {
    glm::vec2 start{0.0f, 0.0f};
    glm::vec2 dir{0.0f, 0.0f};
    float width = 0.0f;

    // width × the unit left normal of `dir`, computed as (-dir.y / q, dir.x / q)
    // with q = |dir| / width. This division order decides the last bit of every
    // corner, and with it which corners a joint pairs up.
    glm::vec2 offset() const;
    // Corner at the start (`at_end` false) or end of the reference edge
    // (`offset_side` false) or of the offset edge (`offset_side` true).
    glm::vec2 corner(bool at_end, bool offset_side) const;
    // The point halfway along the segment and halfway across it: where late
    // players start and fallen vehicles respawn.
    glm::vec2 centre() const;
    // Heading along `dir`, radians counter-clockwise from the x axis.
    float heading() const;
    // Whether `point` lies in the strip, edges included.
    bool contains(glm::vec2 point) const;

    friend bool operator==(const TrackSegment&, const TrackSegment&) = default;
};

// A vertex of the track mesh as the track shaders read it: `pos` at input
// location 0, `color` at location 1.
struct TrackVertex {
    glm::vec2 pos;
    glm::vec3 color;

    // What the track shaders' vertex input is made of, in location order.
    static constexpr std::array<hla::VertexAttributeAt, 2> vertex_attributes();

    friend bool operator==(const TrackVertex&, const TrackVertex&) = default;
};

// Defined outside the struct: `offsetof` needs the complete type.
constexpr std::array<hla::VertexAttributeAt, 2> TrackVertex::vertex_attributes() {
    return {hla::attribute_at<decltype(TrackVertex::pos)>(offsetof(TrackVertex, pos)),
            hla::attribute_at<decltype(TrackVertex::color)>(offsetof(TrackVertex, color))};
}
static_assert(sizeof(TrackVertex) == 20, "the track shaders read 20-byte vertices");
static_assert(std::is_standard_layout_v<TrackVertex> && std::is_trivially_copyable_v<TrackVertex>);
static_assert(hla::VertexLayout<TrackVertex>);

// Colour of the vertices on a segment's reference side ...
inline constexpr glm::vec3 track_reference_color{1.0f, 0.0f, 0.0f};
// ... and on its offset side.
inline constexpr glm::vec3 track_offset_color{0.0f, 0.0f, 1.0f};

// An indexed triangle list, three indices per triangle. The two triangles of a
// segment wind in opposite directions, so it must be drawn without culling.
struct TrackMesh {
    std::vector<TrackVertex> vertices;
    std::vector<std::uint32_t> indices;
};

// Where a player starts: position on the plane and heading.
struct StartPoint {
    glm::vec2 pos;
    float angle;
};

// A map id with no preset behind it.
struct NoSuchMap {
    std::uint64_t id;
};
std::string debug_string(const NoSuchMap& error);

// A closed chain of segments in driving order; the last is followed by the
// first. Neighbours whose corners meet are joined in the mesh, others leave a gap.
struct RaceTrack {
    std::vector<TrackSegment> segments;

    // The preset map with id 0 to 3 (see `presets`); any other id has none.
    static std::expected<RaceTrack, NoSuchMap> new_example(std::uint64_t id);
    // One of the presets, each equally likely, from a per-thread generator
    // seeded by the operating system.
    static RaceTrack random_example();

    // The track as one mesh: a vertex pair across the track at every joint, two
    // triangles per segment. Linear in the number of segments; an empty track
    // gives an empty mesh. Stops with "found unexpected NAN" when a segment's
    // corners are not numbers (for example a segment of zero length).
    TrackMesh triangulate() const;

    // Start position and heading of player number `n` on the first segment:
    // halfway along it, spread across its width by the van der Corput sequence
    // of n + 1 so that players do not start on top of each other. A track
    // without segments has no start; asking for one stops the program.
    StartPoint start_point(std::uint16_t n) const;

    friend bool operator==(const RaceTrack&, const RaceTrack&) = default;
};

// (x, y) → (x, y, 0).
inline glm::vec3 vec2_3(glm::vec2 v) {
    return {v.x, v.y, 0.0f};
}

// The fraction of the way across the first segment where player `n` starts:
// the 16 bits of n + 1 (wrapping) in reversed order, over 65536.
float start_spread(std::uint16_t n);

}  // namespace kartovo
