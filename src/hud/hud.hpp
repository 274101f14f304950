#pragma once

// What the heads-up display draws in a player's strip, as quads in the strip's
// pixels: a panel in the strip's lower left corner (below and beside the car,
// clear of the road ahead and of the mini-map) with the player's colour mark,
// place, lap, running lap time and best lap; and, at the end of the race, the
// final order in the middle of the winner's view. Sizes follow the strip, in
// whole pixels per glyph unit, so that strokes stay sharp.
//
// Every layout writes into room of a fixed size, the same every frame: the
// renderer hands the quads to the GPU without recording anything again.

#include "src/hud/glyphs.hpp"
#include "src/logic/standings.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include <glm/vec2.hpp>
#include <glm/vec3.hpp>
#include <glm/vec4.hpp>

namespace kartovo::hud {

// A quad in a strip's pixels, y down from its top-left corner, in one colour
// with its opacity. The default quad covers nothing and is transparent.
struct Quad {
    glm::vec2 top_left{0.0f, 0.0f};
    glm::vec2 size{0.0f, 0.0f};
    // How far the top edge lies right of the bottom edge.
    float shear = 0.0f;
    glm::vec4 color{0.0f, 0.0f, 0.0f, 0.0f};

    friend bool operator==(const Quad&, const Quad&) = default;
};

// Fixed room for quads, filled from the start. What does not fit is dropped and
// remembered, never written past the end.
class QuadWriter {
public:
    explicit QuadWriter(std::span<Quad> room) : room_(room) {}

    void add(const Quad& quad);
    // The quads of `text` with its top-left corner at `top_left`, `unit` pixels
    // per glyph unit; the pixel width it took.
    float add_text(std::string_view text, glm::vec2 top_left, float unit, glm::vec4 color);
    // Clears the rest of the room, so that quads of an earlier frame vanish.
    void clear_rest();

    std::size_t used() const { return used_; }
    bool overflowed() const { return overflowed_; }

private:
    std::span<Quad> room_;
    std::size_t used_ = 0;
    bool overflowed_ = false;
};

// The room one panel needs at most, and one row of the final order.
inline constexpr std::size_t panel_capacity = 176;
inline constexpr std::size_t final_order_row_capacity = 80;
// The room of a view that shows a panel and a final order of `n_players`.
constexpr std::size_t view_capacity(std::size_t n_players) {
    return panel_capacity + 1 + n_players * final_order_row_capacity;
}

// The size of a panel in glyph units (its width for the widest content), and
// the pixels per glyph unit of the panel in a strip of `strip` pixels: the
// largest whole number that keeps the panel within a fifth of the strip's
// height and three fifths of its width, at least 1.
inline constexpr glm::vec2 panel_units{60.0f, 48.0f};
float panel_unit(glm::vec2 strip);

// A short line of text in room of its own.
struct Line {
    std::array<char, 16> chars{};
    std::size_t size = 0;

    void append(std::string_view text);
    std::string_view view() const { return {chars.data(), size}; }
};

// The text of a player's panel: the place ("1St"), the lap ("LAP 2/3", with a
// flag once finished: "LAP 3/3 *"), the running lap time (the race time once
// finished) and the best lap ("bESt 0:41.3", "bESt -:--.-" before the first).
struct PanelText {
    PlaceText place;
    Line lap;
    TimeText time;
    Line best;
};
PanelText panel_text(const Standing& standing);

// The panel of `standing` in `color`, in a strip of `strip` pixels: a backing,
// the colour mark down its left side, the place twice as large as the rest, and
// the other lines of `panel_text` below it.
void lay_out_panel(QuadWriter& out, const Standing& standing, glm::vec3 color, glm::vec2 strip);

// The final order in the middle of a view of `view` pixels: per player in
// place order a row with its colour mark, its place and its best lap, in its
// colour (`color_of`).
void lay_out_final_order(QuadWriter& out, std::span<const Standing> in_place_order,
                         glm::vec3 (*color_of)(PlayerId), glm::vec2 view);

// The backing's colour: dark and a little see-through, so that text reads over
// any scene. Blending happens in linear light, where 15 % of the scene still
// shows as a mid-dark grey on the sRGB screen.
inline constexpr glm::vec4 backing_color{0.0f, 0.0f, 0.0f, 0.85f};

}  // namespace kartovo::hud
