#include "base/stop.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace kartovo {

void stop(std::string_view message) {
    // Standard output may hold a half-written line (the frame-rate line); flush it
    // first so the stop message is not interleaved with it.
    std::cout.flush();
    std::cerr << message << '\n';
    std::cerr.flush();
    std::fflush(nullptr);
    std::_Exit(stop_exit_status);
}

}  // namespace kartovo
