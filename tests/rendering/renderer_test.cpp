// The renderer on the real device in a real window, with the validation layer:
// each view's strip and the camera its draws read, and a window without pixels
// (as a minimised window reports on some platforms) that draws nothing until it
// comes back. The window pretends to be minimised: X keeps an iconified
// window's size.
#include "src/rendering/renderer.hpp"

#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "src/logic/track.hpp"
#include "src/rendering/camera.hpp"
#include "tests/hla/display_presenter.hpp"
#include "tests/rendering/drawn.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <gtest/gtest.h>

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
        targets_.emplace(DrawTargets{gpu, surface, allocator, presenter.presenter,
                                     ScreenRenderTarget{ScreenColorAttachment::create(Views::create(presenter.images)),
                                                        ScreenDepthAttachment::create(depth)}});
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
    // them, and a renderer of `n` views, replacing any earlier.
    Renderer& start_race(std::uint16_t n, std::uint16_t n_others = 0) {
        renderer_.reset();
        cache_->release_dropped_builders();
        std::vector<PlayerId> players;
        for (std::uint16_t id = 0; id < n + n_others; ++id) {
            players.push_back(PlayerId(id));
        }
        world_.emplace(World::create(unwrap(RaceTrack::new_example(0)), players, race_out_));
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
    bool glfw_ = false;
};

TEST_F(GpuDisplayRenderer, EachViewDrawsItsStripThroughItsPlayersCameraWithTheStripsAspect) {
    for (const std::uint16_t n : {1, 2, 3}) {
        SCOPED_TRACE("views: " + std::to_string(n));
        Renderer& renderer = start_race(n);
        draw(2);
        ASSERT_EQ(renderer.views().size(), n);
        // A vehicle draw and a track draw per view, and the mini-map's two.
        for (const std::size_t draws : draws_per_image(cache(), renderer)) {
            EXPECT_EQ(draws, 2u * n + 2u);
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
    const hla::DrawCommandBuffer::Artifact& built = cache().get_ref(renderer.draw_command_buffer());
    ASSERT_TRUE(built.has_value());
    for (const auto& draws : (*built)->draws) {
        // Per view, the overview and the mini-map: a vehicle draw of all five cars and the track.
        std::size_t vehicle_draws = 0;
        for (const hla::RecordedDraw& recorded : draws) {
            if (recorded.instance_count > 1) {
                EXPECT_EQ(recorded.instance_count, 5u) << debug_string(recorded);
                ++vehicle_draws;
            }
        }
        EXPECT_EQ(vehicle_draws, 3u) << "the two views and the mini-map (the overview is hidden)";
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

}  // namespace
}  // namespace kartovo
