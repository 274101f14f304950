// The game context's set-up and engine commands in a real window; its builders
// built on the real device with the validation layer.
#include "src/main/game_context.hpp"

#include "tests/main/display_game_context.hpp"

#include <gtest/gtest.h>

#include <string>

namespace kartovo {
namespace {

using test::count;
using test::DisplayGameContext;
using test::DisplayGpuGameContext;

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

TEST_F(DisplayGpuGameContext, AttachmentsBuildOnTheDeviceAndTheCommandsRebuildThem) {
    const Built first = build_attachments();
    EXPECT_EQ(count(out_.str(), "Available GPUs:\n"), 1u);
    EXPECT_EQ(count(out_.str(), "Selecting: #0 "), 1u);

    // A new swapchain, on the same device, without asking for a GPU again.
    context_->recreate_swapchain();
    const Built swapchain = build_attachments();
    EXPECT_EQ(swapchain.device, first.device);
    for (const auto& view : swapchain.views) {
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
