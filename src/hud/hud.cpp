/*
 * Lays out a player's panel and the final order as coloured quads. Each layout picks a whole
 * number of pixels per glyph unit from the view's size, adds a backing first and then the marks
 * and text on it, all through a `QuadWriter` that the caller supplies. `panel_text` turns a
 * standing into strings without any geometry, and `add_text` turns strings into quads by way of
 * `glyph`. Apart from the writer's fill level, no state is kept.
 */
#include "src/hud/hud.hpp"

#include <algorithm>
#include <cmath>
#include <optional>

namespace kartovo::hud {

namespace {

// Panel measures in glyph units.
constexpr float padding = 2.0f;
constexpr float mark_width = 2.0f;
// Text starts 2 + 2 + 2 = 6 units in: past the padding, the colour mark and a gap.
constexpr float content_x = padding + mark_width + 2.0f;
constexpr float line_gap = 3.0f;
constexpr float place_scale = 2.0f;

// Final order measures in glyph units.
constexpr float board_padding = 3.0f;
constexpr float row_pitch = glyph_height + 3.0f;
constexpr float place_column = 6.0f;
constexpr float time_column = 28.0f;
constexpr float board_width = time_column + 28.0f + 2.0f * board_padding;

constexpr std::string_view no_time = "-:--.-";

glm::vec4 opaque(glm::vec3 color) {
    return {color, 1.0f};
}

// Rounds down, so 4.5 becomes 4, but never below 1: in a very small view a layout may exceed its
// share rather than vanish.
float whole_units(float pixels_per_unit) {
    return std::max(1.0f, std::floor(pixels_per_unit));
}

}  // namespace

// Neither `used_` nor `overflowed_` is ever reset, so filling the room from the front again takes
// a new writer.
void QuadWriter::add(const Quad& quad) {
    if (used_ == room_.size()) {
        overflowed_ = true;
        return;
    }
    room_[used_++] = quad;
}

float QuadWriter::add_text(std::string_view text, glm::vec2 top_left, float unit, glm::vec4 color) {
    float x = top_left.x;
    for (const char c : text) {
        const std::optional<Glyph> g = glyph(c);
        if (!g) {
            continue;
        }
        for (const GlyphQuad& q : g->lit()) {
            add(Quad{.top_left = {x + q.x * unit, top_left.y + q.y * unit},
                     .size = {q.width * unit, q.height * unit},
                     .shear = q.shear * unit,
                     .color = color});
        }
        x += g->advance * unit;
    }
    // `x` has also moved past the gap after the last glyph, so the width is measured separately.
    // It is the full width even if some quads were dropped.
    return text_width(text) * unit;
}

// Belongs after the last `add` of a frame. It leaves `used_` alone, so the count still tells how
// many quads were laid out.
void QuadWriter::clear_rest() {
    std::fill(room_.begin() + static_cast<std::ptrdiff_t>(used_), room_.end(), Quad{});
}

// Characters beyond the sixteenth are dropped without notice.
void Line::append(std::string_view text) {
    for (const char c : text) {
        if (size < chars.size()) {
            chars[size++] = c;
        }
    }
}

PanelText panel_text(const Standing& standing) {
    PanelText text;
    text.place = format_place(standing.place);
    // Each number gets one character, so values above 9 show as 9. The array has no terminating
    // zero, hence the explicit length 3 below.
    const char lap[] = {static_cast<char>('0' + std::min<std::uint32_t>(standing.lap, 9)), '/',
                        static_cast<char>('0' + std::min<std::uint32_t>(laps_to_win, 9))};
    text.lap.append("LAP ");
    text.lap.append(std::string_view(lap, 3));
    if (standing.finished) {
        text.lap.append(" *");
    }
    text.time = format_lap_time(standing.time);
    // The odd capitals pick the forms the glyph set has: 'b', 'E', 'S' and 't'.
    text.best.append("bESt ");
    text.best.append(standing.best_lap ? format_lap_time(*standing.best_lap).view() : no_time);
    return text;
}

float panel_unit(glm::vec2 strip) {
    // In a strip of 1920 by 1080 the width allows 19.2 and the height 4.5, so the unit is 4
    // pixels.
    return whole_units(std::min(strip.x * 0.6f / panel_units.x, strip.y * 0.2f / panel_units.y));
}

void lay_out_panel(QuadWriter& out, const Standing& standing, glm::vec3 color, glm::vec2 strip) {
    const float u = panel_unit(strip);
    const glm::vec2 size = panel_units * u;
    // The lower left corner, one padding in from the strip's edges.
    const glm::vec2 origin{padding * u, strip.y - padding * u - size.y};
    const glm::vec4 ink = opaque(color);
    const auto at = [&](float x, float y) { return origin + glm::vec2(x, y) * u; };

    out.add(Quad{.top_left = origin, .size = size, .color = backing_color});
    out.add(Quad{.top_left = at(padding, padding),
                 .size = glm::vec2(mark_width, panel_units.y - 2.0f * padding) * u,
                 .color = ink});

    const PanelText text = panel_text(standing);
    float y = padding;
    const std::string_view place = text.place.view();
    const float digits_width = out.add_text(place.substr(0, text.place.digits), at(content_x, y), place_scale * u, ink);
    // The suffix is half the digits' size, one unit to their right and level with their top.
    out.add_text(place.substr(text.place.digits), at(content_x, y) + glm::vec2(digits_width + u, 0.0f), u, ink);
    // The place fills 14 units from y = 2, so the lines start at 19, 29 and 39; the last ends at
    // 46, one padding above the panel's bottom at 48.
    y += place_scale * glyph_height + line_gap;
    for (const std::string_view line : {text.lap.view(), text.time.view(), text.best.view()}) {
        out.add_text(line, at(content_x, y), u, ink);
        y += glyph_height + line_gap;
    }
}

void lay_out_final_order(QuadWriter& out, std::span<const Standing> in_place_order,
                         glm::vec3 (*color_of)(PlayerId), glm::vec2 view) {
    if (in_place_order.empty()) {
        return;
    }
    const float rows = static_cast<float>(in_place_order.size());
    // The last row has no gap below it: four rows give 6 + 40 - 3 = 43 units.
    const float board_height = 2.0f * board_padding + rows * row_pitch - (row_pitch - glyph_height);
    const float u = whole_units(std::min(view.x * 0.6f / board_width, view.y * 0.6f / board_height));
    const glm::vec2 size = glm::vec2(board_width, board_height) * u;
    // Rounded down so that quads start on whole pixels: a board 645 pixels high in a view of 1080
    // starts at 217, not 217.5.
    const glm::vec2 origin{std::floor((view.x - size.x) / 2.0f), std::floor((view.y - size.y) / 2.0f)};
    out.add(Quad{.top_left = origin, .size = size, .color = backing_color});

    float y = board_padding;
    for (const Standing& standing : in_place_order) {
        const glm::vec4 ink = opaque(color_of(standing.id));
        const glm::vec2 row = origin + glm::vec2(board_padding, y) * u;
        out.add(Quad{.top_left = row, .size = glm::vec2(4.0f, glyph_height) * u, .color = ink});
        out.add_text(format_place(standing.place).view(), row + glm::vec2(place_column, 0.0f) * u, u, ink);
        const glm::vec2 time_at = row + glm::vec2(time_column, 0.0f) * u;
        if (standing.best_lap) {
            out.add_text(format_lap_time(*standing.best_lap).view(), time_at, u, ink);
        } else {
            out.add_text(no_time, time_at, u, ink);
        }
        y += row_pitch;
    }
}

}  // namespace kartovo::hud
