#include "src/input/pad_library.hpp"

#include "src/input/pad_functions.hpp"

#include <dlfcn.h>

#include <chrono>
#include <utility>

namespace kartovo {

namespace {

template <class Function>
bool find(void* library, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(library, name));
    return function != nullptr;
}

std::expected<PadFunctions, std::string> load_functions(const std::string& file) {
    // Never closed: the library keeps state of its own between starts, and a
    // second load of a loaded library only counts up.
    void* library = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        return std::unexpected(std::string(dlerror()));
    }
    PadFunctions f;
    const bool found = find(library, "SDL_SetHint", f.set_hint) &&
                       find(library, "SDL_InitSubSystem", f.init_sub_system) &&
                       find(library, "SDL_QuitSubSystem", f.quit_sub_system) &&
                       find(library, "SDL_GetError", f.get_error) &&
                       find(library, "SDL_NumJoysticks", f.num_joysticks) &&
                       find(library, "SDL_IsGameController", f.is_game_controller) &&
                       find(library, "SDL_JoystickGetDeviceInstanceID", f.joystick_get_device_instance_id) &&
                       find(library, "SDL_GameControllerOpen", f.game_controller_open) &&
                       find(library, "SDL_GameControllerClose", f.game_controller_close) &&
                       find(library, "SDL_GameControllerGetAxis", f.game_controller_get_axis) &&
                       find(library, "SDL_PollEvent", f.poll_event);
    if (!found) {
        return std::unexpected(std::string(dlerror()));
    }
    return f;
}

std::expected<PadFunctions, std::string> start(const std::string& file) {
    std::expected<PadFunctions, std::string> functions = load_functions(file);
    if (!functions) {
        return functions;
    }
    // The game handles its own signals; the library must not turn Ctrl-C into
    // an event nobody reads.
    functions->set_hint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // There is no library window to have focus; pads count whatever has focus.
    functions->set_hint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (functions->init_sub_system(SDL_INIT_GAMECONTROLLER) != 0) {
        // The library keeps its error per thread: read here, not by the waiter.
        return std::unexpected(std::string(functions->get_error()));
    }
    return functions;
}

}  // namespace

PadLibraryStart PadLibraryStart::begin(std::string file) {
    return PadLibraryStart(std::async(std::launch::async, start, std::move(file)));
}

bool PadLibraryStart::is_done() const {
    return result_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

std::expected<PadFunctions, std::string> PadLibraryStart::finish() { return result_.get(); }

}  // namespace kartovo
