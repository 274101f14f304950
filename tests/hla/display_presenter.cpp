/*
 * Runs the presenter against a real GLFW window whose surface creation and reported size a test
 * can bend. The fixture sets up the GPU, surface, presenter and clearing artifact around one
 * cache; ClearFrames then resolves the presenter and its image views and records one clearing
 * command buffer per view. Standard output is captured from SetUp to TearDown, so whatever is
 * printed and not taken by the test fails it. Teardown runs in a strict order, because the cache
 * still owns the window when the handles are gone.
 */
#include "tests/hla/display_presenter.hpp"

#include "engine/hla/gpu/caps.hpp"
#include "engine/lla/command.hpp"
#include "engine/lla/graphics.hpp"
#include "engine/lla/recording.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <chrono>
#include <cstdio>
#include <span>
#include <sstream>
#include <thread>
#include <utility>

namespace hla::test {

// ---------------------------------------------------------------------------
// The window

TestWindow TestWindow::create(std::uint32_t width, std::uint32_t height) {
    // Window hints are global to GLFW and outlast a window, so leftovers from earlier code are
    // cleared first.
    glfwDefaultWindowHints();
    // GLFW can make a Vulkan surface only for a window created without an OpenGL context.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWwindow* window =
        glfwCreateWindow(static_cast<int>(width), static_cast<int>(height), "hla presenter test", nullptr, nullptr);
    if (window == nullptr) {
        ADD_FAILURE() << "no window";
        // ADD_FAILURE only records the failure, and there is no window to return, so the process
        // ends here.
        std::abort();
    }
    return TestWindow(window);
}

// Moving the base first touches only the base part of other, so its remaining members can still be
// read. The window pointer is swapped for null, which leaves exactly one object to destroy the
// window.
TestWindow::TestWindow(TestWindow&& other) noexcept
    : SurfaceWindowOf(std::move(other)),
      report_empty_size(other.report_empty_size),
      fail_surfaces_with(other.fail_surfaces_with),
      on_size_asked(std::move(other.on_size_asked)),
      surfaces_made(other.surfaces_made),
      window_(std::exchange(other.window_, nullptr)) {}

TestWindow::~TestWindow() {
    // Null after a move, in which case the new owner destroys the window.
    if (window_ != nullptr) {
        glfwDestroyWindow(window_);
    }
}

std::expected<std::shared_ptr<lla::Surface>, TestSurfaceError> TestWindow::create_surface(
    const std::shared_ptr<lla::Instance>& instance) const {
    // Decided before GLFW is called, so a forced error creates nothing.
    if (fail_surfaces_with) {
        return std::unexpected(TestSurfaceError{*fail_surfaces_with});
    }
    VkSurfaceKHR raw = VK_NULL_HANDLE;
    const VkResult result = glfwCreateWindowSurface(instance->vulkan_instance(), window_, nullptr, &raw);
    if (result != VK_SUCCESS) {
        return std::unexpected(TestSurfaceError{result});
    }
    // Counts successes only; both error returns come earlier.
    ++const_cast<TestWindow*>(this)->surfaces_made;
    return lla::Surface::from_raw_parts(raw, instance);
}

PixelSize TestWindow::window_size() const {
    // Called before anything is read, so a callback that resizes the window or sets
    // report_empty_size already affects this answer.
    if (on_size_asked) {
        on_size_asked();
    }
    if (report_empty_size) {
        return PixelSize{0, 0};
    }
    int width = 0;
    int height = 0;
    // The framebuffer size is in pixels, which is what a swapchain extent needs; the window size
    // may be in other units.
    glfwGetFramebufferSize(window_, &width, &height);
    return PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
}

bool TestWindow::iconified() const {
    glfwPollEvents();
    return glfwGetWindowAttrib(window_, GLFW_ICONIFIED) == GLFW_TRUE;
}

// The window system applies a resize asynchronously and may refuse it. The loop handles events and
// looks again up to 300 times with 10 ms pauses, about three seconds, before it returns false.
bool TestWindow::resize(std::uint32_t width, std::uint32_t height) {
    glfwSetWindowSize(window_, static_cast<int>(width), static_cast<int>(height));
    for (int i = 0; i < 300; ++i) {
        glfwPollEvents();
        int w = 0;
        int h = 0;
        glfwGetFramebufferSize(window_, &w, &h);
        if (w == static_cast<int>(width) && h == static_cast<int>(height)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// ---------------------------------------------------------------------------
// The clear

std::expected<PerImageCommandBuffers, CreateImageViewError> record_clears(
    const PresenterArtifact& target, const std::vector<ImageViewArtifact>& views, VkClearColorValue colour,
    const RecordBeforeClear& before) {
    // The render pass and the command pool are made once and shared by all images. The first
    // failure of any step is wrapped in CreateImageViewError and returned; with no views the
    // result is an empty list.
    const std::shared_ptr<lla::Device>& device = target.gpu->device;
    // The initial layout UNDEFINED lets the old contents be dropped, which is fine because the
    // load operation clears them. The final layout is the one presentation requires, so no extra
    // barrier follows the pass.
    const VkAttachmentDescription attachment{0,
                                             target.swapchain->image_format(),
                                             VK_SAMPLE_COUNT_1_BIT,
                                             VK_ATTACHMENT_LOAD_OP_CLEAR,
                                             VK_ATTACHMENT_STORE_OP_STORE,
                                             VK_ATTACHMENT_LOAD_OP_DONT_CARE,
                                             VK_ATTACHMENT_STORE_OP_DONT_CARE,
                                             VK_IMAGE_LAYOUT_UNDEFINED,
                                             VK_IMAGE_LAYOUT_PRESENT_SRC_KHR};
    // Makes the layout transition at the start of the pass wait for the colour output stage.
    // Vulkan's implicit dependency starts at the top of the pipe instead, so the transition could
    // run ahead of a semaphore wait placed at colour output.
    const VkSubpassDependency dependency{VK_SUBPASS_EXTERNAL,
                                         0,
                                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                         VK_PIPELINE_STAGE_COLOR_ATTACHMENT_OUTPUT_BIT,
                                         0,
                                         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT,
                                         0};
    auto render_pass = lla::RenderPass::create(
        device, lla::RenderPassCreateInfo::builder()
                    .attachments({attachment})
                    .subpasses({lla::SubpassDescription::builder()
                                    .pipeline_bind_point(VK_PIPELINE_BIND_POINT_GRAPHICS)
                                    .color_attachments({{0, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL}})
                                    .build()})
                    .dependencies({dependency})
                    .build());
    if (!render_pass) {
        return std::unexpected(CreateImageViewError(render_pass.error()));
    }
    // Command buffers may be submitted only to queues of their pool's family, hence the graphics
    // queue's family.
    auto pool = lla::CommandPool::create(
        device, lla::CommandPoolCreateInfo::builder().queue_family_index(target.graphics_queue.family_index()).build());
    if (!pool) {
        return std::unexpected(CreateImageViewError(pool.error()));
    }
    PerImageCommandBuffers command_buffers;
    // The result keeps the order of the views: command buffer i clears the image behind views[i].
    for (std::uint32_t image = 0; image < views.size(); ++image) {
        auto framebuffer = lla::Framebuffer::create(lla::FramebufferCreateInfo::builder()
                                                        .width(target.extent.width)
                                                        .height(target.extent.height)
                                                        .render_pass(*render_pass)
                                                        .attachments({views[image].view})
                                                        .build());
        if (!framebuffer) {
            return std::unexpected(CreateImageViewError(framebuffer.error()));
        }
        auto command_buffer =
            lla::CommandBuffer::create(lla::CommandBufferAllocateInfo::builder().command_pool(*pool).build());
        if (!command_buffer) {
            return std::unexpected(CreateImageViewError(command_buffer.error()));
        }
        auto recorder = lla::begin(std::move(*command_buffer), lla::CommandBufferBeginInfo::builder().build());
        if (!recorder) {
            return std::unexpected(CreateImageViewError(recorder.error()));
        }
        // The hook records outside the render pass, where copies and general barriers are allowed.
        // It must hand back a recorder that is still recording, since the clear goes on from it.
        if (before) {
            recorder = before(std::move(*recorder), image);
        }
        VkClearValue clear_value{};
        clear_value.color = colour;
        // Nothing is drawn between begin and end; the attachment's load operation does the
        // clearing.
        auto recorded = lla::end(
            std::move(*recorder)
                .begin_render_pass(
                    lla::RenderPassBeginInfo::builder().framebuffer(*framebuffer).clear_values({clear_value}).build())
                .end_render_pass());
        if (!recorded) {
            return std::unexpected(CreateImageViewError(recorded.error()));
        }
        command_buffers.push_back(std::move(*recorded));
    }
    return command_buffers;
}

ClearFrames::Artifact ClearFrames::build(artifact::ArtifactResolver<ClearFrames>& resolver) const {
    // Errors of the presenter and of the views are passed on as this artifact's own error, without
    // recording anything.
    const Presenter::Artifact& built = resolver.resolve_ref(presenter);
    if (!built) {
        return std::unexpected(CreateImageViewError(built.error()));
    }
    const Views::Artifact& built_views = resolver.resolve_ref(views);
    if (!built_views) {
        return std::unexpected(built_views.error());
    }
    // Counts the builds that got both dependencies, including those whose recording then fails.
    ++*builds;
    auto command_buffers = record_clears(**built, *built_views, colour);
    if (!command_buffers) {
        return std::unexpected(command_buffers.error());
    }
    return std::make_shared<const ClearArtifact>(ClearArtifact{std::move(*command_buffers)});
}

// ---------------------------------------------------------------------------
// Pixels

std::optional<std::array<std::uint8_t, 3>> window_pixel(unsigned long x11_window, std::uint32_t x, std::uint32_t y) {
    // The window id is written in hex and the offsets in decimal, so the stream is switched back
    // in between. Window 31 at x 10, y 20 gives "-window 0x1f -depth 8 -crop 1x1+10+20 rgb:-",
    // which prints three raw bytes.
    std::ostringstream command;
    // By full path: another `import` may come first on PATH.
    command << "/usr/bin/import -window 0x" << std::hex << x11_window << std::dec << " -depth 8 -crop 1x1+" << x
            << "+" << y << " rgb:-";
    FILE* pipe = popen(command.str().c_str(), "r");
    if (pipe == nullptr) {
        return std::nullopt;
    }
    std::array<std::uint8_t, 3> pixel{};
    const std::size_t read = std::fread(pixel.data(), 1, pixel.size(), pipe);
    // Closed before the checks so that the child is reaped on every path. A missing program shows
    // up only here, as a failing status, because popen itself succeeds once the shell starts.
    const int status = pclose(pipe);
    if (read != pixel.size() || status != 0) {
        return std::nullopt;
    }
    return pixel;
}

// ---------------------------------------------------------------------------
// The fixture

void PresenterTest::SetUp() {
    ASSERT_EQ(glfwInit(), GLFW_TRUE) << "needs an X display";
    // Lines of the instance's debug callback, the layer's messages, go here.
    testing::internal::CaptureStdout();
    // Tells TearDown that both GLFW and the capture need ending, even when a later assertion
    // leaves SetUp early.
    glfw_ = true;
    ASSERT_EQ(glfwVulkanSupported(), GLFW_TRUE);
    std::uint32_t count = 0;
    const char** names = glfwGetRequiredInstanceExtensions(&count);
    // GLFW owns the array of names, so they are copied into strings.
    const std::vector<std::string> extensions(names, names + count);

    cache_.emplace();
    const auto caps = std::make_shared<const CapSet>(CapSet::of(
        StandardValidation{}, Graphics{},
        Present::create(extensions, [](VkInstance instance, VkPhysicalDevice device, std::uint32_t family) {
            return glfwGetPhysicalDevicePresentationSupport(instance, device, family) == GLFW_TRUE;
        })));
    // Takes the first device offered, whatever it is, and counts its calls through a pointer the
    // fixture also holds, so tests can read the count.
    gpu_ = Gpu::create(caps, [calls = selector_calls_](std::span<const lla::PhysicalDevice>) {
        ++*calls;
        return std::optional<std::size_t>(0);
    });
    surface_ = Surface::create(*cache_, *gpu_, TestWindow::create(width, height));
    builders_ = Presenter::create(*cache_, *surface_);
    const auto views = ClearFrames::Views::create(builders_->images);
    // The clear holds the same presenter promise that the tests present with, and its views come
    // from that presenter's images, so the recorded buffers match the swapchain.
    clear_ = artifact::ArtifactPromise<ClearFrames>::create(ClearFrames{builders_->presenter, views, colour_});
}

void PresenterTest::TearDown() {
    if (!glfw_) {
        return;
    }
    // The fixture's own handles go first, in reverse order of creation, while the cache still
    // exists.
    clear_.reset();
    builders_.reset();
    surface_.reset();
    gpu_.reset();
    // The cache releases the swapchain, the slots, the surface and then the window.
    cache_.reset();
    // Read only after the cache is gone, so that messages about destroying Vulkan objects count
    // too.
    const std::string messages = testing::internal::GetCapturedStdout();
    EXPECT_EQ(messages, "") << "the validation layer reported these";
    // Must come last: destroying the window needs GLFW to be initialised still.
    glfwTerminate();
}

void PresenterTest::present_frame() {
    const std::vector<DrawSource> frame_sources = sources();
    auto presented = presenter().present(*cache_, frame_sources);
    // A failed assertion leaves only this method; the calling test goes on unless it checks for
    // fatal failures itself.
    ASSERT_TRUE(presented.has_value()) << debug_string(presented.error());
}

std::string PresenterTest::take_validation_output() {
    // GoogleTest allows one capture of stdout at a time, so the old one ends before the new one
    // starts. What is returned here no longer reaches TearDown, which lets a test provoke messages
    // and inspect them.
    std::string output = testing::internal::GetCapturedStdout();
    testing::internal::CaptureStdout();
    return output;
}

const PresenterArtifact& PresenterTest::built_presenter() {
    // The returned reference leads into an object held through the cache, so it should not be kept
    // across calls that may rebuild or release the presenter.
    const Presenter::Artifact& built = cache_->get_ref(presenter());
    if (!built) {
        ADD_FAILURE() << debug_string(built.error());
        std::abort();
    }
    return **built;
}

}  // namespace hla::test

// Last, alone: Xlib's macros would clash with the code above.
#define GLFW_EXPOSE_NATIVE_X11
#include <GLFW/glfw3native.h>

// This is the id that window_pixel expects.
unsigned long hla::test::TestWindow::x11_window() const { return glfwGetX11Window(window_); }
