#pragma once

// The presenter: the swapchain of the window's surface and its life cycle. Its
// `present` runs one frame: wait for the frame slot, acquire an image, wait for
// whatever last drew into that image, write the per-frame data its command
// buffers read, submit them, present the image. A swapchain that no longer fits
// the window (out of date, suboptimal, or simply not the window's size) makes the
// presenter invalidate itself, so that the next frame rebuilds the swapchain and
// everything built from it.
//
//     #include "engine/hla/image/rwimage.hpp"          // what `Presenter::create` returns
//     auto [presenter, images, extent] = hla::Presenter::create(cache, surface);
//     auto clear = ...;                                   // a builder that resolves `images`
//     const std::vector<hla::DrawSource> sources{hla::DrawSource::of(clear)};
//     kartovo::unwrap(presenter.present(cache, sources));
//
// With per-frame data, the buffer manager's two halves frame the call: `apply`
// before it (growth and rebuilds, so that the command buffers are built from the
// buffers they will read), and its frame update inside it, for the image acquired
// (engine/hla/buffer/update/updater.hpp).
//
// Also here: the engine's fixed preferences for a swapchain, as choices made from
// what a surface supports.

#include "artifact/cache.hpp"
#include "engine/hla/change_checker.hpp"
#include "engine/hla/error.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/image/samples.hpp"
#include "engine/hla/surface.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/surface.hpp"
#include "engine/lla/sync.hpp"
#include "engine/lla/vulkan.hpp"

#include <chrono>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace hla {

// Asking the device what the surface supports.
LLA_OPERATION_ERROR(QuerySwapchainSupportError, OutOfHostMemory, OutOfDeviceMemory, SurfaceLostKhr);

// What a surface supports, asked of one device all at once. The choices are plain
// functions of it, so the engine's preferences are fixed in one place.
struct SwapchainSupport {
    VkSurfaceCapabilitiesKHR capabilities{};
    std::vector<VkSurfaceFormatKHR> surface_formats;
    std::vector<VkPresentModeKHR> present_modes;

    // Asks `physical_device` about `surface`. The instance must have been created
    // with VK_KHR_surface.
    static std::expected<SwapchainSupport, QuerySwapchainSupportError> create(
        const lla::PhysicalDevice& physical_device, const lla::Surface& surface);

    // B8G8R8A8_SRGB with SRGB_NONLINEAR when the surface lists it, or when its first
    // format is UNDEFINED (any format goes). Vulkan lists at least one format, so an
    // empty list stops the program.
    std::expected<VkSurfaceFormatKHR, NoSuitableSurfaceFormatFound> select_surface_format() const;

    // MAILBOX before IMMEDIATE before FIFO before anything else; of equal modes the
    // one listed last. Tearing is preferred to waiting for the display.
    std::expected<VkPresentModeKHR, NoSuitablePresentModeFound> select_present_mode() const;

    // One more than the minimum, so the application never waits for the driver to
    // release an image, lowered to the maximum when there is one.
    std::uint32_t choose_n_images() const;

    // The surface's current extent, or, when the surface leaves it to the swapchain
    // (width 0xFFFFFFFF), the window's size clamped to the surface's limits.
    VkExtent2D choose_extent(std::uint32_t window_width, std::uint32_t window_height) const;
};

// The usage of a swapchain's images: drawn into, and also copied into and from
// where the surface allows it (a picture drawn at another size is scaled into
// them; one scaled by a whole factor is copied down their rows).
VkImageUsageFlags swapchain_image_usage(const VkSurfaceCapabilitiesKHR& capabilities);

// What one queue family can do for a swapchain.
struct FamilyAbilities {
    bool graphics = false;
    // Present to the surface at hand.
    bool present = false;
};

// The families a swapchain is drawn on and presented from, as positions in the
// list of families.
struct PresentFamilies {
    std::size_t graphics = 0;
    std::size_t present = 0;

    friend bool operator==(const PresentFamilies&, const PresentFamilies&) = default;
};

// The first family that both draws and presents, when there is one: its images
// then need no sharing. Otherwise the first that draws and the first that
// presents. None when no family draws or none presents. `families` in family order.
std::optional<PresentFamilies> choose_present_families(std::span<const FamilyAbilities> families);

// How the swapchain's images are shared between the family that draws into them
// and the one that presents them (Vulkan family indices): exclusive when it is one
// family, concurrent between the two otherwise. An exclusive image used by a
// second family without an ownership transfer presents an undefined picture.
lla::SharingMode swapchain_sharing(std::uint32_t graphics_family, std::uint32_t present_family);

// ---------------------------------------------------------------------------
// The presenter's artifact and state

// A built swapchain, with what drawing into it needs.
struct PresenterArtifact {
    std::shared_ptr<const GpuArtifact> gpu;
    // In swapchain order; each holds the swapchain.
    std::vector<std::shared_ptr<lla::Image>> images;
    std::shared_ptr<lla::Swapchain> swapchain;
    lla::Queue graphics_queue;
    lla::Queue present_queue;
    VkExtent2D extent{};
    // Of the attachments drawn for this swapchain: always one.
    Samples samples = Samples1;
    // The window's drawable size the swapchain was made for. The presenter rebuilds
    // when the window's size differs from it, not from `extent`: a surface that
    // clamps the extent would otherwise rebuild on every frame.
    PixelSize window_size;
    // What the swapchain's images can be used for (`swapchain_image_usage`).
    VkImageUsageFlags image_usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT;

    std::size_t n_images() const { return images.size(); }
};

std::string debug_string(const PresenterArtifact& presenter);

// The synchronisation of one frame slot. The fence guards the reuse of the
// acquire's semaphore and of what was submitted with it.
struct PerSwapchainImageData {
    // Created signalled, so that the first wait on a slot returns at once.
    std::shared_ptr<lla::Fence> fence;
    std::shared_ptr<lla::Semaphore> image_available_sem;
};

// Which frame slot last submitted work for each swapchain image. Fences belong to
// frame slots but command buffers to images; with MAILBOX, images come back in any
// order, so a slot's own fence does not prove that the acquired image's command
// buffer is done with. Plain data, so the rule can be checked without a device.
class ImageSlots {
public:
    static ImageSlots create(std::size_t n_images) { return ImageSlots(n_images); }
    ImageSlots() = default;

    // The slot whose fence must be waited for, besides `slot`'s own, before `slot`
    // submits work for `image`: the one that last did, when that is another slot.
    std::optional<std::size_t> other_slot_to_wait(std::size_t slot, std::uint32_t image) const;
    // The slot that last submitted work for `image`, if any did.
    std::optional<std::size_t> last_slot(std::uint32_t image) const;
    // `slot` has submitted work for `image`.
    void record(std::size_t slot, std::uint32_t image);
    std::size_t n_images() const { return last_slot_.size(); }

private:
    explicit ImageSlots(std::size_t n_images) : last_slot_(n_images) {}

    std::vector<std::optional<std::size_t>> last_slot_;
};

// Making the fences and semaphores of the frame slots.
LLA_OPERATION_ERROR(ResetPresentStateError, OutOfHostMemory, OutOfDeviceMemory);

// The presenter's dynamic state: what survives a rebuild of the swapchain.
//
// The frame slots' objects go only after their device is idle: a semaphore may
// still be waited on by a presentation, and the fences' own idle wait would come
// too late for the semaphores destroyed before them.
struct PresentState {
    // Notices a rebuilt GPU, whose swapchain and slots are of a device that is going.
    RcChangeChecker<const GpuArtifact> gpu_checker;
    // The frame slot the next `present` uses.
    std::size_t index = 0;
    // The frame slots, as many as the swapchain has images.
    std::vector<PerSwapchainImageData> data;
    // What the presentation of each swapchain image waits on, in swapchain order.
    // A slot's fence proves its submission finished, not that the presentation
    // engine has consumed the signal: only the image's next acquire does. A
    // semaphore of the image's own is signalled again only after that acquire.
    std::vector<std::shared_ptr<lla::Semaphore>> render_finished_sems;
    ImageSlots image_slots;
    // The latest swapchain, passed as old swapchain to the next creation.
    std::shared_ptr<lla::Swapchain> previous_swapchain;
    // A frame's submission and presentation, refilled by every frame in the room
    // of the frames before, so that a steady frame allocates nothing. Emptied of
    // its handles once used: it keeps no command buffer or semaphore alive.
    std::vector<lla::SubmitInfo> submits;
    lla::PresentInfo presentation;
    // Off unless asked for: the thread's CPU clock is a system call each side.
    bool measures_presentation_cpu = false;
    // The calling thread's CPU time in the last frame's presentation, if measured
    // and presented.
    std::optional<std::chrono::nanoseconds> presentation_cpu;

    static PresentState create() { return PresentState(); }

    PresentState() = default;
    PresentState(PresentState&&) noexcept = default;
    PresentState& operator=(PresentState&&) noexcept = default;
    // Waits for the slots' device to be idle first; a failed wait stops the program.
    ~PresentState();

    // Starts over with `n` fresh slots and a presentation semaphore for each of the
    // `n` swapchain images on `device`, at slot 0. The old ones go after their
    // device is idle. On failure none is left.
    std::expected<void, ResetPresentStateError> reset(const std::shared_ptr<lla::Device>& device, std::size_t n);
    // Waits for the slots' device to be idle, then drops the slots and the images'
    // semaphores; a failed wait stops the program.
    void release_slots();
};

// ---------------------------------------------------------------------------
// What a frame draws

// Building the presenter: the surface (and so the GPU), the support query, the
// swapchain and its images, and the frame slots.
LLA_OPERATION_ERROR(CreatePresenterError, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver, SurfaceLostKhr, NativeWindowInUseKhr, NoSuitableSurfaceFormatFound,
                    NoSuitablePresentModeFound, NoSuitableQueueFamilyFound, DisplayCreation, SurfaceCreation,
                    WindowCreation);

// Presenting one frame: building the presenter and the draw command buffers (and
// everything they are built from), waiting, acquiring, submitting and presenting.
LLA_OPERATION_ERROR(PresentError, NoInitialImageData, OutOfHostMemory, OutOfDeviceMemory, InitializationFailed,
                    ExtensionNotPresent, FeatureNotPresent, TooManyObjects, DeviceLost, NoSuitablePhysicalDevice,
                    NoTransferQueueFamily, CapSupportCheck, EntryLoading, InstanceLoading, LayerNotPresent,
                    IncompatibleDriver, SurfaceLostKhr, NativeWindowInUseKhr, NoSuitableSurfaceFormatFound,
                    NoSuitablePresentModeFound, NoSuitableQueueFamilyFound, OutOfDateKhr,
                    FullScreenExclusiveModeLostExt, SwapchainNotReady, SwapchainTimeout, InvalidExternalHandle,
                    NoSuitableMemoryType, InvalidOpaqueCaptureAddress, InvalidShaderNv, Fragmentation, FragmentedPool,
                    OutOfPoolMemory, MemoryMapFailed, DisplayCreation, SurfaceCreation, WindowCreation,
                    NoInitialBufferContent);

// One recorded command buffer per swapchain image, in swapchain order.
using PerImageCommandBuffers = std::vector<std::shared_ptr<lla::CommandBuffer>>;

// An artifact value that holds one recorded command buffer per swapchain image.
template <class A>
concept HoldsPerImageCommandBuffers = requires(const A& artifact) {
    { artifact.command_buffers } -> std::convertible_to<const PerImageCommandBuffers&>;
};

namespace detail {
template <class Artifact>
struct DrawArtifactTraits : std::false_type {};
template <class A, class E>
    requires HoldsPerImageCommandBuffers<A> && FlattensInto<E, PresentError>
struct DrawArtifactTraits<std::expected<std::shared_ptr<const A>, E>> : std::true_type {};
}  // namespace detail

// A builder that draws a frame: its artifact is `std::expected<std::shared_ptr<const
// A>, E>` where `A` holds `command_buffers`, one per swapchain image, and every
// case of `E` is a case of `PresentError`. It must be built from the presenter
// (resolving it, or something built from it, such as its images), so that it is
// rebuilt with every new swapchain.
template <class B>
concept DrawsPerImage = artifact::DeclaresArtifact<B> && detail::DrawArtifactTraits<typename B::Artifact>::value;

// What `present` submits: the command buffers of any drawing builder, with its type
// erased, so that one frame can draw from builders of different types. Holds the
// builder (as a promise does). Made once, used every frame.
class DrawSource {
public:
    using Result = std::expected<std::shared_ptr<const PerImageCommandBuffers>, PresentError>;

    template <DrawsPerImage B>
    static DrawSource of(artifact::ArtifactPromise<B> promise) {
        const artifact::BuilderId id = promise.id();
        return DrawSource(id, [promise = std::move(promise)](artifact::ArtifactCache& cache) -> Result {
            const typename B::Artifact& built = cache.get_ref(promise);
            if (!built) {
                return std::unexpected(PresentError(built.error()));
            }
            // Shares the artifact's ownership: nothing is copied per frame.
            return std::shared_ptr<const PerImageCommandBuffers>(*built, &(*built)->command_buffers);
        });
    }

    // The builder's command buffers, built first if they are not cached; its build
    // error converted.
    Result command_buffers(artifact::ArtifactCache& cache) const { return get_(cache); }
    // The builder's id.
    artifact::BuilderId id() const { return id_; }

private:
    DrawSource(artifact::BuilderId id, std::function<Result(artifact::ArtifactCache&)> get)
        : id_(id), get_(std::move(get)) {}

    artifact::BuilderId id_;
    std::function<Result(artifact::ArtifactCache&)> get_;
};

// Work for the image a frame acquired: writing the per-frame data that the image's
// command buffers read. `present` runs it after the GPU is done with everything
// last submitted for that image (so nothing still reads what it writes) and before
// the frame's own submission. The command buffers were built before the acquire,
// so it must not invalidate or rebuild anything they use. A failure loses the frame.
using FrameUpdate = std::function<std::expected<void, PresentError>(artifact::ArtifactCache& cache,
                                                                   std::uint32_t image)>;

// ---------------------------------------------------------------------------
// The presenter builder

struct Presenter;
// The presenter with its swapchain images and their extent; defined with those
// builders in engine/hla/image/rwimage.hpp.
struct PresenterBuilders;

struct PresenterActions : artifact::PromiseActions<Presenter> {
    // Draws one frame from `sources`, submitted in list order, and presents it;
    // `updates` run in list order for the image acquired, before the submission.
    //
    // A minimised window (no pixels) skips the frame without building anything. A
    // window whose size changed since the swapchain was made gets a new swapchain
    // first. A swapchain that turns out out of date while acquiring skips the frame;
    // one that is suboptimal or out of date on presentation finishes the frame on
    // the swapchain it acquired from and is rebuilt on the next call. Failures of
    // the builds, the waits, the updates and the queue are returned; the frame is
    // then lost. After a failed update nothing is drawn: the acquired image is never
    // presented, so the presenter rebuilds on the next call, which lets it go.
    std::expected<void, PresentError> present(artifact::ArtifactCache& cache, std::span<const DrawSource> sources,
                                              std::span<const FrameUpdate> updates = {}) const;

    // The frame slot the next `present` uses (not the image it will acquire).
    // A missing presenter state stops the program.
    std::size_t current_index(artifact::ArtifactCache& cache) const;

    // Whether each `present` measures the CPU time its calling thread spends in
    // the presentation (vkQueuePresentKHR). A software presentation copies the
    // image to the window system there, so this tells that copy from the frame's
    // drawing, which runs on the driver's threads. Kept across rebuilds.
    void measure_presentation_cpu(artifact::ArtifactCache& cache, bool on) const;
    // That time for the last `present`; none when it was not measured or the frame
    // presented nothing (a minimised window, a lost frame).
    std::optional<std::chrono::nanoseconds> presentation_cpu(artifact::ArtifactCache& cache) const;
};

struct Presenter {
    using Artifact = std::expected<std::shared_ptr<const PresenterArtifact>, CreatePresenterError>;
    using DynState = PresentState;
    using Actions = PresenterActions;

    artifact::ArtifactPromise<Surface> surface;

    // Makes the presenter with a fresh state, the builder of its swapchain images
    // and the extent builder that follows its swapchain.
    static PresenterBuilders create(artifact::ArtifactCache& cache, artifact::ArtifactPromise<Surface> surface);

    // The swapchain is made for the window's size now, with the previous swapchain
    // as its old swapchain. After a GPU change the previous swapchain and the slots,
    // of the old device, go first, before the new swapchain is made for the same
    // window.
    Artifact build(artifact::ArtifactResolver<Presenter>& resolver) const;
};

// "Presenter { surface: 0x... }".
std::string debug_string(const Presenter& presenter);

namespace detail {
// Acquires an image of `swapchain`, signalling `semaphore`.
using AcquireImage = std::function<std::expected<lla::AcquireResult, lla::AcquireNextImageError>(
    const lla::Swapchain& swapchain, const std::shared_ptr<lla::Semaphore>& semaphore)>;
// Presents on `queue` as `info` says.
using PresentImage = std::function<std::expected<lla::PresentResult, lla::QueuePresentErrorMultipleResults>(
    const lla::Queue& queue, const lla::PresentInfo& info)>;

// The queue's own presentation.
const PresentImage& queue_present();

// `present` with `acquire` and `present_image` standing in for the swapchain's own
// acquire and the queue's presentation, so that tests can hand the frame the
// answers a driver may give but this one never does, and see what it presents.
std::expected<void, PresentError> present_frame(artifact::ArtifactCache& cache,
                                                const artifact::ArtifactPromise<Presenter>& presenter,
                                                std::span<const DrawSource> sources, const AcquireImage& acquire,
                                                std::span<const FrameUpdate> updates = {},
                                                const PresentImage& present_image = queue_present());
}  // namespace detail

}  // namespace hla
