#pragma once

// The characters of the heads-up display, built from quads: the program reads
// no font files. Digits and the letters the display needs are seven-segment
// figures; a slash, a colon, a point, a dash and a chequered flag complete the
// set. All of it is plain data, measured in glyph units with y pointing down: a
// seven-segment cell is 4 units wide and 7 tall, with strokes 1 unit thick and
// a gap at every corner, so that lit segments never overlap.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace kartovo::hud {

// A parallelogram in glyph units: its bottom edge runs from (x, y + height) to
// (x + width, y + height); its top edge is the same length, `shear` further
// right, at y. A rectangle has shear 0.
struct GlyphQuad {
    float x = 0.0f;
    float y = 0.0f;
    float width = 0.0f;
    float height = 0.0f;
    float shear = 0.0f;

    friend constexpr bool operator==(const GlyphQuad&, const GlyphQuad&) = default;
};

// The seven segments, by the usual letters: a top, b upper right, c lower
// right, d bottom, e lower left, f upper left, g middle.
enum class Segment : std::uint8_t { A, B, C, D, E, F, G };
inline constexpr std::size_t n_segments = 7;

// Where segment `s` lies in the cell.
GlyphQuad segment_quad(Segment s);

// The segments lit for `c`, bit k for segment k (A = bit 0); none for a
// character that is not a seven-segment figure. The figures: the digits, '-',
// and the letters A b d E F h L n o P r S t (upper or lower case as listed;
// 'S' is drawn like '5').
std::optional<std::uint8_t> lit_segments(char c);

// The most quads one glyph takes ('8' and the flag).
inline constexpr std::size_t max_quads_per_glyph = 7;

// A character as drawn: its quads and how far the next one starts.
struct Glyph {
    std::array<GlyphQuad, max_quads_per_glyph> quads{};
    std::size_t n_quads = 0;
    // Width of the glyph plus the space after it.
    float advance = 0.0f;

    std::span<const GlyphQuad> lit() const { return {quads.data(), n_quads}; }
};

// The glyph of `c`: the seven-segment figures, ' ' (nothing, 3 units), '/' (one
// slanted stroke across the cell), ':' and '.' (1-unit dots, 2 units), and '*',
// a chequered flag on a pole (6 units). A character outside the set has none.
std::optional<Glyph> glyph(char c);

// Height of every glyph, in glyph units.
inline constexpr float glyph_height = 7.0f;

// The width of `text` in glyph units: its advances, less the space after the
// last. Characters outside the set count as nothing.
float text_width(std::string_view text);

}  // namespace kartovo::hud
