#version 450

// The heads-up display: one quad per instance, placed by the host in the
// view's normalised device coordinates, so that nothing here depends on the
// camera. A quad the host left empty has no area and draws nothing.

// A corner of the unit quad: (0, 0) top left to (1, 1) bottom right.
layout(location = 0) in vec2 corner;

// std430, 48 bytes per quad: the host record OverlayQuad (assets/gpu_types.hpp).
struct OverlayQuad {
    // Top-left corner and size.
    vec4 rect;
    vec4 color;
    // x: how far the top edge lies right of the bottom edge (slanted strokes).
    vec4 shape;
};

layout(std430, set = 0, binding = 0) readonly buffer OverlayQuads {
    OverlayQuad quads[];
} overlay;

layout(location = 0) out vec4 frag_color;

void main() {
    OverlayQuad quad = overlay.quads[gl_InstanceIndex];
    frag_color = quad.color;
    float x = quad.rect.x + corner.x * quad.rect.z + (1.0 - corner.y) * quad.shape.x;
    float y = quad.rect.y + corner.y * quad.rect.w;
    gl_Position = vec4(x, y, 0.0, 1.0);
}
