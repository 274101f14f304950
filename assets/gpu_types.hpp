#pragma once

#include <cstddef>

#include "assets/aligned.hpp"

// The buffer records the renderer writes and the built-in shader programs read
// (the vertex formats live with their meshes). Each layout is pinned by
// static_asserts to the offsets the programs were compiled with; a change here
// needs the same change in assets/shaders/*.glsl.
namespace assets {

// The uniform block `UniformBufferObject` (std140, set 0, binding 0): one per
// camera. The programs read only `view` and `proj`.
struct UniformBufferObject {
    ext_aligned::Mat4 view;
    ext_aligned::Mat4 proj;
    ext_aligned::Scalar time;
    ext_aligned::Scalar scale;

    friend constexpr bool operator==(const UniformBufferObject&, const UniformBufferObject&) = default;
};

static_assert(offsetof(UniformBufferObject, view) == 0);
static_assert(offsetof(UniformBufferObject, proj) == 64);
static_assert(offsetof(UniformBufferObject, time) == 128);
static_assert(offsetof(UniformBufferObject, scale) == 132);
static_assert(sizeof(UniformBufferObject) == 136);

// One element of the storage block `InstanceDataBuffer` (set 0, binding 1): one
// per player. An array of these has the block's array stride of 80 bytes.
struct InstanceData {
    base_aligned::Mat4 transform;
    base_aligned::Vec3 color_tint;

    friend constexpr bool operator==(const InstanceData&, const InstanceData&) = default;
};

static_assert(offsetof(InstanceData, transform) == 0);
static_assert(offsetof(InstanceData, color_tint) == 64);
static_assert(sizeof(InstanceData) == 80);

// One element of the storage block `OverlayQuads` (set 0, binding 0 of the
// overlay programs): one quad of the heads-up display, in the normalised device
// coordinates of the view it is drawn in (y down). `shape.x` shifts the top edge
// to the right; the other components of `shape` are unused.
struct OverlayQuad {
    base_aligned::Vec4 rect;
    base_aligned::Vec4 color;
    base_aligned::Vec4 shape;

    friend constexpr bool operator==(const OverlayQuad&, const OverlayQuad&) = default;
};

static_assert(offsetof(OverlayQuad, rect) == 0);
static_assert(offsetof(OverlayQuad, color) == 16);
static_assert(offsetof(OverlayQuad, shape) == 32);
static_assert(sizeof(OverlayQuad) == 48);

}  // namespace assets
