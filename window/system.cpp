/*
 * Wraps the process-wide GLFW library in an owning object and turns its C conventions into C++
 * values. GLFW reports errors to a callback installed here, which keeps the latest one in a shared
 * slot; failing operations take it out as their error value. Polling makes GLFW run the windows'
 * callbacks, which fill per-window queues, and the token it returns gives access to them.
 * Construction also builds a scancode map from the key table, so GLFW must be initialised by then.
 * The same table supplies symbolic names where GLFW has no layout-dependent one.
 */
#include "window/system.hpp"

#include "window/window.hpp"
#include "window/x11.hpp"

#include "base/debug.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <mutex>

namespace windowing {

namespace {

struct NamedKey {
    Key key;
    const char* glfw_name;  // GLFW's key macro without its prefix
};

// GLFW's named keys in key-code order; the scancode map is built in this order.
constexpr NamedKey named_key_table[] = {
    {32, "SPACE"},
    {39, "APOSTROPHE"},
    {44, "COMMA"},
    {45, "MINUS"},
    {46, "PERIOD"},
    {47, "SLASH"},
    {48, "0"},
    {49, "1"},
    {50, "2"},
    {51, "3"},
    {52, "4"},
    {53, "5"},
    {54, "6"},
    {55, "7"},
    {56, "8"},
    {57, "9"},
    {59, "SEMICOLON"},
    {61, "EQUAL"},
    {65, "A"},
    {66, "B"},
    {67, "C"},
    {68, "D"},
    {69, "E"},
    {70, "F"},
    {71, "G"},
    {72, "H"},
    {73, "I"},
    {74, "J"},
    {75, "K"},
    {76, "L"},
    {77, "M"},
    {78, "N"},
    {79, "O"},
    {80, "P"},
    {81, "Q"},
    {82, "R"},
    {83, "S"},
    {84, "T"},
    {85, "U"},
    {86, "V"},
    {87, "W"},
    {88, "X"},
    {89, "Y"},
    {90, "Z"},
    {91, "LEFT_BRACKET"},
    {92, "BACKSLASH"},
    {93, "RIGHT_BRACKET"},
    {96, "GRAVE_ACCENT"},
    {161, "WORLD_1"},
    {162, "WORLD_2"},
    {256, "ESCAPE"},
    {257, "ENTER"},
    {258, "TAB"},
    {259, "BACKSPACE"},
    {260, "INSERT"},
    {261, "DELETE"},
    {262, "RIGHT"},
    {263, "LEFT"},
    {264, "DOWN"},
    {265, "UP"},
    {266, "PAGE_UP"},
    {267, "PAGE_DOWN"},
    {268, "HOME"},
    {269, "END"},
    {280, "CAPS_LOCK"},
    {281, "SCROLL_LOCK"},
    {282, "NUM_LOCK"},
    {283, "PRINT_SCREEN"},
    {284, "PAUSE"},
    {290, "F1"},
    {291, "F2"},
    {292, "F3"},
    {293, "F4"},
    {294, "F5"},
    {295, "F6"},
    {296, "F7"},
    {297, "F8"},
    {298, "F9"},
    {299, "F10"},
    {300, "F11"},
    {301, "F12"},
    {302, "F13"},
    {303, "F14"},
    {304, "F15"},
    {305, "F16"},
    {306, "F17"},
    {307, "F18"},
    {308, "F19"},
    {309, "F20"},
    {310, "F21"},
    {311, "F22"},
    {312, "F23"},
    {313, "F24"},
    {314, "F25"},
    {320, "KP_0"},
    {321, "KP_1"},
    {322, "KP_2"},
    {323, "KP_3"},
    {324, "KP_4"},
    {325, "KP_5"},
    {326, "KP_6"},
    {327, "KP_7"},
    {328, "KP_8"},
    {329, "KP_9"},
    {330, "KP_DECIMAL"},
    {331, "KP_DIVIDE"},
    {332, "KP_MULTIPLY"},
    {333, "KP_SUBTRACT"},
    {334, "KP_ADD"},
    {335, "KP_ENTER"},
    {336, "KP_EQUAL"},
    {340, "LEFT_SHIFT"},
    {341, "LEFT_CONTROL"},
    {342, "LEFT_ALT"},
    {343, "LEFT_SUPER"},
    {344, "RIGHT_SHIFT"},
    {345, "RIGHT_CONTROL"},
    {346, "RIGHT_ALT"},
    {347, "RIGHT_SUPER"},
    {348, "MENU"},
};

// Holds at most one error, so a newer report overwrites one that nobody took. The mutex is needed
// because GLFW runs the error callback on whichever thread caused the error.
struct ErrorSlot {
    std::mutex mutex;
    std::optional<GlfwError> error;
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe, so
// the callback can fire at any point without depending on start-up order.
ErrorSlot& last_glfw_error() {
    static ErrorSlot slot;
    return slot;
}

void store_error(int code, const char* description) {
    // The description is copied into a string because GLFW only guarantees its pointer until the
    // callback returns.
    ErrorSlot& slot = last_glfw_error();
    std::lock_guard lock(slot.mutex);
    slot.error = GlfwError{glfw_error_code(code), description != nullptr ? description : ""};
}

}  // namespace

GlfwErrorCode glfw_error_code(int code) {
    switch (code) {
    case GLFW_NO_ERROR: return GlfwErrorCode::NoError;
    case GLFW_NOT_INITIALIZED: return GlfwErrorCode::NotInitialized;
    case GLFW_NO_CURRENT_CONTEXT: return GlfwErrorCode::NoCurrentContext;
    case GLFW_INVALID_ENUM: return GlfwErrorCode::InvalidEnum;
    case GLFW_INVALID_VALUE: return GlfwErrorCode::InvalidValue;
    case GLFW_OUT_OF_MEMORY: return GlfwErrorCode::OutOfMemory;
    case GLFW_API_UNAVAILABLE: return GlfwErrorCode::ApiUnavailable;
    case GLFW_VERSION_UNAVAILABLE: return GlfwErrorCode::VersionUnavailable;
    case GLFW_FORMAT_UNAVAILABLE: return GlfwErrorCode::FormatUnavailable;
    case GLFW_NO_WINDOW_CONTEXT: return GlfwErrorCode::NoWindowContext;
    // GLFW_PLATFORM_ERROR itself also lands here, so it cannot be told apart from a code that has
    // no case above.
    default: return GlfwErrorCode::PlatformError;
    }
}

std::string debug_string(GlfwErrorCode code) {
    switch (code) {
    case GlfwErrorCode::NoError: return "NoError";
    case GlfwErrorCode::NotInitialized: return "NotInitialized";
    case GlfwErrorCode::NoCurrentContext: return "NoCurrentContext";
    case GlfwErrorCode::InvalidEnum: return "InvalidEnum";
    case GlfwErrorCode::InvalidValue: return "InvalidValue";
    case GlfwErrorCode::OutOfMemory: return "OutOfMemory";
    case GlfwErrorCode::ApiUnavailable: return "ApiUnavailable";
    case GlfwErrorCode::VersionUnavailable: return "VersionUnavailable";
    case GlfwErrorCode::PlatformError: return "PlatformError";
    case GlfwErrorCode::FormatUnavailable: return "FormatUnavailable";
    case GlfwErrorCode::NoWindowContext: return "NoWindowContext";
    }
    // Reached only by a value outside the enumerators, such as one made by a cast.
    return "PlatformError";
}

std::string debug_string(const GlfwError& error) {
    return "GlfwError { error: " + debug_string(error.error) + ", message: " + kartovo::debug_quoted(error.message) + " }";
}

GlfwError take_last_error() {
    ErrorSlot& slot = last_glfw_error();
    std::lock_guard lock(slot.mutex);
    // Emptying the slot under the same lock hands each stored error to one caller only. After a
    // single failure, a first call gives that error and a second gives NoError with "Unknown
    // error".
    std::optional<GlfwError> taken = std::exchange(slot.error, std::nullopt);
    if (!taken) {
        return GlfwError{GlfwErrorCode::NoError, "Unknown error"};
    }
    return std::move(*taken);
}

std::vector<TimedEvent> PolledEvents::take_for(Window& window) const {
    // The queue lives in the window, not in this token, so a second call returns only what arrived
    // after the first.
    return window.take_events();
}

WindowSystem::WindowSystem() : owns_(true) {
    // Repeats what create() did, because from_glfw() comes here without it; a callback the caller
    // had installed is replaced.
    glfwSetErrorCallback(store_error);
    for (const NamedKey& named : named_key_table) {
        int scancode = glfwGetKeyScancode(named.key);
        // GLFW gives -1 for a key with no scancode on this platform. Skipping it keeps -1 out of
        // the map, so looking up -1 finds no key.
        if (scancode != -1) {
            keys_by_scancode_[scancode] = named.key;  // a later key replaces an earlier one
        }
    }
}

std::expected<WindowSystem, GlfwError> WindowSystem::create(TextInput text) {
    // The final 0 tells setenv not to overwrite, which is how a user's own XCOMPOSEFILE wins. The
    // variable has to be set before glfwInit, which opens the input method.
    if (text == TextInput::KeysOnly) {
        // Xlib reads the compose table when GLFW opens the input method, below.
        setenv("XCOMPOSEFILE", "/dev/null", 0);
    }
    // GLFW accepts an error callback before initialisation, and it must be in place by then for
    // the cause of a failed glfwInit to reach the slot.
    glfwSetErrorCallback(store_error);
    // Before GLFW opens its connection, so that no moment of it goes unwatched.
    stop_on_lost_display();
    if (glfwInit() != GLFW_TRUE) {
        // The qualification is required: inside the class the plain name finds the non-static
        // member, which a static function cannot call without an object.
        return std::unexpected(windowing::take_last_error());
    }
    // The temporary is moved into the expected. The move clears its owns_, so its destructor does
    // not terminate the GLFW just initialised.
    return WindowSystem();
}

WindowSystem WindowSystem::from_glfw() {
    stop_on_lost_display();
    return WindowSystem();
}

WindowSystem::WindowSystem(WindowSystem&& other) noexcept
    : owns_(std::exchange(other.owns_, false)), keys_by_scancode_(std::move(other.keys_by_scancode_)) {}

WindowSystem& WindowSystem::operator=(WindowSystem&& other) noexcept {
    // Without this check a self-move would terminate the library that the object goes on owning.
    if (this != &other) {
        if (owns_) {
            glfwTerminate();
        }
        owns_ = std::exchange(other.owns_, false);
        keys_by_scancode_ = std::move(other.keys_by_scancode_);
    }
    return *this;
}

WindowSystem::~WindowSystem() {
    // A moved-from object has owns_ false, so one initialisation is matched by one glfwTerminate.
    if (owns_) {
        glfwTerminate();
    }
}

PolledEvents WindowSystem::poll_events() {
    // The window callbacks run inside this call, so the queues are already filled when the token
    // is returned.
    glfwPollEvents();
    return PolledEvents();
}

PolledEvents WindowSystem::wait_events(std::optional<double> timeout_seconds) {
    if (timeout_seconds) {
        // When the time runs out with nothing pending this still returns normally, and take_for()
        // may then give an empty list. GLFW rejects a negative or NaN timeout as an invalid value.
        glfwWaitEventsTimeout(*timeout_seconds);
    } else {
        glfwWaitEvents();
    }
    return PolledEvents();
}

std::expected<std::vector<std::string>, GlfwError> WindowSystem::required_vulkan_extensions() const {
    std::uint32_t count = 0;
    const char** names = glfwGetRequiredInstanceExtensions(&count);
    if (names == nullptr) {
        return std::unexpected(windowing::take_last_error());
    }
    // GLFW owns the array and its strings, so they are copied; the caller's list stays valid after
    // GLFW is terminated.
    return std::vector<std::string>(names, names + count);
}

std::optional<Key> WindowSystem::key_from_scancode(Scancode scancode) const {
    auto found = keys_by_scancode_.find(scancode);
    if (found == keys_by_scancode_.end()) {
        return std::nullopt;
    }
    return found->second;
}

std::optional<Scancode> WindowSystem::scancode_from_key(Key key) const {
    // Asks GLFW instead of inverting the map, so the two lookups need not round-trip. If two keys
    // share a scancode, both give it here, but key_from_scancode() returns only the one later in
    // the table.
    int scancode = glfwGetKeyScancode(key);
    if (scancode == -1) {
        return std::nullopt;
    }
    return scancode;
}

std::string WindowSystem::key_name(Key key) const {
    // GLFW ignores the scancode argument unless the key is GLFW_KEY_UNKNOWN. It returns null for
    // non-printable keys, so code 257 falls through to "Enter".
    if (const char* name = glfwGetKeyName(key, 0)) {
        return name;
    }
    return symbolic_key_name(key);
}

std::optional<std::string> WindowSystem::scancode_name(Scancode scancode) const {
    // Passing GLFW_KEY_UNKNOWN makes GLFW look at the scancode instead of the key.
    if (const char* name = glfwGetKeyName(GLFW_KEY_UNKNOWN, scancode)) {
        return std::string(name);
    }
    std::optional<Key> key = key_from_scancode(scancode);
    if (!key) {
        return std::nullopt;
    }
    return symbolic_key_name(*key);
}

std::string symbolic_key_name(Key key) {
    const NamedKey* found = std::find_if(std::begin(named_key_table), std::end(named_key_table),
                                         [key](const NamedKey& named) { return named.key == key; });
    if (found == std::end(named_key_table)) {
        return "Unknown";
    }
    // "PAGE_UP" becomes "PageUp", "KP_8" becomes "Kp8".
    std::string name;
    // True at the start and after each underscore, so just the first character of a word is
    // upper-cased. "LEFT_SHIFT" gives "L", then "eft", drops the underscore, then gives "S" and
    // "hift". Digits pass through both conversions unchanged.
    bool word_start = true;
    for (const char* c = found->glfw_name; *c != '\0'; ++c) {
        if (*c == '_') {
            word_start = true;
            continue;
        }
        // toupper and tolower are undefined for negative values, which a plain char may hold.
        unsigned char u = static_cast<unsigned char>(*c);
        name += static_cast<char>(word_start ? std::toupper(u) : std::tolower(u));
        word_start = false;
    }
    return name;
}

const std::vector<Key>& named_keys() {
    // Built once, on the first call, so the returned reference stays valid and later calls cost no
    // copy.
    static const std::vector<Key> keys = [] {
        std::vector<Key> all;
        for (const NamedKey& named : named_key_table) {
            all.push_back(named.key);
        }
        return all;
    }();
    return keys;
}

}  // namespace windowing
