// The camera of the view being drawn, at set 0, binding 0: std140, so its
// offsets are those of the host record UniformBufferObject (assets/gpu_types.hpp).
// time and scale belong to the layout but no program reads them.
layout(std140, set = 0, binding = 0) uniform UniformBufferObject {
    mat4 view;
    mat4 proj;
    float time;
    float scale;
} ubo;
