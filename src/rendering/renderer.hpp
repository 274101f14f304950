#pragma once

// The game's renderer: everything the engine needs to draw one race — meshes,
// shader sets, one split-screen view per player, a hidden full-screen overview,
// the mini-map, the heads-up display over each player view, and the draw
// command buffer that records them — and the per-frame work that feeds it:
// instance and camera data, the view switch at the end of the race, the
// standings and their display, the upload and the present.
//
// It records nothing itself. It fills the registry of one draw command buffer
// once, then changes only buffer contents and pipeline configurations through the
// artifact cache; the engine rebuilds what those changes discard.
//
//     Renderer renderer = Renderer::create(cache, context.draw_targets(), world, world.player_num());
//     renderer.render(cache, world.get_world_of_player_set(shown));   // every frame

#include "artifact/cache.hpp"
#include "assets/gpu_types.hpp"
#include "engine/hla/buffer/update/mirror.hpp"
#include "engine/hla/buffer/update/updater.hpp"
#include "engine/hla/draw/command.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/image/markers.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "engine/hla/shader/rt.hpp"
#include "engine/hla/surface.hpp"
#include "src/logic/world.hpp"
#include "src/logic/standings.hpp"
#include "src/rendering/caps.hpp"
#include "src/rendering/overlay.hpp"
#include "src/rendering/targets.hpp"
#include "src/rendering/vehicle.hpp"
#include "src/rendering/views.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <ostream>
#include <tuple>
#include <vector>

namespace kartovo {

// ---------------------------------------------------------------------------
// The renderer

// Per-frame data lives in host-visible coherent memory: written by the CPU every
// frame, read once by the GPU.
using CameraMirror = hla::MirrorUpdater<hla::SingleItem<assets::UniformBufferObject>, hla::U, hla::HvHc>;
using InstanceMirror = hla::MirrorUpdater<std::vector<assets::InstanceData>, hla::S, hla::HvHc>;

using VehicleBindings = std::tuple<hla::UniformBufferBinding<CameraMirror::Buffer>,
                                   hla::StorageBufferBinding<InstanceMirror::Buffer>>;
using TrackBindings = std::tuple<hla::UniformBufferBinding<CameraMirror::Buffer>>;

// The meshes never change after their upload: device-local, staged.
using VehicleMesh = hla::ReadOnlyBuffer<VehicleVertex, hla::V, hla::Dl>;
using TrackMeshBuffer = hla::ReadOnlyBuffer<TrackVertex, hla::V, hla::Dl>;
using MeshIndices = hla::ReadOnlyBuffer<std::uint32_t, hla::I, hla::Dl>;

// One player's strip of the window: its pipeline settings and its camera.
struct View {
    artifact::ArtifactPromise<hla::RasterPipelineConfig> config;
    std::uint64_t camera_id;
};

class Renderer {
public:
    // Builds the drawing of `world` with `n_views` split-screen views (at least
    // one), the player views and the mini-map drawn in `polygon_mode`, the
    // heads-up display over each player view, and room for the cars of
    // `n_others` players without a view (a frame's `PlayerSetView::others`).
    // Only builders are made: the first `render` builds them on the GPU.
    static Renderer create(artifact::ArtifactCache& cache, const DrawTargets& targets, const World& world,
                           std::uint16_t n_views, std::uint16_t n_others = 0,
                           hla::PolygonMode polygon_mode = hla::PolygonMode::Fill);

    // Draws and presents one frame of `view`. A window without pixels (minimised)
    // draws nothing. A failed upload stops the program with "called
    // `Result::unwrap()` on an `Err` value"; a failed present with "Failed to
    // present"; a race won by a player who is not shown, with nobody shown, with
    // "No player left to render".
    void render(artifact::ArtifactCache& cache, const PlayerSetView& view);

    // Switches the player views and the mini-map between filled and wire-frame
    // drawing and says which it is now on `out`. The heads-up display stays filled.
    void toggle_polygon_mode(artifact::ArtifactCache& cache, std::ostream& out);
    // How the player views and the mini-map are drawn now.
    hla::PolygonMode polygon_mode(artifact::ArtifactCache& cache) const;

    std::uint16_t get_player_num() const { return static_cast<std::uint16_t>(views_.size()); }
    // Whether the last frame drawn was the first of a new recording of either
    // draw command buffer (a new renderer, swapchain, render scale or polygon
    // mode): its time is the rebuild's, not the drawing's.
    bool drew_new_recording() const { return drew_new_recording_; }
    // Whether the last call of `render` drew and presented a frame (a minimised
    // window draws none).
    bool drew() const { return drew_; }
    // Cars drawn of players without a view of their own.
    std::uint16_t others_num() const { return n_others_; }

    // The views and the overview, drawn at the render scale.
    const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw_command_buffer() const { return draw_; }
    // The mini-map and the heads-up display, drawn at full size over the
    // scaled-up views.
    const artifact::ArtifactPromise<hla::DrawCommandBuffer>& over_draw_command_buffer() const { return over_draw_; }
    const std::vector<View>& views() const { return views_; }
    const artifact::ArtifactPromise<hla::RasterPipelineConfig>& minimap_config() const { return minimap_config_; }
    const artifact::ArtifactPromise<hla::RasterPipelineConfig>& overview_config() const { return overview_config_; }
    // The per-frame data's updaters: the cameras under `View::camera_id`, the
    // mini-map's and the overview's under the ids below, the instance list.
    const hla::BufferManager& buffer_manager() const { return *manager_; }
    std::uint64_t minimap_camera_id() const { return minimap_camera_id_; }
    std::uint64_t overview_camera_id() const { return overview_camera_id_; }
    std::uint64_t instances_id() const { return instances_id_; }
    // The heads-up display, and the standings it showed last.
    const Overlay& overlay() const { return overlay_; }
    const Standings& standings() const { return standings_; }

private:
    Renderer(std::unique_ptr<hla::BufferManager> manager, artifact::ArtifactPromise<hla::DrawCommandBuffer> draw,
             artifact::ArtifactPromise<hla::DrawCommandBuffer> over_draw,
             artifact::ArtifactPromise<hla::RasterPipelineConfig> minimap_config,
             artifact::ArtifactPromise<hla::RasterPipelineConfig> overview_config,
             artifact::ArtifactPromise<hla::Surface> surface, artifact::ArtifactPromise<hla::Presenter> presenter,
             Overlay overlay);

    void write_instances(artifact::ArtifactCache& cache, const PlayerSetView& view);
    // The viewport changes of the race's end, then the cameras of the player
    // views and of the overview.
    void write_cameras(artifact::ArtifactCache& cache, const PlayerSetView& view, hla::PixelSize size);
    void write_camera(artifact::ArtifactCache& cache, std::uint64_t camera_id, const glm::mat4& view,
                      const glm::mat4& proj);
    // Player view `k` and its heads-up display move to `viewport` together.
    void set_view_viewport(artifact::ArtifactCache& cache, std::size_t k, hla::Viewport viewport);
    // Whether either draw command buffer was recorded anew since the last
    // frame; for each new recording, wants its F9 pipelines ahead.
    bool note_new_recordings(artifact::ArtifactCache& cache);
    // Wants the pipelines an F9 would ask for of `recording` (the views' and
    // the mini-map's in the other polygon mode) made ahead by the library.
    static void want_polygon_switch_ahead(artifact::ArtifactCache& cache,
                                          const artifact::ArtifactPromise<hla::PipelineLibrary>& library,
                                          const hla::DrawCommandBufferArtifact& recording);

    std::unique_ptr<hla::BufferManager> manager_;
    artifact::ArtifactPromise<hla::DrawCommandBuffer> draw_;
    artifact::ArtifactPromise<hla::DrawCommandBuffer> over_draw_;
    std::uint64_t instances_id_ = 0;
    std::uint64_t minimap_camera_id_ = 0;
    std::uint64_t overview_camera_id_ = 0;
    std::uint16_t n_others_ = 0;
    std::vector<View> views_;
    artifact::ArtifactPromise<hla::RasterPipelineConfig> minimap_config_;
    artifact::ArtifactPromise<hla::RasterPipelineConfig> overview_config_;
    artifact::ArtifactPromise<hla::Surface> surface_;
    artifact::ArtifactPromise<hla::Presenter> presenter_;
    // Made once: a frame allocates nothing for them.
    std::vector<hla::DrawSource> sources_;
    std::vector<hla::FrameUpdate> updates_;
    Overlay overlay_;
    // Refilled every frame, in the room of the frames before.
    ViewLayout layout_;
    // The recordings (the views', the one drawn over them) seen last; not kept
    // alive by this.
    std::array<std::weak_ptr<const hla::DrawCommandBufferArtifact>, 2> recordings_seen_;
    bool drew_new_recording_ = false;
    bool drew_ = false;
    ViewPlan plan_;
    Standings standings_;
};

}  // namespace kartovo
