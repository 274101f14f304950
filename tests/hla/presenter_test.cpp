// The surface and the presenter: the frame-slot rule on plain data, and frames on
// the real device in a real window under the validation layer.

#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/memory.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/surface.hpp"
#include "tests/hla/display_presenter.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

namespace hla {
namespace {

// ---------------------------------------------------------------------------
// Plain logic

TEST(ImageSlotsTest, WaitsForTheSlotThatLastDrewTheImageWhenItIsAnother) {
    struct Frame {
        std::size_t slot;
        std::uint32_t image;
        std::optional<std::size_t> also_wait;
    };
    // Three slots and three images. In order, each image comes back to its own slot
    // and the slot's fence is enough. Out of order (MAILBOX hands back whichever
    // image is free), image 0 comes to slot 1 while slot 0's submission may still
    // be running its command buffer.
    const std::vector<Frame> frames = {
        {0, 0, std::nullopt}, {1, 1, std::nullopt}, {2, 2, std::nullopt},
        {0, 0, std::nullopt},  // back in order: its own slot drew it last
        {1, 0, 0},             // image 0 was last drawn by slot 0
        {2, 1, 1},             // image 1 by slot 1
        {0, 2, 2},             // image 2 by slot 2
        {1, 0, std::nullopt},  // slot 1 drew image 0 last
        {2, 0, 1},
    };
    ImageSlots slots = ImageSlots::create(3);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        const Frame& frame = frames[i];
        EXPECT_EQ(slots.other_slot_to_wait(frame.slot, frame.image), frame.also_wait) << "frame " << i;
        slots.record(frame.slot, frame.image);
        EXPECT_EQ(slots.last_slot(frame.image), frame.slot) << "frame " << i;
    }
}

TEST(ImageSlotsTest, AFreshSwapchainHasNothingToWaitFor) {
    const ImageSlots slots = ImageSlots::create(4);
    EXPECT_EQ(slots.n_images(), 4u);
    for (std::uint32_t image = 0; image < 4; ++image) {
        EXPECT_EQ(slots.other_slot_to_wait(3, image), std::nullopt);
        EXPECT_EQ(slots.last_slot(image), std::nullopt);
    }
}

// A window that never makes a surface, for the parts that need no device.
struct PaperError {
    CreateSurfaceError as_create_surface_error() const { return DisplayCreation{}; }
};
class PaperWindow : public SurfaceWindowOf<PaperWindow> {
public:
    explicit PaperWindow(PixelSize size) : size_(size) {}
    std::expected<std::shared_ptr<lla::Surface>, PaperError> create_surface(const std::shared_ptr<lla::Instance>&) const {
        ++*attempts;
        return std::unexpected(PaperError{});
    }
    PixelSize window_size() const override { return size_; }
    PixelSize size_;
    std::shared_ptr<int> attempts = std::make_shared<int>(0);
};
class OtherWindow : public SurfaceWindowOf<OtherWindow> {
public:
    std::expected<std::shared_ptr<lla::Surface>, PaperError> create_surface(const std::shared_ptr<lla::Instance>&) const {
        return std::unexpected(PaperError{});
    }
    PixelSize window_size() const override { return {}; }
};

artifact::ArtifactPromise<Gpu> plain_gpu() {
    return Gpu::create(std::make_shared<const CapSet>(CapSet::of(StandardValidation{}, Graphics{})),
                       default_device_selector);
}

TEST(SurfaceTest, OwnsTheWindowAndHandsItOutByItsOwnType) {
    artifact::ArtifactCache cache;
    const auto surface = Surface::create(cache, plain_gpu(), PaperWindow(PixelSize{640, 480}));
    EXPECT_EQ(surface.size(cache), (PixelSize{640, 480}));
    PaperWindow& window = WindowHandle<PaperWindow>::get_mut(cache, surface);
    window.size_ = PixelSize{0, 0};
    EXPECT_EQ(surface.size(cache), (PixelSize{0, 0}));
    EXPECT_TRUE(surface.size(cache).is_empty());
    EXPECT_EQ(&WindowHandle<PaperWindow>::get(cache, surface), &window);
}

TEST(SurfaceDeathTest, AWindowOfAnotherTypeStops) {
    artifact::ArtifactCache cache;
    const auto surface = Surface::create(cache, plain_gpu(), PaperWindow(PixelSize{1, 1}));
    EXPECT_EXIT((void)WindowHandle<OtherWindow>::get(cache, surface), testing::ExitedWithCode(101),
                "window is of another type");
}

TEST(SurfaceDeathTest, ASurfaceWithoutAWindowStops) {
    artifact::ArtifactCache cache;
    // Not made by `Surface::create`, so no window was ever set.
    const auto surface = artifact::ArtifactPromise<Surface>::create(Surface{plain_gpu()});
    EXPECT_EXIT((void)surface.size(cache), testing::ExitedWithCode(101), "No window set for surface");
}

// ---------------------------------------------------------------------------
// Errors travel up as cached artifacts (a device, no display)

TEST(GpuPresenterError, AWindowThatCannotMakeASurfaceFailsEveryFrameWithItsReason) {
    artifact::ArtifactCache cache;
    const auto gpu = plain_gpu();
    auto attempts = std::make_shared<int>(0);
    PaperWindow window(PixelSize{320, 200});
    window.attempts = attempts;
    const auto surface = Surface::create(cache, gpu, std::move(window));
    const auto builders = Presenter::create(cache, surface);
    const Gpu::Artifact built_gpu = cache.get_cloned(gpu);
    ASSERT_TRUE(built_gpu.has_value()) << debug_string(built_gpu.error());
    auto recorder = test_support::ValidationRecorder::install((*built_gpu)->instance);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();

    for (int frame = 0; frame < 3; ++frame) {
        const auto presented = builders.presenter.present(cache, {});
        ASSERT_FALSE(presented.has_value());
        EXPECT_EQ(debug_string(presented.error()), "DisplayCreation(DisplayCreation)");
    }
    // Cached: the window was asked once.
    EXPECT_EQ(*attempts, 1);
    const SwapchainImages::Artifact& images = cache.get_ref(builders.images);
    ASSERT_FALSE(images.has_value());
    EXPECT_EQ(debug_string(images.error()), "DisplayCreation(DisplayCreation)");

    // Invalidating the surface asks the window again.
    cache.invalidate(surface);
    EXPECT_FALSE(builders.presenter.present(cache, {}).has_value());
    EXPECT_EQ(*attempts, 2);
    EXPECT_TRUE(recorder.value()->take().empty());
}

// ---------------------------------------------------------------------------
// Frames in a window

using test::ClearFrames;
using test::PresenterTest;

class GpuDisplayPresenter : public PresenterTest {};

TEST_F(GpuDisplayPresenter, TheFixtureSeesWhatTheLayerReports) {
    const std::shared_ptr<lla::Device> device = built_presenter().gpu->device;
    VkBufferCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO;
    info.size = 0;  // invalid
    info.usage = VK_BUFFER_USAGE_VERTEX_BUFFER_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    (void)device->commands().vkCreateBuffer(device->vulkan_device(), &info, nullptr, &buffer);
    if (buffer != VK_NULL_HANDLE) {
        device->commands().vkDestroyBuffer(device->vulkan_device(), buffer, nullptr);
    }
    EXPECT_NE(take_validation_output().find("VUID-VkBufferCreateInfo-size-00912"), std::string::npos);
}

TEST_F(GpuDisplayPresenter, PresentsFramesFromTheSlotsInTurn) {
    const PresenterArtifact& built = built_presenter();
    const std::size_t n = built.n_images();
    EXPECT_GE(n, 2u);
    EXPECT_EQ(built.extent.width, width);
    EXPECT_EQ(built.extent.height, height);
    EXPECT_EQ(built.samples, Samples1);
    EXPECT_EQ(built.swapchain->image_format(), VK_FORMAT_B8G8R8A8_SRGB);
    EXPECT_EQ(state().data.size(), n);
    for (int frame = 0; frame < 100; ++frame) {
        ASSERT_EQ(presenter().current_index(cache()), static_cast<std::size_t>(frame) % n);
        present_frame();
    }
    // One build for all of them.
    EXPECT_EQ(clear_builds(), 1);
    EXPECT_EQ(*selector_calls_, 1);
    EXPECT_EQ(window().surfaces_made, 1);
}

TEST_F(GpuDisplayPresenter, EachImageIsPresentedAfterASemaphoreOfItsOwnNotOfTheFrameSlot) {
    // A slot's fence proves that its submission finished, not that the presentation
    // engine has consumed the semaphore's signal: a semaphore that a slot signals
    // again may still be in use by the swapchain. One per image is signalled again
    // only after that image is acquired again, so each image's presentations wait
    // on one semaphore, whichever slot draws it.
    struct Frame {
        std::size_t slot;
        std::uint32_t image;
        VkSemaphore present_semaphore;
    };
    std::vector<Frame> frames;
    // This device hands images back in slot order. To see slots and images apart,
    // the first frame of a swapchain holds on to the image acquired first and
    // draws the next; the second frame draws the one held.
    const auto spare = lla::Semaphore::create(built_presenter().gpu->device);
    ASSERT_TRUE(spare.has_value());
    std::optional<std::uint32_t> held;
    const detail::AcquireImage acquire = [&](const lla::Swapchain& swapchain,
                                             const std::shared_ptr<lla::Semaphore>& semaphore)
        -> std::expected<lla::AcquireResult, lla::AcquireNextImageError> {
        frames.push_back(Frame{0, 0, VK_NULL_HANDLE});
        if (frames.size() == 1) {
            auto first = swapchain.acquire_next_image(std::nullopt, *spare, nullptr);
            EXPECT_TRUE(first.has_value());
            held = *first->image_index();
        } else if (frames.size() == 2) {
            // The held image's acquire signal handed on to the frame's semaphore.
            auto handed = built_presenter().graphics_queue.submit(
                {lla::SubmitInfo::builder()
                     .wait_semaphore_infos({lla::WaitSemaphoreInfo::builder()
                                                .semaphore(*spare)
                                                .stages(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT)
                                                .build()})
                     .signal_semaphores({semaphore})
                     .command_buffers({})
                     .build()});
            EXPECT_TRUE(handed.has_value());
            return lla::AcquireResult(lla::AcquireResult::Optimal{*held});
        }
        return swapchain.acquire_next_image(std::nullopt, semaphore, nullptr);
    };
    const detail::PresentImage present = [&](const lla::Queue& queue, const lla::PresentInfo& info) {
        EXPECT_EQ(info.wait_semaphores.size(), 1u);
        frames.back().image = info.swapchain_infos.front().image_index;
        frames.back().present_semaphore = info.wait_semaphores.front()->vulkan_semaphore();
        return queue.present(info);
    };
    const std::vector<DrawSource> frame_sources = sources();
    for (int swapchain = 0; swapchain < 2; ++swapchain) {
        SCOPED_TRACE(swapchain);
        frames.clear();
        const std::size_t n = built_presenter().n_images();
        for (std::size_t frame = 0; frame < 3 * n; ++frame) {
            const std::size_t slot = presenter().current_index(cache());
            const auto presented = detail::present_frame(cache(), presenter(), frame_sources, acquire, {}, present);
            ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
            frames.back().slot = slot;
        }
        std::map<std::uint32_t, std::set<VkSemaphore>> semaphores_of_image;
        std::map<VkSemaphore, std::set<std::uint32_t>> images_of_semaphore;
        std::string order;
        for (const Frame& frame : frames) {
            order += " " + std::to_string(frame.slot) + ":" + std::to_string(frame.image);
            semaphores_of_image[frame.image].insert(frame.present_semaphore);
            images_of_semaphore[frame.present_semaphore].insert(frame.image);
        }
        SCOPED_TRACE("slot:image" + order);
        ASSERT_NE(frames[0].slot, frames[0].image);
        for (const auto& [image, semaphores] : semaphores_of_image) {
            EXPECT_EQ(semaphores.size(), 1u) << "image " << image;
        }
        for (const auto& [semaphore, images] : images_of_semaphore) {
            EXPECT_EQ(images.size(), 1u);
        }
        // A new swapchain gets semaphores of its own with its images.
        cache().invalidate(presenter());
    }
    ASSERT_TRUE(built_presenter().gpu->device->wait_idle().has_value());
}

TEST_F(GpuDisplayPresenter, ItsImagesAndTheirViewsAreTheSwapchainsAtItsExtent) {
    const PresenterArtifact& built = built_presenter();
    const Extent::Artifact& extent = cache().get_ref(builders().extent);
    ASSERT_TRUE(extent.has_value()) << debug_string(extent.error());
    EXPECT_EQ(extent->width, width);
    EXPECT_EQ(extent->height, height);
    EXPECT_EQ(extent->presenter.get(), &built);

    const SwapchainImages::Artifact& images = cache().get_ref(builders().images);
    ASSERT_TRUE(images.has_value()) << debug_string(images.error());
    ASSERT_EQ(images->size(), built.n_images());
    for (std::size_t i = 0; i < images->size(); ++i) {
        const ImageArtifact& image = (*images)[i];
        EXPECT_EQ(image.image, built.images[i]) << i;
        EXPECT_TRUE(image.presentable);
        EXPECT_EQ(image.builder_id, builders().images.id());
        EXPECT_EQ(image.n_mip_levels, 1u);
        EXPECT_EQ(image.samples, Samples1);
    }

    const auto views = ImageView<NLayers1, Type2D>::create(builders().images);
    const auto& built_views = cache().get_ref(views);
    ASSERT_TRUE(built_views.has_value()) << debug_string(built_views.error());
    ASSERT_EQ(built_views->size(), built.n_images());
    for (std::size_t i = 0; i < built_views->size(); ++i) {
        EXPECT_EQ((*built_views)[i].view->image(), built.images[i]);
        EXPECT_EQ((*built_views)[i].view->view_type(), VK_IMAGE_VIEW_TYPE_2D);
        EXPECT_TRUE((*built_views)[i].presentable);
    }
}

TEST_F(GpuDisplayPresenter, AllocatedImagesFollowTheSwapchainsImageCountAndTheirMappedExtent) {
    const auto allocator = Allocator::create(cache(), gpu(), DefaultAllocatorState::create());
    const auto half = Extent::create(cache(), presenter(), [](PixelSize swapchain) {
        return PixelSize{swapchain.width / 2, swapchain.height / 2};
    });
    const auto depth = ReadWriteImage<D32Sfloat, Da, NLayers1>::create(allocator, half);
    const auto depth_views = ImageView<NLayers1, Type2D>::create(depth);
    const PixelSize sizes[] = {{width, height}, {400, 300}};
    for (const PixelSize& size : sizes) {
        SCOPED_TRACE(debug_string(size));
        ASSERT_TRUE(window().resize(size.width, size.height));
        present_frame();
        const std::size_t n = built_presenter().n_images();
        const ReadWriteImage<D32Sfloat, Da, NLayers1>::Artifact& images = cache().get_ref(depth);
        ASSERT_TRUE(images.has_value()) << debug_string(images.error());
        ASSERT_EQ(images->size(), n);
        for (const ImageArtifact& image : *images) {
            EXPECT_FALSE(image.presentable);
            EXPECT_NE(image.allocation, nullptr);
            EXPECT_EQ(image.builder_id, depth.id());
            EXPECT_EQ(image.image->format(), VK_FORMAT_D32_SFLOAT);
            EXPECT_EQ(image.image->extent(), lla::Extent(lla::Extent::Type2D{size.width / 2, size.height / 2}));
        }
        const auto& views = cache().get_ref(depth_views);
        ASSERT_TRUE(views.has_value()) << debug_string(views.error());
        EXPECT_EQ(views->size(), n);
    }
}

TEST_F(GpuDisplayPresenter, ImagesOfTheGpusDepthFormatHaveItAndAreViewedWithItsAspects) {
    const std::optional<VkFormat> chosen = built_presenter().gpu->depth_format;
    ASSERT_TRUE(chosen.has_value());
    // What the device itself says: the first candidate it makes depth attachments of.
    EXPECT_EQ(chosen, depth_format_of(built_presenter().gpu->device->physical_device()));
    const auto allocator = Allocator::create(cache(), gpu(), DefaultAllocatorState::create());
    const auto depth = ReadWriteImage<DeviceDepth, Da, NLayers1>::create(allocator, builders().extent);
    const auto depth_views = ImageView<NLayers1, Type2D>::create(depth);
    present_frame();
    const auto& images = cache().get_ref(depth);
    ASSERT_TRUE(images.has_value()) << debug_string(images.error());
    for (const ImageArtifact& image : *images) {
        EXPECT_EQ(image.image->format(), *chosen);
    }
    const auto& views = cache().get_ref(depth_views);
    ASSERT_TRUE(views.has_value()) << debug_string(views.error());
    for (const ImageViewArtifact& view : *views) {
        EXPECT_EQ(view.format, *chosen);
    }
}

TEST_F(GpuDisplayPresenter, AResizedWindowIsDrawnAtItsNewSizeOnTheNextFrame) {
    present_frame();
    // Mesa's software driver keeps presenting to a swapchain of the old size
    // without a word: the presenter notices the size itself.
    const PixelSize sizes[] = {{400, 240}, {200, 300}, {640, 480}, {width, height}};
    for (const PixelSize& size : sizes) {
        SCOPED_TRACE(debug_string(size));
        std::weak_ptr<lla::Swapchain> old_swapchain = built_presenter().swapchain;
        ASSERT_TRUE(window().resize(size.width, size.height));
        present_frame();
        const PresenterArtifact& built = built_presenter();
        EXPECT_EQ(built.extent.width, size.width);
        EXPECT_EQ(built.extent.height, size.height);
        EXPECT_EQ(built.images.front()->extent(), lla::Extent(lla::Extent::Type2D{size.width, size.height}));
        EXPECT_TRUE(old_swapchain.expired());
        const Extent::Artifact& extent = cache().get_ref(builders().extent);
        ASSERT_TRUE(extent.has_value());
        EXPECT_EQ(extent->width, size.width);
        present_frame();
    }
    EXPECT_EQ(clear_builds(), 1 + static_cast<int>(std::size(sizes)));
}

// What one generation of the presenter made, watched without keeping it.
struct Generation {
    std::weak_ptr<lla::Swapchain> swapchain;
    std::vector<std::weak_ptr<lla::Image>> images;
    std::vector<std::weak_ptr<lla::Fence>> fences;
    std::vector<std::weak_ptr<lla::Semaphore>> semaphores;
    std::weak_ptr<lla::Surface> surface;
    std::weak_ptr<lla::Device> device;
    std::weak_ptr<lla::Instance> instance;

    bool all_gone() const {
        auto gone = [](const auto& list) {
            return std::all_of(list.begin(), list.end(), [](const auto& weak) { return weak.expired(); });
        };
        return swapchain.expired() && gone(images) && gone(fences) && gone(semaphores);
    }
};

Generation watch(const PresenterArtifact& built, const PresentState& state, const SurfaceArtifact& surface) {
    Generation generation;
    generation.swapchain = built.swapchain;
    generation.images.assign(built.images.begin(), built.images.end());
    for (const PerSwapchainImageData& slot : state.data) {
        generation.fences.push_back(slot.fence);
        generation.semaphores.push_back(slot.image_available_sem);
    }
    generation.semaphores.insert(generation.semaphores.end(), state.render_finished_sems.begin(),
                                 state.render_finished_sems.end());
    generation.surface = surface.surface;
    generation.device = built.gpu->device;
    generation.instance = built.gpu->instance;
    return generation;
}

TEST_F(GpuDisplayPresenter, RebuildingThePresenterLeavesNothingOfTheOldOneAlive) {
    present_frame();
    for (int rebuild = 0; rebuild < 50; ++rebuild) {
        const Generation old = watch(built_presenter(), state(), **cache().get_ref(surface()));
        // As the swapchain-recreation key does.
        cache().invalidate(presenter());
        present_frame();
        ASSERT_TRUE(old.all_gone()) << "rebuild " << rebuild;
        // The surface and the GPU stay.
        EXPECT_FALSE(old.surface.expired());
        EXPECT_EQ(old.device.lock(), built_presenter().gpu->device);
    }
    EXPECT_EQ(clear_builds(), 51);
    EXPECT_EQ(window().surfaces_made, 1);
}

TEST_F(GpuDisplayPresenter, ANewGpuLetsTheOldSwapchainDeviceAndInstanceGoBeforeItMakesTheNewSwapchain) {
    present_frame();
    for (int rebuild = 0; rebuild < 10; ++rebuild) {
        SCOPED_TRACE("GPU rebuild " + std::to_string(rebuild));
        const Generation old = watch(built_presenter(), state(), **cache().get_ref(surface()));
        // The presenter asks the window's size right before it makes the swapchain;
        // by then the old GPU's objects must be gone (drivers that allow one
        // swapchain per window fail with VK_ERROR_NATIVE_WINDOW_IN_USE_KHR).
        std::vector<bool> gone_at_size_query;
        window().on_size_asked = [&] {
            gone_at_size_query.push_back(old.all_gone() && old.surface.expired() && old.device.expired() &&
                                         old.instance.expired());
        };
        // As the GPU-change key does.
        cache().invalidate(gpu());
        present_frame();
        window().on_size_asked = nullptr;
        ASSERT_FALSE(gone_at_size_query.empty());
        EXPECT_TRUE(gone_at_size_query.back());
        EXPECT_NE(old.device.lock(), built_presenter().gpu->device);
        present_frame();
    }
    // The selector is asked again for every new GPU.
    EXPECT_EQ(*selector_calls_, 11);
    EXPECT_EQ(window().surfaces_made, 11);
    EXPECT_EQ(clear_builds(), 11);
}

TEST_F(GpuDisplayPresenter, AMinimisedWindowSkipsFramesAndDrawsAgainWhenRestored) {
    present_frame();
    present_frame();
    const std::size_t slot = presenter().current_index(cache());
    std::weak_ptr<lla::Swapchain> swapchain = state().previous_swapchain;
    window().report_empty_size = true;
    // Even a presenter that was asked to rebuild waits for the window to come
    // back: a swapchain of zero extent is invalid.
    cache().invalidate(presenter());
    for (int frame = 0; frame < 5; ++frame) {
        present_frame();
    }
    EXPECT_EQ(presenter().current_index(cache()), slot) << "no frame slot was used";
    EXPECT_EQ(state().previous_swapchain, swapchain.lock()) << "no swapchain was made";
    EXPECT_EQ(clear_builds(), 1);

    window().report_empty_size = false;
    present_frame();
    EXPECT_EQ(clear_builds(), 2);
    EXPECT_EQ(built_presenter().extent.width, width);
    EXPECT_EQ(presenter().current_index(cache()), 1u);
}

// The thread's own CPU clock, as a presentation that works would advance it.
std::chrono::nanoseconds thread_cpu_now() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

TEST_F(GpuDisplayPresenter, ThePresentationsCpuTimeIsTheThreadsWorkInItNotItsWaitsAndOnlyWhenAsked) {
    using namespace std::chrono_literals;
    const detail::AcquireImage acquire = [](const lla::Swapchain& swapchain,
                                            const std::shared_ptr<lla::Semaphore>& semaphore) {
        return swapchain.acquire_next_image(std::nullopt, semaphore, nullptr);
    };
    // A software presentation's copy keeps the thread working; a driver that waits
    // for the display sleeps.
    struct Case {
        const char* name;
        bool measured;
        bool works;
        std::optional<std::chrono::nanoseconds> at_least, below;
    };
    const Case cases[] = {
        {"not asked for", false, true, std::nullopt, std::nullopt},
        {"working 30 ms", true, true, 30ms, 200ms},
        {"sleeping 30 ms", true, false, 0ns, 15ms},
    };
    const std::vector<DrawSource> frame_sources = sources();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const detail::PresentImage present = [&](const lla::Queue& queue, const lla::PresentInfo& info) {
            if (c.works) {
                for (const auto until = thread_cpu_now() + 30ms; thread_cpu_now() < until;) {
                }
            } else {
                std::this_thread::sleep_for(30ms);
            }
            return queue.present(info);
        };
        presenter().measure_presentation_cpu(cache(), c.measured);
        const auto presented = detail::present_frame(cache(), presenter(), frame_sources, acquire, {}, present);
        ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
        const std::optional<std::chrono::nanoseconds> cpu = presenter().presentation_cpu(cache());
        ASSERT_EQ(cpu.has_value(), c.measured);
        if (cpu) {
            EXPECT_GE(*cpu, *c.at_least);
            EXPECT_LT(*cpu, *c.below);
        }
    }
    // A frame that presents nothing has no presentation to measure.
    window().report_empty_size = true;
    present_frame();
    EXPECT_EQ(presenter().presentation_cpu(cache()), std::nullopt);
    window().report_empty_size = false;
    present_frame();
    EXPECT_TRUE(presenter().presentation_cpu(cache()).has_value()) << "kept across frames";
}

TEST_F(GpuDisplayPresenter, ASuboptimalAcquireFinishesTheFrameOnTheSwapchainItAcquiredFrom) {
    present_frame();
    const std::weak_ptr<lla::Swapchain> acquired_from = built_presenter().swapchain;
    std::vector<VkSwapchainKHR> asked;
    // A real acquire that the driver could have called suboptimal: its image is
    // acquired and its semaphore will be signalled.
    const detail::AcquireImage suboptimal = [&](const lla::Swapchain& swapchain,
                                                const std::shared_ptr<lla::Semaphore>& semaphore)
        -> std::expected<lla::AcquireResult, lla::AcquireNextImageError> {
        asked.push_back(swapchain.vulkan_swapchain());
        auto acquired = swapchain.acquire_next_image(std::nullopt, semaphore, nullptr);
        if (!acquired) {
            return acquired;
        }
        return lla::AcquireResult(lla::AcquireResult::Suboptimal{*acquired->image_index()});
    };
    const VkSwapchainKHR handle = acquired_from.lock()->vulkan_swapchain();
    const std::vector<DrawSource> frame_sources = sources();
    const auto presented = detail::present_frame(cache(), presenter(), frame_sources, suboptimal);
    ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
    ASSERT_EQ(asked, std::vector<VkSwapchainKHR>{handle});
    // Drawn with the command buffers recorded for that swapchain: no rebuild in the
    // middle of the frame (which would also have destroyed the semaphore the
    // acquire signals, and the layer would have said so).
    EXPECT_EQ(clear_builds(), 1);
    // The rebuild came after the present.
    EXPECT_NE(built_presenter().swapchain->vulkan_swapchain(), handle);
    EXPECT_TRUE(acquired_from.expired());
    present_frame();
    EXPECT_EQ(clear_builds(), 2);
}

TEST_F(GpuDisplayPresenter, AnAcquireWithoutAnImageSkipsOrFailsTheFrameAndRebuilds) {
    struct Row {
        const char* what;
        std::expected<lla::AcquireResult, lla::AcquireNextImageError> answer;
        std::optional<std::string> error;  // none: the frame is skipped
    };
    const Row rows[] = {
        {"out of date", std::unexpected(lla::AcquireNextImageError(lla::OutOfDateKhr{})), std::nullopt},
        {"not ready", lla::AcquireResult(lla::AcquireResult::NotReady{}), "SwapchainNotReady(SwapchainNotReady)"},
        {"timeout", lla::AcquireResult(lla::AcquireResult::Timeout{}), "SwapchainTimeout(SwapchainTimeout)"},
        {"surface lost", std::unexpected(lla::AcquireNextImageError(lla::SurfaceLostKhr{})),
         "SurfaceLostKhr(SurfaceLostKhr)"},
    };
    present_frame();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const std::weak_ptr<lla::Swapchain> before = built_presenter().swapchain;
        const int builds = clear_builds();
        // Answers without acquiring: nothing is left pending.
        const detail::AcquireImage answer = [&](const lla::Swapchain&, const std::shared_ptr<lla::Semaphore>&) {
            return row.answer;
        };
        const std::vector<DrawSource> frame_sources = sources();
        const auto presented = detail::present_frame(cache(), presenter(), frame_sources, answer);
        if (row.error) {
            ASSERT_FALSE(presented.has_value());
            EXPECT_EQ(debug_string(presented.error()), *row.error);
        } else {
            EXPECT_TRUE(presented.has_value()) << debug_string(presented.error());
        }
        // The presenter was discarded; the next frame draws on a new swapchain.
        present_frame();
        EXPECT_TRUE(before.expired());
        EXPECT_EQ(clear_builds(), builds + 1);
    }
}

TEST_F(GpuDisplayPresenter, UpdatesRunForTheImageAcquiredBeforeItsSubmission) {
    std::vector<std::uint32_t> images;
    const FrameUpdate note = [&](artifact::ArtifactCache&, std::uint32_t image) -> std::expected<void, PresentError> {
        images.push_back(image);
        // Whatever last drew this image is done: its command buffer may be
        // resubmitted, and what it read may be written.
        const auto slot = state().image_slots.last_slot(image);
        if (slot) {
            EXPECT_TRUE(state().data[*slot].fence->wait(0));
        }
        EXPECT_LT(image, built_presenter().n_images());
        return {};
    };
    const std::array updates{note, note};
    for (int frame = 0; frame < 6; ++frame) {
        const auto presented = presenter().present(cache(), sources(), updates);
        ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
        ASSERT_EQ(images.size(), 2u * static_cast<std::size_t>(frame + 1));
        EXPECT_EQ(images[images.size() - 1], images[images.size() - 2]);
    }
}

TEST_F(GpuDisplayPresenter, AFailedUpdateLosesTheFrameLeavesNothingPendingAndTheNextFrameDraws) {
    present_frame();
    const int builds = clear_builds();
    int failed = 0;
    const FrameUpdate failing = [&](artifact::ArtifactCache&, std::uint32_t) -> std::expected<void, PresentError> {
        ++failed;
        return std::unexpected(PresentError(lla::MemoryMapFailed{}));
    };
    const FrameUpdate after = [&](artifact::ArtifactCache&, std::uint32_t) -> std::expected<void, PresentError> {
        ADD_FAILURE() << "an update after a failed one ran";
        return {};
    };
    const std::array updates{failing, after};
    for (int frame = 0; frame < 3; ++frame) {
        SCOPED_TRACE("failed frame " + std::to_string(frame));
        const std::weak_ptr<lla::Swapchain> acquired_from = built_presenter().swapchain;
        const auto presented = presenter().present(cache(), sources(), updates);
        ASSERT_FALSE(presented.has_value());
        EXPECT_EQ(debug_string(presented.error()), "MemoryMapFailed(MemoryMapFailed)");
        EXPECT_EQ(failed, frame + 1);
        // The image it acquired is never presented: the next frame lets it go with
        // a new swapchain.
        present_frame();
        EXPECT_TRUE(acquired_from.expired());
    }
    EXPECT_EQ(clear_builds(), builds + 3);
    for (int frame = 0; frame < 5; ++frame) {
        present_frame();
    }
    EXPECT_EQ(clear_builds(), builds + 3);
}

// ---------------------------------------------------------------------------
// What the window shows. Alone: another test's window could cover this one.

class GpuDisplaySerialPresenter : public PresenterTest {};

TEST_F(GpuDisplaySerialPresenter, TheWindowShowsTheClearColourOfTheSourcesPresented) {
    const unsigned long x11_window = window().x11_window();
    for (int frame = 0; frame < 3; ++frame) {
        present_frame();
    }
    ASSERT_TRUE(built_presenter().present_queue.wait_idle().has_value());
    const auto green = test::window_pixel(x11_window, width / 2, height / 2);
    ASSERT_TRUE(green.has_value()) << "import could not read the window";
    EXPECT_EQ(*green, (std::array<std::uint8_t, 3>{0, 255, 0}));

    // Another source, drawn from the next frame on.
    const auto views = ClearFrames::Views::create(builders().images);
    const auto red = artifact::ArtifactPromise<ClearFrames>::create(
        ClearFrames{presenter(), views, VkClearColorValue{{1.0f, 0.0f, 0.0f, 1.0f}}});
    const std::vector<DrawSource> red_sources{DrawSource::of(red)};
    for (int frame = 0; frame < 3; ++frame) {
        const auto presented = presenter().present(cache(), red_sources);
        ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
    }
    ASSERT_TRUE(built_presenter().present_queue.wait_idle().has_value());
    const auto shown = test::window_pixel(x11_window, width / 2, height / 2);
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown, (std::array<std::uint8_t, 3>{255, 0, 0}));
}

// Xvfb has no window manager, so nothing iconifies a window; openbox does. Started
// here and ended by its process id.
class WindowManager {
public:
    WindowManager() {
        char program[] = "/usr/bin/openbox";
        char* argv[] = {program, nullptr};
        // Its notes would read as the validation layer's lines on standard output.
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        if (posix_spawn(&pid_, program, &quiet, nullptr, argv, environ) != 0) {
            pid_ = -1;
        }
        posix_spawn_file_actions_destroy(&quiet);
    }
    // Also takes its mark off the root window: it leaves one behind that names
    // a window that is gone, and GLFW 3.3 then leaves its X error handler grabbed
    // at initialisation, so that every later GLFW program on this display aborts.
    ~WindowManager() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            (void)std::system("/usr/bin/xprop -root -remove _NET_SUPPORTING_WM_CHECK");
        }
    }
    bool started() const { return pid_ > 0; }

private:
    pid_t pid_ = -1;
};

bool eventually(const std::function<bool()>& condition) {
    for (int i = 0; i < 300; ++i) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

TEST_F(GpuDisplaySerialPresenter, AWindowMinimisedByTheWindowManagerKeepsPresentingAndShowsFramesWhenRestored) {
    const WindowManager openbox;
    ASSERT_TRUE(openbox.started()) << "needs openbox";
    // Give it time to manage the window.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    present_frame();
    const std::string id = std::to_string(window().x11_window());
    ASSERT_EQ(std::system(("/usr/bin/xdotool windowminimize " + id).c_str()), 0);
    ASSERT_TRUE(eventually([&] { return window().iconified(); })) << "the window manager did not iconify it";
    // X keeps an iconified window's size, so the frames go on (to an unmapped
    // window) without an error and without a new swapchain.
    EXPECT_EQ(window().window_size(), (PixelSize{width, height}));
    for (int frame = 0; frame < 10; ++frame) {
        present_frame();
    }
    EXPECT_EQ(clear_builds(), 1);

    ASSERT_EQ(std::system(("/usr/bin/xdotool windowactivate --sync " + id).c_str()), 0);
    ASSERT_TRUE(eventually([&] { return !window().iconified(); }));
    // The window came back without its contents; the next frames show again (the
    // presentation itself is asynchronous, so allow it a moment).
    std::optional<std::array<std::uint8_t, 3>> shown;
    EXPECT_TRUE(eventually([&] {
        present_frame();
        shown = test::window_pixel(window().x11_window(), width / 2, height / 2);
        return shown == std::array<std::uint8_t, 3>{0, 255, 0};
    })) << "last read: " << (shown ? std::to_string((*shown)[0]) + ", " + std::to_string((*shown)[1]) + ", " +
                                         std::to_string((*shown)[2])
                                   : std::string("nothing"));
    EXPECT_EQ(clear_builds(), 1);
}

}  // namespace
}  // namespace hla
