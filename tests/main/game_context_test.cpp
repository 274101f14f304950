// The game context's set-up and engine commands in a real window; its builders
// built on the real device with the validation layer.
#include "src/main/game_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace kartovo {
namespace {

std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
        ++n;
    }
    return n;
}

// The set-up steps E1 to E3 as start-up runs them, on a 320 × 200 window.
class DisplayGameContext : public ::testing::Test {
protected:
    void SetUp() override {
        context_.emplace(GameContext::create(out_, err_));
        auto system = windowing::WindowSystem::create();
        ASSERT_TRUE(system.has_value()) << debug_string(system.error());
        system_.emplace(std::move(*system));
        context_->set_up_gpu(*system_);
        auto window = windowing::Window::create(
            *system_, windowing::WindowConfig::builder().title("game context test").size(320, 200).build());
        ASSERT_TRUE(window.has_value()) << debug_string(window.error());
        glfw_window_ = window->glfw_window();
        context_->take_window(std::move(*window));
    }

    // The context goes first: it holds the window, which goes before GLFW.
    void TearDown() override {
        context_.reset();
        system_.reset();
    }

    artifact::ArtifactCache& cache() { return context_->cache(); }

    std::ostringstream out_;
    std::ostringstream err_;
    std::optional<GameContext> context_;
    std::optional<windowing::WindowSystem> system_;
    GLFWwindow* glfw_window_ = nullptr;
};

TEST_F(DisplayGameContext, SetUpMakesBuildersAndBuildsNothing) {
    // The window lives in the surface's state now, and is still the game's.
    EXPECT_EQ(context_->window().glfw_window(), glfw_window_);
    EXPECT_EQ(context_->window().window_size(), (windowing::PixelSize{320, 200}));
    EXPECT_EQ(context_->surface().size(cache()), (windowing::PixelSize{320, 200}));
    context_->window().set_should_close(true);
    EXPECT_TRUE(context_->window().should_close());

    // The GPU was never chosen, the allocator never pointed at one, and the
    // presenter has no frame slots.
    EXPECT_EQ(out_.str(), "");
    const auto* allocator = cache().get_dyn_state(context_->allocator());
    ASSERT_NE(allocator, nullptr);
    const auto* state = dynamic_cast<const hla::DefaultAllocatorState*>(allocator->get());
    ASSERT_NE(state, nullptr);
    EXPECT_FALSE(state->gpu_state().has_value());
    const hla::PresentState* present = cache().get_dyn_state(context_->presenter());
    ASSERT_NE(present, nullptr);
    EXPECT_TRUE(present->data.empty());
}

TEST_F(DisplayGameContext, EngineCommandsPrintTheirNoticesAndLeaveTheRebuildToTheNextFrame) {
    context_->change_gpu();
    context_->recreate_swapchain();
    context_->toggle_wire_frame();
    EXPECT_EQ(out_.str(), "Invalidating GPU!\nInvalidating Swapchain!\n");
    EXPECT_EQ(err_.str(), "");
}

// Validation for the instances the game makes itself, which ask for no layer:
// the layer then reports its errors on standard output.
class DisplayGpuGameContext : public DisplayGameContext {
protected:
    void SetUp() override {
        ASSERT_EQ(setenv("VK_INSTANCE_LAYERS", "VK_LAYER_KHRONOS_validation", 1), 0);
        testing::internal::CaptureStdout();
        DisplayGameContext::SetUp();
    }
    void TearDown() override {
        DisplayGameContext::TearDown();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the validation layer reported these";
        unsetenv("VK_INSTANCE_LAYERS");
    }

    // The colour and depth attachments of one build, checked against the
    // swapchain they were made for.
    struct Built {
        const lla::Device* device;
        std::set<const lla::ImageView*> views;
    };
    Built build_attachments() {
        const hla::Presenter::Artifact& presenter = cache().get_ref(context_->presenter());
        EXPECT_TRUE(presenter.has_value()) << debug_string(presenter.error());
        if (!presenter) {
            return {};
        }
        const std::size_t n = (*presenter)->n_images();
        EXPECT_GE(n, 2u);
        Built built{(*presenter)->gpu->device.get(), {}};
        const auto check = [&](const GameContext::Views::Artifact& views, bool presentable, const char* what) {
            ASSERT_TRUE(views.has_value()) << what << ": " << debug_string(views.error());
            ASSERT_EQ(views->size(), n) << what;
            for (const hla::ImageViewArtifact& view : *views) {
                EXPECT_EQ(view.extent.width, 320u) << what;
                EXPECT_EQ(view.extent.height, 200u) << what;
                EXPECT_EQ(view.presentable, presentable) << what;
                EXPECT_TRUE(view.writable) << what;
                EXPECT_EQ(view.samples, hla::Samples1) << what;
                built.views.insert(view.view.get());
            }
        };
        check(cache().get_ref(context_->color_attachment().views), true, "colour");
        check(cache().get_ref(context_->depth_attachment().views), false, "depth");
        const hla::ImagesArtifact& depth = cache().get_ref(context_->depth_image());
        EXPECT_TRUE(depth.has_value());
        if (depth) {
            for (const hla::ImageArtifact& image : *depth) {
                EXPECT_NE(image.allocation, nullptr) << "depth images have memory of their own";
                EXPECT_EQ(image.n_mip_levels, 1u);
            }
        }
        EXPECT_EQ(built.views.size(), 2 * n);
        return built;
    }
};

TEST_F(DisplayGpuGameContext, AttachmentsBuildOnTheDeviceAndTheCommandsRebuildThem) {
    const Built first = build_attachments();
    EXPECT_EQ(count(out_.str(), "Available GPUs:\n"), 1u);
    EXPECT_EQ(count(out_.str(), "Selecting: #0 "), 1u);

    // A new swapchain, on the same device, without asking for a GPU again.
    context_->recreate_swapchain();
    const Built swapchain = build_attachments();
    EXPECT_EQ(swapchain.device, first.device);
    for (const lla::ImageView* view : swapchain.views) {
        EXPECT_FALSE(first.views.contains(view));
    }
    EXPECT_EQ(count(out_.str(), "Available GPUs:\n"), 1u);

    // A new device: the one device there is, chosen again.
    context_->change_gpu();
    const Built gpu = build_attachments();
    EXPECT_NE(gpu.device, swapchain.device);
    EXPECT_EQ(count(out_.str(), "Available GPUs:\n"), 2u);
    EXPECT_EQ(count(out_.str(), "Selecting: #0 "), 2u);
    EXPECT_EQ(err_.str(), "");
}

}  // namespace
}  // namespace kartovo
