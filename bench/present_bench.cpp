// The presenter's cost per frame: one `present` of a cleared frame through the
// artifact cache, against a plain loop of wait, acquire, submit and present on the
// same swapchain with the same command buffers. The difference is the engine's
// overhead (cache lookups, the window's size, the state, building the batches).
// Also the per-frame buffer updates with the game's load (an instance list of 4
// players and 6 camera uniforms, one of them changed per frame), in each of their
// halves and inside a whole frame.
// Needs an X display (run under xvfb-run) and a Vulkan device; no validation.

#include "artifact/cache.hpp"
#include "assets/gpu_types.hpp"
#include "base/stop.hpp"
#include "bench/bench_window.hpp"
#include "engine/hla/buffer/content.hpp"
#include "engine/hla/buffer/update/mirror.hpp"
#include "engine/hla/buffer/update/updater.hpp"
#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/image/view.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/surface.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/recording.hpp"
#include "engine/lla/sync.hpp"

#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace {

struct Cleared {
    hla::PerImageCommandBuffers command_buffers;
};

// Clears each swapchain image and leaves it ready to present.
struct Clear {
    using Artifact = std::expected<std::shared_ptr<const Cleared>, hla::CreateImageViewError>;
    using DynState = artifact::NoDynState;
    using Views = hla::ImageView<hla::NLayers1, hla::Type2D>;

    artifact::ArtifactPromise<hla::Presenter> presenter;
    artifact::ArtifactPromise<Views> views;

    Artifact build(artifact::ArtifactResolver<Clear>& resolver) const {
        const auto& built = resolver.resolve_ref(presenter);
        if (!built) {
            return std::unexpected(hla::CreateImageViewError(built.error()));
        }
        const auto& built_views = resolver.resolve_ref(views);
        if (!built_views) {
            return std::unexpected(built_views.error());
        }
        const hla::PresenterArtifact& target = **built;
        const auto& device = target.gpu->device;
        const VkAttachmentDescription attachment{0, target.swapchain->image_format(), VK_SAMPLE_COUNT_1_BIT,
                                                 VK_ATTACHMENT_LOAD_OP_CLEAR, VK_ATTACHMENT_STORE_OP_STORE,
                                                 VK_ATTACHMENT_LOAD_OP_DONT_CARE, VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                                 VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
        auto render_pass = kartovo::unwrap(lla::RenderPass::create(
            device, lla::RenderPassCreateInfo::builder()
                        .attachments({attachment})
                        .subpasses({lla::SubpassDescription::builder()
                                        .pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS)
                                        .color_attachments({{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}})
                                        .build()})
                        .dependencies({VkSubpassDependency{VK_SUBPASS_EXTERNAL, 0,
                                                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                                           VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT, 0,
                                                           VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, 0}})
                        .build()));
        auto pool = kartovo::unwrap(lla::CommandPool::create(
            device,
            lla::CommandPoolCreateInfo::builder().queue_family_index(target.graphics_queue.family_index()).build()));
        Cleared cleared;
        for (const hla::ImageViewArtifact& view : *built_views) {
            auto framebuffer = kartovo::unwrap(lla::Framebuffer::create(lla::FramebufferCreateInfo::builder()
                                                                            .width(target.extent.width)
                                                                            .height(target.extent.height)
                                                                            .render_pass(render_pass)
                                                                            .attachments({view.view})
                                                                            .build()));
            auto command_buffer = kartovo::unwrap(
                lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder().command_pool(pool).build()));
            VkClearValue clear{};
            clear.color = VkClearColorValue{{0.0f, 0.0f, 1.0f, 1.0f}};
            auto recorder =
                kartovo::unwrap(lla::begin(std::move(command_buffer), lla::CommandBufferBeginInfo::builder().build()));
            cleared.command_buffers.push_back(kartovo::unwrap(lla::end(
                std::move(recorder)
                    .begin_render_pass(
                        lla::RenderPassBeginInfo::builder().framebuffer(framebuffer).clear_values({clear}).build())
                    .end_render_pass())));
        }
        return std::make_shared<const Cleared>(std::move(cleared));
    }
};

using Instances = hla::MirrorUpdater<std::vector<assets::InstanceData>, hla::S, hla::HvHc>;
using Camera = hla::MirrorUpdater<hla::SingleItem<assets::UniformBufferObject>, hla::U, hla::HvHc>;

// One window, GPU, presenter and clear for all benchmarks, and the buffer updates
// of a race of four players.
struct Scene {
    artifact::ArtifactCache cache;
    std::optional<hla::PresenterBuilders> builders;
    std::optional<artifact::ArtifactPromise<Clear>> clear;
    std::vector<hla::DrawSource> sources;
    std::optional<hla::BufferManager> manager;
    std::uint64_t instances = 0;
    std::vector<std::uint64_t> cameras;

    Scene() {
        const auto gpu = hla::Gpu::create(bench::presenting_caps(), hla::default_device_selector);
        const auto surface = hla::Surface::create(cache, gpu, bench::BenchWindow::create(320, 200, "present bench"));
        builders = hla::Presenter::create(cache, surface);
        clear = artifact::ArtifactPromise<Clear>::create(
            Clear{builders->presenter, Clear::Views::create(builders->images)});
        sources.push_back(hla::DrawSource::of(*clear));

        manager.emplace(hla::BufferManager::create(
            hla::Allocator::create(cache, gpu, hla::DefaultAllocatorState::create()), builders->presenter));
        instances = Instances::create(cache, *manager, std::vector<assets::InstanceData>(4)).first;
        for (int i = 0; i < 6; ++i) {
            cameras.push_back(Camera::create(cache, *manager, hla::SingleItem(assets::UniformBufferObject{})).first);
        }
        // Built before any timing, and every buffer written once.
        kartovo::unwrap(manager->apply(cache));
        kartovo::unwrap(builders->presenter.present(cache, sources));
    }

    // Changes one of the seven mirrors, by turns, as a frame of the game would.
    void change_one(std::uint64_t frame) {
        const auto which = frame % (cameras.size() + 1);
        const auto value = static_cast<float>(frame);
        if (which == cameras.size()) {
            manager->access<Instances::Handle>(cache, instances)[frame % 4].color_tint = assets::base_aligned::Vec3(
                std::array<float, 3>{value, value, value});
        } else {
            manager->access<Camera::Handle>(cache, cameras[which]).value().time = value;
        }
    }
};

Scene& scene() {
    static Scene instance;
    return instance;
}

void wait_idle(Scene& s) {
    const auto& built = s.cache.get_ref(s.builders->presenter);
    kartovo::unwrap((*built)->gpu->device->wait_idle());
}

void engine_present(benchmark::State& state) {
    Scene& s = scene();
    for (auto _ : state) {
        auto presented = s.builders->presenter.present(s.cache, s.sources);
        if (!presented) {
            state.SkipWithError("present failed");
            break;
        }
    }
    wait_idle(s);
}
BENCHMARK(engine_present)->Unit(benchmark::kMicrosecond);

// The part of the engine's overhead that asks the window for its size, which
// `present` does every frame to notice a resize the driver does not report. The
// window answers from its last size event: no round trip to the X server.
void window_size_query(benchmark::State& state) {
    Scene& s = scene();
    const auto surface = s.builders->presenter.builder().surface;
    for (auto _ : state) {
        benchmark::DoNotOptimize(surface.size(s.cache));
    }
}
BENCHMARK(window_size_query)->Unit(benchmark::kMicrosecond);

std::size_t n_images(Scene& s) { return (*s.cache.get_ref(s.builders->presenter))->n_images(); }

// The half before `present`: an artifact lookup and a length check per updater.
void buffer_updates_before_present(benchmark::State& state) {
    Scene& s = scene();
    std::uint64_t frame = 0;
    for (auto _ : state) {
        s.change_one(frame++);
        if (!s.manager->apply(s.cache)) {
            state.SkipWithError("apply failed");
            break;
        }
    }
}
BENCHMARK(buffer_updates_before_present)->Unit(benchmark::kMicrosecond);

// The half inside `present`, for the images in turn: the copies of the stale
// mirrors into the buffer the image reads, after the (here finished) readers.
void buffer_updates_for_acquired_image(benchmark::State& state) {
    Scene& s = scene();
    wait_idle(s);
    const std::size_t n = n_images(s);
    std::uint64_t frame = 0;
    for (auto _ : state) {
        s.change_one(frame);
        if (!s.manager->apply_for_image(s.cache, static_cast<std::uint32_t>(frame % n))) {
            state.SkipWithError("apply for the image failed");
            break;
        }
        ++frame;
    }
}
BENCHMARK(buffer_updates_for_acquired_image)->Unit(benchmark::kMicrosecond);

// Both halves around a whole frame; against `engine_present`.
void engine_present_with_buffer_updates(benchmark::State& state) {
    Scene& s = scene();
    const std::array updates{s.manager->frame_update()};
    std::uint64_t frame = 0;
    for (auto _ : state) {
        s.change_one(frame++);
        if (!s.manager->apply(s.cache)) {
            state.SkipWithError("apply failed");
            break;
        }
        if (!s.builders->presenter.present(s.cache, s.sources, updates)) {
            state.SkipWithError("present failed");
            break;
        }
    }
    wait_idle(s);
}
BENCHMARK(engine_present_with_buffer_updates)->Unit(benchmark::kMicrosecond);

void plain_loop(benchmark::State& state) {
    Scene& s = scene();
    const std::shared_ptr<const hla::PresenterArtifact> target = *s.cache.get_ref(s.builders->presenter);
    const std::shared_ptr<const Cleared> cleared = *s.cache.get_ref(*s.clear);
    const auto& device = target->gpu->device;
    wait_idle(s);
    struct Slot {
        std::shared_ptr<lla::Fence> fence;
        std::shared_ptr<lla::Semaphore> acquired;
        std::shared_ptr<lla::Semaphore> drawn;
    };
    std::vector<Slot> slots;
    for (std::size_t i = 0; i < target->n_images(); ++i) {
        slots.push_back(Slot{kartovo::unwrap(lla::Fence::create(
                                 device, lla::FenceCreateInfo::builder().flags(VK_FENCE_CREATE_SIGNALED_BIT).build())),
                             kartovo::unwrap(lla::Semaphore::create(device)),
                             kartovo::unwrap(lla::Semaphore::create(device))});
    }
    // Which slot last drew each image, as the presenter keeps it.
    std::vector<std::optional<std::size_t>> last_slot(target->n_images());
    std::size_t index = 0;
    for (auto _ : state) {
        const Slot& slot = slots[index];
        kartovo::unwrap(slot.fence->wait());
        const auto acquired = kartovo::unwrap(target->swapchain->acquire_next_image(std::nullopt, slot.acquired, nullptr));
        const std::uint32_t image = *acquired.image_index();
        if (last_slot[image] && *last_slot[image] != index) {
            kartovo::unwrap(slots[*last_slot[image]].fence->wait());
        }
        kartovo::unwrap(slot.fence->reset());
        kartovo::unwrap(target->graphics_queue.submit(
            {lla::SubmitInfo::builder()
                 .wait_semaphore_infos({lla::WaitSemaphoreInfo::builder()
                                            .semaphore(slot.acquired)
                                            .stages(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)
                                            .build()})
                 .signal_semaphores({slot.drawn})
                 .command_buffers({cleared->command_buffers[image]})
                 .build()},
            slot.fence));
        last_slot[image] = index;
        (void)target->present_queue.present(
            lla::PresentInfo::builder()
                .wait_semaphores({slot.drawn})
                .swapchain_infos({lla::SwapchainInfo::builder().swapchain(target->swapchain).image_index(image).build()})
                .build());
        index = (index + 1) % slots.size();
    }
    kartovo::unwrap(device->wait_idle());
}
BENCHMARK(plain_loop)->Unit(benchmark::kMicrosecond);

}  // namespace
