#version 450

// A fragment program for a render target with two colour attachments: the
// game's programs write one.
layout(location = 0) in vec3 frag_color;

layout(location = 0) out vec4 first;
layout(location = 1) out vec4 second;

void main() {
    first = vec4(frag_color, 1.0);
    second = vec4(vec3(1.0) - frag_color, 1.0);
}
