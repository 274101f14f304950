#version 450

#include "shared/uniform_buffer_object.glsl"
#include "shared/instance_data_buffer.glsl"

layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 color;

layout(location = 0) out vec3 frag_color;

void main() {
    InstanceData instance = ubo_instance.data[gl_InstanceIndex];
    frag_color = (instance.color_tint + color) * 0.5;
    vec4 world_position = instance.transform * vec4(pos, 1.0);
    gl_Position = ubo.proj * ubo.view * world_position;
}
