/*
 * Decides which video mode a full-screen window gets and applies it. A rule holds either a fixed
 * wish or a function, and it is resolved only once the monitor is known. Applying it picks the
 * monitor, resolves the mode, switches the window and then updates its stored size.
 */
#include "window/vidmode.hpp"

#include "window/window.hpp"

namespace windowing {

DesiredVidMode DesiredVidMode::from(const GLFWvidmode& mode) {
    return DesiredVidMode{static_cast<std::uint32_t>(mode.width), static_cast<std::uint32_t>(mode.height),
                          static_cast<std::uint32_t>(mode.refreshRate)};
}

VidMode VidMode::create(Derive derive) { return VidMode(std::move(derive)); }

VidMode VidMode::current() {
    return VidMode([](GLFWmonitor* monitor) -> std::expected<GLFWvidmode, GlfwError> {
        const GLFWvidmode* mode = glfwGetVideoMode(monitor);
        if (mode == nullptr) {
            return std::unexpected(take_last_error());
        }
        // Copied because GLFW owns the mode and may change or free it later.
        return *mode;
    });
}

VidMode VidMode::closest_to(DesiredVidMode desired) { return VidMode(desired); }

std::expected<DesiredVidMode, GlfwError> VidMode::resolve_for(GLFWmonitor* monitor) const {
    if (const auto* desired = std::get_if<DesiredVidMode>(&mode_)) {
        return *desired;
    }
    std::expected<GLFWvidmode, GlfwError> mode = std::get<Derive>(mode_)(monitor);
    if (!mode) {
        return std::unexpected(std::move(mode.error()));
    }
    return DesiredVidMode::from(*mode);
}

std::expected<void, SetVidModeError> VidMode::set_for(Window& window, const WindowSystem& system,
                                                      const Monitor& monitor) const {
    // Monitor and mode are both settled before the window is touched, so either failure leaves it
    // as it was.
    GLFWmonitor* chosen = monitor.choose(system);
    if (chosen == nullptr) {
        return std::unexpected(NoSuchMonitor{});
    }
    std::expected<DesiredVidMode, GlfwError> mode = resolve_for(chosen);
    if (!mode) {
        return std::unexpected(std::move(mode.error()));
    }
    glfwSetWindowMonitor(window.glfw_window(), chosen, 0, 0, static_cast<int>(mode->width),
                         static_cast<int>(mode->height),
                         mode->refresh_rate ? static_cast<int>(*mode->refresh_rate) : GLFW_DONT_CARE);
    // Updates the cached framebuffer size now, so window_size() need not wait for the next poll.
    window.refresh_size();
    return {};
}

}  // namespace windowing
