#include "src/main/icon.hpp"

#include <algorithm>
#include <cstdint>

namespace kartovo {

namespace {

constexpr int icon_size = 32;

struct Point {
    float x;
    float y;
};

// Twice the signed area of (a, b, c); its sign tells the side of c.
float cross(Point a, Point b, Point c) { return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x); }

bool in_triangle(Point p, Point a, Point b, Point c) {
    const float d1 = cross(a, b, p);
    const float d2 = cross(b, c, p);
    const float d3 = cross(c, a, p);
    const bool has_negative = d1 < 0 || d2 < 0 || d3 < 0;
    const bool has_positive = d1 > 0 || d2 > 0 || d3 > 0;
    return !(has_negative && has_positive);
}

// The arrowhead: tip at the top, two barbs at the bottom and a notch between
// them, as two triangles sharing the tip-notch edge.
constexpr Point tip{16.0f, 5.0f};
constexpr Point left_barb{7.0f, 26.0f};
constexpr Point right_barb{25.0f, 26.0f};
constexpr Point notch{16.0f, 19.0f};

bool in_arrowhead(Point p) { return in_triangle(p, tip, notch, left_barb) || in_triangle(p, tip, right_barb, notch); }

}  // namespace

windowing::Image window_icon() {
    windowing::Image image{icon_size, icon_size, std::vector<std::uint8_t>(icon_size * icon_size * 4, 0)};
    const float radius = icon_size / 2.0f;
    for (int y = 0; y < icon_size; ++y) {
        for (int x = 0; x < icon_size; ++x) {
            const Point p{x + 0.5f, y + 0.5f};
            const float dx = p.x - radius;
            const float dy = p.y - radius;
            std::uint8_t* pixel = &image.pixels[static_cast<std::size_t>((y * icon_size + x) * 4)];
            if (dx * dx + dy * dy > radius * radius) {
                continue;  // outside the disc: fully transparent
            }
            pixel[3] = 255;
            if (in_arrowhead(p)) {
                // Green at the tip, turning cyan towards the barbs.
                const float t = std::clamp((p.y - tip.y) / (left_barb.y - tip.y), 0.0f, 1.0f);
                pixel[1] = 255;
                pixel[2] = static_cast<std::uint8_t>(t * 255.0f + 0.5f);
            }
        }
    }
    return image;
}

}  // namespace kartovo
