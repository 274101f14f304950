/*
 * Builds four fixed race tracks as lists of strips, each with a start, a direction and a signed
 * width. Three come from plain tables. The fourth is assembled in complex_1 from literal strips
 * and generated corners, where curve_advanced joins two bend_advanced halves and reversed_segments
 * turns the second one round. Both RaceTrack factories build the whole list through presets on
 * each call and move one track out. The only state kept between calls is the random generator, one
 * per thread.
 */
#include "src/logic/preset_worlds.hpp"

#include <cmath>
#include <initializer_list>
#include <random>
#include <utility>

namespace kartovo {

namespace {

// Map 0: a small closed loop.
RaceTrack small_loop() {
    // Each start plus dir gives the next start, and the last strip ends at (0, 0), which closes
    // the loop.
    return {{
        {{0.0f, 0.0f}, {30.0f, 0.0f}, 4.0f},
        {{30.0f, 0.0f}, {10.0f, 30.0f}, 4.0f},
        {{40.0f, 30.0f}, {-20.0f, 20.0f}, 5.6f},
        {{20.0f, 50.0f}, {-20.0f, -10.0f}, 4.0f},
        {{0.0f, 40.0f}, {0.0f, -40.0f}, 5.0f},
    }};
}

// Map 1: a larger loop whose strips overlap at the corners (mitred joints);
// the negative widths flip strips to the other side of their reference edge.
RaceTrack mitred_loop() {
    // Where the sign of the width changes, the reference edge moves across the strip: the fifth
    // strip ends at (10, -40) with width 5.001, so the sixth, of negative width, starts about that
    // far over at (5, -40).
    return {{
        {{-60.0f, 20.0f}, {0.0f, -80.0f}, 10.0f},
        {{-60.0f, -60.0f}, {30.0f, -30.0f}, 10.0f},
        {{-30.0f, -90.0f}, {20.0f, 0.0f}, 10.0f},
        {{-10.0f, -90.0f}, {20.0f, 20.0f}, 7.072f},
        {{10.0f, -70.0f}, {0.0f, 30.0f}, 5.001f},
        {{5.0f, -40.0f}, {15.0f, 15.0f}, -3.537f},
        {{20.0f, -30.0f}, {40.0f, 0.0f}, 5.0f},
        {{60.0f, -30.0f}, {30.0f, 30.0f}, 5.359f},
        {{90.0f, 0.0f}, {0.0f, 20.0f}, 6.597f},
        {{90.0f, 20.0f}, {-30.0f, 30.0f}, 8.122f},
        {{60.0f, 50.0f}, {-20.0f, 0.0f}, 10.0f},
        {{40.0f, 40.0f}, {-25.0f, 25.0f}, -7.072f},
        {{20.0f, 70.0f}, {-30.0f, 0.0f}, 7.072f},
        {{-10.0f, 70.0f}, {-50.0f, -50.0f}, 7.072f},
    }};
}

// Map 2: a square turned 45°; its corners do not overlap, so every joint
// leaves an open wedge.
RaceTrack diamond() {
    return {{
        {{-50.0f, 0.0f}, {50.0f, 50.0f}, 5.0f},
        {{0.0f, 50.0f}, {50.0f, -50.0f}, 5.0f},
        {{50.0f, 0.0f}, {-50.0f, -50.0f}, 5.0f},
        {{0.0f, -50.0f}, {-50.0f, 50.0f}, 5.0f},
    }};
}

// n of the generators: v turned a quarter turn clockwise, flipped for a
// negative width (-0 included, so that -0 and +0 bend opposite ways).
glm::vec2 bend_normal(glm::vec2 v, float width) {
    // For v = (40, 0) a width of -10 gives n = (0, 40), and a width of 10 gives (0, -40).
    const float s = std::signbit(width) ? -1.0f : 1.0f;
    return s * glm::vec2(v.y, -v.x);
}

void append(std::vector<TrackSegment>& to, std::vector<TrackSegment> from) {
    to.insert(to.end(), from.begin(), from.end());
}

}  // namespace

// The turn proper starts at p, 0.375 n beyond `start`, and ends at start + 0.125 v + 0.625 n. With
// post = 1 the bend ends at start + (v + 3n) / 4, heading along v + n, halfway between n and v.
std::vector<TrackSegment> bend_advanced(glm::vec2 start, glm::vec2 v, float width, float pre, float post, float k) {
    const glm::vec2 n = bend_normal(v, width);
    const float g1 = std::pow(1.1179f, k);
    const float g2 = std::pow(1.054f, k);
    const glm::vec2 p = start + 0.375f * n;

    std::vector<TrackSegment> segments;
    // The lead-in ends at p whatever its length: pre = 1 begins exactly at `start`, a larger value
    // begins behind it. Zero adds no strip, so no strip without length arises.
    if (pre > 0.0f) {
        segments.push_back({p - 0.375f * pre * n, 0.375f * pre * n, width});
    }
    segments.push_back({p, 0.125f * v + 0.25f * n, g1 * width});
    if (post > 0.0f) {
        segments.push_back({p + 0.125f * v + 0.25f * n, post * 0.125f * (v + n), g1 * g2 * width});
    }
    return segments;
}

std::vector<TrackSegment> reversed_segments(std::vector<TrackSegment> segments) {
    std::vector<TrackSegment> result;
    result.reserve(segments.size());
    // The width changes sign with the direction because its side is relative to the direction, so
    // the strip covers the same ground. {(0, 0), (30, 0), 4} becomes {(30, 0), (-30, 0), -4}.
    for (auto it = segments.rbegin(); it != segments.rend(); ++it) {
        result.push_back({it->start + it->dir, -it->dir, -it->width});
    }
    return result;
}

std::vector<TrackSegment> curve_advanced(glm::vec2 start, glm::vec2 v, float width, float pre, float post, float k) {
    const glm::vec2 n = bend_normal(v, width);
    const float g1 = std::pow(1.1179f, k);
    const float g2 = std::pow(1.054f, k);

    // A post of 2 ends this half at start + 0.375 v + 0.875 n, exactly where the turn of the other
    // half ends; another value would open a gap or an overlap in the middle.
    std::vector<TrackSegment> segments = bend_advanced(start, v, width, pre, 2.0f, k);
    // The second half is generated from the far end towards the middle, so that
    // its widths shrink back the way the first half's grew, then turned around.
    const float far_width = -((width * (g1 * g1)) * (g2 * g2));
    // With -n as its v and the opposite sign of width, the far bend's own normal comes out as -v.
    // It therefore leaves the far corner backwards along v, and once reversed the curve drives out
    // along v.
    append(segments, reversed_segments(bend_advanced(start + v + n, -n, far_width, post, 0.0f, -k)));
    return segments;
}

std::vector<TrackSegment> complex_1() {
    using V = glm::vec2;
    std::vector<TrackSegment> s;
    auto literal = [&s](V start, V dir, float width) { s.push_back({start, dir, width}); };
    auto curve = [&s](V start, V v, float width, float pre, float post, float k) {
        append(s, curve_advanced(start, v, width, pre, post, k));
    };
    auto bend = [&s](V start, V v, float width, float pre, float post, float k) {
        append(s, bend_advanced(start, v, width, pre, post, k));
    };
    auto reversed_bend = [&s](V start, V v, float width, float pre, float post, float k) {
        append(s, reversed_segments(bend_advanced(start, v, width, pre, post, k)));
    };

    literal({5.0f, 5.0f}, {0.0f, 30.0f}, 10.0f);
    literal({5.0f, 35.0f}, {0.0f, 15.0f}, 10.0f);
    // The strip above ends at x = 5 with width 10; the negative width takes the other edge, x =
    // -5. The factor (1.1179 × 1.054)^(2k) with k = -0.9 is about 0.744, hence the width -7.44 of
    // the next literal.
    curve({-5.0f, 50.0f}, {40.0f, 0.0f}, -10.0f, 1.0f, 1.0f, -0.9f);
    literal({35.0f, 90.0f}, {15.0f, 0.0f}, -7.44f);
    curve({50.0f, 90.0f}, {0.0f, -30.0f}, -7.44f, 1.0f, 1.0f, -1.0f);
    curve({80.0f, 60.0f}, {-20.0f, 0.0f}, -5.36f, 1.0f, 2.0f, -0.25f);
    // Without a lead-in this turn begins at (52.5, 40). The post of 2 on the curve above stretches
    // its last strip past (60, 40) to that point, so the two values must change together.
    curve({60.0f, 40.0f}, {0.0f, 20.0f}, -5.0f, 0.0f, 1.5f, 0.0f);
    curve({45.0f, 60.0f}, {-10.0f, 0.0f}, 5.0f, 0.0f, 2.5f, 0.0f);
    curve({35.0f, 70.0f}, {0.0f, -15.0f}, 5.0f, 0.0f, 1.0f, 0.0f);
    // The lead-in factor puts the beginning at y = 46.464 + 0.375 × 1.138 × 20 = 55, where the
    // curve above ends at (20, 55).
    bend({20.0f, 53.964466f}, {20.0f, 0.0f}, 5.0f, 1.1380712f, 1.2928932f, 0.0f);
    reversed_bend({35.0f, 26.035534f}, {-20.0f, 0.0f}, 5.0f, 1.1380712f, 1.2928932f, 0.0f);
    literal({30.0f, 25.0f}, {0.0f, -5.0f}, 5.0f);
    curve({30.0f, 20.0f}, {15.0f, 0.0f}, 5.0f, 1.0f, 1.0f, 0.0f);
    bend({45.0f, 5.0f}, {0.0f, 10.0f}, 5.0f, 1.0f, 1.0f, 0.75f);
    literal({52.5f, 7.5f}, {17.5f, 17.5f}, 5.657f);
    literal({66.0f, 29.0f}, {10.5f, -10.5f}, -5.657f);
    literal({72.5f, 22.5f}, {-17.5f, -17.5f}, 5.657f);
    // Generated from its exit at (50, -10) and then reversed, so the driven strip narrows from
    // about 5.66 to 5. The given width is negative because the reversal flips it.
    reversed_bend({50.0f, -10.0f}, {20.0f, 0.0f}, -5.0f, 1.0f, 1.0f, 0.75f);
    curve({55.0f, -10.0f}, {-15.0f, 0.0f}, -5.0f, 1.0f, 2.0f, -1.0f);
    curve({40.0f, -25.0f}, {0.0f, 15.0f}, -3.602f, 0.0f, 1.0f, -1.0f);
    curve({27.55f, -10.0f}, {-10.0f, 0.0f}, 2.595f, 1.0f, 1.0f, -0.8f);
    literal({17.5f, 0.0f}, {-17.5f, 0.0f}, 2.0f);
    literal({0.0f, 0.0f}, {-12.5f, 0.0f}, 2.0f);
    // With k = 1 the five strips are about 2, 2.236, 2.357, 2.484 and 2.777 wide, and the next
    // curve carries on with 2.776 on the other edge.
    curve({-12.5f, 0.0f}, {0.0f, -10.0f}, 2.0f, 1.0f, 1.0f, 1.0f);
    curve({-20.0f, -10.0f}, {-20.0f, 0.0f}, -2.776f, 1.0f, 1.0f, 1.0f);
    curve({-40.0f, -26.0f}, {0.0f, -30.0f}, 3.853f, 1.0f, 1.0f, 1.0f);
    literal({-70.0f, -56.0f}, {0.0f, -10.0f}, 5.348f);
    curve({-70.0f, -66.0f}, {30.0f, 0.0f}, 5.348f, 1.0f, 1.0f, 1.0f);
    literal({-40.0f, -96.0f}, {5.0f, 0.0f}, 7.424f);
    curve({-35.0f, -96.0f}, {0.0f, 40.0f}, 7.424f, 1.0f, 1.0f, 1.0f);
    literal({5.0f, -56.0f}, {0.0f, 6.0f}, 10.0f);
    literal({5.0f, -50.0f}, {0.0f, 40.0f}, 10.0f);
    return s;
}

// The position in this list is the map's id. The number of tracks added must equal preset_count,
// since both factories index the list up to that bound without a further check.
std::vector<RaceTrack> presets() {
    std::vector<RaceTrack> maps;
    maps.reserve(preset_count);
    maps.push_back(small_loop());
    maps.push_back(mitred_loop());
    maps.push_back(diamond());
    maps.push_back(RaceTrack{complex_1()});
    return maps;
}

std::expected<RaceTrack, NoSuchMap> RaceTrack::new_example(std::uint64_t id) {
    if (id >= preset_count) {
        return std::unexpected(NoSuchMap{id});
    }
    // The list is a temporary that lives until the end of this statement, so the chosen track can
    // be moved out of it instead of copied.
    return std::move(presets()[id]);
}

RaceTrack RaceTrack::random_example() {
    // Seeded once per thread, on that thread's first call; with a generator of its own, no thread
    // needs a lock here.
    thread_local std::mt19937_64 generator{[] {
        std::random_device device;
        std::seed_seq seed{device(), device(), device(), device()};
        return std::mt19937_64(seed);
    }()};
    // Both bounds are inclusive, hence the - 1.
    std::uniform_int_distribution<std::size_t> pick(0, preset_count - 1);
    return std::move(presets()[pick(generator)]);
}

}  // namespace kartovo
