#version 450

// Camera of the mini-map; time and scale are part of the shared block layout
// but are not read here.
layout(std140, set = 0, binding = 0) uniform UniformBufferObject {
    mat4 view;
    mat4 proj;
    float time;
    float scale;
} ubo;

struct InstanceData {
    mat4 transform;
    vec3 color_tint;
};

// One entry per player; the vertex stage may only read storage buffers
// (no vertexPipelineStoresAndAtomics), hence readonly.
layout(std430, set = 0, binding = 1) readonly buffer InstanceDataBuffer {
    InstanceData data[];
} ubo_instance;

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
