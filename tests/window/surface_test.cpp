// A window's Vulkan surface, on the real driver with the validation layer.
#include "window/system.hpp"
#include "window/window.hpp"

#include "artifact/cache.hpp"
#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/gpu/gpu.hpp"
#include "engine/hla/image/rwimage.hpp"
#include "engine/hla/present.hpp"
#include "engine/hla/surface.hpp"
#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/surface.hpp"
#include "tests/support/gpu.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace windowing {
namespace {

// Makes Vulkan surfaces for real windows and checks that the device can present to them, that a
// missing extension gives an error, and that the engine can build a swapchain on such a window.
// The instance needs the extensions the window system asks for, so the system is created before
// the GPU objects and destroyed after them. The last test does without the fixture: it hands the
// window over to the engine's surface and controls the order of destruction itself through the
// artifact cache.
class DisplayWindowSurface : public test_support::GpuTest {
protected:
    // Reads system_, so the system must exist by the time this is called. The function returns a
    // value and cannot use ASSERT, so on an error it records the failure and goes on with no
    // extensions.
    test_support::GpuOptions gpu_options() const override {
        test_support::GpuOptions options;
        auto extensions = system_->required_vulkan_extensions();
        EXPECT_TRUE(extensions.has_value()) << debug_string(extensions.error());
        options.instance_extensions = extensions.value_or(std::vector<std::string>{});
        return options;
    }

    void SetUp() override {
        auto created = WindowSystem::create();
        ASSERT_TRUE(created.has_value()) << debug_string(created.error());
        // Must come before GpuTest::SetUp(), because gpu_options() dereferences system_.
        system_.emplace(std::move(*created));
        GpuTest::SetUp();
    }

    // The test's windows and surfaces are gone by now.
    void TearDown() override {
        // The reverse of SetUp(): the GPU side goes while the display connection is still open.
        GpuTest::TearDown();
        system_.reset();
    }

    // Gives the size explicitly, so the surface's extent can be compared with a window that
    // differs from the default 800x600.
    Window make_window() {
        auto window = Window::create(*system_, WindowConfig::builder().title("surface test").size(300, 180).build());
        if (!window) {
            ADD_FAILURE() << debug_string(window.error());
            std::abort();
        }
        return std::move(*window);
    }

    std::optional<WindowSystem> system_;
};

TEST_F(DisplayWindowSurface, MakesASurfaceTheDeviceCanPresentTo) {
    const Window window = make_window();
    // Declared after the window, so this handle is released first; a Vulkan surface must not
    // outlive the native window it was made for.
    auto surface = window.create_surface(instance());
    ASSERT_TRUE(surface.has_value()) << debug_string(surface.error());
    EXPECT_EQ((*surface)->instance(), instance());

    // Presentation support belongs to a queue family together with a surface, so it is asked for
    // the family of the queue the tests use.
    auto support = physical_device().get_surface_support(queue().family_index(), **surface);
    ASSERT_TRUE(support.has_value()) << debug_string(support.error());
    EXPECT_TRUE(*support);
    auto capabilities = physical_device().get_surface_capabilities(**surface);
    ASSERT_TRUE(capabilities.has_value()) << debug_string(capabilities.error());
    // On X11 the surface's current extent is the window's size in pixels, here 300x180, and a
    // swapchain has to match it.
    EXPECT_EQ(capabilities->currentExtent.width, window.window_size().width);
    EXPECT_EQ(capabilities->currentExtent.height, window.window_size().height);
}

TEST_F(DisplayWindowSurface, AnInstanceWithoutTheSurfaceExtensionsGetsAnError) {
    const Window window = make_window();
    struct Row {
        std::vector<std::string> extensions;
        const char* why;
    };
    // The rows enable no surface extension at all, then only the general one, so each of the two
    // places where creation can stop is reached.
    const Row rows[] = {
        {{}, "no VK_KHR_surface: GLFW is not even asked"},
        {{VK_KHR_SURFACE_EXTENSION_NAME}, "no platform surface extension: GLFW finds no command to call"},
    };
    for (const Row& row : rows) {
        // A separate instance per row, because the fixture's own instance has all the required
        // extensions enabled.
        lla::InstanceCreateInfo info;
        info.enabled_extension_names = row.extensions;
        auto other = lla::Instance::create(info);
        ASSERT_TRUE(other.has_value()) << debug_string(other.error());
        auto surface = window.create_surface(*other);
        ASSERT_FALSE(surface.has_value()) << row.why;
        // Both causes must end in the same error, so a caller has one case to handle whichever
        // extension is absent.
        EXPECT_EQ(surface.error(), SurfaceCreationError{VK_ERROR_EXTENSION_NOT_PRESENT}) << row.why;
        EXPECT_EQ(debug_string(surface.error()), "SurfaceCreationError { result: ExtensionNotPresent }");
    }
}

TEST(SurfaceCreationErrorTest, ReadsAsTheEnginesOtherCaseWithTheCode) {
    struct Row {
        VkResult code;
        const char* shown;
    };
    // Always `Other`, even for a code that names a case of its own: the window
    // system's failure is not the engine's missing extension or lost device.
    const Row rows[] = {
        {VK_ERROR_EXTENSION_NOT_PRESENT, "Other(ExtensionNotPresent)"},
        {VK_ERROR_NATIVE_WINDOW_IN_USE_KHR, "Other(NativeWindowInUseKhr)"},
        {static_cast<VkResult>(-1000999000), "Other(Other(-1000999000))"},
    };
    for (const Row& row : rows) {
        // The conversion wraps the code and does not translate it. The third row's code has no
        // name, so it prints as a number inside an inner Other, and the outer Other is the
        // engine's case.
        const hla::CreateSurfaceError error = SurfaceCreationError{row.code}.as_create_surface_error();
        ASSERT_TRUE(error.holds<hla::Other>()) << row.shown;
        // The original result code must survive the conversion, so that the cause can still be
        // read from the engine's error.
        EXPECT_EQ(error.get_if<hla::Other>()->result(), row.code);
        EXPECT_EQ(debug_string(error), row.shown);
    }
}

// The window as the engine's surface window: the engine's GPU builder with this
// window system's presentation question, the surface builder owning the window,
// and the presenter's swapchain at the window's size.
TEST(DisplayEngineWindow, TheEngineMakesItsSurfaceAndSwapchainForTheWindow) {
    auto system = WindowSystem::create();
    ASSERT_TRUE(system.has_value()) << debug_string(system.error());
    auto extensions = system->required_vulkan_extensions();
    ASSERT_TRUE(extensions.has_value()) << debug_string(extensions.error());
    auto window = Window::create(*system, WindowConfig::builder().title("engine window").size(300, 180).build());
    ASSERT_TRUE(window.has_value()) << debug_string(window.error());
    // The handle and the size are noted now because the window is moved into the surface below.
    // They later prove that the engine holds this same window.
    const GLFWwindow* glfw_window = window->glfw_window();
    const PixelSize size = window->window_size();

    // Optional so that the test can destroy the cache, and all it owns, at a chosen moment while
    // the system and the recorder still exist.
    std::optional<artifact::ArtifactCache> cache(std::in_place);
    // Shared with the callback below, which the capability set stores and which runs when a device
    // is being chosen; a copied vector would not show its answers to the test.
    auto asked = std::make_shared<std::vector<bool>>();
    const hla::PresentationSupport support = presentation_support();
    // Wraps the window system's real answer only to record it; the engine receives the value
    // unchanged.
    const auto caps = std::make_shared<const hla::CapSet>(hla::CapSet::of(
        hla::StandardValidation{}, hla::Graphics{},
        hla::Present::create(*extensions, [support, asked](VkInstance instance, VkPhysicalDevice device,
                                                           std::uint32_t family) {
            asked->push_back(support(instance, device, family));
            return asked->back();
        })));
    const auto gpu = hla::Gpu::create(caps, hla::default_device_selector);
    const auto surface = hla::Surface::create(*cache, gpu, std::move(*window));
    const auto builders = hla::Presenter::create(*cache, surface);

    // A copy of the artifact, not a reference into the cache, so it can still be used after the
    // cache has been reset.
    const hla::Gpu::Artifact built_gpu = cache->get_cloned(gpu);
    ASSERT_TRUE(built_gpu.has_value()) << debug_string(built_gpu.error());
    // Recording needs the built instance, so it starts here. It covers making the swapchain and,
    // further down, destroying it.
    auto recorder = test_support::ValidationRecorder::install((*built_gpu)->instance);
    ASSERT_TRUE(recorder.has_value()) << recorder.error();
    // GLFW answered for the device's family, and said yes.
    ASSERT_FALSE(asked->empty());
    EXPECT_TRUE(asked->back());

    // The surface now owns the window and the cache holds it, so this reference, like the
    // presenter's below, is valid only until cache.reset().
    const Window& owned = hla::WindowHandle<Window>::get(*cache, surface);
    EXPECT_EQ(owned.glfw_window(), glfw_window);
    EXPECT_EQ(surface.size(*cache), size);
    const hla::Presenter::Artifact& presenter = cache->get_ref(builders.presenter);
    ASSERT_TRUE(presenter.has_value()) << debug_string(presenter.error());
    EXPECT_EQ((*presenter)->extent.width, size.width);
    EXPECT_EQ((*presenter)->extent.height, size.height);
    EXPECT_EQ((*presenter)->window_size, size);
    // The swapchain's surface must come from the very instance the GPU was built with, not from a
    // second one.
    EXPECT_EQ((*presenter)->swapchain->surface()->instance(), (*built_gpu)->instance);

    // The swapchain and surface go before the window, the window before the system.
    cache.reset();
    // Taken after the reset, so a wrong order of destruction would show up as a validation message
    // too.
    EXPECT_TRUE(recorder.value()->take().empty());
}

}  // namespace
}  // namespace windowing
