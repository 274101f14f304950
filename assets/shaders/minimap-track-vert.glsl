#version 450

#include "shared/uniform_buffer_object.glsl"

layout(location = 0) in vec2 pos;
// Declared so the track's vertex format matches both track programs; the
// mini-map draws the track in one colour.
layout(location = 1) in vec3 color;

void main() {
    gl_Position = ubo.proj * ubo.view * vec4(pos.x, pos.y, 0.0, 1.0);
}
