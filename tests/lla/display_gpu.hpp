#pragma once

// A GPU test with a real window on the X display: GLFW, an instance with the
// window's surface extensions, a device with VK_KHR_swapchain, and the surface of
// a hidden window, adopted from GLFW. Suites that use it are named GpuDisplay*.

#include "engine/lla/device.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/surface.hpp"
#include "tests/support/gpu.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <thread>

namespace lla {

class DisplayGpuTest : public test_support::GpuTest {
protected:
    static constexpr VkExtent2D window_extent{320, 200};

    test_support::GpuOptions gpu_options() const override {
        test_support::GpuOptions options;
        std::uint32_t count = 0;
        const char** names = glfwGetRequiredInstanceExtensions(&count);
        options.instance_extensions.assign(names, names + count);
        options.device_extensions = {VK_KHR_SWAPCHAIN_EXTENSION_NAME};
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
        window_ = glfwCreateWindow(static_cast<int>(window_extent.width), static_cast<int>(window_extent.height),
                                   "lla display test", nullptr, nullptr);
        ASSERT_NE(window_, nullptr);
        VkSurfaceKHR raw = VK_NULL_HANDLE;
        ASSERT_EQ(glfwCreateWindowSurface(instance()->vulkan_instance(), window_, nullptr, &raw), VK_SUCCESS);
        surface_ = Surface::from_raw_parts(raw, instance());
    }

    // A test's own swapchains and images must be gone by now.
    void TearDown() override {
        // The surface before its window, and before the instance is checked for
        // holders.
        surface_.reset();
        if (window_ != nullptr) {
            glfwDestroyWindow(window_);
        }
        GpuTest::TearDown();
        glfwTerminate();
    }

    // What the driver offers for the window now.
    VkSurfaceCapabilitiesKHR capabilities() {
        auto capabilities = physical_device().get_surface_capabilities(*surface_);
        EXPECT_TRUE(capabilities.has_value()) << debug_string(capabilities.error());
        return capabilities.value_or(VkSurfaceCapabilitiesKHR{});
    }

    // A FIFO swapchain (every presenting device has it) of the surface's first
    // format and its current extent, one image more than the minimum so that two
    // images can be acquired without a timeout.
    SwapchainCreateInfo swapchain_info(std::shared_ptr<Swapchain> old_swapchain = nullptr) {
        const VkSurfaceCapabilitiesKHR caps = capabilities();
        auto formats = physical_device().get_surface_formats(*surface_);
        EXPECT_TRUE(formats.has_value() && !formats->empty());
        const VkSurfaceFormatKHR format = formats && !formats->empty() ? formats->front() : VkSurfaceFormatKHR{};
        return SwapchainCreateInfo::builder()
            .surface(surface_)
            .min_image_count(caps.minImageCount + 1)
            .image_format(format.format)
            .image_color_space(format.colorSpace)
            .image_extent(caps.currentExtent)
            .image_usage(VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT)
            .pre_transform(caps.currentTransform)
            .composite_alpha(VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR)
            .present_mode(VK_PRESENT_MODE_FIFO_KHR)
            .old_swapchain(std::move(old_swapchain))
            .build();
    }

    std::shared_ptr<Swapchain> make_swapchain() {
        auto swapchain = Swapchain::create(device(), swapchain_info());
        EXPECT_TRUE(swapchain.has_value()) << debug_string(swapchain.error());
        return swapchain ? *swapchain : nullptr;
    }

    // Resizes the window and waits until its drawable size follows: X applies the
    // request asynchronously.
    bool resize_window(VkExtent2D extent) {
        glfwSetWindowSize(window_, static_cast<int>(extent.width), static_cast<int>(extent.height));
        for (int i = 0; i < 200; ++i) {
            glfwPollEvents();
            int width = 0;
            int height = 0;
            glfwGetFramebufferSize(window_, &width, &height);
            if (width == static_cast<int>(extent.width) && height == static_cast<int>(extent.height)) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    GLFWwindow* window_ = nullptr;
    std::shared_ptr<Surface> surface_;
};

}  // namespace lla
