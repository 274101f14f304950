// The window system against a real X display (Xvfb: one monitor, one mode).
#include "window/monitor.hpp"
#include "window/system.hpp"
#include "window/vidmode.hpp"
#include "window/window.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace windowing {
namespace {

// Checks windows, monitors, video modes and events against a live X server by comparing the
// wrappers' answers with the geometry, names and input the server really gives. The fixture
// creates the window system before each test body; windows are locals of the body, so they are
// destroyed before the system the fixture holds. X handles requests asynchronously, so a test
// changes something, calls settle() to have events delivered, and only then reads state or takes a
// window's queue. Key tests also run a real key press through press_w(). The expected numbers rely
// on one 1280x720 monitor named "screen".
class DisplayWindowSystem : public testing::Test {
protected:
    // Virtual so that a derived fixture can start with another text input instead; each test then
    // creates just one system in its set-up.
    void SetUp() override { start(TextInput::Composed); }

    // A failed assertion returns from start() only. That is enough, because SetUp() does nothing
    // after it and GoogleTest skips the body of a test whose SetUp() failed fatally, so no body
    // runs with an empty system_.
    void start(TextInput text) {
        auto created = WindowSystem::create(text);
        ASSERT_TRUE(created.has_value()) << debug_string(created.error());
        system_.emplace(std::move(*created));
        // Empties the error slot, so that a test which looks at the last error sees one from its
        // own calls and not from start-up.
        take_last_error();
    }

    Window make_window(ScreenPos pos = {40, 30}) {
        auto window = Window::create(*system_, WindowConfig::builder().title("window test").pos(pos.x, pos.y).build());
        if (!window) {
            // ASSERT macros work only in functions returning void, and without a window there is
            // nothing to return, so the failure is recorded and the process ends.
            ADD_FAILURE() << debug_string(window.error());
            std::abort();
        }
        // Lets the server map and place the window before a test reads its position or size.
        settle();
        return std::move(*window);
    }

    // X requests are asynchronous; give the server a moment and deliver events.
    void settle() {
        // Five polls, each followed by a 20 ms sleep, take about 100 ms. This only delivers events
        // into the windows' queues; it takes none out, so a later take_for() still finds them.
        for (int i = 0; i < 5; ++i) {
            glfwPollEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

    // A real press and release of W through the X server's test extension, into
    // the focused `window`; its events until both keys have come (or a while).
    std::vector<TimedEvent> press_w(Window& window);

    // Optional because the system comes from a create() that can fail. It is filled by start() and
    // must outlive every window made from it.
    std::optional<WindowSystem> system_;
};

// Copies out the payloads of one event type in their order of arrival and drops the timestamps.
// The result is empty if no event has that type.
template <class E>
std::vector<E> events_of(const std::vector<TimedEvent>& events) {
    std::vector<E> found;
    for (const auto& [time, event] : events) {
        if (const E* e = std::get_if<E>(&event)) {
            found.push_back(*e);
        }
    }
    return found;
}

std::vector<TimedEvent> DisplayWindowSystem::press_w(Window& window) {
    std::vector<TimedEvent> events;
    // The command blocks until xdotool has sent both the press and the release. The point (100,
    // 100) lies inside the windows used with it: 800x600 at (40, 30) and 640x480 at (0, 0).
    if (std::system("xdotool mousemove 100 100 key --delay 30 w") != 0) {
        ADD_FAILURE() << "xdotool failed";
        return events;
    }
    // Waits at most 20 rounds of about 100 ms, roughly two seconds, and stops once two key events
    // are in. On a timeout the shorter list is returned and the caller's count check fails.
    for (int i = 0; i < 20 && events_of<event::Key>(events).size() < 2; ++i) {
        settle();
        // Taking removes the events from the window's queue, so each batch is appended to the ones
        // before; this also keeps them in order.
        auto more = system_->poll_events().take_for(window);
        events.insert(events.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    }
    return events;
}

TEST_F(DisplayWindowSystem, OffersTheSurfaceExtensions) {
    auto extensions = system_->required_vulkan_extensions();
    ASSERT_TRUE(extensions.has_value()) << debug_string(extensions.error());
    EXPECT_NE(std::find(extensions->begin(), extensions->end(), "VK_KHR_surface"), extensions->end());
    // GLFW asks for the general surface extension and at least one for the platform's own window
    // type, hence two or more.
    EXPECT_GE(extensions->size(), 2u);
}

TEST_F(DisplayWindowSystem, NamesKeysAndScancodes) {
    // GLFW has layout names for printable keys only, so these two must fall back to the symbolic
    // name built from the key code.
    EXPECT_EQ(system_->key_name(GLFW_KEY_ESCAPE), "Escape");
    EXPECT_EQ(system_->key_name(GLFW_KEY_KP_ENTER), "KpEnter");
    // Printable keys get the layout's name (Xvfb's default layout is US).
    EXPECT_EQ(system_->key_name(GLFW_KEY_W), "w");
    EXPECT_EQ(system_->key_name(GLFW_KEY_SEMICOLON), ";");

    // Scancodes differ between platforms, so the test writes down no number and checks the round
    // trip from key to scancode and back.
    auto escape = system_->scancode_from_key(GLFW_KEY_ESCAPE);
    ASSERT_TRUE(escape.has_value());
    EXPECT_EQ(system_->key_from_scancode(*escape), GLFW_KEY_ESCAPE);
    EXPECT_EQ(system_->scancode_name(*escape), "Escape");
    auto w = system_->scancode_from_key(GLFW_KEY_W);
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(system_->key_from_scancode(*w), GLFW_KEY_W);
    EXPECT_EQ(system_->scancode_name(*w), "w");
    // A scancode no key has gives an empty result, not the "Unknown" name.
    EXPECT_EQ(system_->key_from_scancode(100000), std::nullopt);
    EXPECT_EQ(system_->scancode_name(100000), std::nullopt);
}

TEST_F(DisplayWindowSystem, FailedCallLeavesItsErrorOnce) {
    take_last_error();
    // GLFW refuses a window whose width or height is not positive, which gives a dependable
    // InvalidValue error.
    auto window = Window::create(*system_, WindowConfig::builder().title("zero").size(0, 0).build());
    ASSERT_FALSE(window.has_value());
    const auto* glfw = std::get_if<GlfwError>(&window.error());
    ASSERT_NE(glfw, nullptr) << debug_string(window.error());
    EXPECT_EQ(glfw->error, GlfwErrorCode::InvalidValue);
    EXPECT_FALSE(glfw->message.empty());
    // The error was moved out of the slot into the result of create(), so a second take finds the
    // empty slot's default.
    EXPECT_EQ(system_->take_last_error(), (GlfwError{GlfwErrorCode::NoError, "Unknown error"}));
}

TEST_F(DisplayWindowSystem, CreatesTheConfiguredWindow) {
    Window window = make_window({40, 30});
    // make_window() sets no size, so 800x600 is the builder's default. size() is in screen
    // coordinates and window_size() in pixels; on X11 the two agree.
    EXPECT_EQ(window.size(), (ScreenSize{800, 600}));
    EXPECT_EQ(window.window_size(), (PixelSize{800, 600}));
    EXPECT_EQ(window.pos(), (ScreenPos{40, 30}));
    EXPECT_FALSE(window.is_fullscreen());
    EXPECT_FALSE(window.should_close());
    EXPECT_EQ(glfwGetWindowAttrib(window.glfw_window(), GLFW_RESIZABLE), GLFW_TRUE);
    // GLFW can make a Vulkan surface only for a window created without an OpenGL context.
    EXPECT_EQ(glfwGetWindowAttrib(window.glfw_window(), GLFW_CLIENT_API), GLFW_NO_API);
    // Creating a window left no error behind.
    EXPECT_EQ(take_last_error().error, GlfwErrorCode::NoError);
    // This only sets a flag that the owner of the window is to read; the window itself stays open.
    window.set_should_close(true);
    EXPECT_TRUE(window.should_close());
}

TEST_F(DisplayWindowSystem, MonitorQueries) {
    Window window = make_window();
    // Three different rules must all reach the only monitor. The point (-500, -500) lies outside
    // it, which shows that the nearest monitor is taken even when none contains the point.
    for (const Monitor& monitor : {Monitor::primary(), Monitor::of_window(window), Monitor::closest_to_pos(-500, -500)}) {
        auto name = monitor.name(*system_);
        ASSERT_TRUE(name.has_value()) << debug_string(name.error());
        EXPECT_EQ(*name, "screen");
        auto modes = monitor.video_modes(*system_);
        ASSERT_TRUE(modes.has_value()) << debug_string(modes.error());
        ASSERT_EQ(modes->size(), 1u);
        EXPECT_EQ(modes->at(0).width, 1280);
        EXPECT_EQ(modes->at(0).height, 720);
    }
    EXPECT_EQ(Monitor::connected_names(*system_), std::vector<std::string>{"screen"});

    // A selector that returns null means that no monitor fits. Each query must report that as
    // NoSuchMonitor and not pass the null pointer on to GLFW.
    Monitor none = Monitor::create([](std::span<GLFWmonitor* const>) -> GLFWmonitor* { return nullptr; });
    EXPECT_TRUE(std::holds_alternative<NoSuchMonitor>(none.name(*system_).error()));
    EXPECT_TRUE(std::holds_alternative<NoSuchMonitor>(none.video_modes(*system_).error()));
    // With no monitor, use_for() gives no value, so the callback's 1 must not appear as a result.
    EXPECT_FALSE(none.use_for(*system_, [](GLFWmonitor*) { return 1; }).has_value());
    EXPECT_EQ(Monitor::primary().use_for(*system_, [](GLFWmonitor* m) { return m != nullptr; }), true);
}

TEST_F(DisplayWindowSystem, FullScreenAndBackRestoresTheWindowedGeometry) {
    Window window = make_window({40, 30});
    // Changes the size after creation, so that the saved geometry has to come from the window as
    // it is now, 700x500, and not from the 800x600 it was created with.
    glfwSetWindowSize(window.glfw_window(), 700, 500);
    settle();

    auto result = window.set_fullscreen(*system_, Monitor::of_window(window), VidMode::current());
    ASSERT_TRUE(result.has_value()) << debug_string(result.error());
    settle();
    EXPECT_TRUE(window.is_fullscreen());
    EXPECT_EQ(window.window_size(), (PixelSize{1280, 720}));
    EXPECT_EQ(window.windowed_pos(), (ScreenPos{40, 30}));
    EXPECT_EQ(window.windowed_size(), (ScreenSize{700, 500}));

    // Already full-screen: the saved geometry from before stays.
    ASSERT_TRUE(window.set_fullscreen(*system_, Monitor::primary(), VidMode::current()).has_value());
    // If the second call saved the geometry again, it would record the full-screen 1280x720 and
    // set_windowed() could no longer restore 700x500.
    EXPECT_EQ(window.windowed_pos(), (ScreenPos{40, 30}));
    EXPECT_EQ(window.windowed_size(), (ScreenSize{700, 500}));

    window.set_windowed();
    settle();
    EXPECT_FALSE(window.is_fullscreen());
    EXPECT_EQ(window.pos(), (ScreenPos{40, 30}));
    EXPECT_EQ(window.size(), (ScreenSize{700, 500}));

    // Twice toggled: back where it was.
    for (bool fullscreen : {true, false}) {
        // The first pass enters full screen and the second leaves it, so the loop variable is also
        // the state expected after each toggle.
        ASSERT_TRUE(window.toggle_fullscreen(*system_, Monitor::of_window(window), VidMode::current()).has_value());
        settle();
        EXPECT_EQ(window.is_fullscreen(), fullscreen);
    }
    EXPECT_EQ(window.pos(), (ScreenPos{40, 30}));
    EXPECT_EQ(window.size(), (ScreenSize{700, 500}));
    EXPECT_EQ(window.window_size(), (PixelSize{700, 500}));
}

TEST_F(DisplayWindowSystem, NoMonitorLeavesTheWindowWindowed) {
    Window window = make_window();
    Monitor none = Monitor::create([](std::span<GLFWmonitor* const>) -> GLFWmonitor* { return nullptr; });
    auto result = window.set_fullscreen(*system_, none, VidMode::current());
    ASSERT_FALSE(result.has_value());
    EXPECT_TRUE(std::holds_alternative<NoSuchMonitor>(result.error()));
    EXPECT_FALSE(window.is_fullscreen());

    // The same selector in the configuration makes creation fail as a whole; there is no fallback
    // to a windowed window.
    auto created = Window::create(*system_, WindowConfig::builder().title("x").window_mode(WindowMode::fullscreen(none)).build());
    ASSERT_FALSE(created.has_value());
    EXPECT_TRUE(std::holds_alternative<NoSuchMonitor>(created.error()));
}

TEST_F(DisplayWindowSystem, VideoModeRules) {
    const DesiredVidMode desired{1024, 768, std::nullopt};
    // closest_to() hands back the requested 1024x768 unchanged, although the monitor has only
    // 1280x720. The nearest real mode is chosen later, when the window is switched.
    EXPECT_EQ(VidMode::closest_to(desired).resolve_for(glfwGetPrimaryMonitor()), desired);
    auto current = VidMode::current().resolve_for(glfwGetPrimaryMonitor());
    ASSERT_TRUE(current.has_value()) << debug_string(current.error());
    EXPECT_EQ(*current, DesiredVidMode::from(*glfwGetVideoMode(glfwGetPrimaryMonitor())));
    EXPECT_EQ(current->width, 1280u);

    // A rule that finds no mode leaves the window windowed with the rule's error.
    Window window = make_window({40, 30});
    const GlfwError refused{GlfwErrorCode::PlatformError, "no mode"};
    auto failed = window.set_fullscreen(*system_, Monitor::primary(), VidMode::create([&](GLFWmonitor*) {
        return std::expected<GLFWvidmode, GlfwError>(std::unexpected(refused));
    }));
    ASSERT_FALSE(failed.has_value());
    // The error may hold the other alternative, for which get_if() returns null. A default
    // GlfwError then stands in, so the check never dereferences a null pointer.
    EXPECT_EQ(std::get_if<GlfwError>(&failed.error()) != nullptr ? *std::get_if<GlfwError>(&failed.error()) : GlfwError{},
              refused);
    EXPECT_FALSE(window.is_fullscreen());

    // The monitor's nearest mode to the one asked for: Xvfb has only its screen's.
    ASSERT_TRUE(VidMode::closest_to(desired).set_for(window, *system_, Monitor::of_window(window)).has_value());
    settle();
    EXPECT_TRUE(window.is_fullscreen());
    EXPECT_EQ(window.window_size(), (PixelSize{1280, 720}));
}

TEST_F(DisplayWindowSystem, CreatesFullScreenAtTheDesiredMode) {
    auto window = Window::create(*system_, WindowConfig::builder()
                                               .title("full")
                                               .size(1280, 720)
                                               .window_mode(WindowMode::fullscreen(Monitor::primary()))
                                               .build());
    ASSERT_TRUE(window.has_value()) << debug_string(window.error());
    settle();
    EXPECT_TRUE(window->is_fullscreen());
    EXPECT_EQ(window->window_size(), (PixelSize{1280, 720}));
}

TEST_F(DisplayWindowSystem, DeliversEveryEventOfTheWindowInOrder) {
    // The first window covers x from 0 to 800 and the other starts at 900, so they do not overlap
    // and the pointer position used by press_w() is over the first one only.
    Window window = make_window({0, 0});
    Window other = make_window({900, 0});
    // Drops the events caused by creating the windows, so the checks below see only what this test
    // triggers.
    system_->poll_events().take_for(window);
    system_->poll_events().take_for(other);

    // The events of this resize wait in the queue through both settle() calls and come out with
    // the first take inside press_w().
    glfwSetWindowSize(window.glfw_window(), 640, 480);
    settle();
    // A real key press through the X server's test extension, into the focused window.
    glfwFocusWindow(window.glfw_window());
    settle();
    std::vector<TimedEvent> events = press_w(window);

    auto sizes = events_of<event::Size>(events);
    ASSERT_FALSE(sizes.empty());
    // Several size events may arrive on the way, so only the last one has to carry the final size.
    EXPECT_EQ(sizes.back().width, 640);
    EXPECT_EQ(sizes.back().height, 480);
    auto framebuffer_sizes = events_of<event::FramebufferSize>(events);
    ASSERT_FALSE(framebuffer_sizes.empty());
    EXPECT_EQ(framebuffer_sizes.back().width, 640);

    auto keys = events_of<event::Key>(events);
    // Exactly two: the key is held for too short a time for a repeat event to come between press
    // and release.
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key, GLFW_KEY_W);
    EXPECT_EQ(keys[0].action, Action::Press);
    EXPECT_EQ(keys[1].key, GLFW_KEY_W);
    EXPECT_EQ(keys[1].action, Action::Release);
    EXPECT_EQ(keys[0].scancode, system_->scancode_from_key(GLFW_KEY_W));
    EXPECT_FALSE(events_of<event::Char>(events).empty());

    // Timestamps may be equal but must not go backwards, since consumers rely on the queue being
    // in time order.
    for (std::size_t i = 1; i < events.size(); ++i) {
        EXPECT_LE(events[i - 1].first, events[i].first);
    }
    // Each window gets only its own events, and a take empties the queue.
    EXPECT_TRUE(events_of<event::Key>(system_->poll_events().take_for(other)).empty());
    EXPECT_TRUE(system_->poll_events().take_for(window).empty());
}

TEST_F(DisplayWindowSystem, MovedWindowKeepsItsQueue) {
    Window first = make_window();
    system_->poll_events().take_for(first);
    // GLFW's callbacks are tied to the native window handle. A queue found through the address of
    // the C++ object would be lost with this move.
    Window moved = std::move(first);
    glfwSetWindowSize(moved.glfw_window(), 500, 400);
    settle();
    EXPECT_FALSE(events_of<event::Size>(system_->poll_events().take_for(moved)).empty());
}

// The compose table the input method is given: XCOMPOSEFILE before the system,
// the text input asked for, XCOMPOSEFILE after.
TEST(WindowSystemTextInput, KeysOnlyGivesAnEmptyComposeTableUnlessTheUserNamesOne) {
    // An empty optional means that the variable is not set, which differs from being set to an
    // empty string.
    struct Case {
        std::optional<std::string> before;
        TextInput text;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {std::nullopt, TextInput::KeysOnly, "/dev/null"},
        {"/tmp/players-own-compose", TextInput::KeysOnly, "/tmp/players-own-compose"},
        {std::nullopt, TextInput::Composed, std::nullopt},
    };
    for (const Case& c : cases) {
        if (c.before) {
            setenv("XCOMPOSEFILE", c.before->c_str(), 1);
        } else {
            unsetenv("XCOMPOSEFILE");
        }
        {
            // The inner block destroys the system before the variable is read, so the setting must
            // outlast it, and the next row starts with no other system alive.
            auto system = WindowSystem::create(c.text);
            ASSERT_TRUE(system.has_value()) << debug_string(system.error());
        }
        const char* after = std::getenv("XCOMPOSEFILE");
        // getenv() returns null for an unset variable, and a string must not be built from null,
        // hence the test before the conversion.
        EXPECT_EQ(after ? std::optional<std::string>(after) : std::nullopt, c.after) << c.before.value_or("unset");
    }
    // The environment belongs to the whole process, so the last row's value must not reach later
    // tests.
    unsetenv("XCOMPOSEFILE");
}

// Reuses the windows, settle() and press_w() of the base fixture and changes only the text input
// that the system is created with.
class KeysOnlyWindowSystem : public DisplayWindowSystem {
protected:
    void SetUp() override { start(TextInput::KeysOnly); }
};

TEST_F(KeysOnlyWindowSystem, StillDeliversKeysAndTheirPlainCharacters) {
    Window window = make_window();
    glfwFocusWindow(window.glfw_window());
    settle();
    system_->poll_events().take_for(window);
    std::vector<TimedEvent> events = press_w(window);
    const auto keys = events_of<event::Key>(events);
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0].key, GLFW_KEY_W);
    EXPECT_EQ(keys[0].action, Action::Press);
    EXPECT_EQ(keys[1].action, Action::Release);
    const auto chars = events_of<event::Char>(events);
    // One press must give exactly one character: a missing one would mean that text is lost
    // without a compose table, and a second that it is delivered twice.
    ASSERT_EQ(chars.size(), 1u);
    EXPECT_EQ(chars[0].codepoint, U'w');
}

}  // namespace
}  // namespace windowing
