/*
 * Covers the way from a window surface to presented frames: what an acquire's result code turns
 * into, what a surface reports, and how a swapchain is created, used and replaced. The first tests
 * are plain logic and need no device. The swapchain fixture builds a whole frame, in which a
 * semaphore links the acquire to the drawing, a second one links the drawing to the present, and a
 * fence tells the CPU when the drawing is done. Images hold their swapchain, and framebuffers hold
 * the images, so a replaced swapchain goes only after all of these, which the weak pointers check.
 */
#include "engine/lla/surface.hpp"

#include "engine/lla/command.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/sync.hpp"
#include "tests/lla/display_gpu.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace lla {
namespace {

// ---------------------------------------------------------------------------
// Plain logic

TEST(AcquireOutcomeTest, MapsEveryCode) {
    // One result code with what it must become. An empty result means that the code belongs on the
    // error side, and shown is the debug text of whichever side is filled.
    struct Row {
        VkResult code;
        std::optional<AcquireResult> result;  // none: an error
        const char* shown;
    };
    const Row rows[] = {
        {VK_SUCCESS, AcquireResult::Optimal{2}, "Optimal(2)"},
        // Still an image to draw into: the caller must present it, then rebuild.
        {VK_SUBOPTIMAL_KHR, AcquireResult::Suboptimal{2}, "Suboptimal(2)"},
        {VK_NOT_READY, AcquireResult::NotReady{}, "NotReady"},
        {VK_TIMEOUT, AcquireResult::Timeout{}, "Timeout"},
        {VK_ERROR_OUT_OF_DATE_KHR, std::nullopt, "OutOfDateKhr(OutOfDateKhr)"},
        {VK_ERROR_SURFACE_LOST_KHR, std::nullopt, "SurfaceLostKhr(SurfaceLostKhr)"},
        {VK_ERROR_DEVICE_LOST, std::nullopt, "DeviceLost(DeviceLost)"},
        {VK_ERROR_FULL_SCREEN_EXCLUSIVE_MODE_LOST_EXT, std::nullopt,
         "FullScreenExclusiveModeLostExt(FullScreenExclusiveModeLostExt)"},
        // Not a code of this command, but still reported under its name.
        {VK_ERROR_VALIDATION_FAILED_EXT, std::nullopt, "Other(ValidationFailedExt)"},
    };
    for (const Row& row : rows) {
        // Index 2 is passed with every code, but only the two outcomes that carry an image may
        // show it.
        const auto outcome = acquire_outcome(row.code, 2);
        // Has to be an ASSERT: the branch below dereferences row.result and relies on both sides
        // agreeing.
        ASSERT_EQ(outcome.has_value(), row.result.has_value()) << row.shown;
        if (outcome) {
            EXPECT_EQ(*outcome, *row.result);
            EXPECT_EQ(debug_string(*outcome), row.shown);
        } else {
            EXPECT_EQ(debug_string(outcome.error()), row.shown);
        }
    }
}

TEST(AcquireOutcomeTest, OnlyAnAcquiredImageHasAnIndex) {
    EXPECT_EQ(AcquireResult(AcquireResult::Optimal{3}).image_index(), 3u);
    // Index 0 is a real image and must stay distinct from having none, which a test for a non-zero
    // index would confuse.
    EXPECT_EQ(AcquireResult(AcquireResult::Suboptimal{0}).image_index(), 0u);
    EXPECT_EQ(AcquireResult(AcquireResult::NotReady{}).image_index(), std::nullopt);
    EXPECT_EQ(AcquireResult(AcquireResult::Timeout{}).image_index(), std::nullopt);
}

TEST(AcquireOutcomeTest, NoTimeoutWaitsWithoutLimit) {
    // Vulkan reads the largest 64-bit value as a wait without limit. A given 0 has to stay 0,
    // meaning do not wait at all, and must not be taken for a missing timeout.
    EXPECT_EQ(vulkan_timeout(std::nullopt), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(vulkan_timeout(0), 0u);
    EXPECT_EQ(vulkan_timeout(1'000'000), 1'000'000u);
}

// ---------------------------------------------------------------------------
// Surfaces

class GpuDisplaySurface : public DisplayGpuTest {};

TEST_F(GpuDisplaySurface, QueriesAnswerForTheWindow) {
    // Support is a matter of queue family and surface together, so the family of the queue that
    // will present is the one asked about.
    auto support = physical_device().get_surface_support(queue().family_index(), *surface_);
    ASSERT_TRUE(support.has_value()) << debug_string(support.error());
    EXPECT_TRUE(*support);

    auto capabilities = physical_device().get_surface_capabilities(*surface_);
    ASSERT_TRUE(capabilities.has_value()) << debug_string(capabilities.error());
    EXPECT_GE(capabilities->minImageCount, 1u);
    // The window system dictates the size here, so the surface must report the window's own
    // extent. Vulkan also has a special value for surfaces that leave the size to the swapchain,
    // which would fail this check.
    EXPECT_EQ(capabilities->currentExtent.width, window_extent.width);
    EXPECT_EQ(capabilities->currentExtent.height, window_extent.height);

    auto formats = physical_device().get_surface_formats(*surface_);
    ASSERT_TRUE(formats.has_value()) << debug_string(formats.error());
    EXPECT_FALSE(formats->empty());

    auto modes = physical_device().get_surface_present_modes(*surface_);
    ASSERT_TRUE(modes.has_value()) << debug_string(modes.error());
    // Every presenting device offers FIFO.
    EXPECT_NE(std::find(modes->begin(), modes->end(), VK_PRESENT_MODE_FIFO_KHR), modes->end());
}

TEST_F(GpuDisplaySurface, HoldsItsInstanceAndShowsItByHandle) {
    EXPECT_EQ(surface_->instance(), instance());
    // The instance appears as a bare handle, so printing a surface does not print its whole
    // parent.
    EXPECT_EQ(debug_string(*surface_), "Surface { vulkan_surface: " + debug_handle(surface_->vulkan_surface()) +
                                           ", instance: " + debug_handle(instance()->vulkan_instance()) + " }");
}

TEST_F(GpuDisplaySurface, QueryWithASurfaceOfAnotherInstanceStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    InstanceCreateInfo info;
    // The second instance needs the same window-system extensions, or GLFW could not create a
    // surface from it.
    info.enabled_extension_names = gpu_options().instance_extensions;
    auto other_instance = Instance::create(info);
    ASSERT_TRUE(other_instance.has_value()) << debug_string(other_instance.error());
    VkSurfaceKHR raw = VK_NULL_HANDLE;
    // Made from the same window but owned by the other instance, so the instance is the one thing
    // that differs from the fixture's surface.
    ASSERT_EQ(glfwCreateWindowSurface((*other_instance)->vulkan_instance(), window_, nullptr, &raw), VK_SUCCESS);
    // Takes over the raw handle. It is declared after other_instance and so is destroyed before
    // it, in the order Vulkan requires.
    auto other_surface = Surface::from_raw_parts(raw, *other_instance);
    EXPECT_EXIT((void)physical_device().get_surface_capabilities(*other_surface), testing::ExitedWithCode(101),
                "surface of the physical device's own instance");
}

TEST(GpuSurfaceCommands, OnlyWithTheSurfaceExtension) {
    // Default create info enables no extensions, so the surface functions must be reported as
    // absent.
    auto plain = Instance::create(InstanceCreateInfo{});
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE((*plain)->surface_commands().has_value());
    InstanceCreateInfo info;
    // This one extension is enough for the surface functions; the platform's own extension is
    // needed only to create a surface from a window.
    info.enabled_extension_names = {"VK_KHR_surface"};
    auto with_surface = Instance::create(info);
    ASSERT_TRUE(with_surface.has_value()) << debug_string(with_surface.error());
    EXPECT_TRUE((*with_surface)->surface_commands().has_value());
}

TEST(GpuSurfaceCommands, AdoptingASurfaceWithoutThemStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto plain = Instance::create(InstanceCreateInfo{});
    ASSERT_TRUE(plain.has_value());
    // Never used: the adoption stops before the handle is looked at.
    const auto raw = reinterpret_cast<VkSurfaceKHR>(std::uintptr_t{0x1234});
    EXPECT_EXIT((void)Surface::from_raw_parts(raw, *plain), testing::ExitedWithCode(101),
                "instance created with VK_KHR_surface");
}

// ---------------------------------------------------------------------------
// Swapchains

class GpuDisplaySwapchain : public DisplayGpuTest {
protected:
    std::shared_ptr<Semaphore> make_semaphore() {
        auto semaphore = Semaphore::create(device());
        EXPECT_TRUE(semaphore.has_value());
        return semaphore ? *semaphore : nullptr;
    }

    std::shared_ptr<Fence> make_fence() {
        // No flags are set, so the fence starts unsignalled and a later wait really waits for the
        // acquire or the submit.
        auto fence = Fence::create(device(), FenceCreateInfo::builder().build());
        EXPECT_TRUE(fence.has_value());
        return fence ? *fence : nullptr;
    }

    // Waits until an acquire has signalled `fence`.
    void wait_for(const Fence& fence) {
        // Waits without a timeout, so a fence that nothing signals would hang the test instead of
        // failing it.
        auto waited = fence.wait(std::nullopt);
        EXPECT_TRUE(waited.has_value()) << debug_string(waited.error());
    }

    // Takes the signal an acquire left on `semaphore` with an empty batch, as the
    // drawing into the image would, so that the semaphore can go.
    void consume(const std::shared_ptr<Semaphore>& semaphore) {
        // A semaphore with a pending signal must be waited on before it is used again. The batch
        // has no command buffers and signals nothing; its wait alone uses the signal up.
        auto submitted = queue().submit({SubmitInfo::builder()
                                             .wait_semaphore_infos({WaitSemaphoreInfo::builder()
                                                                        .semaphore(semaphore)
                                                                        .stages(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)
                                                                        .build()})
                                             .signal_semaphores({})
                                             .command_buffers({})
                                             .build()});
        EXPECT_TRUE(submitted.has_value()) << debug_string(submitted.error());
        // The semaphore may be destroyed only after the batch waiting on it has finished, and
        // callers drop theirs soon after this returns.
        EXPECT_TRUE(queue().wait_idle().has_value());
    }

    // A render pass that clears its one colour attachment and leaves it ready to be
    // presented; it waits for the acquire's semaphore at the attachment output.
    std::shared_ptr<RenderPass> make_clearing_render_pass(VkFormat format) {
        VkAttachmentDescription attachment{};
        attachment.format = format;
        attachment.samples = VK_SAMPLE_COUNT_1_BIT;
        attachment.loadOp = VK_ATTACHMENT_LOAD_OP_CLEAR;
        attachment.storeOp = VK_ATTACHMENT_STORE_OP_STORE;
        attachment.stencilLoadOp = VK_ATTACHMENT_LOAD_OP_DONT_CARE;
        attachment.stencilStoreOp = VK_ATTACHMENT_STORE_OP_DONT_CARE;
        // An undefined initial layout discards the old contents. The clear overwrites them anyway,
        // and it lets the same pass serve an image on first use as well as one that was presented
        // before.
        attachment.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        attachment.finalLayout = VK_IMAGE_LAYOUT_PRESENT_SRC_KHR;
        // The submit waits for the acquire's semaphore at colour attachment output. Without this
        // dependency the change from the undefined layout could happen before that stage, that is,
        // before the image is really available. Naming the same stage as source puts the layout
        // change after the semaphore's wait.
        VkSubpassDependency acquired{};
        acquired.srcSubpass = VK_SUBPASS_EXTERNAL;
        acquired.dstSubpass = 0;
        acquired.srcStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        acquired.dstStageMask = VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT;
        // The source access mask stays zero, since there are no earlier writes to keep; only the
        // attachment writes that follow have to see the new layout.
        acquired.dstAccessMask = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        // The subpass's {0, ..} names the first entry in the attachment list, the one described
        // above.
        auto render_pass = RenderPass::create(
            device(), RenderPassCreateInfo::builder()
                          .attachments({attachment})
                          .subpasses({SubpassDescription::builder()
                                          .pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS)
                                          .color_attachments({{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}})
                                          .build()})
                          .dependencies({acquired})
                          .build());
        EXPECT_TRUE(render_pass.has_value());
        return render_pass ? *render_pass : nullptr;
    }

    // Acquires an image of `swapchain`, clears it and presents it; the present's
    // outcome, after the frame has finished on the GPU.
    std::expected<PresentResult, QueuePresentErrorMultipleResults> present_cleared_frame(
        const std::shared_ptr<Swapchain>& swapchain, const std::vector<std::shared_ptr<Framebuffer>>& framebuffers,
        const std::shared_ptr<CommandPool>& pool) {
        // New objects for each frame, so none is reused while still in use. They are locals, which
        // is why the function must wait for the queue before it returns.
        auto acquired_sem = make_semaphore();
        auto drawn_sem = make_semaphore();
        auto drawn = make_fence();
        // Signals the semaphore and no fence: the CPU need not know when the image is free,
        // because the GPU waits for it in the submit.
        auto acquired = swapchain->acquire_next_image(std::nullopt, acquired_sem, nullptr);
        EXPECT_TRUE(acquired.has_value() && acquired->image_index().has_value());
        // On a failed acquire this chain falls back to index 0 without reading an empty value; the
        // expectation above has already marked the test as failed.
        const std::uint32_t index = acquired.value_or(AcquireResult::NotReady{}).image_index().value_or(0);

        auto command_buffer = CommandBuffer::create(CommandBufferAllocateInfo::builder().command_pool(pool).build());
        EXPECT_TRUE(command_buffer.has_value());
        auto recorder = begin(std::move(*command_buffer), CommandBufferBeginInfo::builder().build());
        EXPECT_TRUE(recorder.has_value());
        VkClearValue clear{};
        clear.color = {{0.1f, 0.6f, 0.3f, 1.0f}};
        // The pass contains no draws. Its load operation does the clearing, and its final layout
        // makes the image presentable.
        auto recorded = end(std::move(*recorder)
                                .begin_render_pass(RenderPassBeginInfo::builder()
                                                       .framebuffer(framebuffers.at(index))
                                                       .clear_values({clear})
                                                       .build())
                                .end_render_pass());
        EXPECT_TRUE(recorded.has_value());
        // Waits for the acquired image, then signals drawn_sem for the present and the fence for
        // the CPU. The wait stage matches the source stage of the render pass's dependency, and
        // the two have to be changed together.
        auto submitted = queue().submit(
            {SubmitInfo::builder()
                 .wait_semaphore_infos({WaitSemaphoreInfo::builder()
                                            .semaphore(acquired_sem)
                                            .stages(VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT)
                                            .build()})
                 .signal_semaphores({drawn_sem})
                 .command_buffers({*recorded})
                 .build()},
            drawn);
        EXPECT_TRUE(submitted.has_value());
        // The present waits for drawn_sem, so the image is not shown before its clear is complete.
        // The outcome is kept and returned only after the waiting below.
        auto presented = queue().present(
            PresentInfo::builder()
                .wait_semaphores({drawn_sem})
                .swapchain_infos({SwapchainInfo::builder().swapchain(swapchain).image_index(index).build()})
                .build());
        // The fence covers the submitted drawing but not the present, so the queue has to become
        // idle as well before the semaphores go.
        wait_for(*drawn);
        // The present's wait on `drawn_sem` is done once the queue is idle.
        EXPECT_TRUE(queue().wait_idle().has_value());
        return presented;
    }

    // Builds one framebuffer for each image, in the order the swapchain lists them, so that an
    // acquired image index picks the matching framebuffer. Each one has the swapchain's own
    // extent, so all of them must be rebuilt after a resize.
    std::vector<std::shared_ptr<Framebuffer>> framebuffers_for(const std::shared_ptr<Swapchain>& swapchain,
                                                               const std::shared_ptr<RenderPass>& render_pass) {
        std::vector<std::shared_ptr<Framebuffer>> framebuffers;
        auto images = Swapchain::get_images(swapchain);
        EXPECT_TRUE(images.has_value());
        // A failed listing is replaced by an empty one, so the loop does not run and the result is
        // empty.
        for (const auto& image : images.value_or(Enumeration<std::shared_ptr<Image>>::create({}))) {
            auto view = ImageView::create(ImageViewCreateInfo::builder()
                                              .image(image)
                                              .subresource_range({VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1})
                                              .build());
            EXPECT_TRUE(view.has_value());
            // The view is a local of the loop. It and its image live on through the framebuffer,
            // which is how a vector of framebuffers keeps the whole swapchain alive.
            auto framebuffer = Framebuffer::create(FramebufferCreateInfo::builder()
                                                       .width(swapchain->image_extent().width)
                                                       .height(swapchain->image_extent().height)
                                                       .render_pass(render_pass)
                                                       .attachments({*view})
                                                       .build());
            EXPECT_TRUE(framebuffer.has_value());
            framebuffers.push_back(*framebuffer);
        }
        return framebuffers;
    }
};

TEST_F(GpuDisplaySwapchain, RecordsWhatItWasCreatedWithAndListsItsImages) {
    // The expected values come from the create info rather than from constants, since the format
    // depends on what the surface offers.
    const SwapchainCreateInfo info = swapchain_info();
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    EXPECT_EQ(swapchain->image_format(), info.image_format);
    EXPECT_EQ(swapchain->image_extent().width, window_extent.width);
    EXPECT_EQ(swapchain->image_extent().height, window_extent.height);
    EXPECT_EQ(swapchain->surface(), surface_);
    EXPECT_EQ(swapchain->device(), device());
    EXPECT_EQ(debug_string(*swapchain),
              "Swapchain { vulkan_swapchain: " + debug_handle(swapchain->vulkan_swapchain()) +
                  ", surface: " + debug_handle(surface_->vulkan_surface()) +
                  ", device: " + debug_handle(device()->vulkan_device()) +
                  ", image_format: " + std::to_string(static_cast<int>(info.image_format)) +
                  ", image_extent: Type2D { width: 320, height: 200 } }");

    auto images = Swapchain::get_images(swapchain);
    ASSERT_TRUE(images.has_value()) << debug_string(images.error());
    EXPECT_TRUE(images->complete());
    // The count asked for is a minimum; the driver may create more images, so equality would be
    // too strict.
    EXPECT_GE(images->size(), info.min_image_count);
    std::vector<VkImage> handles;
    for (const auto& image : *images) {
        EXPECT_EQ(image->swapchain(), swapchain);
        EXPECT_EQ(image->device(), device());
        EXPECT_EQ(image->format(), info.image_format);
        EXPECT_EQ(image->extent(), Extent(Extent::Type2D{320, 200}));
        // The memory behind a swapchain image belongs to the swapchain, so the wrapper has none to
        // show.
        EXPECT_EQ(image->bound_memory(), nullptr);
        handles.push_back(image->vulkan_image());
    }
    // The same images in the same order every time: the swapchain owns them.
    auto again = Swapchain::get_images(swapchain);
    ASSERT_TRUE(again.has_value());
    // Sizes have to agree before the loop indexes the second listing with positions from the
    // first.
    ASSERT_EQ(again->size(), handles.size());
    for (std::size_t i = 0; i < handles.size(); ++i) {
        EXPECT_EQ(again->items()[i]->vulkan_image(), handles[i]) << i;
    }
}

TEST_F(GpuDisplaySwapchain, ImagesKeepTheSwapchainUntilTheLastGoes) {
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    auto images = Swapchain::get_images(swapchain);
    ASSERT_TRUE(images.has_value());
    // Moves the vector out of the listing, so that kept holds the wrappers and no second set of
    // handles keeps the swapchain alive.
    std::vector<std::shared_ptr<Image>> kept = std::move(*images).items();
    // With a single image the loop below would not run and would prove nothing.
    ASSERT_GE(kept.size(), 2u);
    std::weak_ptr<Swapchain> watch = swapchain;
    swapchain.reset();
    // Stops with one image left. With three images two are dropped, and the swapchain must outlive
    // both steps.
    while (kept.size() > 1) {
        kept.pop_back();
        EXPECT_FALSE(watch.expired());
    }
    kept.clear();
    // The swapchain went with its last image and released the images itself: the
    // layer would report a swapchain image destroyed on its own.
    EXPECT_TRUE(watch.expired());
}

TEST_F(GpuDisplaySwapchain, AcquiresWithASemaphoreOrAFenceOrBoth) {
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    auto images = Swapchain::get_images(swapchain);
    ASSERT_TRUE(images.has_value());
    // Which of the two signals the acquire is given; neither of them is a case of its own, tested
    // below.
    struct Row {
        bool semaphore;
        bool fence;
    };
    // Two images may be acquired without a timeout (one more than the minimum);
    // the third acquire waits a bounded time as Vulkan asks.
    const Row rows[] = {{true, false}, {false, true}, {true, true}};
    // Nothing is presented in this test, so an image once taken stays taken and each index may
    // turn up only once.
    std::vector<std::uint32_t> acquired;
    for (const Row& row : rows) {
        auto semaphore = row.semaphore ? make_semaphore() : nullptr;
        auto fence = row.fence ? make_fence() : nullptr;
        // The first two rounds wait without limit; from the third on the limit is 1'000'000'000
        // nanoseconds, one second.
        const std::optional<std::uint64_t> timeout =
            acquired.size() < 2 ? std::nullopt : std::optional<std::uint64_t>(1'000'000'000);
        auto result = swapchain->acquire_next_image(timeout, semaphore, fence);
        ASSERT_TRUE(result.has_value()) << debug_string(result.error());
        // Stricter than asking for an index: a Suboptimal result carries one too, but would mean
        // that the swapchain no longer fits the window.
        ASSERT_TRUE(std::holds_alternative<AcquireResult::Optimal>(result->value())) << debug_string(*result);
        const std::uint32_t index = *result->image_index();
        EXPECT_LT(index, images->size());
        EXPECT_EQ(std::count(acquired.begin(), acquired.end(), index), 0) << "image " << index << " acquired twice";
        acquired.push_back(index);
        // Both objects end with this round, so the signals still on their way to them have to be
        // dealt with first: the fence by waiting, the semaphore by a batch that uses it up.
        if (fence) {
            wait_for(*fence);
        }
        if (semaphore) {
            consume(semaphore);
        }
    }
}

TEST_F(GpuDisplaySwapchain, AcquireWithNeitherSemaphoreNorFenceStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    // With neither object nothing could tell when the image is ready, and Vulkan forbids the call.
    // The timeout of 0 plays no part, because the check comes first.
    EXPECT_EXIT((void)swapchain->acquire_next_image(0, nullptr, nullptr), testing::ExitedWithCode(101),
                "needs a semaphore or a fence");
}

TEST_F(GpuDisplaySwapchain, NoFreeImageGivesNoIndex) {
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    auto images = Swapchain::get_images(swapchain);
    ASSERT_TRUE(images.has_value());
    // Nothing is presented, so every image stays acquired once taken.
    std::vector<std::shared_ptr<Fence>> fences;
    // Takes as many images as the swapchain really has, which may be more than the minimum asked
    // for. Each acquire has a fence of its own, kept in the vector and waited for before the next
    // round.
    for (std::size_t i = 0; i < images->size(); ++i) {
        fences.push_back(make_fence());
        auto result = swapchain->acquire_next_image(1'000'000'000, nullptr, fences.back());
        ASSERT_TRUE(result.has_value()) << debug_string(result.error());
        ASSERT_TRUE(result->image_index().has_value()) << "image " << i << ": " << debug_string(*result);
        wait_for(*fences.back());
    }
    // One fence serves both attempts below: an acquire that yields no image leaves it unsignalled,
    // so it may be passed again.
    auto fence = make_fence();
    // A timeout of 0 only asks, so the answer has to be NotReady and not Timeout.
    auto not_ready = swapchain->acquire_next_image(0, nullptr, fence);
    ASSERT_TRUE(not_ready.has_value()) << debug_string(not_ready.error());
    EXPECT_EQ(*not_ready, AcquireResult(AcquireResult::NotReady{}));
    // With a timeout there is no image either: a Timeout, or NotReady from a driver
    // that does not wait (Mesa's software path without shared memory).
    auto timeout = swapchain->acquire_next_image(1'000'000, nullptr, fence);
    ASSERT_TRUE(timeout.has_value()) << debug_string(timeout.error());
    EXPECT_TRUE(*timeout == AcquireResult(AcquireResult::Timeout{}) ||
                *timeout == AcquireResult(AcquireResult::NotReady{}))
        << debug_string(*timeout);
}

TEST_F(GpuDisplaySwapchain, RecreatedAtTheNewSizeWithoutKeepingTheOldOne) {
    auto old = make_swapchain();
    ASSERT_NE(old, nullptr);
    auto listed = Swapchain::get_images(old);
    ASSERT_TRUE(listed.has_value());
    std::vector<std::shared_ptr<Image>> old_images = std::move(*listed).items();
    auto fence = make_fence();
    // One image is acquired and never presented, so the swapchain is replaced while an image of it
    // is still out.
    auto acquired = old->acquire_next_image(std::nullopt, nullptr, fence);
    ASSERT_TRUE(acquired.has_value()) << debug_string(acquired.error());
    ASSERT_TRUE(acquired->image_index().has_value()) << debug_string(*acquired);
    // The fence must have been signalled before it can be destroyed, so the acquire is waited for
    // even though the image is not drawn to.
    wait_for(*fence);

    const VkExtent2D resized{400, 240};
    // The window has to have its new size before the replacement is created, because the new
    // extent comes from the surface's capabilities.
    ASSERT_TRUE(resize_window(resized)) << "the window kept its size";
    EXPECT_EQ(capabilities().currentExtent.width, resized.width);
    EXPECT_EQ(capabilities().currentExtent.height, resized.height);

    // Watches the old swapchain without adding an owner, so the steps below can tell which handle
    // is the last.
    std::weak_ptr<Swapchain> watch = old;
    // The old swapchain goes in through the create info, a temporary that is gone after this
    // statement. The replacement must not hold on to it, or each resize would add one more
    // swapchain to a growing chain.
    auto created = Swapchain::create(device(), swapchain_info(old));
    ASSERT_TRUE(created.has_value()) << debug_string(created.error());
    const std::shared_ptr<Swapchain> replacement = *created;
    EXPECT_EQ(replacement->image_extent().width, resized.width);
    EXPECT_EQ(replacement->image_extent().height, resized.height);
    // Only the caller's handles hold the old swapchain now.
    EXPECT_FALSE(watch.expired());
    // Two kinds of owner remain, the caller's handle and the image wrappers. They are dropped one
    // after the other to show that each is enough on its own.
    old.reset();
    EXPECT_FALSE(watch.expired()) << "its images still hold it";
    old_images.clear();
    EXPECT_TRUE(watch.expired());

    auto images = Swapchain::get_images(replacement);
    ASSERT_TRUE(images.has_value());
    EXPECT_EQ(images->items().front()->extent(), Extent(Extent::Type2D{400, 240}));
    auto next_fence = make_fence();
    // The replacement must work by itself once the old swapchain is gone, so an image is acquired
    // from it.
    auto next = replacement->acquire_next_image(std::nullopt, nullptr, next_fence);
    ASSERT_TRUE(next.has_value()) << debug_string(next.error());
    EXPECT_TRUE(std::holds_alternative<AcquireResult::Optimal>(next->value())) << debug_string(*next);
    wait_for(*next_fence);
}

TEST_F(GpuDisplaySwapchain, PresentsClearedFramesBeforeAndAfterARecreate) {
    auto pool = CommandPool::create(device(), CommandPoolCreateInfo::builder()
                                                  .queue_family_index(queue().family_index())
                                                  .build());
    ASSERT_TRUE(pool.has_value());
    auto swapchain = make_swapchain();
    ASSERT_NE(swapchain, nullptr);
    // Depends only on the image format, not on the size, so the same render pass is used again
    // after the resize.
    auto render_pass = make_clearing_render_pass(swapchain->image_format());
    ASSERT_NE(render_pass, nullptr);
    auto framebuffers = framebuffers_for(swapchain, render_pass);
    // More frames than images, so that images come round again.
    for (std::size_t frame = 0; frame < framebuffers.size() + 2; ++frame) {
        // With three images there are five frames. The later ones reuse an image that was
        // presented before, which tests the way back from the present layout through the undefined
        // one.
        auto presented = present_cleared_frame(swapchain, framebuffers, *pool);
        ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
        EXPECT_EQ(*presented, PresentResult::Optimal);
    }

    ASSERT_TRUE(resize_window({400, 240})) << "the window kept its size";
    std::weak_ptr<Swapchain> old = swapchain;
    // Every frame has waited for the queue to become idle, so neither the old swapchain nor its
    // framebuffers are in use when they are replaced.
    auto created = Swapchain::create(device(), swapchain_info(swapchain));
    ASSERT_TRUE(created.has_value()) << debug_string(created.error());
    // Both this and the assignment below are needed: the framebuffers hold the old swapchain
    // through their images, and the variable holds it directly.
    framebuffers.clear();
    swapchain = *created;
    // The framebuffers held the old images, which held the old swapchain.
    EXPECT_TRUE(old.expired());
    // Rebuilt from the new images at the new size; the old ones referred to images of the
    // swapchain that is now gone.
    framebuffers = framebuffers_for(swapchain, render_pass);
    EXPECT_EQ(swapchain->image_extent().width, 400u);
    auto presented = present_cleared_frame(swapchain, framebuffers, *pool);
    ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
    EXPECT_EQ(*presented, PresentResult::Optimal);
}

TEST_F(GpuDisplaySwapchain, OnADeviceWithoutTheExtensionStops) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Uses the same physical device and queue family but enables no extensions, so the missing
    // swapchain support is the one reason left to stop.
    auto plain = Device::create(physical_device(), DeviceCreateInfo::builder()
                                                       .queue_create_infos({QueueCreateInfo::builder()
                                                                                .queue_family_index(queue().family_index())
                                                                                .queue_priorities({1.0f})
                                                                                .build()})
                                                       .build());
    ASSERT_TRUE(plain.has_value()) << debug_string(plain.error());
    // The driver would hand out null commands here: there is no table to call.
    ASSERT_FALSE((*plain)->swapchain_commands().has_value());
    // The create info is valid for the fixture's own device; the stop must come from the check for
    // the extension, before a swapchain function is called.
    EXPECT_EXIT((void)Swapchain::create(*plain, swapchain_info()), testing::ExitedWithCode(101),
                "needs a device created with VK_KHR_swapchain");
}

}  // namespace
}  // namespace lla
