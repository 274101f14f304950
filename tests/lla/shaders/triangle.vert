#version 450

// Positions straight from the vertex buffer, already in clip space.
layout(location = 0) in vec2 pos;

void main() {
    gl_Position = vec4(pos, 0.0, 1.0);
}
