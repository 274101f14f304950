/*
 * Owns a GLFW window and collects its events. GLFW's C callbacks find a heap-allocated inbox
 * through the window's user pointer and append timestamped events to it, which the program later
 * takes out in one batch. The inbox also caches the framebuffer size. Moving a window hands over
 * the handle and the inbox together, so the pointer GLFW holds stays correct. The position and
 * size saved before going full-screen are what the return to windowed mode restores.
 */
#include "window/window.hpp"

#include "engine/lla/error.hpp"
#include "engine/lla/instance.hpp"
#include "engine/lla/surface.hpp"

#include <algorithm>

namespace windowing {

namespace {

// Clamps before the cast, since a negative int would wrap: -1 would become 4294967295. Zero is
// kept, as a minimised window can report it.
PixelSize pixel_size(int width, int height) {
    return PixelSize{static_cast<std::uint32_t>(std::max(width, 0)), static_cast<std::uint32_t>(std::max(height, 0))};
}

void push(GLFWwindow* window, WindowEvent event) {
    auto* inbox = static_cast<detail::WindowInbox*>(glfwGetWindowUserPointer(window));
    // The pointer is null if no inbox has been attached to this handle, and the event is then
    // dropped.
    if (inbox != nullptr) {
        inbox->events.emplace_back(glfwGetTime(), std::move(event));
    }
}

// The lambdas capture nothing, which is what lets them convert to GLFW's plain function pointers.
// Any state they need therefore has to come through the window's user pointer.
void install_event_callbacks(GLFWwindow* window) {
    glfwSetWindowPosCallback(window, [](GLFWwindow* w, int x, int y) { push(w, event::Pos{x, y}); });
    glfwSetWindowSizeCallback(window, [](GLFWwindow* w, int width, int height) {
        push(w, event::Size{width, height});
    });
    glfwSetWindowCloseCallback(window, [](GLFWwindow* w) { push(w, event::Close{}); });
    glfwSetWindowRefreshCallback(window, [](GLFWwindow* w) { push(w, event::Refresh{}); });
    glfwSetWindowFocusCallback(window, [](GLFWwindow* w, int focused) { push(w, event::Focus{focused == GLFW_TRUE}); });
    glfwSetWindowIconifyCallback(window, [](GLFWwindow* w, int iconified) {
        push(w, event::Iconify{iconified == GLFW_TRUE});
    });
    glfwSetFramebufferSizeCallback(window, [](GLFWwindow* w, int width, int height) {
        if (auto* inbox = static_cast<detail::WindowInbox*>(glfwGetWindowUserPointer(w))) {
            // The cached size changes as soon as the callback runs, so window_size() can already
            // be newer than the FramebufferSize event still waiting in the queue.
            inbox->framebuffer_size = pixel_size(width, height);
        }
        push(w, event::FramebufferSize{width, height});
    });
    glfwSetMouseButtonCallback(window, [](GLFWwindow* w, int button, int action, int mods) {
        push(w, event::MouseButton{button, static_cast<Action>(action), mods});
    });
    glfwSetCursorPosCallback(window, [](GLFWwindow* w, double x, double y) { push(w, event::CursorPos{x, y}); });
    glfwSetCursorEnterCallback(window, [](GLFWwindow* w, int entered) {
        push(w, event::CursorEnter{entered == GLFW_TRUE});
    });
    glfwSetScrollCallback(window, [](GLFWwindow* w, double x, double y) { push(w, event::Scroll{x, y}); });
    glfwSetKeyCallback(window, [](GLFWwindow* w, int key, int scancode, int action, int mods) {
        push(w, event::Key{key, scancode, static_cast<Action>(action), mods});
    });
    glfwSetCharCallback(window, [](GLFWwindow* w, unsigned int codepoint) {
        push(w, event::Char{static_cast<char32_t>(codepoint)});
    });
    glfwSetCharModsCallback(window, [](GLFWwindow* w, unsigned int codepoint, int mods) {
        push(w, event::CharModifiers{static_cast<char32_t>(codepoint), mods});
    });
    glfwSetDropCallback(window, [](GLFWwindow* w, int count, const char** paths) {
        event::FileDrop drop;
        for (int i = 0; i < count; ++i) {
            // Copied into strings because GLFW's paths are valid only until the callback returns.
            drop.paths.emplace_back(paths[i]);
        }
        push(w, std::move(drop));
    });
    glfwSetWindowMaximizeCallback(window, [](GLFWwindow* w, int maximized) {
        push(w, event::Maximize{maximized == GLFW_TRUE});
    });
    glfwSetWindowContentScaleCallback(window, [](GLFWwindow* w, float x, float y) {
        push(w, event::ContentScale{x, y});
    });
}

}  // namespace

// The inbox must exist before refresh_size(), which writes into it, and is attached before the
// callbacks that look it up. It lives on the heap so that its address survives a move of the
// Window.
Window::Window(GLFWwindow* window) : window_(window), inbox_(std::make_unique<detail::WindowInbox>()) {
    refresh_size();
    glfwSetWindowUserPointer(window_, inbox_.get());
    install_event_callbacks(window_);
    save_windowed_geometry();
}

std::expected<Window, CreateWindowError> Window::create(const WindowSystem& system, const WindowConfig& config) {
    // GLFW's hints are global and persist between windows, so they are reset before this window
    // sets its own.
    glfwDefaultWindowHints();
    // Stops GLFW from creating an OpenGL context, which a window used with a Vulkan surface must
    // not have.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);
    GLFWmonitor* monitor = nullptr;
    if (config.window_mode.fullscreen_on) {
        // Chosen before the window is created, so a failure here leaves nothing to destroy.
        monitor = config.window_mode.fullscreen_on->choose(system);
        if (monitor == nullptr) {
            return std::unexpected(NoSuchMonitor{});
        }
    }
    GLFWwindow* handle = glfwCreateWindow(static_cast<int>(config.size.width), static_cast<int>(config.size.height),
                                          config.title.c_str(), monitor, nullptr);
    if (handle == nullptr) {
        return std::unexpected(system.take_last_error());
    }
    // A window without a client API has no context to make current; asking GLFW
    // to would only leave a NoWindowContext error in the error slot.
    Window window(handle);
    window.set_resizable(config.resizable);
    if (config.pos) {
        window.set_pos(config.pos->x, config.pos->y);
    }
    if (config.icon) {
        window.set_icon(*config.icon);
    }
    // Moved into the expected, which leaves the local with a null handle, so its destructor does
    // not destroy the new window.
    return window;
}

// Takes ownership: the handle's user pointer and event callbacks are replaced, and the window is
// destroyed along with the returned object.
Window Window::from_glfw_window(GLFWwindow* window) { return Window(window); }

std::string debug_string(const SurfaceCreationError& error) {
    return "SurfaceCreationError { result: " + lla::debug_string(lla::Other::from_result(error.result)) + " }";
}

hla::CreateSurfaceError SurfaceCreationError::as_create_surface_error() const {
    return hla::Other::from_result(result);
}

hla::PresentationSupport presentation_support() {
    return [](VkInstance instance, VkPhysicalDevice physical_device, std::uint32_t family) {
        // GLFW must be initialised when the returned function is called, not just when it is made.
        // A failed query counts as no support.
        return glfwGetPhysicalDevicePresentationSupport(instance, physical_device, family) == GLFW_TRUE;
    };
}

std::expected<std::shared_ptr<lla::Surface>, SurfaceCreationError> Window::create_surface(
    const std::shared_ptr<lla::Instance>& instance) const {
    // Without VK_KHR_surface there is nothing to destroy the surface with, and GLFW
    // would call the platform's command on an instance that never enabled it.
    if (!instance->surface_commands()) {
        return std::unexpected(SurfaceCreationError{VK_ERROR_EXTENSION_NOT_PRESENT});
    }
    VkSurfaceKHR surface = VK_NULL_HANDLE;
    const VkResult result = glfwCreateWindowSurface(instance->vulkan_instance(), window_, nullptr, &surface);
    if (result != VK_SUCCESS) {
        return std::unexpected(SurfaceCreationError{result});
    }
    return lla::Surface::from_raw_parts(surface, instance);
}

// Leaves the source without handle or inbox, so it may only be destroyed or assigned to;
// window_size(), for one, would dereference a null inbox.
Window::Window(Window&& other) noexcept
    : window_(std::exchange(other.window_, nullptr)),
      inbox_(std::move(other.inbox_)),
      windowed_pos_(other.windowed_pos_),
      windowed_size_(other.windowed_size_) {}

Window& Window::operator=(Window&& other) noexcept {
    if (this != &other) {
        if (window_ != nullptr) {
            // The old window goes before its inbox is replaced, so GLFW never holds a user pointer
            // to freed memory. The destructor keeps the same order, because members are released
            // after its body.
            glfwDestroyWindow(window_);
        }
        window_ = std::exchange(other.window_, nullptr);
        inbox_ = std::move(other.inbox_);
        windowed_pos_ = other.windowed_pos_;
        windowed_size_ = other.windowed_size_;
    }
    return *this;
}

Window::~Window() {
    if (window_ != nullptr) {
        glfwDestroyWindow(window_);
    }
}

bool Window::should_close() const { return glfwWindowShouldClose(window_) == GLFW_TRUE; }

void Window::set_should_close(bool value) { glfwSetWindowShouldClose(window_, value ? GLFW_TRUE : GLFW_FALSE); }

ScreenPos Window::pos() const {
    ScreenPos pos;
    glfwGetWindowPos(window_, &pos.x, &pos.y);
    return pos;
}

// Measured in screen coordinates, unlike window_size(), which is in pixels. On a display where the
// two differ by a factor of 2, an 800 by 600 window has a 1600 by 1200 framebuffer.
ScreenSize Window::size() const {
    ScreenSize size;
    glfwGetWindowSize(window_, &size.width, &size.height);
    return size;
}

PixelSize Window::window_size() const { return inbox_->framebuffer_size; }

void Window::refresh_size() {
    int width = 0;
    int height = 0;
    glfwGetFramebufferSize(window_, &width, &height);
    inbox_->framebuffer_size = pixel_size(width, height);
}

bool Window::is_fullscreen() const { return glfwGetWindowMonitor(window_) != nullptr; }

// Call it only while windowed; during full-screen it would overwrite the geometry to return to.
void Window::save_windowed_geometry() {
    windowed_pos_ = pos();
    windowed_size_ = size();
}

std::expected<void, SetVidModeError> Window::set_fullscreen(const WindowSystem& system, const Monitor& monitor,
                                                            const VidMode& mode) {
    // A window that is already full-screen stays as it is, even if another monitor or mode is
    // asked for.
    if (is_fullscreen()) {
        return {};
    }
    // Must come before the switch, after which GLFW would report the full-screen position and
    // size. If the switch then fails, the window is still windowed and the saved values match it.
    save_windowed_geometry();
    return mode.set_for(*this, system, monitor);
}

void Window::set_windowed() {
    if (!is_fullscreen()) {
        return;
    }
    // A null monitor makes the window windowed again, and GLFW then ignores the refresh rate.
    glfwSetWindowMonitor(window_, nullptr, windowed_pos_.x, windowed_pos_.y, windowed_size_.width,
                         windowed_size_.height, GLFW_DONT_CARE);
    refresh_size();
}

std::expected<void, SetVidModeError> Window::toggle_fullscreen(const WindowSystem& system, const Monitor& monitor,
                                                               const VidMode& mode) {
    if (is_fullscreen()) {
        set_windowed();
        return {};
    }
    return set_fullscreen(system, monitor, mode);
}

void Window::set_icon(std::span<const Image> images) {
    std::vector<GLFWimage> glfw_images;
    glfw_images.reserve(images.size());
    for (const Image& image : images) {
        // GLFW reads width × height × 4 bytes; never hand it a shorter buffer.
        if (image.pixels.size() < std::size_t{image.width} * image.height * 4) {
            continue;
        }
        glfw_images.push_back(GLFWimage{static_cast<int>(image.width), static_cast<int>(image.height),
                                        const_cast<unsigned char*>(image.pixels.data())});
    }
    // GLFW copies the images before returning, so the borrowed pointers need not outlive this
    // call. A count of 0, from an empty span or when each image was skipped, restores the default
    // icon.
    glfwSetWindowIcon(window_, static_cast<int>(glfw_images.size()), glfw_images.empty() ? nullptr : glfw_images.data());
}

void Window::set_resizable(bool resizable) {
    glfwSetWindowAttrib(window_, GLFW_RESIZABLE, resizable ? GLFW_TRUE : GLFW_FALSE);
}

void Window::set_pos(std::int32_t x, std::int32_t y) { glfwSetWindowPos(window_, x, y); }

// Hands over the queued events and leaves an empty list in the inbox, so an event is returned
// once.
std::vector<TimedEvent> Window::take_events() { return std::exchange(inbox_->events, {}); }

}  // namespace windowing
