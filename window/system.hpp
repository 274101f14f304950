#pragma once

#include "window/glfw.hpp"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

namespace windowing {

class Window;

// GLFW's error codes as named values.
enum class GlfwErrorCode {
    NoError,
    NotInitialized,
    NoCurrentContext,
    InvalidEnum,
    InvalidValue,
    OutOfMemory,
    ApiUnavailable,
    VersionUnavailable,
    PlatformError,
    FormatUnavailable,
    NoWindowContext,
};

// Maps a raw GLFW error code; codes this layer does not know become PlatformError.
GlfwErrorCode glfw_error_code(int code);

struct GlfwError {
    GlfwErrorCode error = GlfwErrorCode::NoError;
    std::string message;

    bool operator==(const GlfwError&) const = default;
};

std::string debug_string(GlfwErrorCode code);
std::string debug_string(const GlfwError& error);

// Takes the error GLFW reported last out of the process-wide slot, leaving it
// empty. An empty slot gives NoError with "Unknown error". Safe from any thread.
GlfwError take_last_error();

// A GLFW key code (GLFW_KEY_*), a platform scancode and the key modifiers bits.
using Key = int;
using Scancode = std::int32_t;
using Modifiers = int;

// The key and mouse button actions, with GLFW's values.
enum class Action : int { Release = 0, Press = 1, Repeat = 2 };

// One window event, as GLFW delivers it.
namespace event {
struct Pos { int x, y; };
struct Size { int width, height; };
struct Close {};
struct Refresh {};
struct Focus { bool focused; };
struct Iconify { bool iconified; };
struct FramebufferSize { int width, height; };
struct MouseButton { int button; Action action; Modifiers modifiers; };
struct CursorPos { double x, y; };
struct CursorEnter { bool entered; };
struct Scroll { double x, y; };
struct Key { windowing::Key key; Scancode scancode; Action action; Modifiers modifiers; };
struct Char { char32_t codepoint; };
struct CharModifiers { char32_t codepoint; Modifiers modifiers; };
struct FileDrop { std::vector<std::string> paths; };
struct Maximize { bool maximized; };
struct ContentScale { float x, y; };
}  // namespace event

using WindowEvent = std::variant<event::Pos, event::Size, event::Close, event::Refresh, event::Focus,
                                 event::Iconify, event::FramebufferSize, event::MouseButton,
                                 event::CursorPos, event::CursorEnter, event::Scroll, event::Key,
                                 event::Char, event::CharModifiers, event::FileDrop, event::Maximize,
                                 event::ContentScale>;

// An event with the GLFW time (seconds) at which it arrived.
using TimedEvent = std::pair<double, WindowEvent>;

class WindowSystem;

// Proof that events were just polled; hands out each window's queued events.
class PolledEvents {
public:
    // Every event queued for `window` since the previous call, in arrival order.
    std::vector<TimedEvent> take_for(Window& window) const;

private:
    friend class WindowSystem;
    PolledEvents() = default;
};

// What a program reads of typed text.
enum class TextInput {
    // Characters as the input method composes them (dead keys, compose
    // sequences), as Char events.
    Composed,
    // Key events only: the input method gets an empty compose table, unless the
    // user names one (XCOMPOSEFILE), instead of parsing the locale's at start
    // (about 15 ms for a UTF-8 locale). Plain characters still arrive as Char
    // events; composed ones do not.
    KeysOnly,
};

// The initialised GLFW library. GLFW is process-global: keep one window system at
// a time, use it from the main thread only, and destroy every window before it.
class WindowSystem {
public:
    // Installs the error callback, makes a lost X display stop the program
    // (stop_on_lost_display) and initialises GLFW, its input method set up for
    // `text`. On failure GLFW stays uninitialised and its initialisation error
    // is returned. KeysOnly sets the process's environment: call it before
    // other threads run.
    static std::expected<WindowSystem, GlfwError> create(TextInput text = TextInput::Composed);
    // Takes over a GLFW that the caller already initialised (it is terminated
    // when the returned value goes); a lost X display stops the program.
    static WindowSystem from_glfw();

    WindowSystem(WindowSystem&& other) noexcept;
    WindowSystem& operator=(WindowSystem&& other) noexcept;
    WindowSystem(const WindowSystem&) = delete;
    WindowSystem& operator=(const WindowSystem&) = delete;
    ~WindowSystem();

    GlfwError take_last_error() const { return windowing::take_last_error(); }

    // Processes pending events without waiting.
    PolledEvents poll_events();
    // Waits for at least one event (at most `timeout_seconds` when given), then
    // processes the pending ones.
    PolledEvents wait_events(std::optional<double> timeout_seconds = std::nullopt);

    // The instance extensions a Vulkan surface for a window needs; the last GLFW
    // error when GLFW offers none (no usable Vulkan loader).
    std::expected<std::vector<std::string>, GlfwError> required_vulkan_extensions() const;

    std::optional<Key> key_from_scancode(Scancode scancode) const;
    std::optional<Scancode> scancode_from_key(Key key) const;
    // GLFW's layout-dependent name of a printable key, else the key's symbolic
    // name ("Escape", "Kp8", "PageUp").
    std::string key_name(Key key) const;
    // GLFW's name of the scancode, else the name of the key mapped to it; none
    // for an unmapped scancode.
    std::optional<std::string> scancode_name(Scancode scancode) const;

private:
    WindowSystem();
    bool owns_ = false;
    std::unordered_map<Scancode, Key> keys_by_scancode_;
};

// The key's symbolic name ("Escape", "Kp8", "LeftShift"); "Unknown" for a code
// GLFW does not name.
std::string symbolic_key_name(Key key);

// GLFW's 120 named keys, in key-code order.
const std::vector<Key>& named_keys();

}  // namespace windowing
