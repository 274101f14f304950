// A window's Vulkan surface, on the real driver with the validation layer.
#include "window/system.hpp"
#include "window/window.hpp"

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

class DisplayWindowSurface : public test_support::GpuTest {
protected:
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
        system_.emplace(std::move(*created));
        GpuTest::SetUp();
    }

    // The test's windows and surfaces are gone by now.
    void TearDown() override {
        GpuTest::TearDown();
        system_.reset();
    }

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
    auto surface = window.create_surface(instance());
    ASSERT_TRUE(surface.has_value()) << debug_string(surface.error());
    EXPECT_EQ((*surface)->instance(), instance());

    auto support = physical_device().get_surface_support(queue().family_index(), **surface);
    ASSERT_TRUE(support.has_value()) << debug_string(support.error());
    EXPECT_TRUE(*support);
    auto capabilities = physical_device().get_surface_capabilities(**surface);
    ASSERT_TRUE(capabilities.has_value()) << debug_string(capabilities.error());
    EXPECT_EQ(capabilities->currentExtent.width, window.window_size().width);
    EXPECT_EQ(capabilities->currentExtent.height, window.window_size().height);
}

TEST_F(DisplayWindowSurface, AnInstanceWithoutTheSurfaceExtensionsGetsAnError) {
    const Window window = make_window();
    struct Row {
        std::vector<std::string> extensions;
        const char* why;
    };
    const Row rows[] = {
        {{}, "no VK_KHR_surface: GLFW is not even asked"},
        {{VK_KHR_SURFACE_EXTENSION_NAME}, "no platform surface extension: GLFW finds no command to call"},
    };
    for (const Row& row : rows) {
        lla::InstanceCreateInfo info;
        info.enabled_extension_names = row.extensions;
        auto other = lla::Instance::create(info);
        ASSERT_TRUE(other.has_value()) << debug_string(other.error());
        auto surface = window.create_surface(*other);
        ASSERT_FALSE(surface.has_value()) << row.why;
        EXPECT_EQ(surface.error(), SurfaceCreationError{VK_ERROR_EXTENSION_NOT_PRESENT}) << row.why;
        EXPECT_EQ(debug_string(surface.error()), "SurfaceCreationError { result: ExtensionNotPresent }");
    }
}

}  // namespace
}  // namespace windowing
