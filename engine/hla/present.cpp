/*
 * Chooses a swapchain's settings from what the surface supports, builds the swapchain, and runs
 * frames on it. A build asks the surface for its support, creates the swapchain with the previous
 * one as its old swapchain, and refills the frame slots; a frame then takes one slot through
 * waiting, acquiring, updating, submitting and presenting. Both work on the same PresentState,
 * which lives in the artifact cache beside the presenter and outlasts each swapchain. A frame
 * never repairs a swapchain on the spot once it has acquired from it: it invalidates the
 * presenter, and a later frame's cache lookup builds anew. Slots and semaphores are dropped only
 * behind a wait for the idle device.
 */
#include "engine/hla/present.hpp"

#include "base/inline_array.hpp"
#include "base/stop.hpp"
#include "engine/hla/dyn_state.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/lla/image.hpp"
#include "engine/lla/types.hpp"

#include <algorithm>
#include <ctime>
#include <limits>
#include <utility>
#include <variant>

namespace hla {

// Runs the three queries in turn and returns the first failure, so a SwapchainSupport from here is
// complete. The choices below read only these stored answers and can be tried on hand-filled
// values without a device.
std::expected<SwapchainSupport, QuerySwapchainSupportError> SwapchainSupport::create(
    const lla::PhysicalDevice& physical_device, const lla::Surface& surface) {
    auto capabilities = physical_device.get_surface_capabilities(surface);
    if (!capabilities) {
        return std::unexpected(QuerySwapchainSupportError(capabilities.error()));
    }
    auto formats = physical_device.get_surface_formats(surface);
    if (!formats) {
        return std::unexpected(QuerySwapchainSupportError(formats.error()));
    }
    auto present_modes = physical_device.get_surface_present_modes(surface);
    if (!present_modes) {
        return std::unexpected(QuerySwapchainSupportError(present_modes.error()));
    }
    return SwapchainSupport{*capabilities, std::move(*formats), std::move(*present_modes)};
}

std::expected<VkSurfaceFormatKHR, NoSuitableSurfaceFormatFound> SwapchainSupport::select_surface_format() const {
    if (surface_formats.empty()) {
        kartovo::stop("A surface lists no formats");
    }
    constexpr VkSurfaceFormatKHR wanted{VK_FORMAT_B8G8R8A8_SRGB, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    // Format and colour space must match in the same entry: a list with B8G8R8A8_SRGB under
    // another colour space, and SRGB_NONLINEAR only beside another format, does not count as
    // listing the wanted pair.
    const bool listed = std::ranges::any_of(surface_formats, [&](const VkSurfaceFormatKHR& format) {
        return format.format == wanted.format && format.colorSpace == wanted.colorSpace;
    });
    if (listed || surface_formats.front().format == VK_FORMAT_UNDEFINED) {
        return wanted;
    }
    return std::unexpected(NoSuitableSurfaceFormatFound{});
}

namespace {

// A higher rank is preferred. Modes without a case of their own share rank 0, so they are chosen
// only when none of the three named ones is listed.
int present_mode_rank(VkPresentModeKHR mode) {
    switch (mode) {
    case VK_PRESENT_MODE_MAILBOX_KHR: return 3;
    case VK_PRESENT_MODE_IMMEDIATE_KHR: return 2;
    case VK_PRESENT_MODE_FIFO_KHR: return 1;
    default: return 0;
    }
}

}  // namespace

std::expected<VkPresentModeKHR, NoSuitablePresentModeFound> SwapchainSupport::select_present_mode() const {
    // Needed before `front()` below, which is undefined on an empty vector. Here an empty list is
    // an ordinary error, whereas an empty format list stops the program.
    if (present_modes.empty()) {
        return std::unexpected(NoSuitablePresentModeFound{});
    }
    VkPresentModeKHR best = present_modes.front();
    for (const VkPresentModeKHR mode : present_modes) {
        // With {FIFO, IMMEDIATE, FIFO_RELAXED} the ranks are 1, 2, 0: `best` starts as FIFO, moves
        // to IMMEDIATE and stays there. The `>=` lets a later mode of equal rank win, which
        // matters only between modes of rank 0.
        if (present_mode_rank(mode) >= present_mode_rank(best)) {
            best = mode;
        }
    }
    return best;
}

std::uint32_t SwapchainSupport::choose_n_images() const {
    const std::uint32_t wanted = capabilities.minImageCount + 1;
    // A maximum of 0 means that the surface sets no limit, so it must not be taken as a bound.
    // Minimum 2 with maximum 0 or 8 gives 3; minimum 2 with maximum 2 gives 2.
    if (capabilities.maxImageCount != 0 && capabilities.maxImageCount < wanted) {
        return capabilities.maxImageCount;
    }
    return wanted;
}

VkExtent2D SwapchainSupport::choose_extent(std::uint32_t window_width, std::uint32_t window_height) const {
    // Testing the width is enough, since Vulkan sets both dimensions to this special value
    // together. When the surface does fix its extent, the window's size is ignored.
    if (capabilities.currentExtent.width != std::numeric_limits<std::uint32_t>::max()) {
        return capabilities.currentExtent;
    }
    // The upper bound first, so that limits with min > max end at the minimum.
    const auto clamp = [](std::uint32_t value, std::uint32_t low, std::uint32_t high) {
        return std::max(std::min(value, high), low);
    };
    // Each dimension is clamped on its own, so the proportions may change: a 5000 x 10 window with
    // limits from 16 x 16 to 4096 x 4096 gives 4096 x 16.
    return VkExtent2D{
        clamp(window_width, capabilities.minImageExtent.width, capabilities.maxImageExtent.width),
        clamp(window_height, capabilities.minImageExtent.height, capabilities.maxImageExtent.height),
    };
}

std::optional<PresentFamilies> choose_present_families(std::span<const FamilyAbilities> families) {
    std::optional<std::size_t> graphics;
    std::optional<std::size_t> present;
    for (std::size_t i = 0; i < families.size(); ++i) {
        // Returning from inside the loop lets a combined family win over separate ones found
        // earlier. For {graphics only, present only, both}, positions 0 and 1 are noted first, yet
        // the result is {2, 2}; without the third family it is {0, 1}.
        if (families[i].graphics && families[i].present) {
            return PresentFamilies{i, i};
        }
        if (families[i].graphics && !graphics) {
            graphics = i;
        }
        if (families[i].present && !present) {
            present = i;
        }
    }
    if (!graphics || !present) {
        return std::nullopt;
    }
    return PresentFamilies{*graphics, *present};
}

lla::SharingMode swapchain_sharing(std::uint32_t graphics_family, std::uint32_t present_family) {
    // The arguments are Vulkan family indices, not positions in the family list. Concurrent
    // sharing needs distinct families, so the equal case has to be split off here.
    if (graphics_family == present_family) {
        return lla::SharingMode::Exclusive{};
    }
    return lla::SharingMode::Concurrent{{graphics_family, present_family}};
}

// ---------------------------------------------------------------------------
// State

std::optional<std::size_t> ImageSlots::other_slot_to_wait(std::size_t slot, std::uint32_t image) const {
    // Nothing more to wait for when the image is unknown, was never drawn into, or was last drawn
    // into by `slot` itself, whose fence the frame has already waited for. If slot 0 last
    // submitted for image 2 and slot 1 now acquires image 2, the answer is 0. The range test comes
    // first because the others index the vector.
    if (image >= last_slot_.size() || !last_slot_[image] || *last_slot_[image] == slot) {
        return std::nullopt;
    }
    return last_slot_[image];
}

std::optional<std::size_t> ImageSlots::last_slot(std::uint32_t image) const {
    if (image >= last_slot_.size()) {
        return std::nullopt;
    }
    return last_slot_[image];
}

void ImageSlots::record(std::size_t slot, std::uint32_t image) {
    // Reading an unknown index merely answers "none", but writing one stops the program: the
    // record would be lost, and a later frame would skip a wait it needs.
    if (image >= last_slot_.size()) {
        kartovo::stop("A swapchain image index beyond the swapchain's images");
    }
    last_slot_[image] = slot;
}

PresentState::~PresentState() { release_slots(); }

void PresentState::release_slots() {
    // `front()` below needs a slot. The early return also covers a state that was never built, one
    // already released and one that was moved from, so the destructor and repeated calls need no
    // check of their own.
    if (data.empty()) {
        return;
    }
    // The first slot's fence stands for them all, because `reset` makes every slot on one device.
    // The wait covers presentations too, which no slot's fence reports on.
    if (auto idle = data.front().fence->device()->wait_idle(); !idle) {
        kartovo::stop("Failed to wait for the device before dropping the frame slots: " + debug_string(idle.error()));
    }
    // The slot records and the slot number go together with the fences they refer to; a record
    // left behind would name a slot that no longer exists. `previous_swapchain` is left alone,
    // since the next creation may still take it as its old swapchain.
    data.clear();
    render_finished_sems.clear();
    image_slots = ImageSlots();
    index = 0;
}

std::expected<void, ResetPresentStateError> PresentState::reset(const std::shared_ptr<lla::Device>& device,
                                                                std::size_t n) {
    // The old slots go first, even if making the new ones then fails. A caller that gets an error
    // therefore finds an empty state, not the slots of the previous swapchain.
    release_slots();
    // Collected in locals and moved into the state only when all `n` sets exist; an early return
    // frees whatever was made so far.
    std::vector<PerSwapchainImageData> fresh;
    fresh.reserve(n);
    std::vector<std::shared_ptr<lla::Semaphore>> fresh_render_finished;
    fresh_render_finished.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        auto fence = lla::Fence::create(device, lla::FenceCreateInfo::builder().flags(VK_FENCE_CREATE_SIGNALED_BIT).build());
        if (!fence) {
            return std::unexpected(ResetPresentStateError(fence.error()));
        }
        auto image_available = lla::Semaphore::create(device);
        if (!image_available) {
            return std::unexpected(ResetPresentStateError(image_available.error()));
        }
        auto render_finished = lla::Semaphore::create(device);
        if (!render_finished) {
            return std::unexpected(ResetPresentStateError(render_finished.error()));
        }
        fresh.push_back(PerSwapchainImageData{std::move(*fence), std::move(*image_available)});
        fresh_render_finished.push_back(std::move(*render_finished));
    }
    data = std::move(fresh);
    render_finished_sems = std::move(fresh_render_finished);
    image_slots = ImageSlots::create(n);
    index = 0;
    return {};
}

std::string debug_string(const PresenterArtifact& presenter) {
    return "PresenterArtifact { swapchain: " + lla::debug_handle(presenter.swapchain->vulkan_swapchain()) +
           ", n_images: " + std::to_string(presenter.n_images()) + ", extent: " +
           std::to_string(presenter.extent.width) + " x " + std::to_string(presenter.extent.height) +
           ", samples: " + debug_string(presenter.samples) + " }";
}

// ---------------------------------------------------------------------------
// Building

namespace {

// What each of the GPU's families can do for `surface`; a failing support query
// counts as no support.
std::vector<FamilyAbilities> family_abilities(const GpuArtifact& gpu, const lla::Surface& surface) {
    const lla::PhysicalDevice& physical_device = gpu.device->physical_device();
    std::vector<FamilyAbilities> abilities;
    abilities.reserve(gpu.queue_families.size());
    for (const QueueFamily& family : gpu.queue_families) {
        auto supported = physical_device.get_surface_support(family.index, surface);
        // One entry per family in the GPU's order, so a position chosen from this list is also a
        // position in `gpu.queue_families`. A family with no queues gets neither ability, because
        // the presenter later fetches queue 0 of the families it picked.
        abilities.push_back(FamilyAbilities{family.n_queues > 0 && has_flags(family, VK_QUEUE_GRAPHICS_BIT),
                                            family.n_queues > 0 && supported && *supported});
    }
    return abilities;
}

}  // namespace

PresenterBuilders Presenter::create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Surface> surface) {
    auto presenter = artifact::ArtifactPromise<Presenter>::create(Presenter{std::move(surface)});
    // The state has to be set before the presenter is first built or asked to present: `build`
    // fetches it through the resolver, and the frame functions stop the program without it.
    cache.set_dyn_state(presenter, PresentState::create());
    // The images' builder hangs on the extent's, which hangs on the presenter. The presenter is
    // moved into the result last because this line still needs it.
    auto extent = Extent::create(cache, presenter, identity_extent);
    auto images = SwapchainImages::create(extent);
    return PresenterBuilders{std::move(presenter), std::move(images), std::move(extent)};
}

// Every return before the old swapchain is taken out leaves the state ready for another attempt:
// the slots and the previous swapchain are still there, unless a changed GPU has just cleared
// them.
Presenter::Artifact Presenter::build(artifact::ArtifactResolver<Presenter>& resolver) const {
    const Surface::Artifact& built_surface = resolver.resolve_ref(surface);
    if (!built_surface) {
        return std::unexpected(CreatePresenterError(built_surface.error()));
    }
    const SurfaceArtifact& surface_artifact = **built_surface;
    const std::shared_ptr<const GpuArtifact>& gpu = surface_artifact.gpu;
    // The window is the surface's dynamic state, not part of its artifact. No state and a null
    // window are treated alike: both stop the program.
    const auto& window = dyn_state_or_stop(resolver, surface, "No window set for surface");
    if (window == nullptr) {
        kartovo::stop("No window set for surface");
    }
    PresentState& state = resolver.my_state();

    if (state.gpu_checker.has_changed(gpu)) {
        // Of the old device: they must go before a swapchain is made for the same
        // window on the new one.
        state.release_slots();
        state.previous_swapchain.reset();
    }

    const auto families = choose_present_families(family_abilities(*gpu, *surface_artifact.surface));
    if (!families) {
        return std::unexpected(NoSuitableQueueFamilyFound{});
    }
    // Turns list positions into Vulkan family indices, which is what sharing and queue lookup
    // take. The two can differ, so the positions must not be passed on.
    const std::uint32_t graphics_family = gpu->queue_families[families->graphics].index;
    const std::uint32_t present_family = gpu->queue_families[families->present].index;
    const lla::PhysicalDevice& physical_device = gpu->device->physical_device();

    auto support = SwapchainSupport::create(physical_device, *surface_artifact.surface);
    if (!support) {
        return std::unexpected(CreatePresenterError(support.error()));
    }
    const auto format = support->select_surface_format();
    if (!format) {
        return std::unexpected(format.error());
    }
    const auto present_mode = support->select_present_mode();
    if (!present_mode) {
        return std::unexpected(present_mode.error());
    }
    // Asked as late as possible, for the size the swapchain is made for.
    const PixelSize window_size = window->window_size();
    const VkExtent2D extent = support->choose_extent(window_size.width, window_size.height);

    // Taken out of the state before the creation: a failed creation retires it all
    // the same, and it must never be passed again.
    std::shared_ptr<lla::Swapchain> old_swapchain = std::move(state.previous_swapchain);
    // The image count passed is only a minimum, and the driver may make more. Everything sized per
    // image below therefore uses the number of images listed, not `choose_n_images`.
    auto swapchain = lla::Swapchain::create(gpu->device,
                                            lla::SwapchainCreateInfo::builder()
                                                .surface(surface_artifact.surface)
                                                .min_image_count(support->choose_n_images())
                                                .image_format(format->format)
                                                .image_color_space(format->colorSpace)
                                                .image_extent(extent)
                                                .image_usage(swapchain_image_usage(support->capabilities))
                                                .image_sharing_mode(swapchain_sharing(graphics_family, present_family))
                                                .pre_transform(support->capabilities.currentTransform)
                                                .composite_alpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
                                                .present_mode(*present_mode)
                                                .old_swapchain(old_swapchain)
                                                .build());
    if (!swapchain) {
        // The old swapchain's images may still be in use until the device is idle.
        state.release_slots();
        return std::unexpected(CreatePresenterError(swapchain.error()));
    }
    // Stored before the steps that can still fail: if listing the images or making the slots
    // fails, the next build can pass this swapchain on as the old one instead of creating a second
    // one beside it. This is a shared copy, as the artifact takes over `swapchain` at the end.
    state.previous_swapchain = *swapchain;
    auto listed = lla::Swapchain::get_images(*swapchain);
    if (!listed) {
        // Waits for the device before the return destroys the local `old_swapchain`, whose images
        // earlier frames may still be using.
        state.release_slots();
        return std::unexpected(CreatePresenterError(listed.error()));
    }
    std::vector<std::shared_ptr<lla::Image>> images = std::move(*listed).items();

    // Waits for the device before the old slots go, and so before the old
    // swapchain goes with `old_swapchain` below.
    if (auto reset = state.reset(gpu->device, images.size()); !reset) {
        return std::unexpected(CreatePresenterError(reset.error()));
    }
    // Gives up this build's own hold on the old swapchain; images of an earlier artifact that
    // somebody still keeps hold it as well.
    old_swapchain.reset();

    // `window_size` is the size read before the creation, and `extent` what the surface made of
    // it. `present_frame` compares the first with the window to notice a resize.
    return std::make_shared<const PresenterArtifact>(PresenterArtifact{
        gpu, std::move(images), std::move(*swapchain), lla::Device::get_queue(gpu->device, graphics_family, 0),
        lla::Device::get_queue(gpu->device, present_family, 0), extent, Samples1, window_size,
        swapchain_image_usage(support->capabilities)});
}

VkImageUsageFlags swapchain_image_usage(const VkSurfaceCapabilitiesKHR& capabilities) {
    // Drawing is requested without a test because Vulkan requires every surface to support it; the
    // copy usages are masked by what is supported. A surface that supports colour attachment,
    // sampling and transfer destination yields colour attachment and transfer destination:
    // sampling is dropped.
    return VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
           (capabilities.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));
}

std::string debug_string(const Presenter& presenter) {
    return "Presenter { surface: " + pointer_string(presenter.surface.id()) + " }";
}

// ---------------------------------------------------------------------------
// One frame

namespace {

PresentState& present_state(artifact::ArtifactCache& cache, const artifact::ArtifactPromise<Presenter>& presenter) {
    return dyn_state_or_stop(cache, presenter, "No dyn state set for presenter");
}

const detail::AcquireImage& swapchain_acquire() {
    // Made once on first use, so passing the acquire to every frame builds no new function object.
    // It gives no time limit and no fence; the semaphore alone tells the GPU when the image is
    // ready.
    static const detail::AcquireImage acquire = [](const lla::Swapchain& swapchain,
                                                   const std::shared_ptr<lla::Semaphore>& semaphore) {
        return swapchain.acquire_next_image(std::nullopt, semaphore, nullptr);
    };
    return acquire;
}

}  // namespace

std::expected<void, PresentError> PresenterActions::present(artifact::ArtifactCache& cache,
                                                            std::span<const DrawSource> sources,
                                                            std::span<const FrameUpdate> updates) const {
    // Adds the swapchain's real acquire; the presentation comes from the default argument, the
    // queue's own.
    return detail::present_frame(cache, promise(), sources, swapchain_acquire(), updates);
}

std::size_t PresenterActions::current_index(artifact::ArtifactCache& cache) const {
    return present_state(cache, promise()).index;
}

void PresenterActions::measure_presentation_cpu(artifact::ArtifactCache& cache, bool on) const {
    PresentState& state = present_state(cache, promise());
    state.measures_presentation_cpu = on;
    // Switching in either direction drops the last figure, so a time measured earlier is not read
    // as belonging to the new setting.
    state.presentation_cpu.reset();
}

std::optional<std::chrono::nanoseconds> PresenterActions::presentation_cpu(artifact::ArtifactCache& cache) const {
    return present_state(cache, promise()).presentation_cpu;
}

namespace {

// Ends a frame whose image was acquired but must not be drawn. The acquire's
// semaphore signal is consumed by a submission without command buffers, under the
// slot's fence as any frame's; the image is not presented, since it holds nothing
// presentable, and stays acquired until the presenter, invalidated here, makes a
// new swapchain.
std::expected<void, PresentError> abandon_frame(artifact::ArtifactCache& cache,
                                                const artifact::ArtifactPromise<Presenter>& presenter,
                                                const PresenterArtifact& target, const PerSwapchainImageData& frame,
                                                PresentError error) {
    // Starts with the error that ended the frame; a failure of the clean-up below replaces it, as
    // the later and more serious one.
    std::expected<void, PresentError> result = std::unexpected(std::move(error));
    // A fence must be unsignalled when it is handed to a submission, so nothing is submitted if
    // the reset fails.
    if (auto reset = frame.fence->reset(); !reset) {
        result = std::unexpected(PresentError(reset.error()));
    } else if (auto submitted = target.graphics_queue.submit(
                   {lla::SubmitInfo::builder()
                        .wait_semaphore_infos({lla::WaitSemaphoreInfo::builder()
                                                   .semaphore(frame.image_available_sem)
                                                   .stages(VK_PIPELINE_STAGE_ALL_COMMANDS_BIT)
                                                   .build()})
                        .signal_semaphores({})
                        .command_buffers({})
                        .build()},
                   frame.fence);
               !submitted) {
        result = std::unexpected(PresentError(submitted.error()));
    }
    // Runs whatever the outcome above, since the image stays acquired in each case and only a new
    // swapchain gets rid of it.
    cache.invalidate(presenter);
    return result;
}

// The CPU time the calling thread has used so far.
std::chrono::nanoseconds thread_cpu_time() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    // 2 s and 500 ns become 2,000,000,500 ns. Only the difference between two readings on the same
    // thread has a meaning.
    return std::chrono::seconds(now.tv_sec) + std::chrono::nanoseconds(now.tv_nsec);
}

}  // namespace

namespace detail {

const PresentImage& queue_present() {
    static const PresentImage present = [](const lla::Queue& queue, const lla::PresentInfo& info) {
        return queue.present(info);
    };
    return present;
}

std::expected<void, PresentError> present_frame(artifact::ArtifactCache& cache,
                                                const artifact::ArtifactPromise<Presenter>& presenter,
                                                std::span<const DrawSource> sources, const AcquireImage& acquire,
                                                std::span<const FrameUpdate> updates,
                                                const PresentImage& present_image) {
    // Cleared before anything can return, so a skipped or failed frame does not report the time of
    // the one before.
    present_state(cache, presenter).presentation_cpu.reset();
    // A minimised window has no pixels: a swapchain of zero extent is invalid, so
    // nothing is built or drawn until it has some again.
    const PixelSize window_size = presenter.builder().surface.size(cache);
    if (window_size.is_empty()) {
        return {};
    }
    // A pointer and not a reference, because it must be aimed at the new artifact after an
    // invalidation.
    const Presenter::Artifact* built = &cache.get_ref(presenter);
    // Tried once, not in a loop: `build` reads the size again, and if the window changes in
    // between, the next frame sees the difference.
    if (*built && (**built)->window_size != window_size) {
        // Drivers need not report a resized window as out of date (Mesa's software
        // one does not): a swapchain of the old size would be stretched for ever.
        cache.invalidate(presenter);
        built = &cache.get_ref(presenter);
    }
    if (!*built) {
        return std::unexpected(PresentError(built->error()));
    }
    // The frame keeps what it acquires from, whatever happens to the cache.
    const std::shared_ptr<const PresenterArtifact> target = **built;

    // Built before anything is acquired: an error then leaves no image acquired and
    // no semaphore signal pending, and nothing in this frame rebuilds the presenter,
    // so they are the command buffers of the swapchain acquired from below.
    kartovo::InlineArray<std::shared_ptr<const PerImageCommandBuffers>, 4> drawn(sources.size());
    for (std::size_t i = 0; i < sources.size(); ++i) {
        auto command_buffers = sources[i].command_buffers(cache);
        if (!command_buffers) {
            return std::unexpected(command_buffers.error());
        }
        // The sizes must agree because the command buffers are picked by the acquired image's
        // index further down; a shorter list would be read past its end.
        if ((*command_buffers)->size() != target->n_images()) {
            kartovo::stop("A draw source has " + std::to_string((*command_buffers)->size()) +
                          " command buffers for " + std::to_string(target->n_images()) +
                          " swapchain images: is it built from the presenter?");
        }
        drawn[i] = std::move(*command_buffers);
    }

    // Fetched after all the builds above: a rebuild replaces the slot vector, and a `frame`
    // reference taken earlier would dangle.
    PresentState& state = present_state(cache, presenter);
    const std::size_t slot = state.index;
    // Slots are used in a ring, independent of which image comes back: with 3 slots, 2 is followed
    // by 0. The step is taken before the waits, so a frame that fails later has still used up its
    // slot.
    state.index = (slot + 1) % state.data.size();
    const PerSwapchainImageData& frame = state.data[slot];

    // Once this returns, the slot's last submission is finished and has consumed the acquire
    // semaphore, which may then be signalled again.
    if (auto waited = frame.fence->wait(); !waited) {
        return std::unexpected(PresentError(waited.error()));
    }

    auto acquired = acquire(*target->swapchain, frame.image_available_sem);
    if (!acquired) {
        cache.invalidate(presenter);
        if (acquired.error().holds<lla::OutOfDateKhr>()) {
            return {};
        }
        return std::unexpected(PresentError(acquired.error()));
    }
    // This answer and the timeout below carry no image, so both must be ruled out before the image
    // index is read.
    if (std::holds_alternative<lla::AcquireResult::NotReady>(acquired->value())) {
        cache.invalidate(presenter);
        return std::unexpected(SwapchainNotReady{});
    }
    if (std::holds_alternative<lla::AcquireResult::Timeout>(acquired->value())) {
        cache.invalidate(presenter);
        return std::unexpected(SwapchainTimeout{});
    }
    const std::uint32_t image = *acquired->image_index();
    // Rebuilding now would destroy the semaphore the acquire is about to signal and
    // record for another swapchain's images: the frame is finished on this one, and
    // the rebuild waits for the present.
    bool rebuild = std::holds_alternative<lla::AcquireResult::Suboptimal>(acquired->value());

    // The slot's own fence was waited for above. This covers an image last drawn under another
    // slot's fence, whose command buffers may still be running; submitting them again or writing
    // their data would then be invalid.
    if (const auto other = state.image_slots.other_slot_to_wait(slot, image)) {
        if (auto waited = state.data[*other].fence->wait(); !waited) {
            return std::unexpected(PresentError(waited.error()));
        }
    }

    // Only now is it known which image draws, and so which per-frame buffers its
    // command buffers read; the waits above leave none of them in use.
    for (const FrameUpdate& update : updates) {
        // The first failing update ends the frame, and the later ones do not run.
        if (auto updated = update(cache, image); !updated) {
            return abandon_frame(cache, presenter, *target, frame, updated.error());
        }
    }

    // Reset only now that a submission follows directly. Had it been reset right after the wait, a
    // frame given up in between would leave it unsignalled with nothing to signal it, and the next
    // wait on this slot would hang.
    if (auto reset = frame.fence->reset(); !reset) {
        return std::unexpected(PresentError(reset.error()));
    }
    // Makes the single batch in the first frame and changes nothing afterwards, so its lists keep
    // the room they have grown.
    state.submits.resize(1);
    lla::SubmitInfo& batch = state.submits.front();
    batch.wait_semaphore_infos.push_back(lla::WaitSemaphoreInfo::builder()
                                             .semaphore(frame.image_available_sem)
                                             .stages(VK_PIPELINE_STAGE_TOP_OF_PIPE_BIT)
                                             .build());
    // The image's own, not the slot's: it is signalled again only once this image
    // is acquired again, which proves that its last presentation has consumed it.
    const std::shared_ptr<lla::Semaphore>& render_finished = state.render_finished_sems[image];
    batch.signal_semaphores.push_back(render_finished);
    // Follows the order of `sources`, so later sources are submitted after earlier ones.
    for (const auto& per_image : drawn) {
        batch.command_buffers.push_back((*per_image)[image]);
    }
    auto submitted = target->graphics_queue.submit(state.submits, frame.fence);
    // Emptied before the result is looked at, so a failed submission leaves no handles behind to
    // be submitted again by the next frame.
    batch.wait_semaphore_infos.clear();
    batch.signal_semaphores.clear();
    batch.command_buffers.clear();
    if (!submitted) {
        return std::unexpected(PresentError(submitted.error()));
    }
    // Recorded only after a successful submission: the record promises that waiting for this
    // slot's fence covers the work on this image.
    state.image_slots.record(slot, image);

    lla::PresentInfo& presentation = state.presentation;
    presentation.wait_semaphores.push_back(render_finished);
    presentation.swapchain_infos.push_back(
        lla::SwapchainInfo::builder().swapchain(target->swapchain).image_index(image).build());
    // The clock is read right around the presentation, so the cost of building the info and of the
    // submission stays out of the figure.
    const std::optional<std::chrono::nanoseconds> cpu_before =
        state.measures_presentation_cpu ? std::optional(thread_cpu_time()) : std::nullopt;
    auto presented = present_image(target->present_queue, presentation);
    if (cpu_before) {
        state.presentation_cpu = thread_cpu_time() - *cpu_before;
    }
    presentation.wait_semaphores.clear();
    presentation.swapchain_infos.clear();
    std::expected<void, PresentError> result;
    if (presented) {
        // A suboptimal presentation still showed the image, so the frame counts as a success and
        // only the rebuild is noted. An out-of-date one is no error to the caller either.
        rebuild = rebuild || *presented == lla::PresentResult::Suboptimal;
    } else if (presented.error().error.holds<lla::OutOfDateKhr>()) {
        rebuild = true;
    } else {
        result = std::unexpected(PresentError(presented.error().error));
    }
    // Comes last, when the frame no longer needs the presenter's cached artifact; `target` keeps
    // the swapchain alive until the return.
    if (rebuild) {
        cache.invalidate(presenter);
    }
    return result;
}

}  // namespace detail

}  // namespace hla
