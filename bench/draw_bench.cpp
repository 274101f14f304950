// The stall a player sees when the draw command buffer is rebuilt (a player joins,
// the wire-frame toggle, a new swapchain): invalidating one pipeline config, then
// one frame through the presenter, which records every image's command buffer
// again and draws with pipelines the software driver compiles at their first
// draw; waited for until the device is idle. Beside it, the same frame without a
// rebuild, and the rebuild alone (recording, no drawing).
//
// The views are shaped like the game's: per player a vehicle pipeline config with
// an instanced, indexed draw (uniform and storage bindings) and a track pipeline
// config with an indexed draw (uniform binding); then the mini-map's pair and the
// hidden overview's pair. Needs an X display (run under xvfb-run) and a Vulkan
// device; no validation.

#include "artifact/cache.hpp"
#include "assets/gpu_types.hpp"
#include "assets/shaders.hpp"
#include "base/stop.hpp"
#include "bench/bench_window.hpp"
#include "engine/hla/buffer/buffer.hpp"
#include "engine/hla/buffer/robuffer.hpp"
#include "engine/hla/buffer/rwbuffer.hpp"
#include "engine/hla/draw/command.hpp"
#include "engine/hla/graphics/pipeline.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/shader/module.hpp"
#include "engine/hla/shader/rt.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <tuple>
#include <vector>

namespace {

// The vehicle's vertex. The attribute offsets are written by hand and have to follow the members:
// three floats take 12 bytes, so the colour starts at 12. A new or reordered member needs them
// changed too.
struct SolidVertex {
    std::array<float, 3> pos;
    std::array<float, 3> color;
    static constexpr std::array<hla::VertexAttributeAt, 2> vertex_attributes() {
        return {hla::attribute_at<std::array<float, 3>>(0), hla::attribute_at<std::array<float, 3>>(12)};
    }
};

// The track's vertex, flat: two floats take 8 bytes, so the colour starts at 8 and a vertex is 20
// bytes long.
struct FlatVertex {
    std::array<float, 2> pos;
    std::array<float, 3> color;
    static constexpr std::array<hla::VertexAttributeAt, 2> vertex_attributes() {
        return {hla::attribute_at<std::array<float, 2>>(0), hla::attribute_at<std::array<float, 3>>(8)};
    }
};

using Camera = hla::ReadWriteBuffer<assets::UniformBufferObject, hla::U, hla::HvHc>;
using Instances = hla::ReadWriteBuffer<assets::InstanceData, hla::S, hla::HvHc>;
using VehicleBindings = std::tuple<hla::UniformBufferBinding<Camera>, hla::StorageBufferBinding<Instances>>;
using TrackBindings = std::tuple<hla::UniformBufferBinding<Camera>>;
using Views = hla::ImageView<hla::NLayers1, hla::Type2D>;
using DepthImages = hla::ReadWriteImage<hla::D32Sfloat, hla::Da, hla::NLayers1>;
using Screen = hla::ColorDepthTarget<hla::ColorAttachment<hla::BGRA8Srgb>, hla::DepthAttachment<hla::D32Sfloat>>;
using SolidMesh = artifact::ArtifactPromise<hla::ReadOnlyBuffer<SolidVertex, hla::V, hla::Dl>>;
using FlatMesh = artifact::ArtifactPromise<hla::ReadOnlyBuffer<FlatVertex, hla::V, hla::Dl>>;
using IndexList = artifact::ArtifactPromise<hla::ReadOnlyBuffer<std::uint32_t, hla::I, hla::Dl>>;

// Its own transpose, so it reads the same by rows or by columns.
constexpr std::array<float, 16> identity{1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};

// A ring of track strips around the origin, as a triangulated track is: two
// vertices per step, two triangles between steps.
std::pair<std::vector<FlatVertex>, std::vector<std::uint32_t>> ring(std::uint32_t n_steps) {
    std::vector<FlatVertex> vertices;
    std::vector<std::uint32_t> indices;
    for (std::uint32_t i = 0; i < n_steps; ++i) {
        const float angle = 6.2831853f * static_cast<float>(i) / static_cast<float>(n_steps);
        const float c = std::cos(angle);
        const float s = std::sin(angle);
        // The first component switches between 0 and 1 from step to step, so neighbouring steps
        // differ in colour.
        const std::array<float, 3> color{static_cast<float>(i % 2), 0.5f, 0.5f};
        // The inner vertex goes first: step i owns vertex 2i at radius 0.6 and vertex 2i + 1 at
        // radius 0.9. The indices below count on this order.
        vertices.push_back({{0.6f * c, 0.6f * s}, color});
        vertices.push_back({{0.9f * c, 0.9f * s}, color});
        const std::uint32_t a = 2 * i;
        // The remainder closes the ring. With 256 steps, step 255 gets b = 0 and joins the first
        // pair of vertices instead of pointing past the last one.
        const std::uint32_t b = 2 * ((i + 1) % n_steps);
        // The two triangles share the edge from a + 1 to b and turn the same way round. Step 0
        // gives 0, 1, 2 and 2, 1, 3.
        indices.insert(indices.end(), {a, a + 1, b, b, a + 1, b + 1});
    }
    return {vertices, indices};
}

// The arguments are fractions of the target, not pixels: x 0.25 with width 0.25 is the second of
// four columns.
hla::Viewport relative(float x, float y, float width, float height) {
    return hla::Viewport::rect(hla::Rect<hla::Unit>::builder().x(x).y(y).width(width).height(height).build());
}

// One window, GPU and presenter, and a draw command buffer per number of views.
struct Scene {
    // Declared first and so destroyed last, after the promises and draws below.
    artifact::ArtifactCache cache;
    std::optional<hla::PresenterBuilders> builders;
    std::optional<artifact::ArtifactPromise<hla::Allocator>> allocator;
    std::optional<Screen> screen;
    struct Draw {
        artifact::ArtifactPromise<hla::DrawCommandBuffer> draw;
        // The first player's vehicle view, whose change rebuilds the draw.
        artifact::ArtifactPromise<hla::RasterPipelineConfig> first_view;
        std::vector<hla::DrawSource> sources;
    };
    // Keyed by the number of views. draw_of hands out references to the entries, and a map keeps
    // them valid when an entry for another number is added.
    std::map<int, Draw> draws;

    // Each step needs the ones before it: the surface needs the GPU, the presenter the surface,
    // and the screen both the presenter's images and the allocator. That is why the members are
    // optionals filled in here.
    Scene() {
        const auto gpu = hla::Gpu::create(bench::presenting_caps(), hla::default_device_selector);
        const auto surface = hla::Surface::create(cache, gpu, bench::BenchWindow::create(800, 600, "draw bench"));
        builders = hla::Presenter::create(cache, surface);
        allocator = hla::Allocator::create(cache, gpu, hla::DefaultAllocatorState::create());
        // The colour views are made from the presenter's images and the depth images from its
        // extent, so both parts of the target come from the same presenter.
        screen = Screen::create(
            hla::ColorAttachment<hla::BGRA8Srgb>::create(Views::create(builders->images)),
            hla::DepthAttachment<hla::D32Sfloat>::create(Views::create(DepthImages::create(*allocator, builders->extent))));
    }

    // Each call makes a new buffer, which starts uninitialised and is filled before it is
    // returned. Both matrices are the identity, so positions are not moved by the camera.
    artifact::ArtifactPromise<Camera> camera() {
        auto buffer = Camera::new_uninit(cache, *allocator, builders->presenter, 1);
        write(buffer, std::vector<assets::UniformBufferObject>{{identity, identity, 0.0f, 1.0f}});
        return buffer;
    }

    // The promise stands for several buffers, and each gets the same items, so it does not matter
    // which of them a frame reads. A failed build or mapping stops the program.
    template <class Item, class U>
    void write(const artifact::ArtifactPromise<hla::ReadWriteBuffer<Item, U, hla::HvHc>>& buffer,
               const std::vector<Item>& items) {
        for (const auto& one : kartovo::unwrap(cache.get_cloned(buffer))) {
            kartovo::unwrap(hla::map_and_write(one->memory, items));
        }
    }

    // Builds the draw for this number of views at the first call and returns the kept one
    // afterwards. The benchmarks call it before their timed loops, so meshes, shaders and buffers
    // stay out of the measured time. n_views must be at least 1, as the width of a view is divided
    // by it and the first view is read at the end.
    Draw& draw_of(int n_views) {
        if (auto found = draws.find(n_views); found != draws.end()) {
            return found->second;
        }
        // The constructor's GPU promise was a local; the allocator's builder still holds it.
        const auto gpu = allocator->builder().gpu;
        // The stage argument matters by its type alone, which picks the kind of module; load
        // supplies the shader's code.
        const auto module = [&](auto stage, auto load) {
            return hla::ShaderModule<decltype(stage)>::create(gpu, load);
        };
        using Vehicles = hla::ShaderSet<SolidVertex, VehicleBindings, Screen>;
        using Tracks = hla::ShaderSet<FlatVertex, TrackBindings, Screen>;

        // Five corners make four triangles with the indices below. The third corner is the raised
        // one and belongs to all four triangles.
        const std::vector<SolidVertex> vehicle{{{0.0f, 1.0f, 0.0f}, {1, 0, 0}},
                                               {{-1.0f, -1.0f, 0.0f}, {0, 1, 0}},
                                               {{0.0f, -0.4f, 0.333f}, {0, 0, 1}},
                                               {{1.0f, -1.0f, 0.0f}, {0, 1, 0}},
                                               {{0.0f, -0.6f, 0.0f}, {0, 1, 0}}};
        const SolidMesh vehicle_mesh = hla::ReadOnlyBuffer<SolidVertex, hla::V, hla::Dl>::create(cache, *allocator, vehicle);
        const IndexList vehicle_indices = hla::ReadOnlyBuffer<std::uint32_t, hla::I, hla::Dl>::create(
            cache, *allocator, std::vector<std::uint32_t>{0, 1, 2, 0, 2, 3, 2, 1, 4, 2, 4, 3});
        auto [track_vertices, track_index_list] = ring(256);
        const FlatMesh track_mesh = hla::ReadOnlyBuffer<FlatVertex, hla::V, hla::Dl>::create(cache, *allocator, track_vertices);
        const IndexList track_indices =
            hla::ReadOnlyBuffer<std::uint32_t, hla::I, hla::Dl>::create(cache, *allocator, track_index_list);

        // One instance per player, in one set of buffers that each vehicle draw shares. Every view
        // therefore draws every player: with four players there are six views and 24 vehicles.
        auto instances = Instances::new_uninit(cache, *allocator, builders->presenter, static_cast<std::size_t>(n_views));
        std::vector<assets::InstanceData> players;
        for (int k = 0; k < n_views; ++k) {
            // Four players stand at -0.75, -0.25, 0.25 and 0.75. The scale of 0.1 makes a vehicle
            // 0.2 wide, so they do not overlap.
            const float x = -0.75f + 0.5f * static_cast<float>(k);
            // A scale on the diagonal and the shift in the last four numbers, with x as the
            // thirteenth.
            players.push_back({std::array<float, 16>{0.1f, 0, 0, 0, 0, 0.1f, 0, 0, 0, 0, 0.1f, 0, x, 0, 0, 1},
                               std::array<float, 3>{1.0f, 0.0f, 0.0f}});
        }
        write(instances, players);

        auto draw = hla::DrawCommandBuffer::create(cache, builders->presenter);
        // The ids nest: the target's id is needed to add a shader set, the set's id to add a
        // pipeline config, and the config's id to add a draw command.
        const std::uint64_t target = draw.add_render_target(cache, *screen);
        // Adding a shader set draws nothing yet; add_pair below picks the sets for each view by
        // their ids.
        const auto minimap_vehicles = draw.add_shader_set(
            cache, target,
            Vehicles::create(module(hla::VertexType{}, assets::shaders::minimap_vehicle_vert),
                             module(hla::FragmentType{}, assets::shaders::minimap_vehicle_frag)));
        const auto vehicles = draw.add_shader_set(
            cache, target,
            Vehicles::create(module(hla::VertexType{}, assets::shaders::vehicle_vert),
                             module(hla::FragmentType{}, assets::shaders::vehicle_frag)));
        const auto minimap_tracks = draw.add_shader_set(
            cache, target,
            Tracks::create(module(hla::VertexType{}, assets::shaders::minimap_track_vert),
                           module(hla::FragmentType{}, assets::shaders::minimap_track_frag)));
        const auto tracks = draw.add_shader_set(
            cache, target,
            Tracks::create(module(hla::VertexType{}, assets::shaders::track_vert),
                           module(hla::FragmentType{}, assets::shaders::track_frag)));

        // Adds one view: its vehicles, then its track. Both use the same config and camera, so a
        // change to the returned config concerns the two pipelines of this view.
        const auto add_pair = [&](const hla::Viewport& viewport, auto vehicle_set, auto track_set) {
            auto config = hla::RasterPipelineConfig::create(cache, hla::Configuration::builder().viewport(viewport).build());
            const auto camera_buffer = camera();
            const VehicleBindings vehicle_bindings{hla::UniformBufferBinding<Camera>::create(camera_buffer),
                                                   hla::StorageBufferBinding<Instances>::create(instances)};
            // The function at the end names the buffers that hold the instances, the second of the
            // bindings. If the order of VehicleBindings changes, its index has to change too.
            draw.add_draw_command(
                cache, draw.add_pipeline_config(cache, vehicle_set, config),
                hla::DrawCommand::new_instanced(vehicle_bindings, hla::Vertices(vehicle_mesh).with_index_buffer(vehicle_indices),
                                                [](const VehicleBindings& b) { return std::get<1>(b).buffers; }));
            draw.add_draw_command(
                cache, draw.add_pipeline_config(cache, track_set, config),
                hla::DrawCommand::new_single(TrackBindings{hla::UniformBufferBinding<Camera>::create(camera_buffer)},
                                             hla::Vertices(track_mesh).with_index_buffer(track_indices)));
            return config;
        };
        // Empty until the first pass of the loop sets it.
        std::optional<artifact::ArtifactPromise<hla::RasterPipelineConfig>> first_view;
        // The players' views are columns of equal width and full height; four of them are 0.25
        // wide each.
        const float width = 1.0f / static_cast<float>(n_views);
        for (int k = 0; k < n_views; ++k) {
            auto config = add_pair(relative(width * static_cast<float>(k), 0.0f, width, 1.0f), vehicles, tracks);
            if (!first_view) {
                // Kept for touch, which needs one config that this draw uses.
                first_view = config;
            }
        }
        // The mini-map, centred from side to side: it covers 0.4 to 0.6 of the width.
        add_pair(relative(0.4f, 0.1f, 0.2f, 0.2f), minimap_vehicles, minimap_tracks);
        // The hidden overview has no area, yet its pipelines and draws are added like the others,
        // so they count in a rebuild.
        add_pair(relative(0.0f, 0.0f, 0.0f, 0.0f), vehicles, tracks);

        Draw entry{draw, *first_view, {hla::DrawSource::of(draw)}};
        // The key cannot be there yet, since the search at the top would have returned it.
        return draws.emplace(n_views, std::move(entry)).first->second;
    }

    // Presents once and waits until the device is idle, so the measured time includes the drawing
    // and no work runs on into the next pass. A failure of either stops the program.
    void frame(const Draw& draw) {
        kartovo::unwrap(builders->presenter.present(cache, draw.sources));
        const auto& built = cache.get_ref(builders->presenter);
        kartovo::unwrap((*built)->gpu->device->wait_idle());
    }
};

// Made at the first call, so the window opens once a benchmark runs and not when the benchmarks
// are registered. The benchmarks share it, with its cache and the draws already built.
Scene& scene() {
    static Scene instance;
    return instance;
}

// A change to a pipeline config that leaves it as it was: the draw command buffer
// that uses it is rebuilt all the same.
void touch(Scene& s, const Scene::Draw& draw) {
    // One view's config is enough, though the draw holds n_views + 2 of them.
    draw.first_view.access_config(s.cache, [](hla::Configuration&) {});
}

void rebuild_and_first_frame(benchmark::State& state) {
    Scene& s = scene();
    const Scene::Draw& draw = s.draw_of(static_cast<int>(state.range(0)));
    // Warm: the programs compiled once, by the driver's cache.
    touch(s, draw);
    // This untimed frame also takes the first build of the draw's buffers and meshes out of the
    // loop.
    s.frame(draw);
    for (auto _ : state) {
        touch(s, draw);
        s.frame(draw);
    }
}
BENCHMARK(rebuild_and_first_frame)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

void frame_without_rebuild(benchmark::State& state) {
    Scene& s = scene();
    const Scene::Draw& draw = s.draw_of(static_cast<int>(state.range(0)));
    // Takes up any build still due, from a new draw or an earlier benchmark, so the loop times
    // plain frames.
    s.frame(draw);
    for (auto _ : state) {
        s.frame(draw);
    }
}
BENCHMARK(frame_without_rebuild)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

// Recording alone: the cache's rebuild of every image's command buffer, pipelines
// created but not yet drawn with.
void rebuild_only(benchmark::State& state) {
    Scene& s = scene();
    const Scene::Draw& draw = s.draw_of(static_cast<int>(state.range(0)));
    s.frame(draw);
    for (auto _ : state) {
        touch(s, draw);
        // Asks the cache for the draw command buffer directly; nothing is presented and the device
        // is not waited for.
        benchmark::DoNotOptimize(s.cache.get_ref(draw.draw));
    }
}
BENCHMARK(rebuild_only)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);

}  // namespace
