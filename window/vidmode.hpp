#pragma once

#include "window/glfw.hpp"
#include "window/monitor.hpp"
#include "window/system.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace windowing {

class Window;

struct SetVidModeError : MonitorFailure {
    using MonitorFailure::MonitorFailure;
};
inline std::string debug_string(const SetVidModeError& error) {
    return debug_string(static_cast<const MonitorFailure&>(error));
}

// A video mode to ask for; GLFW uses the supported mode closest to it.
struct DesiredVidMode {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::optional<std::uint32_t> refresh_rate;  // none lets GLFW choose

    static DesiredVidMode from(const GLFWvidmode& mode);
    bool operator==(const DesiredVidMode&) const = default;
};

// A rule for the video mode of a full-screen window, resolved for the monitor
// the window goes to.
class VidMode {
public:
    using Derive = std::function<std::expected<GLFWvidmode, GlfwError>(GLFWmonitor* monitor)>;

    // The mode `derive` gives for the chosen monitor.
    static VidMode create(Derive derive);
    // The monitor's current mode.
    static VidMode current();
    static VidMode closest_to(DesiredVidMode desired);

    // The mode to hand to GLFW for `monitor`.
    std::expected<DesiredVidMode, GlfwError> resolve_for(GLFWmonitor* monitor) const;

    // Puts the window full-screen on the chosen monitor, at (0, 0) with this mode.
    std::expected<void, SetVidModeError> set_for(Window& window, const WindowSystem& system,
                                                 const Monitor& monitor) const;

private:
    explicit VidMode(std::variant<DesiredVidMode, Derive> mode) : mode_(std::move(mode)) {}
    std::variant<DesiredVidMode, Derive> mode_;
};

}  // namespace windowing
