#pragma once

// A GLFW window for the benchmarks that present: the surface builder's window and
// the capabilities that ask for presentation to it. Needs an X display (run under
// xvfb-run) and a Vulkan device; no validation.

#include "base/stop.hpp"
#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/surface.hpp"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace bench {

// Initialises GLFW once; the program stops without a display.
inline void init_glfw() {
    if (glfwInit() != GLFW_TRUE) {
        kartovo::stop("The benchmark needs an X display");
    }
}

struct BenchSurfaceError {
    hla::CreateSurfaceError as_create_surface_error() const { return hla::Other::from_result(result); }
    VkResult result;
};

class BenchWindow : public hla::SurfaceWindowOf<BenchWindow> {
public:
    // A visible window without a client API; the program stops without a display.
    static BenchWindow create(std::uint32_t width, std::uint32_t height, const char* title) {
        init_glfw();
        glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
        return BenchWindow(glfwCreateWindow(static_cast<int>(width), static_cast<int>(height), title, nullptr, nullptr));
    }

    BenchWindow(BenchWindow&& other) noexcept
        : window_(std::exchange(other.window_, nullptr)), size_(std::move(other.size_)) {}
    ~BenchWindow() override {
        if (window_ != nullptr) {
            glfwDestroyWindow(window_);
        }
    }

    std::expected<std::shared_ptr<lla::Surface>, BenchSurfaceError> create_surface(
        const std::shared_ptr<lla::Instance>& instance) const {
        VkSurfaceKHR raw = VK_NULL_HANDLE;
        const VkResult result = glfwCreateWindowSurface(instance->vulkan_instance(), window_, nullptr, &raw);
        if (result != VK_SUCCESS) {
            return std::unexpected(BenchSurfaceError{result});
        }
        return lla::Surface::from_raw_parts(raw, instance);
    }
    // As the game's window keeps it: asked once, then from the size events.
    hla::PixelSize window_size() const override { return *size_; }

private:
    explicit BenchWindow(GLFWwindow* window) : window_(window), size_(std::make_unique<hla::PixelSize>()) {
        int width = 0;
        int height = 0;
        glfwGetFramebufferSize(window_, &width, &height);
        *size_ = hla::PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        glfwSetWindowUserPointer(window_, size_.get());
        glfwSetFramebufferSizeCallback(window_, [](GLFWwindow* w, int width, int height) {
            *static_cast<hla::PixelSize*>(glfwGetWindowUserPointer(w)) =
                hla::PixelSize{static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)};
        });
    }

    GLFWwindow* window_;
    // On the heap: GLFW's user pointer outlives a move.
    std::unique_ptr<hla::PixelSize> size_;
};

// Graphics with presentation to GLFW windows, as the game asks for.
inline std::shared_ptr<const hla::CapSet> presenting_caps() {
    init_glfw();
    std::uint32_t count = 0;
    const char** names = glfwGetRequiredInstanceExtensions(&count);
    return std::make_shared<const hla::CapSet>(hla::CapSet::of(
        hla::Graphics{}, hla::Present::create(std::vector<std::string>(names, names + count),
                                              [](VkInstance instance, VkPhysicalDevice device, std::uint32_t family) {
                                                  return glfwGetPhysicalDevicePresentationSupport(instance, device,
                                                                                                  family) == GLFW_TRUE;
                                              })));
}

}  // namespace bench
