#pragma once

// Before GLFW, so that GLFW declares its Vulkan functions.
#include "engine/lla/types.hpp"
#include "engine/lla/vulkan.hpp"

#include "engine/hla/gpu/caps.hpp"
#include "engine/hla/surface.hpp"

#include "window/glfw.hpp"
#include "window/monitor.hpp"
#include "window/system.hpp"
#include "window/vidmode.hpp"

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace windowing {

struct CreateWindowError : MonitorFailure {
    using MonitorFailure::MonitorFailure;
};
inline std::string debug_string(const CreateWindowError& error) {
    return debug_string(static_cast<const MonitorFailure&>(error));
}

// GLFW could not make a Vulkan surface for a window; carries Vulkan's code.
struct SurfaceCreationError {
    VkResult result = VK_SUCCESS;
    bool operator==(const SurfaceCreationError&) const = default;

    // The engine's `Other` case with the code.
    hla::CreateSurfaceError as_create_surface_error() const;
};
// "SurfaceCreationError { result: ExtensionNotPresent }".
std::string debug_string(const SurfaceCreationError& error);

// An image of 8-bit RGBA pixels, rows top to bottom (width × height × 4 bytes).
struct Image {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;
};

struct ScreenPos {
    std::int32_t x = 0;
    std::int32_t y = 0;
    bool operator==(const ScreenPos&) const = default;
};

struct ScreenSize {
    std::int32_t width = 0;
    std::int32_t height = 0;
    bool operator==(const ScreenSize&) const = default;
};

// A drawable size in pixels: the engine's, as the engine asks windows for it.
using PixelSize = hla::PixelSize;

// Windowed, or full-screen on a monitor.
struct WindowMode {
    std::optional<Monitor> fullscreen_on;  // none: windowed

    static WindowMode windowed() { return WindowMode{}; }
    static WindowMode fullscreen(Monitor monitor) { return WindowMode{std::move(monitor)}; }
};

template <unsigned Set>
class WindowConfigBuilder;

struct WindowConfig {
    std::optional<std::vector<Image>> icon;
    std::string title;
    WindowMode window_mode;
    PixelSize size{800, 600};  // in screen coordinates
    std::optional<ScreenPos> pos;
    bool resizable = true;

    // A builder that takes each field at most once and builds only with a title.
    static WindowConfigBuilder<0> builder();
};

namespace config_field {
inline constexpr unsigned icon = 1u << 0;
inline constexpr unsigned title = 1u << 1;
inline constexpr unsigned window_mode = 1u << 2;
inline constexpr unsigned size = 1u << 3;
inline constexpr unsigned pos = 1u << 4;
inline constexpr unsigned resizable = 1u << 5;
}  // namespace config_field

// `Set` records the fields already given, so a repeated setter or a missing
// title fails to compile.
template <unsigned Set>
class WindowConfigBuilder {
public:
    // Defaults to no icon.
    WindowConfigBuilder<Set | config_field::icon> icon(std::vector<Image> images) &&
        requires((Set & config_field::icon) == 0)
    {
        config_.icon = std::move(images);
        return next<config_field::icon>();
    }
    // Required.
    WindowConfigBuilder<Set | config_field::title> title(std::string text) &&
        requires((Set & config_field::title) == 0)
    {
        config_.title = std::move(text);
        return next<config_field::title>();
    }
    // Defaults to windowed.
    WindowConfigBuilder<Set | config_field::window_mode> window_mode(WindowMode mode) &&
        requires((Set & config_field::window_mode) == 0)
    {
        config_.window_mode = std::move(mode);
        return next<config_field::window_mode>();
    }
    // Defaults to 800 × 600.
    WindowConfigBuilder<Set | config_field::size> size(std::uint32_t width, std::uint32_t height) &&
        requires((Set & config_field::size) == 0)
    {
        config_.size = PixelSize{width, height};
        return next<config_field::size>();
    }
    // Defaults to wherever the platform puts a new window.
    WindowConfigBuilder<Set | config_field::pos> pos(std::int32_t x, std::int32_t y) &&
        requires((Set & config_field::pos) == 0)
    {
        config_.pos = ScreenPos{x, y};
        return next<config_field::pos>();
    }
    // Defaults to resizable.
    WindowConfigBuilder<Set | config_field::resizable> resizable(bool value) &&
        requires((Set & config_field::resizable) == 0)
    {
        config_.resizable = value;
        return next<config_field::resizable>();
    }

    WindowConfig build() &&
        requires((Set & config_field::title) != 0)
    {
        return std::move(config_);
    }

private:
    template <unsigned>
    friend class WindowConfigBuilder;
    friend struct WindowConfig;
    WindowConfigBuilder() = default;
    explicit WindowConfigBuilder(WindowConfig config) : config_(std::move(config)) {}

    template <unsigned Field>
    WindowConfigBuilder<Set | Field> next() {
        return WindowConfigBuilder<Set | Field>(std::move(config_));
    }

    WindowConfig config_;
};

inline WindowConfigBuilder<0> WindowConfig::builder() { return WindowConfigBuilder<0>(); }

namespace detail {
// What a window's GLFW callbacks write: the events, and the drawable size of the
// last size event.
struct WindowInbox {
    std::vector<TimedEvent> events;
    PixelSize framebuffer_size;
};
}  // namespace detail

// A GLFW window without a client API, with its event queue and the windowed
// geometry it returns to from full-screen. Destroy it before its window system.
// It is the engine's surface window: the engine makes its surface through
// `create_surface` and asks `window_size` for the drawable size.
class Window : public hla::SurfaceWindowOf<Window> {
public:
    // Creates the window as configured. On failure no window exists.
    static std::expected<Window, CreateWindowError> create(const WindowSystem& system, const WindowConfig& config);
    // Takes ownership of `window` (destroyed with the returned value), routes its
    // events into the new value's queue and saves its current geometry.
    static Window from_glfw_window(GLFWwindow* window);

    Window(Window&& other) noexcept;
    Window& operator=(Window&& other) noexcept;
    Window(const Window&) = delete;
    Window& operator=(const Window&) = delete;
    ~Window();

    GLFWwindow* glfw_window() const { return window_; }

    // Makes a Vulkan surface for this window on `instance`, which must have been
    // created with the extensions `WindowSystem::required_vulkan_extensions` names;
    // without VK_KHR_surface the result is VK_ERROR_EXTENSION_NOT_PRESENT and GLFW
    // is not asked. The surface holds the instance but not the window: destroy it
    // before the window.
    std::expected<std::shared_ptr<lla::Surface>, SurfaceCreationError> create_surface(
        const std::shared_ptr<lla::Instance>& instance) const;

    bool should_close() const;
    void set_should_close(bool value);

    ScreenPos pos() const;
    ScreenSize size() const;
    // The drawable size in pixels (0 × 0 while minimised on platforms that shrink
    // minimised windows; X keeps the size), as the window system last reported
    // it: asked once when the window is made, then kept by its size events, which
    // arrive with the polled events. Asking is free: the engine asks every frame,
    // and asking the X server would cost a round trip each time.
    PixelSize window_size() const override;
    bool is_fullscreen() const;

    // Saves the windowed geometry and goes full-screen; nothing when already
    // full-screen. On failure the window stays windowed.
    std::expected<void, SetVidModeError> set_fullscreen(const WindowSystem& system, const Monitor& monitor,
                                                        const VidMode& mode);
    // Returns to the saved windowed geometry; nothing when already windowed.
    void set_windowed();
    std::expected<void, SetVidModeError> toggle_fullscreen(const WindowSystem& system, const Monitor& monitor,
                                                           const VidMode& mode);

    void set_icon(std::span<const Image> images);
    void set_resizable(bool resizable);
    void set_pos(std::int32_t x, std::int32_t y);

    // The geometry set_windowed returns to.
    ScreenPos windowed_pos() const { return windowed_pos_; }
    ScreenSize windowed_size() const { return windowed_size_; }

private:
    friend class PolledEvents;
    friend class VidMode;
    explicit Window(GLFWwindow* window);
    // Asks the window system for the drawable size now: where the window changes
    // its own size (a video mode, back to windowed), whose size event would only
    // come with the next poll.
    void refresh_size();
    std::vector<TimedEvent> take_events();
    void save_windowed_geometry();

    GLFWwindow* window_ = nullptr;
    // On the heap so GLFW's user pointer stays valid when the Window moves.
    std::unique_ptr<detail::WindowInbox> inbox_;
    ScreenPos windowed_pos_;
    ScreenSize windowed_size_;
};

// Whether a queue family of a device can present to this window system's windows,
// as the engine's `Present` capability asks it, so that a GPU that cannot draw to
// the window is never chosen. Asks GLFW, which must be initialised when it is
// called (while a `WindowSystem` lives).
hla::PresentationSupport presentation_support();

}  // namespace windowing
