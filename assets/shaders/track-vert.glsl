#version 450

#include "shared/uniform_buffer_object.glsl"

layout(location = 0) in vec2 pos;
layout(location = 1) in vec3 color;

layout(location = 0) out vec3 frag_color;
layout(location = 1) out vec3 wpos;

void main() {
    frag_color = color;
    wpos = vec3(pos.x, pos.y, 0.0);
    gl_Position = ubo.proj * ubo.view * vec4(wpos, 1.0);
}
