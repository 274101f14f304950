#pragma once

// The game context as start-up sets it up, in a real 320 × 200 window: the
// fixtures of the game context's tests and of the game's drawing through it.

#include "src/main/game_context.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace kartovo::test {

// How often `part` occurs in `text`.
inline std::size_t count(const std::string& text, const std::string& part) {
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
    // Holds what it saw, so that no later object can take the address of one
    // that is gone and pass for it.
    struct Built {
        std::shared_ptr<const lla::Device> device;
        std::set<std::shared_ptr<const lla::ImageView>> views;
    };
    Built build_attachments() {
        const hla::Presenter::Artifact& presenter = cache().get_ref(context_->presenter());
        EXPECT_TRUE(presenter.has_value()) << debug_string(presenter.error());
        if (!presenter) {
            return {};
        }
        const std::size_t n = (*presenter)->n_images();
        EXPECT_GE(n, 2u);
        Built built{(*presenter)->gpu->device, {}};
        const auto check = [&](const GameContext::Views::Artifact& views, bool presentable, const char* what) {
            ASSERT_TRUE(views.has_value()) << what << ": " << debug_string(views.error());
            ASSERT_EQ(views->size(), n) << what;
            for (const hla::ImageViewArtifact& view : *views) {
                EXPECT_EQ(view.extent.width, 320u) << what;
                EXPECT_EQ(view.extent.height, 200u) << what;
                EXPECT_EQ(view.presentable, presentable) << what;
                EXPECT_TRUE(view.writable) << what;
                EXPECT_EQ(view.samples, hla::Samples1) << what;
                built.views.insert(view.view);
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

}  // namespace kartovo::test
