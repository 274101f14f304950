#version 450

#include "shared/uniform_buffer_object.glsl"
#include "shared/instance_data_buffer.glsl"

layout(location = 0) in vec3 pos;
layout(location = 1) in vec3 color;

layout(location = 0) out vec3 frag_color;

void main() {
    InstanceData instance = ubo_instance.data[gl_InstanceIndex];
    frag_color = (instance.color_tint + color) * 0.5;
    // Seen from far above, the real-size vehicle would vanish: flatten it to
    // height 1.0 and enlarge it ten times in the plane.
    vec4 model_position = vec4(pos.x * 10.0, pos.y * 10.0, 1.0, 1.0);
    vec4 world_position = instance.transform * model_position;
    gl_Position = ubo.proj * ubo.view * world_position;
}
