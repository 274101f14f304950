#version 450

// Positions already in clip space and a colour per vertex: a program without
// descriptor sets.
layout(location = 0) in vec2 pos;
layout(location = 1) in vec3 color;

layout(location = 0) out vec3 frag_color;

void main() {
    frag_color = color;
    gl_Position = vec4(pos, 0.0, 1.0);
}
