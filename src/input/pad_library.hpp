#pragma once

#include "src/input/pad_functions.hpp"

#include <expected>
#include <future>
#include <string>

namespace kartovo {

// The game-pad library's file by its ABI name, the one every build of the
// library's major version 2 answers to.
inline constexpr const char* pad_library_file = "libSDL2-2.0.so.0";

// The game-pad library, loaded and started on a thread of its own. Linked, the
// library would bring its audio and video dependencies (some forty shared
// objects) onto the path to the game's first frame, and its start (a session
// bus, the device manager) after them.
class PadLibraryStart {
public:
    // Begins loading the library from `file` and starting its game controller
    // subsystem without video. The library must not be used until `finish`
    // returns.
    static PadLibraryStart begin(std::string file = pad_library_file);

    // Whether `finish` would return at once.
    bool is_done() const;
    // Waits for the start: the library's functions, or why it did not start in
    // the library's own words (the loader's where the library itself is
    // missing). A failed start leaves nothing to shut down. Once only.
    std::expected<PadFunctions, std::string> finish();

private:
    explicit PadLibraryStart(std::future<std::expected<PadFunctions, std::string>> result)
        : result_(std::move(result)) {}

    // Its destructor waits for the thread, so a start nobody finished still
    // ends before whatever dropped it goes on.
    std::future<std::expected<PadFunctions, std::string>> result_;
};

}  // namespace kartovo
