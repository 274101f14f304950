#pragma once

#include <cstddef>
#include <vector>

#include <glm/vec2.hpp>

#include "src/logic/track.hpp"

namespace kartovo {

// Number of preset maps; their ids are 0 to preset_count - 1.
inline constexpr std::size_t preset_count = 4;

// The preset tracks in id order, freshly built on every call: 0 a small loop,
// 1 a larger loop with mitred joints, 2 a diamond, 3 the long generated circuit
// of `complex_1` (the default map).
std::vector<RaceTrack> presets();

// A bend of one to three segments that leaves `start` along n = s × (v.y, -v.x)
// (s the sign of `width`, -0 counting as negative) and turns towards `v`. The
// width grows by 1.1179^k on the turning segment and by a further 1.054^k on
// the one after it. `pre` > 0 adds a straight lead-in of 0.375 × pre × n,
// `post` > 0 a straight of post × (v + n) / 8 at the end.
std::vector<TrackSegment> bend_advanced(glm::vec2 start, glm::vec2 v, float width, float pre, float post, float k);

// Two bends meeting in the middle: a half-turn from `start` to start + v + n
// (n as for `bend_advanced`), with `pre` and `post` straights at either end.
std::vector<TrackSegment> curve_advanced(glm::vec2 start, glm::vec2 v, float width, float pre, float post, float k);

// The same strips driven the other way: reversed order, and each segment
// (p, d, w) becomes (p + d, -d, -w).
std::vector<TrackSegment> reversed_segments(std::vector<TrackSegment> segments);

// The 96 segments of map 3.
std::vector<TrackSegment> complex_1();

}  // namespace kartovo
