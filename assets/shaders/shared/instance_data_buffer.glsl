// One entry per player, at set 0, binding 1, indexed by the instance index:
// std430, so an entry is the 80 bytes of the host record InstanceData
// (assets/gpu_types.hpp).
struct InstanceData {
    mat4 transform;
    vec3 color_tint;
};

// The vertex stage may only read storage buffers (no
// vertexPipelineStoresAndAtomics), hence readonly.
layout(std430, set = 0, binding = 1) readonly buffer InstanceDataBuffer {
    InstanceData data[];
} ubo_instance;
