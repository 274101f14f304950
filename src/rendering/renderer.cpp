/*
 * Builds the drawing of one race once, then feeds it frame by frame. Creation makes buffer
 * updaters and configurations, registers draws in two command buffers that refer to them, and
 * lists these buffers with the up-scale between them as the sources of a frame. Each frame then
 * writes cars, cameras, standings and the heads-up display into the CPU side of the updaters,
 * applies the buffer manager, and presents. The end of the race and a polygon mode switch change
 * configurations in place, so the registered draws stay as they are. Slots tie the parts together:
 * index k means the same player in the views, the instance list and the frame's player set.
 */
#include "src/rendering/renderer.hpp"

#include "assets/shaders.hpp"
#include "base/debug.hpp"
#include "base/stop.hpp"
#include "src/rendering/camera.hpp"
#include "src/rendering/vehicle.hpp"
#include "src/rendering/views.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <utility>

namespace kartovo {

namespace {

using hla::FragmentType;
using hla::ShaderModule;
using hla::VertexType;

using VehicleSet = hla::ShaderSet<VehicleVertex, VehicleBindings, ScreenRenderTarget>;
using TrackSet = hla::ShaderSet<TrackVertex, TrackBindings, ScreenRenderTarget>;
using CameraBinding = std::tuple_element_t<0, VehicleBindings>;
using InstanceBinding = std::tuple_element_t<1, VehicleBindings>;

// The two programs come from the pipeline library's own modules, so callers that name the same
// loaders get the modules the library knows. `Set` fixes the vertex layout, bindings and render
// target the pair has to agree on.
template <class Set>
Set shader_set(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<hla::PipelineLibrary>& library,
               hla::ProgramLoader vertex, hla::ProgramLoader fragment) {
    return Set::create(library.shader_module<VertexType>(cache, vertex),
                       library.shader_module<FragmentType>(cache, fragment));
}

// Keeps the rectangle relative to the window, so nothing here has to rewrite a viewport after a
// resize. The mini-map's {0.4, 0.1, 0.2, 0.2} in a window of 1000 by 500 pixels starts at (400,
// 50) and covers 200 by 100.
hla::Rect<hla::Unit> fraction_rect(const WindowFraction& fraction) {
    return hla::Rect<hla::Unit>::builder()
        .x(hla::Unit(fraction.x))
        .y(hla::Unit(fraction.y))
        .width(hla::Unit(fraction.width))
        .height(hla::Unit(fraction.height))
        .build();
}

// How the game hides a view: a viewport without area, which the engine draws
// nothing with.
hla::Viewport hidden_viewport() {
    return hla::Viewport::rect(hla::Rect<hla::Unit>::builder()
                                   .x(hla::Unit(0u))
                                   .y(hla::Unit(0u))
                                   .width(hla::Unit(0.0f))
                                   .height(hla::Unit(0.0f))
                                   .build());
}

// A caller that leaves out the mode gets a filled picture, which is how the overview stays filled
// while the other scenes follow the requested mode.
artifact::ArtifactPromise<hla::RasterPipelineConfig> config_with_viewport(
    artifact::ArtifactCache& cache, hla::Viewport viewport, hla::PolygonMode polygon_mode = hla::PolygonMode::Fill) {
    return hla::RasterPipelineConfig::create(
        cache, hla::Configuration::builder().viewport(viewport).polygon_mode(polygon_mode).build());
}

// Edits the stored configuration in place and touches the viewport alone, so a view that is hidden
// or enlarged in wire frame keeps its polygon mode.
void set_viewport(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<hla::RasterPipelineConfig>& config,
                  hla::Viewport viewport) {
    config.access_config(cache, [&](hla::Configuration& c) { c.viewport = viewport; });
}

// Its own inverse for the two modes used here: Fill gives Line, and Line gives Fill again. A mode
// other than these two would also give Fill.
hla::PolygonMode flipped(hla::PolygonMode mode) {
    return mode == hla::PolygonMode::Fill ? hla::PolygonMode::Line : hla::PolygonMode::Fill;
}

// A car at the origin in the colour of its slot number. It holds until `write_instances` puts a
// real player in the slot, whose id, and so colour, may differ from the slot.
assets::InstanceData initial_instance(PlayerId slot) {
    return assets::InstanceData{glm::mat4(1.0f), player_color(slot)};
}

}  // namespace

// Takes over the parts that have no empty state. The ids, views, sources and updates are filled in
// by `create` afterwards, so an object fresh from here can't render yet.
Renderer::Renderer(std::unique_ptr<hla::BufferManager> manager, artifact::ArtifactPromise<hla::DrawCommandBuffer> draw,
                   artifact::ArtifactPromise<hla::DrawCommandBuffer> over_draw,
                   artifact::ArtifactPromise<hla::RasterPipelineConfig> minimap_config,
                   artifact::ArtifactPromise<hla::RasterPipelineConfig> overview_config,
                   artifact::ArtifactPromise<hla::Surface> surface, artifact::ArtifactPromise<hla::Presenter> presenter,
                   Overlay overlay)
    : manager_(std::move(manager)),
      draw_(std::move(draw)),
      over_draw_(std::move(over_draw)),
      minimap_config_(std::move(minimap_config)),
      overview_config_(std::move(overview_config)),
      surface_(std::move(surface)),
      presenter_(std::move(presenter)),
      overlay_(std::move(overlay)) {}

// The order inside matters: updaters come before the draws, which bind their buffers, and the
// manager and views are moved into the renderer only after the overlay has been made from them.
// Within a command buffer, what is added later is drawn over what came before.
Renderer Renderer::create(artifact::ArtifactCache& cache, const DrawTargets& targets, const World& world,
                          std::uint16_t n_views, std::uint16_t n_others, hla::PolygonMode polygon_mode) {
    // With no view there would be no strip to divide the window into, so this stops before
    // anything is built.
    if (n_views == 0) {
        stop("a renderer needs at least one view");
    }
    namespace shaders = assets::shaders;
    // The library's modules: the same builders for every renderer, so that the
    // pipelines made with them are found again.
    VehicleSet minimap_vehicle_set = shader_set<VehicleSet>(cache, targets.library, shaders::minimap_vehicle_vert,
                                                            shaders::minimap_vehicle_frag);
    TrackSet minimap_track_set =
        shader_set<TrackSet>(cache, targets.library, shaders::minimap_track_vert, shaders::minimap_track_frag);
    VehicleSet vehicle_set =
        shader_set<VehicleSet>(cache, targets.library, shaders::vehicle_vert, shaders::vehicle_frag);
    TrackSet track_set = shader_set<TrackSet>(cache, targets.library, shaders::track_vert, shaders::track_frag);

    auto vehicle_mesh = VehicleMesh::create(
        cache, targets.allocator, std::vector<VehicleVertex>(vehicle_vertices.begin(), vehicle_vertices.end()));
    auto vehicle_indices_buffer = MeshIndices::create(
        cache, targets.allocator, std::vector<std::uint32_t>(vehicle_indices.begin(), vehicle_indices.end()));
    // Vertices and indices come from the same triangulation and belong together; both are moved
    // out, so `track` is spent after the next two buffers.
    TrackMesh track = world.get_track().triangulate();
    auto track_mesh = TrackMeshBuffer::create(cache, targets.allocator, std::move(track.vertices));
    auto track_indices = MeshIndices::create(cache, targets.allocator, std::move(track.indices));
    const auto vehicles = hla::Vertices(vehicle_mesh).with_index_buffer(vehicle_indices_buffer);
    const auto track_vertices = hla::Vertices(track_mesh).with_index_buffer(track_indices);

    // A renderer made after F9 (a join, a restart) keeps the wire frame.
    auto minimap_config = config_with_viewport(
        cache, hla::Viewport::rect(fraction_rect(WindowFraction{0.4f, 0.1f, 0.2f, 0.2f})), polygon_mode);
    // Hidden from the start but fully registered, so the end of the race can show it by changing
    // its viewport, without adding a draw.
    auto overview_config = config_with_viewport(cache, hidden_viewport());

    // Behind its own allocation: its frame update refers to it, and the renderer moves.
    auto manager = std::make_unique<hla::BufferManager>(hla::BufferManager::create(targets.allocator, targets.presenter));
    // Zeroed contents give the camera buffers their size now; `write_cameras` fills in the cameras
    // in use before a frame is uploaded.
    const assets::UniformBufferObject no_camera{};
    auto [overview_camera_id, overview_camera] =
        CameraMirror::create(cache, *manager, hla::SingleItem<assets::UniformBufferObject>(no_camera));
    auto [minimap_camera_id, minimap_camera] =
        CameraMirror::create(cache, *manager, hla::SingleItem<assets::UniformBufferObject>(no_camera));
    std::vector<assets::InstanceData> instances;
    // The shown players' cars first, then the others'.
    instances.reserve(n_views + n_others);
    // With 2 views and 3 others this makes five entries: slots 0 and 1 for the shown players, 2 to
    // 4 for the rest. The length is settled here, and later frames only overwrite entries.
    for (std::uint16_t k = 0; k < n_views + n_others; ++k) {
        instances.push_back(initial_instance(PlayerId(k)));
    }
    auto [instances_id, instance_list] = InstanceMirror::create(cache, *manager, std::move(instances));

    // The views at the render scale; the mini-map and the heads-up display after
    // their up-scale, at full size, so that they stay sharp (and are drawn in the
    // order they were before there was a scale: the display over the mini-map).
    auto draw = hla::DrawCommandBuffer::create(cache, targets.presenter, targets.library);
    const std::uint64_t screen = draw.add_render_target(cache, targets.scene());
    auto over_draw = hla::DrawCommandBuffer::create(cache, targets.presenter, targets.library);
    const std::uint64_t over = over_draw.add_render_target(cache, targets.over());
    const auto minimap_vehicles = over_draw.add_shader_set(cache, over, std::move(minimap_vehicle_set));
    const auto minimap_tracks = over_draw.add_shader_set(cache, over, std::move(minimap_track_set));
    const auto vehicle_shaders = draw.add_shader_set(cache, screen, std::move(vehicle_set));
    const auto track_shaders = draw.add_shader_set(cache, screen, std::move(track_set));

    // One vehicle per entry of the instance list.
    const auto instance_count = [](const VehicleBindings& bindings) { return std::get<1>(bindings).buffers; };
    // A camera's picture: every vehicle and the track, through `config`.
    const auto add_scene = [&](const artifact::ArtifactPromise<hla::DrawCommandBuffer>& into,
                               const auto& vehicle_shaders_id, const auto& track_shaders_id,
                               const artifact::ArtifactPromise<hla::RasterPipelineConfig>& config,
                               const artifact::ArtifactPromise<CameraMirror::Buffer>& camera) {
        // Both pipelines take the same configuration, so one change of viewport or polygon mode
        // moves cars and track together.
        const auto vehicle_config = into.add_pipeline_config(cache, vehicle_shaders_id, config);
        const auto track_config = into.add_pipeline_config(cache, track_shaders_id, config);
        into.add_draw_command(cache, vehicle_config,
                              hla::DrawCommand::new_instanced(
                                  VehicleBindings{CameraBinding::create(camera), InstanceBinding::create(instance_list)},
                                  vehicles, instance_count));
        into.add_draw_command(cache, track_config,
                              hla::DrawCommand::new_single(TrackBindings{CameraBinding::create(camera)},
                                                           track_vertices));
    };

    std::vector<View> views;
    views.reserve(n_views);
    // View i gets its own camera and strip, but every scene shares the one instance list: a car's
    // transform is written once per frame however many views show it.
    for (std::uint16_t i = 0; i < n_views; ++i) {
        auto [camera_id, camera] =
            CameraMirror::create(cache, *manager, hla::SingleItem<assets::UniformBufferObject>(no_camera));
        auto config = config_with_viewport(
            cache, hla::Viewport::rect(fraction_rect(split_screen_strip(i, n_views))), polygon_mode);
        add_scene(draw, vehicle_shaders, track_shaders, config, camera);
        views.push_back(View{std::move(config), camera_id});
    }
    // Registered after the player views, so that it lies over them once it fills the window.
    add_scene(draw, vehicle_shaders, track_shaders, overview_config, overview_camera);
    add_scene(over_draw, minimap_vehicles, minimap_tracks, minimap_config, minimap_camera);

    // Added last, so drawn over the scenes and the mini-map.
    std::vector<hla::Viewport> view_viewports;
    // Read back from the configurations rather than computed again, so each panel starts in
    // exactly the viewport of its scene.
    for (const View& v : views) {
        view_viewports.push_back(v.config.get_config(cache).viewport);
    }
    // The final order needs a line for each player of the world, and at least one per view: 5
    // players in 2 views make room for 5, while 1 player in 2 views makes room for 2.
    const std::size_t n_players = std::max<std::size_t>(world.players().size(), n_views);
    Overlay overlay = Overlay::create(cache, targets, *manager, over_draw, over, view_viewports,
                                      overview_config.get_config(cache).viewport, n_players);

    // The command buffer handles are copied, the configurations moved. The overlay call above has
    // already read the overview's viewport, so the move can't come earlier.
    Renderer renderer(std::move(manager), draw, over_draw, std::move(minimap_config), std::move(overview_config),
                      targets.surface, targets.presenter, std::move(overlay));
    renderer.instances_id_ = instances_id;
    renderer.minimap_camera_id_ = minimap_camera_id;
    renderer.overview_camera_id_ = overview_camera_id;
    renderer.views_ = std::move(views);
    renderer.n_others_ = n_others;
    // In drawing order: the scenes at render scale, their up-scale, then the mini-map and display
    // at full size. Swapping the last two would put the up-scaled picture over the display.
    renderer.sources_.push_back(hla::DrawSource::of(renderer.draw_));
    renderer.sources_.push_back(hla::DrawSource::of(targets.scaled.upscale));
    renderer.sources_.push_back(hla::DrawSource::of(renderer.over_draw_));
    // Taken from the manager at its final address. The pointer moves with the renderer but the
    // manager doesn't, so the reference held by the update stays valid when `renderer` is
    // returned.
    renderer.updates_.push_back(renderer.manager_->frame_update());
    return renderer;
}

}  // namespace kartovo

namespace kartovo {

// All CPU writes come before `apply`, which hands them to the GPU's side, and `apply` comes before
// the present that draws with them. A write placed after it would miss this frame.
void Renderer::render(artifact::ArtifactCache& cache, const PlayerSetView& view) {
    // Cleared first, so that the early return for an empty window reports neither a drawn frame
    // nor a new recording left over from the call before.
    drew_new_recording_ = false;
    drew_ = false;
    const hla::PixelSize size = surface_.size(cache);
    // A minimised window has no aspect ratio and no swapchain: nothing is drawn
    // until it is restored, and the race goes on meanwhile.
    if (size.is_empty()) {
        return;
    }
    write_instances(cache, view);
    write_cameras(cache, view, size);
    // Must precede the overlay, which lays out its panels from these standings.
    standings_.update(*view.world, view.world->now());
    overlay_.write(cache, *manager_, view, standings_, size);
    unwrap(manager_->apply(cache));
    if (auto presented = presenter_.present(cache, sources_, updates_); !presented) {
        stop("Failed to present: " + debug_string(presented.error()));
    }
    drew_ = true;
    // Asked after the present, because that is where discarded command buffers are built again;
    // before it, the old recording would still be found.
    drew_new_recording_ = note_new_recordings(cache);
}

// Goes through both buffers without stopping at the first new one, since each has its own
// pipelines to prepare.
bool Renderer::note_new_recordings(artifact::ArtifactCache& cache) {
    bool any_new = false;
    for (std::size_t k = 0; k < recordings_seen_.size(); ++k) {
        const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw = k == 0 ? draw_ : over_draw_;
        const hla::DrawCommandBuffer::Artifact& built = cache.get_ref(draw);
        std::weak_ptr<const hla::DrawCommandBufferArtifact>& seen = recordings_seen_[k];
        // Two pointers share an owner when neither orders before the other. This works even if the
        // recording seen last is already gone, and the weak pointer keeps its control block, so a
        // new recording can't be mistaken for it. An empty `seen` differs from any built
        // recording, so the first one counts as new.
        if (!built || (!seen.owner_before(*built) && !built->owner_before(seen))) {
            continue;
        }
        seen = *built;
        any_new = true;
        want_polygon_switch_ahead(cache, draw.builder().library, **built);
    }
    return any_new;
}

void Renderer::want_polygon_switch_ahead(artifact::ArtifactCache& cache,
                                         const artifact::ArtifactPromise<hla::PipelineLibrary>& library,
                                         const hla::DrawCommandBufferArtifact& recording) {
    // The heads-up display stays filled.
    const auto overlay_vertex = library.shader_module<hla::VertexType>(cache, assets::shaders::overlay_vert);
    // Works from the pipelines the recording really used, so their render targets, layouts and
    // viewports carry over and only the polygon mode differs.
    for (const artifact::ArtifactPromise<hla::RasterPipeline>& made : recording.pipeline_builders) {
        // A copy: flipping the mode below leaves the recorded pipeline as it is.
        hla::RasterPipeline wanted = made.builder();
        // The display's pipelines are told apart by their vertex module, as nothing else in this
        // loop says which draw a pipeline belongs to.
        if (wanted.stages.vertex_shader.id() == overlay_vertex.id()) {
            continue;
        }
        wanted.config.polygon_mode = flipped(wanted.config.polygon_mode);
        library.want_ahead(cache, std::move(wanted));
    }
}

// Writes straight into the updater's list and never resizes it. Slots without a player this frame
// keep their last contents.
void Renderer::write_instances(artifact::ArtifactCache& cache, const PlayerSetView& view) {
    std::vector<assets::InstanceData>& instances = manager_->access<InstanceMirror::Handle>(cache, instances_id_);
    const std::size_t n = std::min(instances.size(), view.ids.size());
    for (std::size_t k = 0; k < n; ++k) {
        instances[k].transform = vehicle_transform(view.player(k).vehicle);
        instances[k].color_tint = player_color(view.ids[k]);
    }
    // The others start after the views, not after `view.ids`, so their slots don't shift when
    // fewer players are shown. With 2 views, room for 3 others and 1 present, slot 2 is written
    // and 3 and 4 are left alone.
    const std::size_t first_other = views_.size();
    const std::size_t n_others = std::min<std::size_t>(n_others_, view.others.size());
    for (std::size_t k = 0; k < n_others && first_other + k < instances.size(); ++k) {
        const PlayerId id = view.others[k];
        instances[first_other + k].transform = vehicle_transform(view.world->players().at(id).vehicle);
        instances[first_other + k].color_tint = player_color(id);
    }
}

// Tells `plan_views` which pictures fill the window now, carries out the viewport changes it asks
// for, then writes the cameras it names. `render` has already left for an empty window, so `size`
// has pixels here.
void Renderer::write_cameras(artifact::ArtifactCache& cache, const PlayerSetView& view, hla::PixelSize size) {
    layout_.view_is_whole.clear();
    for (const View& v : views_) {
        layout_.view_is_whole.push_back(v.config.get_config(cache).viewport.is_whole());
    }
    layout_.overview_is_whole = overview_config_.get_config(cache).viewport.is_whole();
    if (!plan_views(view.ids, view.game_over, layout_, plan_)) {
        stop("No player left to render");
    }
    const ViewPlan& plan = plan_;

    // The switch and the cameras of the new layout land in the same frame: the
    // rebuilt command buffers draw with uniforms written for them, not with those
    // of the strip they replace.
    if (plan.hide_views) {
        // Hiding comes before enlarging: the view that takes the window is among those hidden here
        // and gets its whole viewport back just below. The other way round it would vanish too.
        for (std::size_t k = 0; k < views_.size(); ++k) {
            set_view_viewport(cache, k, hidden_viewport());
        }
    }
    if (plan.whole_view) {
        set_view_viewport(cache, *plan.whole_view, hla::Viewport::whole());
    }
    if (plan.whole_overview) {
        // The overview is kept outside `views_`, so its scene and its display are moved by hand,
        // as `set_view_viewport` does for a player view.
        set_viewport(cache, overview_config_, hla::Viewport::whole());
        overlay_.set_overview_viewport(cache, hla::Viewport::whole());
    }

    const bool race_won = view.game_over.has_ended();
    // One projection serves the chase cameras and the overview: before the end the strips share a
    // shape, and afterwards one picture has the window. The aspect depends on the number of views
    // and on whether the race is won.
    const glm::mat4 proj = player_view_projection(*player_view_aspect(get_player_num(), race_won, size.width, size.height));
    // k picks both the camera and the player, so view k follows the k-th shown player. Views left
    // out of the plan keep their old camera.
    for (const std::size_t k : plan.chase_views) {
        write_camera(cache, views_[k].camera_id, chase_view(view.player(k)), proj);
    }
    if (plan.overview_follows) {
        write_camera(cache, overview_camera_id_, overview_view(view.player(*plan.overview_follows)), proj);
    }
    write_camera(cache, minimap_camera_id_, minimap_view(), *minimap_projection(size.width, size.height));
}

// Changes the CPU copy through a reference; the GPU sees it after the next `apply`.
void Renderer::write_camera(artifact::ArtifactCache& cache, std::uint64_t camera_id, const glm::mat4& view,
                            const glm::mat4& proj) {
    assets::UniformBufferObject& camera = manager_->access<CameraMirror::Handle>(cache, camera_id).value();
    camera.view = view;
    camera.proj = proj;
    camera.scale = 1.0f;
}

// The display has a configuration of its own, so moving the scene alone would leave the panel in
// the old strip.
void Renderer::set_view_viewport(artifact::ArtifactCache& cache, std::size_t k, hla::Viewport viewport) {
    set_viewport(cache, views_[k].config, viewport);
    overlay_.set_viewport(cache, k, viewport);
}

// The mini-map stands for all switchable scenes: it starts in the same mode as the player views
// and is flipped along with them. The overview would not do, as it stays filled.
hla::PolygonMode Renderer::polygon_mode(artifact::ArtifactCache& cache) const {
    return minimap_config_.get_config(cache).polygon_mode;
}

// Each configuration is flipped from its own mode, which keeps them equal because `create` starts
// them equal. Nothing is drawn here; the next `render` shows the change.
void Renderer::toggle_polygon_mode(artifact::ArtifactCache& cache, std::ostream& out) {
    for (const View& v : views_) {
        v.config.access_config(cache, [](hla::Configuration& c) { c.polygon_mode = flipped(c.polygon_mode); });
    }
    minimap_config_.access_config(cache, [](hla::Configuration& c) { c.polygon_mode = flipped(c.polygon_mode); });
    out << "Setting polygon mode to " << hla::debug_string(minimap_config_.get_config(cache).polygon_mode) << '\n';
}

}  // namespace kartovo
