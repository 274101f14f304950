/*
 * Draws flat quads over each view of the race: a standings panel for the player shown and, once
 * the race has ended, the final order. `create` records one fixed instanced draw per view, with
 * room for the largest layout. From then on `write` lays out each view in pixels, compares the
 * result with what was last written and converts it to device coordinates only when something
 * changed. Viewport changes go into the pipeline configurations, from which the next `write` reads
 * them.
 */
#include "src/rendering/overlay.hpp"

#include "assets/shaders.hpp"
#include "src/rendering/vehicle.hpp"

#include <algorithm>
#include <utility>

namespace kartovo {

namespace {

using OverlaySet = hla::ShaderSet<OverlayCorner, OverlayBindings, ScreenRenderTarget>;
using QuadsBinding = std::tuple_element_t<0, OverlayBindings>;

}  // namespace

// Maps pixels counted from the view's top left corner to the range -1 to 1. In a view of 800 by
// 600, a quad at (400, 150) of size (200, 60) gets the corner (0, -0.5) and the size (0.5, 0.2).
// The shear is a horizontal distance, so it scales with the width alone. Neither side of `view`
// may be zero.
assets::OverlayQuad to_device(const hud::Quad& quad, glm::vec2 view) {
    const glm::vec2 scale = 2.0f / view;
    const glm::vec2 corner = quad.top_left * scale - 1.0f;
    const glm::vec2 size = quad.size * scale;
    return assets::OverlayQuad{
        .rect = glm::vec4(corner, size),
        .color = quad.color,
        .shape = glm::vec4(quad.shear * scale.x, 0.0f, 0.0f, 0.0f),
    };
}

// Without a depth test the quads cover the scene whatever its depth, and blending lets it show
// through translucent ones.
hla::Configuration overlay_configuration(hla::Viewport viewport) {
    return hla::Configuration::builder()
        .viewport(viewport)
        .enable_alpha_blending(true)
        .polygon_mode(hla::PolygonMode::Fill)
        .depth_test(false)
        .build();
}

// A viewport without a rectangle covers the whole window. Negative sizes become 0, which
// `write_view` treats as hidden.
glm::vec2 viewport_pixels(const hla::Viewport& viewport, hla::PixelSize window) {
    const auto width = static_cast<float>(window.width);
    const auto height = static_cast<float>(window.height);
    if (const hla::Rect<hla::Unit>* rect = viewport.as_rect()) {
        return {std::max(0.0f, rect->width.absolute_f32(width)), std::max(0.0f, rect->height.absolute_f32(height))};
    }
    return {width, height};
}

// The shader set and the corner mesh are shared by all views; each view adds its own pipeline
// configuration, quad buffer and draw command.
Overlay Overlay::create(artifact::ArtifactCache& cache, const DrawTargets& targets, hla::BufferManager& manager,
                        const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw, std::uint64_t screen,
                        std::span<const hla::Viewport> viewports, hla::Viewport overview, std::size_t n_players) {
    namespace shaders = assets::shaders;
    auto set = OverlaySet::create(targets.library.shader_module<hla::VertexType>(cache, shaders::overlay_vert),
                                  targets.library.shader_module<hla::FragmentType>(cache, shaders::overlay_frag));
    const auto overlay_shaders = draw.add_shader_set(cache, screen, std::move(set));
    auto corners = OverlayCornerMesh::create(
        cache, targets.allocator, std::vector<OverlayCorner>(overlay_corners.begin(), overlay_corners.end()));
    const auto vertices = hla::Vertices(corners);

    const std::size_t capacity = hud::view_capacity(n_players);
    // One configuration and one draw of the whole room: unused quads are empty,
    // so the draw never changes.
    const auto add_view = [&](hla::Viewport viewport) {
        auto config = hla::RasterPipelineConfig::create(cache, overlay_configuration(viewport));
        // The draw command is bound to `quads` once, here; `quads_id` is kept so that `write_view`
        // can reach the same data later.
        auto [quads_id, quads] = OverlayMirror::create(cache, manager, std::vector<assets::OverlayQuad>(capacity));
        const auto config_id = draw.add_pipeline_config(cache, overlay_shaders, config);
        draw.add_draw_command(cache, config_id,
                              hla::DrawCommand::new_instanced(OverlayBindings{QuadsBinding::create(quads)}, vertices,
                                                              [](const OverlayBindings& bindings) {
                                                                  return std::get<0>(bindings).buffers;
                                                              }));
        return ViewOverlay{std::move(config), quads_id, std::vector<hud::Quad>(capacity),
                           std::vector<hud::Quad>(capacity)};
    };
    std::vector<ViewOverlay> views;
    views.reserve(viewports.size());
    for (const hla::Viewport& viewport : viewports) {
        views.push_back(add_view(viewport));
    }
    ViewOverlay overview_overlay = add_view(overview);
    return Overlay(std::move(views), std::move(overview_overlay), capacity);
}

void Overlay::write(artifact::ArtifactCache& cache, hla::BufferManager& manager, const PlayerSetView& view,
                    const Standings& standings, hla::PixelSize window) {
    const bool race_over = view.game_over.has_ended();
    for (std::size_t k = 0; k < views_.size(); ++k) {
        const hla::Viewport& viewport = views_[k].config.get_config(cache).viewport;
        // A view beyond the last player id, or one whose player has no standing, gets no panel.
        const Standing* shown = k < view.ids.size() ? standings.find(view.ids[k]) : nullptr;
        // The final order appears only in a view that fills the window, so split views do not each
        // repeat it.
        write_view(cache, manager, views_[k], viewport_pixels(viewport, window), shown,
                   race_over && viewport.is_whole(), standings);
    }
    const hla::Viewport& overview = overview_.config.get_config(cache).viewport;
    write_view(cache, manager, overview_, viewport_pixels(overview, window), nullptr, race_over && overview.is_whole(),
               standings);
}

void Overlay::write_view(artifact::ArtifactCache& cache, hla::BufferManager& manager, ViewOverlay& v,
                         glm::vec2 pixels, const Standing* shown, bool final_order, const Standings& standings) {
    // A hidden view draws nothing: what it holds does not matter.
    if (pixels.x < 1.0f || pixels.y < 1.0f) {
        return;
    }
    // The writer fills `laid_out` in place, so no list is allocated per frame.
    hud::QuadWriter out(v.laid_out);
    if (shown != nullptr) {
        hud::lay_out_panel(out, *shown, player_color(shown->id), pixels);
    }
    if (final_order) {
        hud::lay_out_final_order(out, standings.in_place_order(), player_color, pixels);
    }
    // Blanks the quads this layout did not use; otherwise those of a longer earlier layout would
    // still be drawn.
    out.clear_rest();
    // The layout changes a few times a second (the tenths of the running
    // time); every other frame leaves the GPU's copies as they are.
    if (v.laid_out == v.written && pixels == v.written_for) {
        return;
    }
    std::copy(v.laid_out.begin(), v.laid_out.end(), v.written.begin());
    v.written_for = pixels;
    std::vector<assets::OverlayQuad>& quads = manager.access<OverlayMirror::Handle>(cache, v.quads_id);
    for (std::size_t q = 0; q < quads.size(); ++q) {
        quads[q] = to_device(v.laid_out[q], pixels);
    }
}

// `k` must be below the number of viewports given to `create`. Only the configuration changes
// here; the quads follow at the next `write`, which sees the new size.
void Overlay::set_viewport(artifact::ArtifactCache& cache, std::size_t k, hla::Viewport viewport) {
    views_[k].config.access_config(cache, [&](hla::Configuration& c) { c.viewport = viewport; });
}

void Overlay::set_overview_viewport(artifact::ArtifactCache& cache, hla::Viewport viewport) {
    overview_.config.access_config(cache, [&](hla::Configuration& c) { c.viewport = viewport; });
}

}  // namespace kartovo
