/*
 * Chooses a monitor by a rule and reads its name and video modes from GLFW. A Monitor stores no
 * GLFW handle, only an optional selector; choose() applies it afresh on each query, so the answer
 * follows monitors that come and go. Queries turn a null choice into NoSuchMonitor and a failed
 * GLFW call into the system's last error. Choice by position comes down to closest_work_area(),
 * plain arithmetic on rectangles that needs no display.
 */
#include "window/monitor.hpp"

#include "window/window.hpp"

#include <algorithm>
#include <cmath>
#include <tuple>

namespace windowing {

std::string debug_string(const NoSuchMonitor&) { return "NoSuchMonitor"; }

std::string debug_string(const MonitorFailure& error) {
    if (const auto* glfw = std::get_if<GlfwError>(&error)) {
        return "Glfw(" + debug_string(*glfw) + ")";
    }
    return "NoSuchMonitor";
}

namespace {

// Rounded distance from (x, y) to the area; 0 strictly inside it.
std::int64_t distance_to(const WorkArea& area, std::int64_t x, std::int64_t y) {
    // Widened before any arithmetic, because a difference such as INT_MAX - 10 minus INT_MIN does
    // not fit 32 bits.
    const std::int64_t x0 = area.x;
    const std::int64_t y0 = area.y;
    const std::int64_t w = area.width;
    const std::int64_t h = area.height;
    if (x0 < x && x < x0 + w && y0 < y && y < y0 + h) {
        return 0;
    }
    // The gap to the nearer edge, or 0 between the edges: for an area from 0 to 100, x = 104 gives
    // max(-104, 0, 4) = 4. A point on an edge gives 0 as well.
    const std::int64_t dx = std::max({x0 - x, std::int64_t{0}, x - x0 - w});
    const std::int64_t dy = std::max({y0 - y, std::int64_t{0}, y - y0 - h});
    // Squares of 33-bit differences fit a double exactly enough for rounding.
    return std::llround(std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                                  static_cast<double>(dy) * static_cast<double>(dy)));
}

}  // namespace

// Compares areas by distance, then left edge, top edge, area, width and height, each smaller value
// winning. An empty list gives no index.
std::optional<std::size_t> closest_work_area(std::span<const WorkArea> areas, std::int32_t x, std::int32_t y) {
    std::optional<std::size_t> best;
    using Rank = std::tuple<std::int64_t, std::int32_t, std::int32_t, std::int64_t, std::int32_t, std::int32_t>;
    // Holds no meaning until best is set, which is why the loop tests best first.
    Rank best_rank{};
    for (std::size_t i = 0; i < areas.size(); ++i) {
        const WorkArea& area = areas[i];
        Rank rank{distance_to(area, x, y), area.x, area.y,
                  static_cast<std::int64_t>(area.width) * area.height, area.width, area.height};
        // Strictly smaller only: a complete tie keeps the earlier area.
        if (!best || rank < best_rank) {
            best = i;
            best_rank = rank;
        }
    }
    return best;
}

Monitor Monitor::primary() { return Monitor(std::nullopt); }

// The selector runs only when at least one monitor is connected, and may return null to say that
// none fits.
Monitor Monitor::create(Selector select) { return Monitor(std::move(select)); }

Monitor Monitor::closest_to_pos(std::int32_t x, std::int32_t y) {
    // Captures the coordinates by value, since the selector is stored and runs after this function
    // has returned.
    return Monitor([x, y](std::span<GLFWmonitor* const> connected) -> GLFWmonitor* {
        std::vector<WorkArea> areas;
        areas.reserve(connected.size());
        for (GLFWmonitor* monitor : connected) {
            WorkArea area;
            glfwGetMonitorWorkarea(monitor, &area.x, &area.y, &area.width, &area.height);
            areas.push_back(area);
        }
        // The areas were added in the order of connected, so the index fits both lists.
        std::optional<std::size_t> index = closest_work_area(areas, x, y);
        return index ? connected[*index] : nullptr;
    });
}

// Uses the window's centre at the time of the call: 700x500 at (40, 30) gives (390, 280). Moving
// the window later does not change the rule.
Monitor Monitor::of_window(const Window& window) {
    auto [x, y] = window.pos();
    auto [width, height] = window.size();
    return closest_to_pos(x + width / 2, y + height / 2);
}

GLFWmonitor* Monitor::choose(const WindowSystem&) const {
    if (!select_) {
        return glfwGetPrimaryMonitor();
    }
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    if (monitors == nullptr || count <= 0) {
        return nullptr;
    }
    return (*select_)(std::span<GLFWmonitor* const>(monitors, static_cast<std::size_t>(count)));
}

std::expected<std::vector<GLFWvidmode>, ObtainMonitorError> Monitor::video_modes(const WindowSystem& system) const {
    GLFWmonitor* monitor = choose(system);
    if (monitor == nullptr) {
        return std::unexpected(NoSuchMonitor{});
    }
    int count = 0;
    const GLFWvidmode* modes = glfwGetVideoModes(monitor, &count);
    if (modes == nullptr) {
        return std::unexpected(system.take_last_error());
    }
    // Copied because GLFW owns the array and may free it when the monitors change.
    return std::vector<GLFWvidmode>(modes, modes + count);
}

std::expected<std::string, ObtainMonitorError> Monitor::name(const WindowSystem& system) const {
    GLFWmonitor* monitor = choose(system);
    if (monitor == nullptr) {
        return std::unexpected(NoSuchMonitor{});
    }
    const char* name = glfwGetMonitorName(monitor);
    if (name == nullptr) {
        return std::unexpected(system.take_last_error());
    }
    return std::string(name);
}

std::vector<std::string> Monitor::connected_names(const WindowSystem&) {
    std::vector<std::string> names;
    int count = 0;
    GLFWmonitor** monitors = glfwGetMonitors(&count);
    for (int i = 0; monitors != nullptr && i < count; ++i) {
        const char* name = glfwGetMonitorName(monitors[i]);
        // A monitor without a name still gets an entry, so positions match GLFW's list.
        names.emplace_back(name != nullptr ? name : "");
    }
    return names;
}

}  // namespace windowing
