#pragma once

#include "window/glfw.hpp"
#include "window/system.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace windowing {

class Window;

// No monitor is connected, or the selection function chose none.
struct NoSuchMonitor {
    bool operator==(const NoSuchMonitor&) const = default;
};

std::string debug_string(const NoSuchMonitor&);

// The causes of the failures that involve choosing a monitor; each operation has
// its own error type over them.
using MonitorFailure = std::variant<NoSuchMonitor, GlfwError>;
std::string debug_string(const MonitorFailure& error);

struct ObtainMonitorError : MonitorFailure {
    using MonitorFailure::MonitorFailure;
};
inline std::string debug_string(const ObtainMonitorError& error) {
    return debug_string(static_cast<const MonitorFailure&>(error));
}

// A monitor's work area in screen coordinates.
struct WorkArea {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;
};

// The index of the work area closest to (x, y): the smallest (distance, x, y,
// area, width, height), where the distance is 0 strictly inside an area and else
// the rounded distance to it; a complete tie keeps the earlier area. None for an
// empty list.
std::optional<std::size_t> closest_work_area(std::span<const WorkArea> areas, std::int32_t x, std::int32_t y);

// A rule for picking one of the connected monitors, applied when it is used.
class Monitor {
public:
    using Selector = std::function<GLFWmonitor*(std::span<GLFWmonitor* const> connected)>;

    // GLFW's primary monitor.
    static Monitor primary();
    // The monitor `select` picks from the connected ones (nullptr for none).
    static Monitor create(Selector select);
    // The monitor whose work area is closest to the point (see closest_work_area).
    static Monitor closest_to_pos(std::int32_t x, std::int32_t y);
    // The monitor closest to the centre of the window as it is now.
    static Monitor of_window(const Window& window);

    // Runs `use` on the chosen monitor and gives its result, or NoSuchMonitor.
    template <class F>
    auto use_for(const WindowSystem& system, F&& use) const
        -> std::expected<std::invoke_result_t<F, GLFWmonitor*>, NoSuchMonitor> {
        GLFWmonitor* monitor = choose(system);
        if (monitor == nullptr) {
            return std::unexpected(NoSuchMonitor{});
        }
        if constexpr (std::is_void_v<std::invoke_result_t<F, GLFWmonitor*>>) {
            std::forward<F>(use)(monitor);
            return {};
        } else {
            return std::forward<F>(use)(monitor);
        }
    }

    std::expected<std::vector<GLFWvidmode>, ObtainMonitorError> video_modes(const WindowSystem& system) const;
    std::expected<std::string, ObtainMonitorError> name(const WindowSystem& system) const;
    static std::vector<std::string> connected_names(const WindowSystem& system);

    // The chosen monitor, or nullptr.
    GLFWmonitor* choose(const WindowSystem& system) const;

private:
    explicit Monitor(std::optional<Selector> select) : select_(std::move(select)) {}
    std::optional<Selector> select_;  // none: the primary monitor
};

}  // namespace windowing
