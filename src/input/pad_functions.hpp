#pragma once

#include <SDL.h>

namespace kartovo {

// The game-pad library's functions the controls call, found in the library
// loaded at run time (`PadLibraryStart`). Each has the library's own type.
struct PadFunctions {
    decltype(&::SDL_SetHint) set_hint = nullptr;
    decltype(&::SDL_InitSubSystem) init_sub_system = nullptr;
    decltype(&::SDL_QuitSubSystem) quit_sub_system = nullptr;
    decltype(&::SDL_GetError) get_error = nullptr;
    decltype(&::SDL_NumJoysticks) num_joysticks = nullptr;
    decltype(&::SDL_IsGameController) is_game_controller = nullptr;
    decltype(&::SDL_JoystickGetDeviceInstanceID) joystick_get_device_instance_id = nullptr;
    decltype(&::SDL_GameControllerOpen) game_controller_open = nullptr;
    decltype(&::SDL_GameControllerClose) game_controller_close = nullptr;
    decltype(&::SDL_GameControllerGetAxis) game_controller_get_axis = nullptr;
    decltype(&::SDL_PollEvent) poll_event = nullptr;
};

}  // namespace kartovo
