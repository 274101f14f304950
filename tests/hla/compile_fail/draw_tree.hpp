/*
 * Supplies types with just enough behaviour to instantiate the draw registry's templates. The
 * vertex structs describe their own layout, the target resolves to nothing, and the two binding
 * tuples differ by one storage buffer, so that a mismatch shows up as a type error.
 */
#pragma once

// A small draw tree for the compile-failure tests of the draw registry: two vertex
// layouts, two kinds of bindings, meshes and a render target.

#include "engine/hla/buffer/robuffer.hpp"
#include "engine/hla/buffer/rwbuffer.hpp"
#include "engine/hla/draw/command.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <tuple>
#include <vector>

namespace draw_tree {

struct Solid {
    std::array<float, 3> pos;
    std::array<float, 3> color;
    static constexpr std::array<hla::VertexAttributeAt, 2> vertex_attributes() {
        // Offsets are in bytes and follow the member order: pos is three 4-byte floats, so color
        // starts at 12.
        return {hla::attribute_at<std::array<float, 3>>(0), hla::attribute_at<std::array<float, 3>>(12)};
    }
};

struct Flat {
    std::array<float, 2> pos;
    std::array<float, 3> color;
    static constexpr std::array<hla::VertexAttributeAt, 2> vertex_attributes() {
        // Here pos has two floats, so color starts at 8.
        return {hla::attribute_at<std::array<float, 2>>(0), hla::attribute_at<std::array<float, 3>>(8)};
    }
};

struct Target {
    template <class Requester>
    std::expected<std::vector<hla::ResolvedAttachment>, hla::CreateImageViewError> resolve_color_attachments(
        artifact::ArtifactResolver<Requester>&, std::size_t) const {
        // Success with an empty list: having no colour attachments is not an error.
        return std::vector<hla::ResolvedAttachment>{};
    }
    template <class Requester>
    std::expected<std::optional<hla::ResolvedAttachment>, hla::CreateImageViewError> resolve_depth_attachment(
        artifact::ArtifactResolver<Requester>&, std::size_t) const {
        // The outer expected holds a value and the inner optional is empty, which means "no depth
        // attachment" rather than a failure.
        return std::optional<hla::ResolvedAttachment>();
    }
};

using Camera = hla::ReadWriteBuffer<float, hla::U, hla::HvHc>;
using Instances = hla::ReadWriteBuffer<float, hla::S, hla::HvHc>;
using CameraOnly = std::tuple<hla::UniformBufferBinding<Camera>>;
using CameraAndInstances = std::tuple<hla::UniformBufferBinding<Camera>, hla::StorageBufferBinding<Instances>>;

template <class V>
using Mesh = artifact::ArtifactPromise<hla::ReadOnlyBuffer<V, hla::V, hla::HvHc>>;

}  // namespace draw_tree
