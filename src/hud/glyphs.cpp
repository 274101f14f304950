/*
 * Turns single characters into parallelograms in glyph units. `glyph` first asks `lit_segments`
 * for a bit mask and adds one `segment_quad` per set bit; a character without a mask goes on to
 * the hand-placed marks, and one found in neither place has no glyph. `text_width` sums the
 * advances of those same glyphs, so a measured width matches what is laid out.
 */
#include "src/hud/glyphs.hpp"

namespace kartovo::hud {

namespace {

constexpr float cell_width = 4.0f;
// The space between two glyphs.
constexpr float spacing = 1.0f;

// Bit k stands for enumerator k, so the hexadecimal masks below depend on the order of `Segment`:
// A is 0x01, G is 0x40.
constexpr std::uint8_t bit(Segment s) {
    return static_cast<std::uint8_t>(1u << static_cast<unsigned>(s));
}

}  // namespace

GlyphQuad segment_quad(Segment s) {
    switch (s) {
    case Segment::A: return {1.0f, 0.0f, 2.0f, 1.0f, 0.0f};
    case Segment::B: return {3.0f, 1.0f, 1.0f, 2.0f, 0.0f};
    case Segment::C: return {3.0f, 4.0f, 1.0f, 2.0f, 0.0f};
    case Segment::D: return {1.0f, 6.0f, 2.0f, 1.0f, 0.0f};
    case Segment::E: return {0.0f, 4.0f, 1.0f, 2.0f, 0.0f};
    case Segment::F: return {0.0f, 1.0f, 1.0f, 2.0f, 0.0f};
    case Segment::G: return {1.0f, 3.0f, 2.0f, 1.0f, 0.0f};
    }
    return {};
}

// For example '2' is 0x5B, bits 0, 1, 3, 4 and 6: top, upper right, bottom, lower left, middle.
std::optional<std::uint8_t> lit_segments(char c) {
    switch (c) {
    case '0': return 0x3F;
    case '1': return 0x06;
    case '2': return 0x5B;
    case '3': return 0x4F;
    case '4': return 0x66;
    case '5':
    case 'S': return 0x6D;
    case '6': return 0x7D;
    case '7': return 0x07;
    case '8': return 0x7F;
    case '9': return 0x6F;
    case '-': return bit(Segment::G);
    case 'A': return 0x77;
    case 'b': return 0x7C;
    case 'd': return 0x5E;
    case 'E': return 0x79;
    case 'F': return 0x71;
    case 'h': return 0x74;
    case 'L': return 0x38;
    case 'n': return 0x54;
    case 'o': return 0x5C;
    case 'P': return 0x73;
    case 'r': return 0x50;
    case 't': return 0x78;
    default: return std::nullopt;
    }
}

std::optional<Glyph> glyph(char c) {
    Glyph g;
    // '8' and '*' fill the array exactly, so a glyph with more strokes needs a larger
    // `max_quads_per_glyph` first.
    const auto add = [&g](GlyphQuad q) { g.quads[g.n_quads++] = q; };
    if (const std::optional<std::uint8_t> lit = lit_segments(c)) {
        for (std::size_t s = 0; s < n_segments; ++s) {
            if ((*lit & (1u << s)) != 0) {
                add(segment_quad(static_cast<Segment>(s)));
            }
        }
        g.advance = cell_width + spacing;
        return g;
    }
    switch (c) {
    case ' ': g.advance = 3.0f; return g;
    case '/':
        // From the bottom-left corner to the top-right one.
        add({0.0f, 0.0f, 1.0f, glyph_height, cell_width - 1.0f});
        g.advance = cell_width + spacing;
        return g;
    case ':':
        add({0.0f, 2.0f, 1.0f, 1.0f, 0.0f});
        add({0.0f, 4.0f, 1.0f, 1.0f, 0.0f});
        g.advance = 1.0f + spacing;
        return g;
    case '.':
        add({0.0f, 6.0f, 1.0f, 1.0f, 0.0f});
        g.advance = 1.0f + spacing;
        return g;
    case '*':
        // A pole down the left and a flag of four by three squares, every other one lit.
        add({0.0f, 0.0f, 1.0f, glyph_height, 0.0f});
        // Rows 0 and 2 light columns 0 and 2, row 1 lights columns 1 and 3: six squares, seven
        // quads with the pole.
        for (int row = 0; row < 3; ++row) {
            for (int column = 0; column < 4; ++column) {
                if ((row + column) % 2 == 0) {
                    add({1.0f + static_cast<float>(column), static_cast<float>(row), 1.0f, 1.0f, 0.0f});
                }
            }
        }
        g.advance = 5.0f + spacing;
        return g;
    default: return std::nullopt;
    }
}

float text_width(std::string_view text) {
    float width = 0.0f;
    float last_spacing = 0.0f;
    for (const char c : text) {
        if (const std::optional<Glyph> g = glyph(c)) {
            width += g->advance;
            // A space has no gap within its 3 units, so nothing is taken off after it: "1:" is 5 +
            // 2 - 1 = 6 wide, "1 " is 5 + 3 = 8.
            last_spacing = c == ' ' ? 0.0f : spacing;
        }
    }
    return width - last_spacing;
}

}  // namespace kartovo::hud
