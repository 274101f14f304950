// The race drawn through the game context on the real device, with the
// validation layer: the view switch at the end of the race, the cameras the GPU
// reads in the frame of the switch, wire frame and restarts, and what a dropped
// renderer leaves behind.
#include "src/main/game_context.hpp"

#include "assets/gpu_types.hpp"
#include "base/stop.hpp"
#include "src/logic/track.hpp"
#include "src/rendering/camera.hpp"
#include "tests/main/display_game_context.hpp"
#include "tests/rendering/drawn.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace hla {
void PrintTo(const PipelineLibraryCensus& census, std::ostream* out) {
    *out << debug_string(census);
}
}  // namespace hla

namespace kartovo {
namespace {

using test::count;
using test::finite;

constexpr float window_aspect = 320.0f / 200.0f;

hla::Viewport hidden() {
    return hla::Viewport::rect(hla::Rect<hla::Unit>::builder()
                                   .x(hla::Unit(0u))
                                   .y(hla::Unit(0u))
                                   .width(hla::Unit(0.0f))
                                   .height(hla::Unit(0.0f))
                                   .build());
}

hla::Viewport minimap_rect() {
    return hla::Viewport::rect(hla::Rect<hla::Unit>::builder()
                                   .x(hla::Unit(0.4f))
                                   .y(hla::Unit(0.1f))
                                   .width(hla::Unit(0.2f))
                                   .height(hla::Unit(0.2f))
                                   .build());
}

// A race drawn frame by frame through the game context.
class DisplayGameDrawing : public test::DisplayGpuGameContext {
protected:
    void TearDown() override {
        if (context_) {
            context_->drop_renderer();
        }
        world_.reset();
        test::DisplayGpuGameContext::TearDown();
    }

    // A new race on `track` for `players`, and its renderer, as start-up and a
    // restart make them.
    World& start_race(std::vector<PlayerId> players, RaceTrack track = unwrap(RaceTrack::new_example(0))) {
        world_.reset();
        world_.emplace(World::create(std::move(track), players, race_out_));
        context_->build_renderer(*world_, world_->player_num(), 0);
        return *world_;
    }

    // `frames` passes of the main loop, 10 ms apart, showing `shown`.
    void draw(std::vector<PlayerId> shown, int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            world_->advance(10'000);
            context_->draw_frame(world_->get_world_of_player_set(shown));
        }
    }

    // The frames after the one that set a warm-up going, showing `shown`: one at
    // the first step down per swapchain image, one at the floor, then full
    // scale again; the scaled images made at the first step down. The images,
    // held, so that new ones could not take their address.
    hla::ImagesArtifact expect_warm_up(const std::vector<PlayerId>& shown) {
        const hla::Presenter::Artifact& presenter = cache().get_ref(context_->presenter());
        EXPECT_TRUE(presenter.has_value());
        const std::size_t n_images = presenter ? (*presenter)->n_images() : 0;
        std::vector<float> drawn;
        for (std::size_t k = 0; k < n_images + 2; ++k) {
            drawn.push_back(context_->render_scale());
            draw(shown);
        }
        std::vector<float> expected(n_images, first_render_scale_below_full);
        expected.push_back(auto_render_scale_floor);
        expected.push_back(full_render_scale);
        EXPECT_EQ(drawn, expected);

        const hla::ImagesArtifact& warmed = cache().get_ref(context_->draw_targets().scaled.color_images);
        EXPECT_TRUE(warmed.has_value());
        if (warmed) {
            EXPECT_EQ(warmed->size(), n_images);
            EXPECT_EQ(warmed->front().image->extent().vulkan_extent_3d().width, 288u);
        }
        return warmed;
    }

    const Renderer& renderer() { return *context_->renderer(); }
    hla::Viewport viewport(const artifact::ArtifactPromise<hla::RasterPipelineConfig>& config) {
        return config.get_config(cache()).viewport;
    }

    std::vector<std::size_t> draws_per_image() { return test::draws_per_image(cache(), renderer()); }
    std::optional<assets::UniformBufferObject> camera_drawn_last(std::uint64_t camera_id) {
        return test::camera_drawn_last(cache(), renderer(), context_->presenter(), camera_id);
    }

    // The pipelines the current renderer's command buffers bind, by address.
    // Held while a test compares them, so that a pipeline made anew could not
    // take the address of one that went.
    // The pipelines of both draw command buffers: the views' and the one drawn
    // over their up-scale (mini-map and heads-up display).
    std::vector<std::shared_ptr<lla::Pipeline>> pipelines_drawn() {
        std::vector<std::shared_ptr<lla::Pipeline>> pipelines;
        for (const auto* draw : {&renderer().draw_command_buffer(), &renderer().over_draw_command_buffer()}) {
            const hla::DrawCommandBuffer::Artifact& built = cache().get_ref(*draw);
            if (!built) {
                ADD_FAILURE() << "no draw command buffer: " << debug_string(built.error());
                return {};
            }
            pipelines.insert(pipelines.end(), (*built)->pipelines.begin(), (*built)->pipelines.end());
        }
        std::ranges::sort(pipelines);
        return pipelines;
    }
    hla::PipelineLibraryCensus library() { return context_->draw_targets().library.census(cache()); }

    std::ostringstream race_out_;
    std::optional<World> world_;
};

std::vector<PlayerId> first_players(std::uint16_t n) {
    std::vector<PlayerId> players;
    for (std::uint16_t k = 0; k < n; ++k) {
        players.push_back(PlayerId(k));
    }
    return players;
}

TEST_F(DisplayGameDrawing, AResizeReachesTheSwapchainThroughTheWindowsSizeEvent) {
    context_->set_render_scale(ScaleController::fixed(1.0f));
    const auto extent = [&] {
        const hla::Presenter::Artifact& presenter = cache().get_ref(context_->presenter());
        EXPECT_TRUE(presenter.has_value());
        return presenter ? (*presenter)->extent : VkExtent2D{0, 0};
    };
    start_race(first_players(1));
    draw(first_players(1), 2);
    ASSERT_EQ(extent().width, 320u);
    const std::vector<std::shared_ptr<lla::Pipeline>> pipelines = pipelines_drawn();

    glfwSetWindowSize(glfw_window_, 400, 260);
    // Until X has resized the window, so that a frame asking it would get the
    // new size at once.
    int width = 0;
    int height = 0;
    for (int i = 0; i < 300 && (width != 400 || height != 260); ++i) {
        glfwGetFramebufferSize(glfw_window_, &width, &height);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(width, 400);
    // The frames ask the window, which asks nobody: the size is news only once
    // the events are polled. (The driver may still find the swapchain out of
    // date on its own meanwhile.)
    draw(first_players(1), 2);
    EXPECT_EQ(context_->window().window_size(), (hla::PixelSize{320, 200}));

    system_->poll_events();
    EXPECT_EQ(context_->window().window_size(), (hla::PixelSize{400, 260}));
    draw(first_players(1));
    EXPECT_EQ(extent().width, 400u);
    EXPECT_EQ(extent().height, 260u);
    // Viewport and scissor are recorded with the draws: no pipeline depends on
    // the window's size.
    EXPECT_EQ(pipelines_drawn(), pipelines);
}

TEST_F(DisplayGameDrawing, JoinsAndSwapchainRebuildsDrawWithThePipelinesMadeBefore) {
    // Drawn at full size: a scale the controller picks under load would add
    // the scaled images' render pass midway.
    context_->set_render_scale(ScaleController::fixed(1.0f));
    start_race(first_players(4));
    draw(first_players(1), 2);
    const std::vector<std::shared_ptr<lla::Pipeline>> pipelines = pipelines_drawn();
    const hla::PipelineLibraryCensus made = library();
    // Vehicles and track in the views and in the mini-map, and the heads-up
    // display: five pipelines, on the views' render pass and on the one that
    // draws over them (it loads the window's image instead of clearing it).
    EXPECT_EQ(pipelines.size(), 5u);
    EXPECT_EQ(made.pipelines, 5u);
    EXPECT_EQ(made.render_passes, 2u);

    for (std::uint16_t n = 2; n <= 4; ++n) {
        SCOPED_TRACE(std::to_string(n) + " players");
        draw(first_players(n), 2);
        ASSERT_EQ(renderer().get_player_num(), n);
        EXPECT_EQ(pipelines_drawn(), pipelines);
        EXPECT_EQ(library(), made);
    }
    context_->recreate_swapchain();
    draw(first_players(4), 2);
    EXPECT_EQ(pipelines_drawn(), pipelines) << "after a new swapchain";
    start_race(first_players(2));
    draw(first_players(2), 2);
    EXPECT_EQ(pipelines_drawn(), pipelines) << "after a restart";
    EXPECT_EQ(library(), made);
}

// A change of scale comes in the middle of a race, when frames are late: a
// pipeline made then would be compiled by the driver at its first draw.
TEST_F(DisplayGameDrawing, AnotherRenderScaleDrawsWithThePipelinesMadeBefore) {
    context_->set_render_scale(ScaleController::fixed(1.0f));
    start_race(first_players(2));
    draw(first_players(2), 2);
    const std::vector<std::shared_ptr<lla::Pipeline>> pipelines = pipelines_drawn();
    const hla::PipelineLibraryCensus made = library();

    for (const float scale : {0.5f, 0.75f, 1.0f, 0.5f}) {
        SCOPED_TRACE("scale " + std::to_string(scale));
        context_->set_render_scale(ScaleController::fixed(scale));
        draw(first_players(2), 2);
        EXPECT_EQ(pipelines_drawn(), pipelines);
        EXPECT_EQ(library().pipelines, made.pipelines);
    }
    // The views were drawn apart: their images' render pass (it leaves them to
    // be read, not presented) is one of its own.
    EXPECT_EQ(library().render_passes, made.render_passes + 1);
}

// Fresh images are slow to touch on a software rasteriser: a step down in
// scale draws into the images made for the larger scale before it.
TEST_F(DisplayGameDrawing, OnlyAScaleAboveAllBeforeMakesScaledImages) {
    start_race(first_players(2));
    // Held between steps, so that new images could not take the old ones' address.
    std::shared_ptr<lla::Image> before;
    const auto first_image = [&]() -> std::shared_ptr<lla::Image> {
        const hla::ImagesArtifact& built = cache().get_ref(context_->draw_targets().scaled.color_images);
        if (!built || built->empty()) {
            ADD_FAILURE() << "no scaled images";
            return nullptr;
        }
        return built->front().image;
    };
    struct Step {
        float scale;
        bool new_images;
        std::uint32_t image_width;
    };
    // The window is 320 pixels wide.
    const std::vector<Step> steps = {{0.75f, true, 240},  {0.5f, false, 240}, {1.0f, false, 240},
                                     {0.6f, false, 240},  {0.9f, true, 288},  {0.75f, false, 288}};
    for (const Step& step : steps) {
        SCOPED_TRACE("scale " + std::to_string(step.scale));
        context_->set_render_scale(ScaleController::fixed(step.scale));
        draw(first_players(2), 2);
        const std::shared_ptr<lla::Image> now = first_image();
        ASSERT_NE(now, nullptr);
        EXPECT_EQ(now != before, step.new_images);
        EXPECT_EQ(now->extent().vulkan_extent_3d().width, step.image_width);
        before = now;
    }
}

// The warm-up draws into the scaled images at their largest, with both
// filters, before any step down needs them: the first step then finds them made.
TEST_F(DisplayGameDrawing, AWarmUpDrawsAFrameAtTheFirstStepDownPerImageThenTheFloorThenFullScale) {
    start_race(first_players(2));
    context_->warm_up_scaled_drawing();
    // The first picture at full scale; the warm-up after it.
    EXPECT_EQ(context_->render_scale(), full_render_scale);
    draw(first_players(2));
    const hla::ImagesArtifact images = expect_warm_up(first_players(2));
    ASSERT_TRUE(images.has_value());

    context_->set_render_scale(ScaleController::fixed(first_render_scale_below_full));
    draw(first_players(2), 2);
    const hla::ImagesArtifact& after = cache().get_ref(context_->draw_targets().scaled.color_images);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->front().image, images->front().image) << "the first step down made new images";
}

// F5: the driver's up-scales and the scaled images are new with the device.
TEST_F(DisplayGameDrawing, ANewDeviceIsWarmedUpAgain) {
    start_race(first_players(1));
    context_->warm_up_scaled_drawing();
    draw(first_players(1));
    expect_warm_up(first_players(1));

    context_->change_gpu();
    // The frame that makes the new device draws at the scale it was at.
    EXPECT_EQ(context_->render_scale(), full_render_scale);
    draw(first_players(1));
    expect_warm_up(first_players(1));
}

TEST_F(DisplayGameDrawing, AFixedScaleHasNoWarmUpAndASetScaleEndsOne) {
    start_race(first_players(1));
    draw(first_players(1));
    context_->set_render_scale(ScaleController::fixed(1.0f));
    context_->warm_up_scaled_drawing();
    draw(first_players(1));
    EXPECT_EQ(context_->render_scale(), 1.0f);

    context_->set_render_scale(ScaleController::automatic(std::chrono::milliseconds(16)));
    context_->warm_up_scaled_drawing();
    draw(first_players(1));
    EXPECT_EQ(context_->render_scale(), first_render_scale_below_full);
    context_->set_render_scale(ScaleController::fixed(0.75f));
    EXPECT_EQ(context_->render_scale(), 0.75f);
    draw(first_players(1), 6);
    EXPECT_EQ(context_->render_scale(), 0.75f);
}

TEST_F(DisplayGameDrawing, WireFrameMakesItsPipelinesOnceAndThenSwitchesBetweenKeptOnes) {
    context_->set_render_scale(ScaleController::fixed(1.0f));
    start_race(first_players(4));
    draw(first_players(4), 2);
    const std::vector<std::shared_ptr<lla::Pipeline>> filled = pipelines_drawn();
    const hla::PipelineLibraryCensus filled_made = library();

    context_->toggle_wire_frame();
    draw(first_players(4), 2);
    const std::vector<std::shared_ptr<lla::Pipeline>> wire = pipelines_drawn();
    const hla::PipelineLibraryCensus wire_made = library();
    // The views' and the mini-map's four; the heads-up display stays filled.
    EXPECT_EQ(wire_made.pipelines, filled_made.pipelines + 4);
    EXPECT_NE(wire, filled);

    for (int toggle = 0; toggle < 2; ++toggle) {
        SCOPED_TRACE("F9 number " + std::to_string(toggle + 2));
        context_->toggle_wire_frame();
        draw(first_players(4), 2);
        EXPECT_EQ(pipelines_drawn(), toggle == 0 ? filled : wire);
        EXPECT_EQ(library(), wire_made);
    }
    // A join in wire frame finds the line pipelines too.
    draw(first_players(3), 2);
    EXPECT_EQ(pipelines_drawn(), wire);
    EXPECT_EQ(library(), wire_made);
}

TEST_F(DisplayGameDrawing, PipelinesMadeAheadAreTheOnesTheFirstWireFrameDrawsWith) {
    // At a scale below 1: the views' pipelines are on the scaled images' render pass.
    context_->set_render_scale(ScaleController::fixed(0.5f));
    start_race(first_players(4));
    draw(first_players(4), 2);
    const hla::PipelineLibraryCensus filled_made = library();
    int made_ahead = 0;
    while (context_->make_pipeline_ahead()) {
        ++made_ahead;
    }
    // The views' and the mini-map's line pipelines; not the heads-up display's.
    EXPECT_EQ(made_ahead, 4);
    const hla::PipelineLibraryCensus ahead = library();
    EXPECT_EQ(ahead.pipelines, filled_made.pipelines + 4);

    context_->toggle_wire_frame();
    draw(first_players(4), 2);
    EXPECT_EQ(library(), ahead) << "the first F9 made a pipeline";
    // Back to filled: the line recording wants the filled ones, made long ago.
    while (context_->make_pipeline_ahead()) {
    }
    EXPECT_EQ(library(), ahead);
}

// The first frame of each new recording is the rebuild's, and only that one:
// the render scale's controller leaves it unjudged.
TEST_F(DisplayGameDrawing, OnlyTheFirstFrameOfANewRecordingIsMarkedAsTheRebuilds) {
    start_race(first_players(2));
    struct Change {
        std::string what;
        std::function<void()> make;
        std::vector<PlayerId> shown;
    };
    const std::vector<Change> changes = {
        {"the first frame", [] {}, first_players(2)},
        {"F9", [&] { context_->toggle_wire_frame(); }, first_players(2)},
        {"a player leaves", [] {}, first_players(1)},
        {"another render scale", [&] { context_->set_render_scale(ScaleController::fixed(0.5f)); }, first_players(1)},
        {"a new swapchain", [&] { context_->recreate_swapchain(); }, first_players(1)},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make();
        draw(change.shown);
        EXPECT_TRUE(renderer().drew_new_recording());
        draw(change.shown, 2);
        EXPECT_FALSE(renderer().drew_new_recording());
    }
}

TEST_F(DisplayGameDrawing, AShownWinnersViewFillsTheWindowFromTheFirstFrameOfTheSwitch) {
    World& world = start_race({PlayerId(0), PlayerId(1)});
    draw({PlayerId(0), PlayerId(1)}, 3);
    ASSERT_EQ(renderer().get_player_num(), 2);
    // Two strips of a vehicle, a track and a heads-up display each, the
    // mini-map's two; the overview records nothing while it is hidden.
    for (const std::size_t n : draws_per_image()) {
        EXPECT_EQ(n, 8u);
    }
    const std::optional<assets::UniformBufferObject> strip = camera_drawn_last(renderer().views()[1].camera_id);
    ASSERT_TRUE(strip.has_value());
    EXPECT_FLOAT_EQ(strip->proj.components[0], 1.0f / (0.5f * window_aspect * tan_half_field_of_view));

    world.player(PlayerId(1)).vehicle.laps = laps_to_win;
    draw({PlayerId(0), PlayerId(1)});
    ASSERT_EQ(world.is_game_over().winner, PlayerId(1));

    EXPECT_TRUE(viewport(renderer().views()[1].config).is_whole());
    EXPECT_EQ(viewport(renderer().views()[0].config), hidden());
    EXPECT_EQ(viewport(renderer().minimap_config()), minimap_rect());
    EXPECT_EQ(viewport(renderer().overview_config()), hidden());
    // The rebuilt command buffers draw the winner's view with its heads-up
    // display and the mini-map only.
    EXPECT_TRUE(viewport(renderer().overlay().config(1)).is_whole());
    EXPECT_EQ(viewport(renderer().overlay().config(0)), hidden());
    for (const std::size_t n : draws_per_image()) {
        EXPECT_EQ(n, 5u);
    }
    // The frame of the switch drew the winner's chase camera with the whole
    // window's aspect, not the strip's of the frame before.
    const std::optional<assets::UniformBufferObject> whole = camera_drawn_last(renderer().views()[1].camera_id);
    ASSERT_TRUE(whole.has_value());
    EXPECT_FLOAT_EQ(whole->proj.components[0], 1.0f / (window_aspect * tan_half_field_of_view));
    const PlayerSetView view = world.get_world_of_player_set(std::vector<PlayerId>{PlayerId(0), PlayerId(1)});
    EXPECT_EQ(whole->view, assets::as_ext_aligned(chase_view(view.player(1))));
    EXPECT_EQ(whole->scale.value, 1.0f);

    // Later frames keep the layout without rebuilding it.
    draw({PlayerId(0), PlayerId(1)}, 3);
    EXPECT_TRUE(viewport(renderer().views()[1].config).is_whole());
    EXPECT_EQ(viewport(renderer().views()[0].config), hidden());
    EXPECT_EQ(count(race_out_.str(), "Player #1 has won the game!"), 1u);
}

TEST_F(DisplayGameDrawing, AWinnerWhoIsNotShownBringsUpTheOverviewOfTheFirstShownPlayer) {
    // Player 2 races without a view of its own.
    World& world = start_race({PlayerId(0), PlayerId(1), PlayerId(2)});
    const std::vector<PlayerId> shown{PlayerId(0), PlayerId(1)};
    draw(shown, 3);
    ASSERT_EQ(renderer().get_player_num(), 2) << "the renderer follows the number of shown players";

    world.player(PlayerId(2)).vehicle.laps = laps_to_win;
    draw(shown);
    ASSERT_EQ(world.is_game_over().winner, PlayerId(2));

    EXPECT_TRUE(viewport(renderer().overview_config()).is_whole());
    EXPECT_EQ(viewport(renderer().views()[0].config), hidden());
    EXPECT_EQ(viewport(renderer().views()[1].config), hidden());
    EXPECT_EQ(viewport(renderer().minimap_config()), minimap_rect());
    // The overview's vehicles and track with the final order over them, and the
    // mini-map's two: the hidden views' heads-up displays go with them.
    EXPECT_EQ(viewport(renderer().overlay().config(0)), hidden());
    EXPECT_EQ(viewport(renderer().overlay().config(1)), hidden());
    EXPECT_TRUE(viewport(renderer().overlay().overview_config()).is_whole());
    for (const std::size_t n : draws_per_image()) {
        EXPECT_EQ(n, 5u);
    }
    // Not the all-zero camera the overview was made with: its first frame looks
    // from above the origin at the first shown player, with the window's aspect.
    const std::optional<assets::UniformBufferObject> overview = camera_drawn_last(renderer().overview_camera_id());
    ASSERT_TRUE(overview.has_value());
    EXPECT_FLOAT_EQ(overview->proj.components[0], 1.0f / (window_aspect * tan_half_field_of_view));
    EXPECT_EQ(overview->view, assets::as_ext_aligned(overview_view(world.player(PlayerId(0)))));

    // The followed car straight below the camera: the look-at's forward runs along
    // its up vector. The frame draws (the validation layer watches) a finite camera.
    world.player(PlayerId(0)).vehicle.pos = {overview_eye.x, overview_eye.y};
    context_->draw_frame(world.get_world_of_player_set(shown));
    const std::optional<assets::UniformBufferObject> straight_down = camera_drawn_last(renderer().overview_camera_id());
    ASSERT_TRUE(straight_down.has_value());
    EXPECT_TRUE(finite(*straight_down));
    EXPECT_NE(straight_down->view, overview->view);
    EXPECT_EQ(count(race_out_.str(), "Player #2 has won the game!"), 1u);
}

TEST_F(DisplayGameDrawing, WireFrameSwapchainRebuildsAndRestartsKeepDrawing) {
    start_race({PlayerId(0)});
    draw({PlayerId(0)}, 2);
    for (int toggle = 0; toggle < 2; ++toggle) {
        context_->toggle_wire_frame();
        const hla::PolygonMode mode = toggle == 0 ? hla::PolygonMode::Line : hla::PolygonMode::Fill;
        for (const View& view : renderer().views()) {
            EXPECT_EQ(view.config.get_config(cache()).polygon_mode, mode);
        }
        EXPECT_EQ(renderer().minimap_config().get_config(cache()).polygon_mode, mode);
        EXPECT_EQ(renderer().overview_config().get_config(cache()).polygon_mode, hla::PolygonMode::Fill);
        draw({PlayerId(0)}, 2);
    }
    EXPECT_EQ(count(out_.str(), "Setting polygon mode to Line\n"), 1u);
    EXPECT_EQ(count(out_.str(), "Setting polygon mode to Fill\n"), 1u);

    // Wire frame across a new swapchain, a restart on every map and a join: the
    // new renderers keep it, and say nothing about it.
    const auto drawn_in = [&](hla::PolygonMode mode) {
        for (const View& view : renderer().views()) {
            EXPECT_EQ(view.config.get_config(cache()).polygon_mode, mode);
        }
        EXPECT_EQ(renderer().minimap_config().get_config(cache()).polygon_mode, mode);
        // The heads-up display stays legible.
        for (std::size_t k = 0; k < renderer().overlay().n_views(); ++k) {
            EXPECT_EQ(renderer().overlay().config(k).get_config(cache()).polygon_mode, hla::PolygonMode::Fill);
        }
    };
    context_->toggle_wire_frame();
    context_->recreate_swapchain();
    draw({PlayerId(0)}, 2);
    for (std::uint64_t map = 0; map < 4; ++map) {
        SCOPED_TRACE("restart on map " + std::to_string(map));
        start_race({PlayerId(0)}, unwrap(RaceTrack::new_example(map)));
        draw({PlayerId(0)}, 2);
        drawn_in(hla::PolygonMode::Line);
    }
    draw({PlayerId(0), PlayerId(1)}, 2);
    ASSERT_EQ(renderer().get_player_num(), 2);
    drawn_in(hla::PolygonMode::Line);
    EXPECT_EQ(count(out_.str(), "Setting polygon mode to Line\n"), 2u) << "only the two F9 to wire frame";

    // Back to filled drawing, which the next join keeps too.
    context_->toggle_wire_frame();
    draw({PlayerId(0)}, 2);
    ASSERT_EQ(renderer().get_player_num(), 1);
    drawn_in(hla::PolygonMode::Fill);
    EXPECT_EQ(count(out_.str(), "Setting polygon mode to Fill\n"), 2u);
    EXPECT_EQ(err_.str(), "");
}

// What a renderer leaves in the cache and on the device: its artifacts and
// states, the device objects made for it (each holds the device), and its
// memory blocks.
struct Leftovers {
    artifact::ArtifactCache::Census census;
    long device_holders = 0;
    std::size_t live_allocations = 0;

    friend bool operator==(const Leftovers&, const Leftovers&) = default;
};

void PrintTo(const Leftovers& left, std::ostream* out) {
    *out << "artifacts " << left.census.artifacts << ", states " << left.census.dyn_states << ", builders "
         << left.census.builders << ", dependencies " << left.census.dependencies << ", device holders "
         << left.device_holders << ", live allocations " << left.live_allocations;
}

TEST_F(DisplayGameDrawing, RestartsAndJoinsLeaveTheCacheAndTheDeviceAsTheyWere) {
    const auto leftovers = [&] {
        Leftovers left{cache().census()};
        const hla::Presenter::Artifact& presenter = cache().get_ref(context_->presenter());
        EXPECT_TRUE(presenter.has_value());
        if (presenter) {
            left.device_holders = (*presenter)->gpu->device.use_count();
        }
        const auto* allocator = cache().get_dyn_state(context_->allocator());
        const auto* state = dynamic_cast<const hla::DefaultAllocatorState*>(allocator->get());
        for (const auto& [id, memory] : state->allocations()) {
            left.live_allocations += memory.expired() ? 0 : 1;
        }
        return left;
    };

    // A scale of its own: the scaled images are made once for the context and
    // must stay one set through renderers coming and going. A scale that the
    // frame times moved meanwhile would rebuild them for a reason of its own.
    context_->set_render_scale(ScaleController::fixed(0.5f));
    start_race({PlayerId(0)});
    draw({PlayerId(0)}, 3);
    const Leftovers before = leftovers();
    ASSERT_GT(before.census.artifacts, 0u);
    ASSERT_GT(before.live_allocations, 0u);

    for (int restart = 0; restart < 50; ++restart) {
        start_race({PlayerId(0)}, RaceTrack::random_example());
        draw({PlayerId(0)}, 3);
    }
    EXPECT_EQ(leftovers(), before) << "after 50 restarts";

    for (int join = 0; join < 50; ++join) {
        draw({PlayerId(0), PlayerId(1)}, 2);
        ASSERT_EQ(renderer().get_player_num(), 2);
        draw({PlayerId(0)}, 3);
        ASSERT_EQ(renderer().get_player_num(), 1);
    }
    EXPECT_EQ(leftovers(), before) << "after 50 joins and leaves";
}

}  // namespace
}  // namespace kartovo
