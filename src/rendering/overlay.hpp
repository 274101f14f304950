#pragma once

// The heads-up display on the GPU: per player view, one instanced draw of
// quads over the scene, with a pipeline configuration of its own (no depth
// test, alpha blending) whose viewport follows the view's. The quads come from
// the plain layouts of src/hud and reach the GPU through a mirror updater of
// fixed length: a digit that changes rewrites a buffer, never a command buffer
// or a pipeline. Unused quads are empty and transparent, so the number of
// instances never changes.
//
//     Overlay overlay = Overlay::create(cache, targets, manager, draw, screen, viewports, n_players);
//     overlay.write(cache, manager, view, standings, window_size);   // every frame

#include "artifact/cache.hpp"
#include "assets/gpu_types.hpp"
#include "engine/hla/buffer/robuffer.hpp"
#include "engine/hla/buffer/update/mirror.hpp"
#include "engine/hla/buffer/update/updater.hpp"
#include "engine/hla/draw/command.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/shader/bindings.hpp"
#include "src/hud/hud.hpp"
#include "src/logic/standings.hpp"
#include "src/logic/world.hpp"
#include "src/rendering/targets.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <tuple>
#include <utility>
#include <vector>

#include <glm/vec2.hpp>

namespace kartovo {

// A corner of the unit quad every overlay instance is drawn from, at input
// location 0 of the overlay vertex program: (0, 0) top left, (1, 1) bottom right.
struct OverlayCorner {
    glm::vec2 corner;

    static constexpr std::array<hla::VertexAttributeAt, 1> vertex_attributes() {
        return {hla::attribute_at<glm::vec2>(0)};
    }
    friend bool operator==(const OverlayCorner&, const OverlayCorner&) = default;
};
static_assert(sizeof(OverlayCorner) == 8);
static_assert(hla::VertexLayout<OverlayCorner>);

// The two triangles of the unit quad.
inline constexpr std::array<OverlayCorner, 6> overlay_corners{{
    {{0.0f, 0.0f}}, {{1.0f, 0.0f}}, {{0.0f, 1.0f}}, {{1.0f, 0.0f}}, {{1.0f, 1.0f}}, {{0.0f, 1.0f}},
}};

using OverlayMirror = hla::MirrorUpdater<std::vector<assets::OverlayQuad>, hla::S, hla::HvHc>;
using OverlayBindings = std::tuple<hla::StorageBufferBinding<OverlayMirror::Buffer>>;
using OverlayCornerMesh = hla::ReadOnlyBuffer<OverlayCorner, hla::V, hla::Dl>;

// `quad`, in pixels of a view `view` pixels large, as the overlay programs read
// it: in the view's normalised device coordinates.
assets::OverlayQuad to_device(const hud::Quad& quad, glm::vec2 view);

// The settings of an overlay draw in `viewport`: drawn over whatever was drawn
// before it, whatever its depth, and blended by its alpha, so that the backing
// lets the scene show through; always filled.
hla::Configuration overlay_configuration(hla::Viewport viewport);

// The size in pixels of what `viewport` covers in a window of `window` pixels;
// zero for a hidden view.
glm::vec2 viewport_pixels(const hla::Viewport& viewport, hla::PixelSize window);

class Overlay {
public:
    // Adds the overlay to `draw`, under render target `screen`, after whatever
    // it holds already, so that it is drawn over it: for each of the player
    // views, whose viewports are `viewports`, and for the overview, whose
    // viewport is `overview`, a configuration and a draw of room for a panel
    // and the final order of `n_players`.
    static Overlay create(artifact::ArtifactCache& cache, const DrawTargets& targets, hla::BufferManager& manager,
                          const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw, std::uint64_t screen,
                          std::span<const hla::Viewport> viewports, hla::Viewport overview, std::size_t n_players);

    // Lays out every shown view for this frame: in a player view the panel of
    // the player it follows, and once the race is over, in the view that fills
    // the window (the winner's, or the overview when the winner has no view of
    // its own), the final order. The overview has no panel. A view that is
    // hidden keeps what it had; a view whose quads did not change writes nothing.
    void write(artifact::ArtifactCache& cache, hla::BufferManager& manager, const PlayerSetView& view,
               const Standings& standings, hla::PixelSize window);

    // Moves player view `k`'s overlay to `viewport`, with the view.
    void set_viewport(artifact::ArtifactCache& cache, std::size_t k, hla::Viewport viewport);
    // Moves the overview's overlay to `viewport`, with the overview.
    void set_overview_viewport(artifact::ArtifactCache& cache, hla::Viewport viewport);

    std::size_t n_views() const { return views_.size(); }
    const artifact::ArtifactPromise<hla::RasterPipelineConfig>& config(std::size_t k) const {
        return views_[k].config;
    }
    const artifact::ArtifactPromise<hla::RasterPipelineConfig>& overview_config() const {
        return overview_.config;
    }
    // The updater of player view `k`'s quads in the buffer manager, and the overview's.
    std::uint64_t quads_id(std::size_t k) const { return views_[k].quads_id; }
    std::uint64_t overview_quads_id() const { return overview_.quads_id; }
    // The number of quads each view draws, lit or not.
    std::size_t capacity() const { return capacity_; }

private:
    struct ViewOverlay {
        artifact::ArtifactPromise<hla::RasterPipelineConfig> config;
        std::uint64_t quads_id = 0;
        // This frame's layout, and the one last handed to the mirror.
        std::vector<hud::Quad> laid_out;
        std::vector<hud::Quad> written;
        // The view's size then: the same pixels in another size are other coordinates.
        glm::vec2 written_for{0.0f, 0.0f};
    };

    // Lays out `v` for a view of `pixels`: the panel of `shown`, if any, and the
    // final order if `final_order`; writes it to the GPU's copies if it changed.
    void write_view(artifact::ArtifactCache& cache, hla::BufferManager& manager, ViewOverlay& v, glm::vec2 pixels,
                    const Standing* shown, bool final_order, const Standings& standings);

    Overlay(std::vector<ViewOverlay> views, ViewOverlay overview, std::size_t capacity)
        : views_(std::move(views)), overview_(std::move(overview)), capacity_(capacity) {}

    std::vector<ViewOverlay> views_;
    ViewOverlay overview_;
    std::size_t capacity_ = 0;
};

}  // namespace kartovo
