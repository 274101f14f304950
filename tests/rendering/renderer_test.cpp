// The renderer on the real device in a real window, with the validation layer:
// each view's strip and the camera its draws read, and a window without pixels
// (as a minimised window reports on some platforms) that draws nothing until it
// comes back. The window pretends to be minimised: X keeps an iconified
// window's size.
#include "src/rendering/renderer.hpp"

#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "src/logic/track.hpp"
#include "src/hud/hud.hpp"
#include "src/rendering/camera.hpp"
#include "src/rendering/overlay.hpp"
#include "tests/hla/display_presenter.hpp"
#include "tests/rendering/drawn.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kartovo {
namespace {

using test::camera_drawn_last;
using test::draws_per_image;

using Views = hla::ImageView<hla::NLayers1, hla::Type2D>;
using DepthImage = hla::ReadWriteImage<ScreenDepthFormat, hla::Da, hla::NLayers1>;

// What the game context makes for the renderer, over a test window: the
// game's capabilities, the surface, the allocator, the presenter and the
// attachments, in one cache. Validation comes from the environment, as for the
// game, and its lines on standard output fail the test.
class GpuDisplayRenderer : public ::testing::Test {
protected:
    static constexpr std::uint32_t width = 320;
    static constexpr std::uint32_t height = 200;
    static constexpr float window_aspect = static_cast<float>(width) / static_cast<float>(height);

    void SetUp() override {
        ASSERT_EQ(setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1), 0);
        ASSERT_EQ(glfwInit(), GLFW_TRUE) << "needs an X display";
        glfw_ = true;
        testing::internal::CaptureStdout();
        std::uint32_t count = 0;
        const char** names = glfwGetRequiredInstanceExtensions(&count);
        auto caps = std::make_shared<const TriangleCaps>(TriangleCaps::create(hla::Present::create(
            std::vector<std::string>(names, names + count),
            [](VkInstance instance, VkPhysicalDevice device, std::uint32_t family) {
                return glfwGetPhysicalDevicePresentationSupport(instance, device, family) == GLFW_TRUE;
            })));
        cache_.emplace();
        auto gpu = hla::Gpu::create(std::move(caps), [](std::span<const lla::PhysicalDevice>) {
            return std::optional<std::size_t>(0);
        });
        auto surface = hla::Surface::create(*cache_, gpu, hla::test::TestWindow::create(width, height));
        auto allocator = hla::Allocator::create(*cache_, gpu, hla::DefaultAllocatorState::create());
        hla::PresenterBuilders presenter = hla::Presenter::create(*cache_, surface);
        auto depth = Views::create(DepthImage::create(allocator, presenter.extent));
        auto library = hla::PipelineLibrary::create(*cache_, gpu);
        targets_.emplace(DrawTargets{gpu, surface, allocator, presenter.presenter,
                                     ScreenRenderTarget{ScreenColorAttachment::create(Views::create(presenter.images)),
                                                        ScreenDepthAttachment::create(depth)},
                                     library,
                                     ScaledDrawing::create(*cache_, allocator, presenter.presenter, 1.0f)});
    }

    void TearDown() override {
        if (!glfw_) {
            return;
        }
        renderer_.reset();
        world_.reset();
        targets_.reset();
        // The swapchain, the slots and the surface go before the window.
        cache_.reset();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the validation layer reported these";
        unsetenv("VK_INSTANCE_LAYERS");
        glfwTerminate();
    }

    // A race of `n` shown players and `n_others` players without a view after
    // them, and a renderer of `n` views, replacing any earlier. Its lap clock
    // is `now_`, which only the test moves.
    Renderer& start_race(std::uint16_t n, std::uint16_t n_others = 0) {
        renderer_.reset();
        cache_->release_dropped_builders();
        std::vector<PlayerId> players;
        for (std::uint16_t id = 0; id < n + n_others; ++id) {
            players.push_back(PlayerId(id));
        }
        world_.emplace(World::create(unwrap(RaceTrack::new_example(0)), players, race_out_, [this] { return now_; }));
        renderer_.emplace(Renderer::create(*cache_, *targets_, *world_, n, n_others));
        shown_.assign(players.begin(), players.begin() + n);
        others_.assign(players.begin() + n, players.end());
        return *renderer_;
    }

    void draw(int frames = 1) {
        for (int i = 0; i < frames; ++i) {
            world_->advance(10'000);
            PlayerSetView view = world_->get_world_of_player_set(shown_);
            view.others = others_;
            renderer_->render(*cache_, view);
        }
    }

    std::optional<assets::UniformBufferObject> drawn(std::uint64_t camera_id) {
        return camera_drawn_last(*cache_, *renderer_, targets_->presenter, camera_id);
    }
    std::size_t slot() { return targets_->presenter.current_index(*cache_); }
    hla::test::TestWindow& window() {
        return hla::WindowHandle<hla::test::TestWindow>::get_mut(*cache_, targets_->surface);
    }
    artifact::ArtifactCache& cache() { return *cache_; }

    std::optional<artifact::ArtifactCache> cache_;
    std::optional<DrawTargets> targets_;
    std::ostringstream race_out_;
    std::optional<World> world_;
    std::optional<Renderer> renderer_;
    std::vector<PlayerId> shown_;
    std::vector<PlayerId> others_;
    LapClock::time_point now_{};
    bool glfw_ = false;
};

// The quads the renderer last handed the mirror of view `k`'s heads-up display.
// `k` past the player views is the overview's.
const std::vector<assets::OverlayQuad>& overlay_quads(artifact::ArtifactCache& cache, const Renderer& renderer,
                                                      std::size_t k) {
    const Overlay& overlay = renderer.overlay();
    const std::uint64_t id = k < overlay.n_views() ? overlay.quads_id(k) : overlay.overview_quads_id();
    const auto* handle = hla::updater_cast<OverlayMirror::Handle>(renderer.buffer_manager().updater(id));
    EXPECT_NE(handle, nullptr);
    return cache.get_dyn_state(handle->promise())->content;
}

// What view `k`'s heads-up display should hold for `standing` in a strip of `strip` pixels.
std::vector<assets::OverlayQuad> expected_panel(const Standing& standing, glm::vec2 strip, std::size_t capacity) {
    std::vector<hud::Quad> laid_out(capacity);
    hud::QuadWriter out(laid_out);
    hud::lay_out_panel(out, standing, player_color(standing.id), strip);
    out.clear_rest();
    std::vector<assets::OverlayQuad> quads;
    for (const hud::Quad& q : laid_out) {
        quads.push_back(to_device(q, strip));
    }
    return quads;
}

TEST_F(GpuDisplayRenderer, EachViewDrawsItsStripThroughItsPlayersCameraWithTheStripsAspect) {
    for (const std::uint16_t n : {1, 2, 3}) {
        SCOPED_TRACE("views: " + std::to_string(n));
        Renderer& renderer = start_race(n);
        draw(2);
        ASSERT_EQ(renderer.views().size(), n);
        // A vehicle draw, a track draw and a heads-up display per view, and the
        // mini-map's two.
        for (const std::size_t draws : draws_per_image(cache(), renderer)) {
            EXPECT_EQ(draws, 3u * n + 2u);
        }
        const PlayerSetView view = world_->get_world_of_player_set(shown_);
        for (std::uint16_t i = 0; i < n; ++i) {
            const auto strip = hla::Rect<hla::Unit>::builder()
                                   .x(hla::Unit(static_cast<float>(i) / static_cast<float>(n)))
                                   .y(hla::Unit(0.0f))
                                   .width(hla::Unit(1.0f / static_cast<float>(n)))
                                   .height(hla::Unit(1.0f))
                                   .build();
            EXPECT_EQ(renderer.views()[i].config.get_config(cache()).viewport, hla::Viewport::rect(strip)) << i;
            const std::optional<assets::UniformBufferObject> camera = drawn(renderer.views()[i].camera_id);
            ASSERT_TRUE(camera.has_value()) << i;
            const float aspect = window_aspect / static_cast<float>(n);
            EXPECT_FLOAT_EQ(camera->proj.components[0], 1.0f / (aspect * tan_half_field_of_view)) << i;
            EXPECT_EQ(camera->proj, assets::as_ext_aligned(player_view_projection(aspect))) << i;
            EXPECT_EQ(camera->view, assets::as_ext_aligned(chase_view(view.player(i)))) << i;
        }
        const std::optional<assets::UniformBufferObject> minimap = drawn(renderer.minimap_camera_id());
        ASSERT_TRUE(minimap.has_value());
        EXPECT_EQ(minimap->proj, assets::as_ext_aligned(*minimap_projection(width, height)));
        EXPECT_EQ(minimap->view, assets::as_ext_aligned(minimap_view()));
    }
}

TEST_F(GpuDisplayRenderer, CarsOfPlayersWithoutAViewAreDrawnInEveryViewAfterTheShownOnes) {
    Renderer& renderer = start_race(2, 3);
    draw(2);
    EXPECT_EQ(renderer.views().size(), 2u);
    EXPECT_EQ(renderer.others_num(), 3);
    // Per view, the overview and the mini-map (drawn after the views' up-scale):
    // a vehicle draw of all five cars (the indexed instanced draws; the heads-up
    // display's quads are not indexed).
    const auto vehicle_draws = [&](const artifact::ArtifactPromise<hla::DrawCommandBuffer>& draw) {
        const hla::DrawCommandBuffer::Artifact& built = cache().get_ref(draw);
        EXPECT_TRUE(built.has_value());
        std::vector<std::size_t> counts;
        for (const auto& draws : (*built)->draws) {
            std::size_t n = 0;
            for (const hla::RecordedDraw& recorded : draws) {
                if (recorded.indexed && recorded.instance_count > 1) {
                    EXPECT_EQ(recorded.instance_count, 5u) << debug_string(recorded);
                    ++n;
                }
            }
            counts.push_back(n);
        }
        return counts;
    };
    for (const std::size_t n : vehicle_draws(renderer.draw_command_buffer())) {
        EXPECT_EQ(n, 2u) << "the two views (the overview is hidden)";
    }
    for (const std::size_t n : vehicle_draws(renderer.over_draw_command_buffer())) {
        EXPECT_EQ(n, 1u) << "the mini-map";
    }
}

TEST_F(GpuDisplayRenderer, AWindowWithoutPixelsDrawsNothingAndTheRaceEndsOnItsFirstFrameBack) {
    Renderer& renderer = start_race(2);
    draw(2);
    const std::size_t slot_before = slot();

    window().report_empty_size = true;
    draw(5);
    EXPECT_EQ(slot(), slot_before) << "a frame was drawn into a window without pixels";
    world_->player(PlayerId(1)).vehicle.laps = laps_to_win;
    draw(5);
    ASSERT_EQ(world_->is_game_over().winner, PlayerId(1));
    EXPECT_EQ(slot(), slot_before);

    window().report_empty_size = false;
    draw();
    EXPECT_NE(slot(), slot_before);
    EXPECT_TRUE(renderer.views()[1].config.get_config(cache()).viewport.is_whole());
    const std::optional<assets::UniformBufferObject> winner = drawn(renderer.views()[1].camera_id);
    ASSERT_TRUE(winner.has_value());
    EXPECT_EQ(winner->proj, assets::as_ext_aligned(player_view_projection(window_aspect)));
}

TEST_F(GpuDisplayRenderer, EachStripShowsItsPlayersStandingAndNewDigitsRecordNothingAgain) {
    Renderer& renderer = start_race(2);
    draw(2);
    const glm::vec2 strip{width / 2.0f, static_cast<float>(height)};
    const auto recorded = cache().get_ref(renderer.over_draw_command_buffer());
    ASSERT_TRUE(recorded.has_value());
    for (const auto step : {std::chrono::milliseconds(1500), std::chrono::milliseconds(61'200)}) {
        SCOPED_TRACE(std::to_string(step.count()) + " ms on");
        now_ += step;
        draw();
        const auto elapsed = now_ - LapClock::time_point{};
        for (std::size_t k = 0; k < 2; ++k) {
            const Standing standing{.id = PlayerId(static_cast<std::uint16_t>(k)),
                                    .place = static_cast<std::uint32_t>(k + 1),
                                    .lap = 1,
                                    .finished = false,
                                    .time = elapsed,
                                    .best_lap = std::nullopt};
            EXPECT_EQ(overlay_quads(cache(), renderer, k), expected_panel(standing, strip, renderer.overlay().capacity()))
                << "view " << k;
        }
        // The same command buffers, and with them the same pipelines: only the
        // mirrors' buffers were written.
        const auto now_recorded = cache().get_ref(renderer.over_draw_command_buffer());
        ASSERT_TRUE(now_recorded.has_value());
        EXPECT_EQ(now_recorded->get(), recorded->get());
    }
}

TEST_F(GpuDisplayRenderer, TheWholeViewAtTheEndShowsTheFinalOrder) {
    struct Case {
        std::string label;
        // Shown players (each with a view); the winner is player 2.
        std::vector<PlayerId> shown;
        // Where the final order is: view 2, or the overview (3).
        std::size_t whole;
        bool panel;
    };
    const std::vector<Case> cases = {
        {"a shown winner: its view, with its panel", {PlayerId(0), PlayerId(1), PlayerId(2)}, 2, true},
        {"a winner without a view: the overview, without a panel", {PlayerId(0), PlayerId(1)}, 3, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Renderer& renderer = start_race(3);
        shown_ = c.shown;
        draw(2);
        world_->player(PlayerId(2)).vehicle.laps = laps_to_win;
        world_->player(PlayerId(0)).vehicle.segment = 3;
        draw();
        ASSERT_EQ(world_->is_game_over().winner, PlayerId(2));
        const Overlay& overlay = renderer.overlay();
        ASSERT_TRUE((c.whole < 3 ? overlay.config(c.whole) : overlay.overview_config())
                        .get_config(cache())
                        .viewport.is_whole());

        const Standings& standings = renderer.standings();
        ASSERT_EQ(standings.in_place_order().size(), 3u);
        EXPECT_EQ(standings.in_place_order()[0].id, PlayerId(2));
        EXPECT_EQ(standings.in_place_order()[1].id, PlayerId(0));
        EXPECT_EQ(standings.in_place_order()[2].id, PlayerId(1));

        const glm::vec2 window{static_cast<float>(width), static_cast<float>(height)};
        std::vector<hud::Quad> laid_out(overlay.capacity());
        hud::QuadWriter out(laid_out);
        if (c.panel) {
            hud::lay_out_panel(out, *standings.find(PlayerId(2)), player_color(PlayerId(2)), window);
        }
        hud::lay_out_final_order(out, standings.in_place_order(), player_color, window);
        out.clear_rest();
        ASSERT_FALSE(out.overflowed());
        std::vector<assets::OverlayQuad> expected;
        for (const hud::Quad& q : laid_out) {
            expected.push_back(to_device(q, window));
        }
        EXPECT_EQ(overlay_quads(cache(), renderer, c.whole), expected);
        // The whole view's scene (vehicles and track), the final order over it,
        // and the mini-map.
        for (const std::size_t draws : draws_per_image(cache(), renderer)) {
            EXPECT_EQ(draws, 5u);
        }
    }
}

}  // namespace
}  // namespace kartovo
