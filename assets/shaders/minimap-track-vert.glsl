#version 450

// Camera of the mini-map; time and scale are part of the shared block layout
// but are not read here.
layout(std140, set = 0, binding = 0) uniform UniformBufferObject {
    mat4 view;
    mat4 proj;
    float time;
    float scale;
} ubo;

layout(location = 0) in vec2 pos;
// Declared so the track's vertex format matches both track programs; the
// mini-map draws the track in one colour.
layout(location = 1) in vec3 color;

void main() {
    gl_Position = ubo.proj * ubo.view * vec4(pos.x, pos.y, 0.0, 1.0);
}
