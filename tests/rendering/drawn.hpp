#pragma once

// What a renderer's last frame handed the GPU, read back from the cache: the
// draws recorded per swapchain image and the camera a view's draws read.

#include "artifact/cache.hpp"
#include "assets/gpu_types.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/rw.hpp"
#include "src/rendering/renderer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <vector>

namespace kartovo::test {

// The number of draws recorded into each swapchain image's command buffer, as
// the last frame built them.
inline std::vector<std::size_t> draws_per_image(artifact::ArtifactCache& cache, const Renderer& renderer) {
    // The views' draws and, after their up-scale, the mini-map's.
    const hla::DrawCommandBuffer::Artifact& built = cache.get_ref(renderer.draw_command_buffer());
    const hla::DrawCommandBuffer::Artifact& over = cache.get_ref(renderer.over_draw_command_buffer());
    EXPECT_TRUE(built.has_value()) << debug_string(built.error());
    EXPECT_TRUE(over.has_value()) << debug_string(over.error());
    std::vector<std::size_t> counts;
    if (built && over && (*built)->draws.size() == (*over)->draws.size()) {
        for (std::size_t i = 0; i < (*built)->draws.size(); ++i) {
            counts.push_back((*built)->draws[i].size() + (*over)->draws[i].size());
        }
    }
    return counts;
}

// The camera of updater `camera_id` as the GPU read it in the last frame drawn
// through `presenter`. That frame wrote exactly one of the camera's per-image
// buffers, the one its acquired image reads, and nothing has written it since;
// a camera the frame did not write, or a buffer no image of that frame reads,
// fails the test.
inline std::optional<assets::UniformBufferObject> camera_drawn_last(
    artifact::ArtifactCache& cache, const Renderer& renderer,
    const artifact::ArtifactPromise<hla::Presenter>& presenter, std::uint64_t camera_id) {
    const auto* handle = hla::updater_cast<CameraMirror::Handle>(renderer.buffer_manager().updater(camera_id));
    if (handle == nullptr) {
        ADD_FAILURE() << "not a camera";
        return std::nullopt;
    }
    const auto* camera = cache.get_dyn_state(handle->promise());
    const hla::PresentState* frames = cache.get_dyn_state(presenter);
    if (camera == nullptr || frames == nullptr || frames->data.empty()) {
        ADD_FAILURE() << "nothing drawn yet";
        return std::nullopt;
    }
    if (camera->up_to_date.size() != 1) {
        ADD_FAILURE() << camera->up_to_date.size() << " buffers written since the camera's last change";
        return std::nullopt;
    }
    const auto& mappings = cache.get_dyn_state(camera->mapped)->mapped_memory();
    const std::size_t last_slot = (frames->index + frames->data.size() - 1) % frames->data.size();
    for (std::uint32_t image = 0; image < frames->image_slots.n_images(); ++image) {
        const std::size_t read = hla::read_slot(image, mappings.size());
        if (camera->up_to_date.contains(static_cast<std::uint32_t>(read))) {
            EXPECT_EQ(frames->image_slots.last_slot(image), last_slot)
                << "the buffer written is not the one the last frame's image reads";
            assets::UniformBufferObject drawn;
            std::memcpy(&drawn, mappings[read].data().data(), sizeof drawn);
            return drawn;
        }
    }
    ADD_FAILURE() << "no image reads the buffer written";
    return std::nullopt;
}

inline bool finite(const assets::UniformBufferObject& camera) {
    for (const float f : camera.view.components) {
        if (!std::isfinite(f)) {
            return false;
        }
    }
    for (const float f : camera.proj.components) {
        if (!std::isfinite(f)) {
            return false;
        }
    }
    return true;
}

}  // namespace kartovo::test
