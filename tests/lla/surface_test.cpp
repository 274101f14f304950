#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"
#include "tests/support/gpu.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace lla {
namespace {

// A real X window's surface, so the surface queries meet the driver's own answers.
class GpuDisplaySurfaceQueries : public test_support::GpuTest {
protected:
    test_support::GpuOptions gpu_options() const override {
        test_support::GpuOptions options;
        std::uint32_t count = 0;
        const char** names = glfwGetRequiredInstanceExtensions(&count);
        options.instance_extensions.assign(names, names + count);
        return options;
    }

    void SetUp() override {
        ASSERT_EQ(glfwInit(), GLFW_TRUE) << "needs an X display";
        ASSERT_EQ(glfwVulkanSupported(), GLFW_TRUE);
        GpuTest::SetUp();
        if (HasFatalFailure()) {
            return;
        }
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        glfwWindowHint(GLFW_VISIBLE, GLFW_FALSE);
        window_ = glfwCreateWindow(320, 200, "surface queries", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        ASSERT_EQ(glfwCreateWindowSurface(instance()->vulkan_instance(), window_, nullptr, &surface_), VK_SUCCESS);
    }

    void TearDown() override {
        if (surface_ != VK_NULL_HANDLE) {
            instance()->surface_commands()->vkDestroySurfaceKHR(instance()->vulkan_instance(), surface_, nullptr);
        }
        if (window_ != nullptr) {
            glfwDestroyWindow(window_);
        }
        GpuTest::TearDown();
        glfwTerminate();
    }

    GLFWwindow* window_ = nullptr;
    VkSurfaceKHR surface_ = VK_NULL_HANDLE;
};

TEST_F(GpuDisplaySurfaceQueries, AnswerForAWindowSurface) {
    auto support = physical_device().get_surface_support(queue().family_index(), surface_);
    ASSERT_TRUE(support.has_value()) << debug_string(support.error());
    EXPECT_TRUE(*support);

    auto capabilities = physical_device().get_surface_capabilities(surface_);
    ASSERT_TRUE(capabilities.has_value()) << debug_string(capabilities.error());
    EXPECT_GE(capabilities->minImageCount, 1u);
    EXPECT_EQ(capabilities->currentExtent.width, 320u);
    EXPECT_EQ(capabilities->currentExtent.height, 200u);

    auto formats = physical_device().get_surface_formats(surface_);
    ASSERT_TRUE(formats.has_value()) << debug_string(formats.error());
    EXPECT_FALSE(formats->empty());

    auto modes = physical_device().get_surface_present_modes(surface_);
    ASSERT_TRUE(modes.has_value()) << debug_string(modes.error());
    // Every presenting device offers FIFO.
    EXPECT_NE(std::find(modes->begin(), modes->end(), VK_PRESENT_MODE_FIFO_KHR), modes->end());
}

TEST(GpuSurfaceCommands, OnlyWithTheSurfaceExtension) {
    auto plain = Instance::create(InstanceCreateInfo{});
    ASSERT_TRUE(plain.has_value());
    EXPECT_FALSE((*plain)->surface_commands().has_value());
    InstanceCreateInfo info;
    info.enabled_extension_names = {"VK_KHR_surface"};
    auto with_surface = Instance::create(info);
    ASSERT_TRUE(with_surface.has_value()) << debug_string(with_surface.error());
    EXPECT_TRUE((*with_surface)->surface_commands().has_value());
}

}  // namespace
}  // namespace lla
